import { PanelFrame } from "./PanelFrame";

export default function CompanionPopup() {
  return <PanelFrame view="elvy-companion-popup" title="ELVY Companion" />;
}
