import { PanelFrame } from "./PanelFrame";

export default function ScreenGuideOverlay() {
  return <PanelFrame view="elvy-screen-guide" title="ELVY Screen Guide" />;
}
