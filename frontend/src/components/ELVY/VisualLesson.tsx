// The lesson window of the browser build: the lesson stored under the
// address's id, shown full size.
import { useMemo } from "react";
import { readJson } from "../../lib/storage";
import type { Lesson } from "../../services/lessons/types";
import { LessonView } from "./lesson/LessonView";
import "./companion.css";

function storedLesson(id: string | null): { question: string; result: Lesson } | null {
  if (!id || !/^visual-\d+$/.test(id)) return null;
  const v = readJson<{ question?: unknown; result?: Partial<Lesson> } | null>(id, null);
  const r = v?.result;
  if (!r || typeof r.title !== "string" || !Array.isArray(r.steps) || !Array.isArray(r.drawings)) return null;
  return { question: String(v?.question ?? ""), result: r as Lesson };
}

export default function VisualLesson() {
  const id = useMemo(() => new URLSearchParams(window.location.search).get("id"), []);
  const stored = useMemo(() => storedLesson(id), [id]);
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
