import { PanelFrame } from "./PanelFrame";

export default function TimerCorner() {
  return <PanelFrame view="elvy-timer" title="ELVY Focus Timer" />;
}
