import { PanelFrame } from "./PanelFrame";

export default function VisualLesson() {
  return <PanelFrame view="visual-lesson" title="ELVY Visual Lesson" />;
}
