import { PanelFrame } from "./PanelFrame";

export default function EyesPinned() {
  return <PanelFrame view="elvy-eyes-pinned" title="ELVY Eyes" />;
}
