// The lesson window of the browser build: the lesson stored under the
// address's id, shown full size.
import { useMemo } from "react";
import { readStoredLesson } from "../../services/lessons/open";
import { LessonView } from "./lesson/LessonView";
import "./companion.css";

export default function VisualLesson() {
  const id = useMemo(() => new URLSearchParams(window.location.search).get("id"), []);
  const stored = useMemo(() => readStoredLesson(id), [id]);
  return (
    <div className="elvy-root" data-root-view="visual-lesson" style={{ position: "fixed", inset: 0, padding: 12, boxSizing: "border-box", background: "#0e0f12" }}>
      {stored ? (
        <LessonView lesson={stored.result} onClose={() => window.close()} />
      ) : (
        <div className="elvy-card" style={{ padding: 16 }} role="alert">
          This lesson is no longer available. Ask the companion for it again.
        </div>
      )}
    </div>
  );
}
