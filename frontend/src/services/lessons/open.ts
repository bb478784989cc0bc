// Generating and delivering a lesson: ask the region explainer in lesson
// mode, review the draft, prepare its study pages, remember it, and show it
// over the desktop (desktop app) or in a lesson window (browser). Each new
// request supersedes the one before; a superseded request delivers nothing.
import { broadcastElvyEvent } from "../../lib/bus";
import { isDesktop } from "../../lib/runMode";
import { readJson, writeJson } from "../../lib/storage";
import { zemAuth } from "../auth";
import { getScreenGuide } from "../companion/screenGuide";
import { explainRegion } from "../vision";
import type { ExplainOptions, RegionResult, Turn } from "../vision/explain";
import type { BBox } from "../vision/geometry";
import { readTeachingContext, saveTeachingContext, teachingLanguage, teachingQuestion } from "./context";
import { lessonPrompt } from "./prompt";
import { studyResearch, type StudyResearch } from "./research";
import { reviewTeachingLesson } from "./review";
import { prepareStudyLesson } from "./study";
import type { Lesson, ModelOption } from "./types";

export const OPEN_FAILED = "Unable to open visual lesson.";

// A browser's lesson window reads its lesson from the page's storage, under
// the key its address names; nothing else may be read through the address.
const lessonKey = (now: number) => `visual-${now}`;
const LESSON_KEY = /^visual-\d+$/;

export function readStoredLesson(key: string | null): { question: string; result: Lesson } | null {
  if (!key || !LESSON_KEY.test(key)) return null;
  const v = readJson<{ question?: unknown; result?: Partial<Lesson> } | null>(key, null);
  const r = v?.result;
  if (!r || typeof r.title !== "string" || !Array.isArray(r.steps) || !Array.isArray(r.drawings)) return null;
  return { question: String(v?.question ?? ""), result: r as Lesson };
}

export interface LessonDelivery {
  question: string;
  result: Lesson;
  bbox: BBox | null;
  autoplay: boolean;
}

export interface OpenDeps {
  desktop: boolean;
  explain: (options: ExplainOptions) => Promise<RegionResult>;
  broadcast: (name: string, detail: unknown) => void;
  openOverlay: (anchor: { x: number; y: number } | null) => Promise<boolean>;
  openWindow: (url: string) => void;
  store: (key: string, value: unknown) => boolean;
  owner: () => string | null;
  now: () => number;
  // Web research for a question asked without a marked area.
  research?: (question: string, signal: AbortSignal) => Promise<StudyResearch>;
}

export function defaultOpenDeps(): OpenDeps {
  return {
    desktop: isDesktop,
    explain: (o) => explainRegion(o),
    broadcast: broadcastElvyEvent,
    openOverlay: (anchor) => getScreenGuide().openOverlay({ visual: true, marking: true, anchor }),
    openWindow: (url) => void window.open(url, "_blank", "noopener"),
    store: (key, value) => writeJson(key, value).ok,
    owner: () => zemAuth.profile?.id ?? zemAuth.profile?.email ?? null,
    now: () => Date.now(),
    research: (question, signal) => studyResearch(question, { signal }),
  };
}

export function applyTeachingModelOption(lesson: Lesson, option: ModelOption): Lesson {
  if (!lesson.presentation) return lesson;
  return { ...lesson, presentation: { ...lesson.presentation, modelOption: option } };
}

let latest = 0;
let running: AbortController | null = null;

export async function openVisualLesson(
  question: string,
  bbox: BBox | null,
  options: { selectedCapture?: string | null; history?: Turn[] | null; language?: "te" | "en"; autoplay?: boolean; localPreview?: boolean; openOverlay?: boolean } = {},
  deps: OpenDeps = defaultOpenDeps(),
): Promise<Lesson | undefined> {
  running?.abort();
  const controller = new AbortController();
  running = controller;
  const token = ++latest;
  const current = () => token === latest && !controller.signal.aborted;
  const owner = deps.owner();
  deps.broadcast("elvy:teaching:request-start", { request: token });
  const ctx = readTeachingContext(owner);
  const sessionId = ctx?.sessionId;
  const fresh = !!bbox;
  const asked = teachingQuestion(question, ctx, { fresh });
  const prevLang = ctx?.result?.language === "en-IN" ? "en" : ctx?.result ? "te" : null;
  const language = teachingLanguage(question, prevLang ?? options.language ?? "te");

  const research = !bbox && deps.research ? await deps.research(question, controller.signal) : null;
  if (!current()) return undefined;
  const withResearch = (q: string) => (research?.block ? `${q}\n\n${research.block}` : q);
  const ask = (q: string, history: Turn[] | null) =>
    deps.explain({ bbox, question: q, language, visual: true, selectedCapture: options.selectedCapture ?? null, history, signal: controller.signal, lessonPrompt });
  const first = await ask(withResearch(asked), options.history ?? null);
  if (!current()) return undefined;
  if (first.type === "vision_unavailable") throw new Error(first.text);
  const reviewed = await reviewTeachingLesson(first.text, question, async (prompt) => {
    const again = await ask(prompt, []);
    if (again.type === "vision_unavailable") throw new Error(again.text);
    return again.text;
  });
  if (!current()) return undefined;
  const prepared = prepareStudyLesson(applyTeachingModelOption(reviewed, "exterior"), question, research);
  const lesson = research?.status && !prepared.researchStatus ? { ...prepared, researchStatus: research.status } : prepared;
  const saved = saveTeachingContext({ question, result: lesson }, owner);
  if (sessionId && saved.sessionId !== sessionId) return undefined;
  if (!current()) return undefined;

  const delivery: LessonDelivery = { question, result: lesson, bbox, autoplay: options.autoplay ?? true };
  if (deps.desktop) {
    // A follow-up from a lesson on the screen finds the overlay open; a hold
    // closed it when the marking ended, so it asks for it again.
    if (options.openOverlay ?? !options.history) await deps.openOverlay(bbox ? { x: bbox.centerX, y: bbox.centerY } : null);
    if (!current()) return undefined;
    deps.broadcast("elvy:visual:overlay", delivery);
    return lesson;
  }
  const key = lessonKey(deps.now());
  if (!deps.store(key, { question, result: lesson })) throw new Error(OPEN_FAILED);
  deps.openWindow(`?panel=visual-lesson&id=${encodeURIComponent(key)}`);
  return lesson;
}

// A lesson asked for in the chat or by a hold, answered with its title and
// first step; null when a newer request superseded it, the failure's text
// when it could not be made.
export async function openLessonReply(question: string, bbox: BBox | null, options: Parameters<typeof openVisualLesson>[2] = {}, deps?: OpenDeps): Promise<string | null> {
  let lesson: Lesson | undefined;
  try {
    lesson = await openVisualLesson(question, bbox, options, deps);
  } catch (error) {
    return (error instanceof Error && error.message) || OPEN_FAILED;
  }
  if (!lesson) return null;
  const first = lesson.steps.find((s) => s.trim());
  return first ? `${lesson.title}: ${first}` : lesson.title;
}
