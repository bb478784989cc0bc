// The second look at a lesson: does it answer what was asked (the number of
// numbered questions, a drawing for a 2D request, a scene for a 3D one, a
// surface model for a detailed one), and do its mechanisms make sense. A
// failing draft goes back to the model once with the reason.
import { errorText } from "../../lib/invoke";
import { cleanLessonJson, parseTeachingLesson, parseTeachingLessonValue } from "./parse";
import type { Lesson, Part } from "./types";

export const REVIEW_ERRORS = {
  twoD: "The requested 2D drawing has no explanatory geometry. Please regenerate the lesson.",
  threeD: "The requested 3D model is missing.",
  surface: "This request needs a newly generated surface model. The returned scene contains only basic solids.",
  stator: "The motor stator must remain stationary, including its parents.",
  fallbackWarning: "The requested visual could not be prepared. Read the worked answer or retry the question.",
  cutaway: "The requested separate cutaway was not generated. Please retry or provide a mechanism reference.",
} as const;

export const studyCountMessage = (n: number) => `Return one complete Q/A page for each of the ${n} numbered questions.`;

export function requestedTeachingViews(question: string): { twoD: boolean; threeD: boolean } {
  const q = String(question ?? "");
  return {
    twoD: /(^|[^a-z0-9])2[ -]?d(?![a-z0-9])/i.test(q) || /టూ ?డి|two d\b/i.test(q),
    threeD: /(^|[^a-z0-9])3[ -]?d(?![a-z0-9])/i.test(q) || /త్రీ ?డి|three d\b/i.test(q),
  };
}

// How many numbered questions the user asked: counted only when more than
// one distinct number occurs and none exceeds the count.
export function requestedStudyCount(question: string): number {
  const nums = new Set<number>();
  const q = String(question ?? "");
  for (const m of q.matchAll(/\b(?:Q|Question\s*)([1-8])\b/gi)) nums.add(Number(m[1]));
  for (const m of q.matchAll(/(?:^|\s)([1-8])[.)]\s+[A-Za-z\u0C00-\u0C7F]/g)) nums.add(Number(m[1]));
  if (nums.size < 2) return 0;
  const count = nums.size;
  return [...nums].every((n) => n <= count) ? count : 0;
}

const DETAILED = /\b(detailed|realistic|recogni[sz]able|accurate)\b/i;
const MOTOR = /\b(electric|induction)\s+motors?\b/i;
const STATIONARY = /stator|housing|casing/i;

export function mechanismProblem(lesson: Lesson, question: string): string | null {
  if (!MOTOR.test(question) || !lesson.scene3d) return null;
  const byId = new Map(lesson.scene3d.parts.map((p) => [p.id, p]));
  const moves = (p: Part | undefined): boolean => !!p && (!!p.motion || p.keyframes.length > 0);
  for (const p of lesson.scene3d.parts) {
    if (!STATIONARY.test(`${p.id} ${p.label}`)) continue;
    let cur: Part | undefined = p;
    const seen = new Set<string>();
    while (cur && !seen.has(cur.id)) {
      if (moves(cur)) return REVIEW_ERRORS.stator;
      seen.add(cur.id);
      cur = cur.parentId ? byId.get(cur.parentId) : undefined;
    }
  }
  return null;
}

// What the question demands that the lesson does not give, or null.
export function contractProblem(lesson: Lesson, question: string): string | null {
  const count = requestedStudyCount(question);
  if (count && (lesson.study?.pages.length ?? 0) !== count) return studyCountMessage(count);
  const views = requestedTeachingViews(question);
  if (views.twoD && !lesson.drawings.some((d) => d.type !== "text")) return REVIEW_ERRORS.twoD;
  if (views.threeD && !lesson.scene3d) return REVIEW_ERRORS.threeD;
  if (DETAILED.test(question) && lesson.scene3d && !lesson.scene3d.parts.some((p) => p.shape === "loft" || p.shape === "lathe" || p.shape === "mesh")) {
    return REVIEW_ERRORS.surface;
  }
  return mechanismProblem(lesson, question);
}

function correctionPrompt(question: string, draft: string, problem: string): string {
  return [
    "Correct this lesson so that it answers the user's request. Answer with the corrected lesson JSON only.",
    `User request: ${question}`,
    `Problem found: ${problem}`,
    "Check every attachment numerically in one frame: X is length, Y is up, Z is width. Parts that are attached must touch; moving parts must move about their real pivots; study pages must cover the steps in order.",
    `Draft:\n${draft.slice(0, 40_000)}`,
  ].join("\n\n");
}

export async function reviewTeachingLesson(
  raw: string,
  question: string,
  revise: (prompt: string) => Promise<string>,
  { allowVisualFallback = true }: { allowVisualFallback?: boolean } = {},
): Promise<Lesson> {
  let draft: Lesson | null = null;
  let problem: string;
  try {
    draft = parseTeachingLesson(raw);
    problem = contractProblem(draft, question) ?? "";
  } catch (e) {
    problem = errorText(e);
  }
  if (draft && !problem) return draft;
  const draftText = draft ? JSON.stringify(draft) : String(raw ?? "");
  let revised: Lesson | null = null;
  let reviseError = "";
  try {
    const answer = await revise(correctionPrompt(question, draftText, problem));
    revised = parseTeachingLesson(answer);
    const again = contractProblem(revised, question);
    if (again) throw new Error(again);
  } catch (e) {
    reviseError = errorText(e);
    revised = null;
  }
  if (revised) {
    if (revised.presentation && !revised.presentation.mechanism && draft?.presentation?.mechanism) revised.presentation.mechanism = draft.presentation.mechanism;
    return revised;
  }
  if (allowVisualFallback) {
    if (draft && !mechanismProblem(draft, question) && !problem) return draft;
    // The worked answer alone, when the draft has the pages asked for.
    const value = cleanLessonJson(raw) as Record<string, unknown> | null;
    if (value && typeof value === "object") {
      try {
        const notes = parseTeachingLessonValue({ ...value, drawings: [], scene3d: null, study: { ...(value.study as object), view: "notes" } }, false);
        const count = requestedStudyCount(question);
        if (notes.study && (!count || notes.study.pages.length === count)) return { ...notes, visualWarning: REVIEW_ERRORS.fallbackWarning };
      } catch {
        // Not even notes: the reason below is the answer.
      }
    }
  }
  throw new Error(reviseError || problem);
}
