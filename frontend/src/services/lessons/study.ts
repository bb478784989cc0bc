// Study pages: one page per question of a lesson, each a slice of the steps
// with its drawings and parts.
import type { Lesson, StudySource, StudyView } from "./types";
import { requestedTeachingViews } from "./review";

export function prepareStudyLesson(lesson: Lesson, question: string, research: { sources?: StudySource[] } | null = null): Lesson {
  const out: Lesson = { ...lesson };
  if (!out.study || !out.study.pages.length) {
    out.study = {
      view: "both",
      pages: [{ question: String(question ?? "").slice(0, 3_000), answer: lesson.steps[0] ?? "", finalAnswer: lesson.steps[lesson.steps.length - 1] ?? "", firstStep: 1, lastStep: lesson.steps.length, sourceIds: [], sources: [] }],
    };
  }
  const v = requestedTeachingViews(question);
  let view: StudyView;
  if (lesson.visualWarning) view = "notes";
  else if (v.twoD && v.threeD) view = "both";
  else if (v.twoD) view = "2D";
  else if (v.threeD) view = "3D";
  else if (lesson.study?.view) view = lesson.study.view;
  else view = lesson.scene3d ? "3D" : lesson.drawings.length ? "2D" : "notes";
  const sources = research?.sources ?? [];
  out.study = {
    view,
    pages: out.study.pages.map((p) => ({ ...p, sources: p.sources.length ? p.sources : p.sourceIds.map((id) => sources[id - 1]).filter((s): s is StudySource => !!s) })),
  };
  return out;
}

// One page as a lesson of its own: its steps renumbered from 1, with its
// drawings and (with several pages) its parts and their direct parents.
export function studyPageLesson(lesson: Lesson, index: number): Lesson {
  const pages = lesson.study?.pages ?? [];
  const page = pages[index];
  if (!page) return lesson;
  const from = page.firstStep;
  const to = page.lastStep;
  const inPage = (step: number) => step >= from && step <= to;
  const steps = lesson.steps.slice(from - 1, to);
  const drawings = lesson.drawings.filter((d) => inPage(d.step)).map((d) => ({ ...d, step: d.step - from + 1 }));
  let scene3d = lesson.scene3d;
  let presentation = lesson.presentation ? { ...lesson.presentation, mechanism: null } : null;
  if (scene3d && pages.length > 1) {
    const own = scene3d.parts.filter((p) => inPage(p.step));
    const ids = new Set(own.map((p) => p.id));
    for (const p of own) if (p.parentId) ids.add(p.parentId);
    const parts = scene3d.parts.filter((p) => ids.has(p.id)).map((p) => ({ ...p, step: inPage(p.step) ? p.step - from + 1 : 1 }));
    scene3d = parts.length ? { parts } : null;
    if (presentation) presentation = { ...presentation, parts: presentation.parts.filter((r) => ids.has(r.id)) };
  }
  return { ...lesson, steps, drawings, scene3d, presentation: scene3d ? presentation : null, study: { view: lesson.study?.view ?? "both", pages: [{ ...page, firstStep: 1, lastStep: steps.length }] } };
}

export function studyInitialView(lesson: Lesson): "2D" | "3D" {
  const view = lesson.study?.view;
  return lesson.scene3d && view !== "2D" && view !== "notes" ? "3D" : "2D";
}
