// The teleprompter's session: an interview with prepared questions or a
// presentation split into slides, the display settings, and a remote
// control over a broadcast channel. Every change is saved and announced.
// Script text is kept as text; the view renders it as text only.
import { broadcastElvyEvent } from "../../lib/bus";
import { lazyInstance } from "./lazy";
import { systemWidgets } from "../../lib/nativeCommands";
import { readJson, writeJson } from "../../lib/storage";

export const PROMPTER_SESSION_KEY = "zemra_prompter_session_v1";
export const PROMPTER_REMOTE_CHANNEL = "zemra_prompter_remote_bus";
export const MAX_SCRIPT_CHARS = 200_000;
export const MAX_ANSWER_CHARS = 12_000;

export type PrompterMode = "home" | "interview" | "presentation";
export type TeleprompterMode = "minimal_pill" | "camera_notch_hud";

export interface Question {
  question: string;
  punchline: string;
  answer: string;
}
export interface Slide {
  title: string;
  coreMessage: string;
  talkingPoints: string[];
}
export interface MoodyConfig {
  opacity: number;
  columnWidth: number;
  fontSize: number;
  voiceScrollEnabled: boolean;
  speechSensitivity: number;
  lineHighlightMode: string;
  scrollSpeedWpm: number;
  activeLineIndex: number;
  stealthCaptureExcluded: boolean;
  cameraEnabled: boolean;
  cameraMirror: boolean;
  cameraOverlayOpacity: number;
  cameraMode: string;
  prompterLayout: string;
}
export interface PrompterState {
  mode: PrompterMode;
  teleprompterMode: TeleprompterMode;
  interview: { role: string; company: string; questions: Question[]; activeQuestionIndex: number; practiceMode: boolean };
  presentation: { title: string; slides: Slide[]; rawScript: string; activeSlideIndex: number; timerSeconds: number; isTimerRunning: boolean; updatedAt: number };
  moodyConfig: MoodyConfig;
  isAnswerRevealed: boolean;
  isBreathingOpen: boolean;
  isPairingModalOpen: boolean;
  isQuestionInputOpen: boolean;
  isLoadingAnswer: boolean;
  privacyAffinitySupported: boolean | null;
}

export const DEFAULT_MOODY: Readonly<MoodyConfig> = Object.freeze({
  opacity: 0.94,
  columnWidth: 460,
  fontSize: 20,
  voiceScrollEnabled: true,
  speechSensitivity: 0.5,
  lineHighlightMode: "line",
  scrollSpeedWpm: 130,
  activeLineIndex: 0,
  stealthCaptureExcluded: false,
  cameraEnabled: false,
  cameraMirror: true,
  cameraOverlayOpacity: 0.5,
  cameraMode: "background",
  prompterLayout: "continuous",
});

const DEFAULT_QUESTIONS: Question[] = [
  { question: "Tell me about yourself.", punchline: "Past → present → why this role.", answer: "" },
  { question: "Describe a hard problem you solved.", punchline: "Situation, task, action, result.", answer: "" },
  { question: "Why do you want to work here?", punchline: "Their mission, your fit, what you bring.", answer: "" },
];
const DEFAULT_SLIDES: Slide[] = [
  { title: "Welcome", coreMessage: "Who we are and why this matters.", talkingPoints: ["Thank the audience", "State the one idea to remember"] },
  { title: "The problem", coreMessage: "What is broken today.", talkingPoints: ["One real example", "What it costs"] },
  { title: "Next steps", coreMessage: "What we ask of you.", talkingPoints: ["The decision needed", "Questions"] },
];

export function defaultPrompterState(): PrompterState {
  return {
    mode: "home",
    teleprompterMode: "minimal_pill",
    interview: { role: "", company: "", questions: DEFAULT_QUESTIONS.map((q) => ({ ...q })), activeQuestionIndex: 0, practiceMode: false },
    presentation: { title: "Presentation", slides: DEFAULT_SLIDES.map((s) => ({ ...s, talkingPoints: [...s.talkingPoints] })), rawScript: "", activeSlideIndex: 0, timerSeconds: 0, isTimerRunning: false, updatedAt: 0 },
    moodyConfig: { ...DEFAULT_MOODY },
    isAnswerRevealed: false,
    isBreathingOpen: false,
    isPairingModalOpen: false,
    isQuestionInputOpen: false,
    isLoadingAnswer: false,
    privacyAffinitySupported: null,
  };
}

// ---- the context builder: scripts into slides ----------------------------------

const HEADING = /^\s{0,3}#{1,6}(?:\s+|$)/;
export function stripHeading(line: string): string {
  return line.replace(HEADING, "").replace(/^[*_\s]+|[*_\s]+$/g, "").trim();
}

// Headings start slides; without headings, blank-line paragraphs do. A
// slide's first line is its core message, the rest its talking points.
export function splitScript(text: string): Slide[] {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const hasHeadings = lines.some((l) => HEADING.test(l));
  const slides: Slide[] = [];
  let current: { title: string; body: string[] } | null = null;
  const flush = () => {
    if (!current) return;
    const body = current.body.map((l) => l.replace(/^\s*(?:[-*+]|\d+[.)])\s+/, "").trim()).filter(Boolean);
    if (current.title || body.length) {
      slides.push({ title: current.title || (body[0] ?? "").slice(0, 48), coreMessage: body[0] ?? current.title, talkingPoints: body.slice(1) });
    }
    current = null;
  };
  for (const line of lines) {
    if (hasHeadings && HEADING.test(line)) {
      flush();
      current = { title: stripHeading(line), body: [] };
    } else if (!hasHeadings && !line.trim()) {
      flush();
    } else {
      current ??= { title: "", body: [] };
      if (line.trim()) current.body.push(line);
    }
  }
  flush();
  return slides;
}

export function scriptTitle(text: string, given?: string): string {
  if (given && given.trim()) return given.trim();
  const first = text.split(/\r?\n/).find((l) => l.trim());
  const t = first ? stripHeading(first).slice(0, 48).trim() : "";
  return t || "Screen Script";
}

export function currentLine(s: PrompterState): string {
  if (s.mode === "interview") {
    const q = s.interview.questions[s.interview.activeQuestionIndex];
    return q ? q.punchline || q.question : "";
  }
  const slide = s.presentation.slides[s.presentation.activeSlideIndex];
  if (!slide) return "";
  return slide.talkingPoints[s.moodyConfig.activeLineIndex] || slide.coreMessage || slide.title;
}

export function remoteSummary(s: PrompterState) {
  const q = s.interview.questions[s.interview.activeQuestionIndex];
  return {
    mode: s.mode,
    activeSlideIndex: s.presentation.activeSlideIndex,
    totalSlides: s.presentation.slides.length,
    currentSlideTitle: s.presentation.slides[s.presentation.activeSlideIndex]?.title ?? "",
    activeQuestionIndex: s.interview.activeQuestionIndex,
    totalQuestions: s.interview.questions.length,
    currentQuestion: q?.question ?? "",
    isAnswerRevealed: s.isAnswerRevealed,
    timerSeconds: s.presentation.timerSeconds,
    isTimerRunning: s.presentation.isTimerRunning,
  };
}

const clampIndex = (i: number, n: number) => (n <= 0 ? 0 : Math.min(n - 1, Math.max(0, Math.trunc(i))));
const num = (v: unknown, lo: number, hi: number, dv: number) => (typeof v === "number" && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : dv);

function readPersisted(): PrompterState {
  const base = defaultPrompterState();
  const s = readJson<Partial<PrompterState> | null>(PROMPTER_SESSION_KEY, null);
  if (!s || typeof s !== "object") return base;
  if (s.mode === "interview" || s.mode === "presentation" || s.mode === "home") base.mode = s.mode;
  if (s.teleprompterMode === "camera_notch_hud") base.teleprompterMode = s.teleprompterMode;
  if (s.interview && Array.isArray(s.interview.questions) && s.interview.questions.length) {
    const questions = s.interview.questions
      .filter((q): q is Question => !!q && typeof q.question === "string")
      .map((q) => ({ question: q.question, punchline: typeof q.punchline === "string" ? q.punchline : "", answer: typeof q.answer === "string" ? q.answer : "" }));
    if (questions.length) base.interview = { ...base.interview, questions, activeQuestionIndex: clampIndex(Number(s.interview.activeQuestionIndex) || 0, questions.length) };
  }
  if (s.presentation && Array.isArray(s.presentation.slides) && s.presentation.slides.length) {
    const slides = s.presentation.slides
      .filter((x): x is Slide => !!x && typeof x.title === "string")
      .map((x) => ({ title: x.title, coreMessage: typeof x.coreMessage === "string" ? x.coreMessage : "", talkingPoints: Array.isArray(x.talkingPoints) ? x.talkingPoints.filter((p): p is string => typeof p === "string") : [] }));
    if (slides.length) {
      base.presentation = {
        ...base.presentation,
        title: typeof s.presentation.title === "string" ? s.presentation.title : base.presentation.title,
        slides,
        rawScript: typeof s.presentation.rawScript === "string" ? s.presentation.rawScript.slice(0, MAX_SCRIPT_CHARS) : "",
        activeSlideIndex: clampIndex(Number(s.presentation.activeSlideIndex) || 0, slides.length),
        timerSeconds: num(s.presentation.timerSeconds, 0, 86_400, 0),
        isTimerRunning: false,
      };
    }
  }
  if (s.moodyConfig && typeof s.moodyConfig === "object") {
    const m = s.moodyConfig as Partial<MoodyConfig>;
    base.moodyConfig = {
      ...base.moodyConfig,
      opacity: num(m.opacity, 0.2, 1, DEFAULT_MOODY.opacity),
      columnWidth: num(m.columnWidth, 240, 1200, DEFAULT_MOODY.columnWidth),
      fontSize: num(m.fontSize, 10, 72, DEFAULT_MOODY.fontSize),
      scrollSpeedWpm: num(m.scrollSpeedWpm, 40, 400, DEFAULT_MOODY.scrollSpeedWpm),
      speechSensitivity: num(m.speechSensitivity, 0, 1, DEFAULT_MOODY.speechSensitivity),
      activeLineIndex: num(m.activeLineIndex, 0, 10_000, 0),
      cameraOverlayOpacity: num(m.cameraOverlayOpacity, 0, 1, DEFAULT_MOODY.cameraOverlayOpacity),
      voiceScrollEnabled: m.voiceScrollEnabled !== false,
      cameraMirror: m.cameraMirror !== false,
      cameraEnabled: m.cameraEnabled === true,
      stealthCaptureExcluded: m.stealthCaptureExcluded === true,
      lineHighlightMode: typeof m.lineHighlightMode === "string" ? m.lineHighlightMode : DEFAULT_MOODY.lineHighlightMode,
      cameraMode: typeof m.cameraMode === "string" ? m.cameraMode : DEFAULT_MOODY.cameraMode,
      prompterLayout: typeof m.prompterLayout === "string" ? m.prompterLayout : DEFAULT_MOODY.prompterLayout,
    };
  }
  return base;
}

type Listener = (s: PrompterState) => void;

export interface PrompterDeps {
  channel: () => BroadcastChannel | null;
  // Asks the native side to keep the window out of screen capture; answers
  // whether that is in effect.
  setStealth: (on: boolean) => Promise<boolean>;
  emit: (name: string, detail: unknown) => void;
}

export class PrompterSessionStore {
  private state: PrompterState;
  private readonly listeners = new Set<Listener>();
  private readonly ch: BroadcastChannel | null;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly deps: PrompterDeps) {
    this.state = readPersisted();
    this.ch = deps.channel();
    if (this.ch) this.ch.onmessage = (e: MessageEvent) => this.onRemote(e.data);
    // A script loaded or a slide turned in another window of the app shows
    // here too (the session is shared through storage); nothing is written
    // back, so two windows never echo each other.
    if (typeof window !== "undefined") {
      window.addEventListener("storage", (e) => {
        if (e.key !== PROMPTER_SESSION_KEY || e.newValue === null) return;
        const { mode, interview, presentation, teleprompterMode, moodyConfig } = readPersisted();
        this.state = { ...this.state, mode, interview, presentation, teleprompterMode, moodyConfig };
        this.notify();
      });
    }
  }

  getState(): PrompterState {
    return this.state;
  }

  subscribe(l: Listener): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  private notify() {
    this.listeners.forEach((l) => {
      try {
        l(this.state);
      } catch {
        // One listener's fault is its own.
      }
    });
  }

  private update(change: (s: PrompterState) => PrompterState) {
    this.state = change(this.state);
    this.notify();
    const { mode, interview, presentation, teleprompterMode, moodyConfig } = this.state;
    writeJson(PROMPTER_SESSION_KEY, { mode, interview, presentation, teleprompterMode, moodyConfig });
    try {
      this.ch?.postMessage({ type: "state", summary: remoteSummary(this.state) });
    } catch {
      // A closed channel.
    }
  }

  private onRemote(m: unknown) {
    const msg = (m ?? {}) as { type?: string; command?: string; value?: unknown };
    if (msg.type === "pairing_confirmed") {
      this.setPairingModalOpen(false);
      return;
    }
    if (msg.type !== "command" || typeof msg.command !== "string") return;
    this.runCommand(msg.command, msg.value);
  }

  runCommand(command: string, value?: unknown): boolean {
    switch (command) {
      case "next_slide": this.nextSlide(); return true;
      case "prev_slide": this.prevSlide(); return true;
      case "go_to_slide": this.goToSlide(Number(value)); return true;
      case "next_question": this.nextQuestion(); return true;
      case "prev_question": this.prevQuestion(); return true;
      case "reveal_answer": this.toggleAnswerReveal(true); return true;
      case "toggle_timer": this.toggleTimer(); return true;
      case "reset_timer": this.resetTimer(); return true;
      case "switch_mode":
        if (value === "interview" || value === "presentation" || value === "home") this.setMode(value);
        return true;
      case "grounding_breathe": this.setBreathingOpen(true); return true;
      case "set_opacity": this.setPrompterOpacity(Number(value)); return true;
      case "toggle_voice_scroll": this.setVoiceScrollEnabled(!this.state.moodyConfig.voiceScrollEnabled); return true;
      case "advance_line": this.advanceLine(); return true;
      case "retreat_line": this.retreatLine(); return true;
      default: return false;
    }
  }

  setMode(mode: PrompterMode) { this.update((s) => ({ ...s, mode })); }
  setTeleprompterMode(m: TeleprompterMode) { this.update((s) => ({ ...s, teleprompterMode: m })); }
  setPairingModalOpen(open: boolean) { this.update((s) => ({ ...s, isPairingModalOpen: open })); }
  setBreathingOpen(open: boolean) { this.update((s) => ({ ...s, isBreathingOpen: open })); }
  setQuestionInputOpen(open: boolean) { this.update((s) => ({ ...s, isQuestionInputOpen: open })); }
  toggleAnswerReveal(force?: boolean) { this.update((s) => ({ ...s, isAnswerRevealed: force ?? !s.isAnswerRevealed })); }
  updateInterviewProfile(p: { role?: string; company?: string }) {
    this.update((s) => ({ ...s, interview: { ...s.interview, role: String(p.role ?? s.interview.role).slice(0, 200), company: String(p.company ?? s.interview.company).slice(0, 200) } }));
  }
  setPracticeMode(on: boolean) { this.update((s) => ({ ...s, interview: { ...s.interview, practiceMode: on } })); }
  setPrivacyAffinity(supported: boolean) {
    this.update((s) => ({ ...s, privacyAffinitySupported: supported }));
    this.deps.emit("prompter:privacy_affinity_changed", { enabled: supported });
  }
  goToQuestion(i: number) {
    this.update((s) => ({ ...s, isAnswerRevealed: false, interview: { ...s.interview, activeQuestionIndex: clampIndex(i, s.interview.questions.length) } }));
  }
  // An answer lands on the question it was written for, found by its text,
  // so moving on while a model writes never files it under another one.
  setQuestionAnswer(question: string, answer: string): boolean {
    const i = this.state.interview.questions.findIndex((q) => q.question === question);
    if (i < 0) return false;
    const text = String(answer ?? "").slice(0, MAX_ANSWER_CHARS);
    this.update((s) => ({
      ...s,
      isAnswerRevealed: s.interview.activeQuestionIndex === i ? true : s.isAnswerRevealed,
      interview: { ...s.interview, questions: s.interview.questions.map((q, k) => (k === i ? { ...q, answer: text } : q)) },
    }));
    return true;
  }
  addQuestion(question: string): boolean {
    const text = String(question ?? "").trim().slice(0, 500);
    if (!text) return false;
    this.update((s) => {
      const questions = [...s.interview.questions, { question: text, punchline: "", answer: "" }];
      return { ...s, isAnswerRevealed: false, isQuestionInputOpen: false, interview: { ...s.interview, questions, activeQuestionIndex: questions.length - 1 } };
    });
    return true;
  }
  setLoadingAnswer(on: boolean) { this.update((s) => ({ ...s, isLoadingAnswer: on })); }
  nextQuestion() { this.goToQuestion(this.state.interview.activeQuestionIndex + 1); }
  prevQuestion() { this.goToQuestion(this.state.interview.activeQuestionIndex - 1); }

  importPresentationMarkdown(text: string, title?: string): boolean {
    const slides = splitScript(String(text ?? "").slice(0, MAX_SCRIPT_CHARS));
    if (!slides.length) return false;
    this.update((s) => ({ ...s, presentation: { ...s.presentation, title: scriptTitle(text, title), slides, activeSlideIndex: 0, updatedAt: Date.now() } }));
    return true;
  }

  importRawScript(text: string, title?: string): boolean {
    const trimmed = String(text ?? "").slice(0, MAX_SCRIPT_CHARS).trim();
    if (!trimmed) return false;
    const slides = splitScript(trimmed);
    const name = scriptTitle(trimmed, title);
    this.stopTimer();
    this.update((s) => ({
      ...s,
      mode: "presentation",
      moodyConfig: { ...s.moodyConfig, activeLineIndex: 0 },
      presentation: { ...s.presentation, title: name, slides: slides.length ? slides : [{ title: name, coreMessage: trimmed, talkingPoints: [] }], rawScript: trimmed, activeSlideIndex: 0, timerSeconds: 0, isTimerRunning: false, updatedAt: Date.now() },
    }));
    this.deps.emit("prompter:script-loaded", { title: name, lineCount: trimmed.split("\n").length });
    return true;
  }

  goToSlide(i: number) {
    this.update((s) => ({ ...s, moodyConfig: { ...s.moodyConfig, activeLineIndex: 0 }, presentation: { ...s.presentation, activeSlideIndex: clampIndex(i, s.presentation.slides.length) } }));
  }
  nextSlide() { this.goToSlide(this.state.presentation.activeSlideIndex + 1); }
  prevSlide() { this.goToSlide(this.state.presentation.activeSlideIndex - 1); }

  private stopTimer() {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }
  startTimer() {
    if (this.timer) return;
    this.timer = setInterval(() => this.update((s) => ({ ...s, presentation: { ...s.presentation, timerSeconds: s.presentation.timerSeconds + 1 } })), 1000);
    this.update((s) => ({ ...s, presentation: { ...s.presentation, isTimerRunning: true } }));
  }
  pauseTimer() {
    this.stopTimer();
    this.update((s) => ({ ...s, presentation: { ...s.presentation, isTimerRunning: false } }));
  }
  toggleTimer() { if (this.state.presentation.isTimerRunning) this.pauseTimer(); else this.startTimer(); }
  resetTimer() {
    this.stopTimer();
    this.update((s) => ({ ...s, presentation: { ...s.presentation, timerSeconds: 0, isTimerRunning: false } }));
  }

  updateMoodyConfig(patch: Partial<MoodyConfig>) { this.update((s) => ({ ...s, moodyConfig: { ...s.moodyConfig, ...patch } })); }
  setVoiceScrollEnabled(on: boolean) { this.updateMoodyConfig({ voiceScrollEnabled: on }); }
  setPrompterOpacity(v: number) { this.updateMoodyConfig({ opacity: num(v, 0.2, 1, this.state.moodyConfig.opacity) }); }
  setColumnWidth(v: number) { this.updateMoodyConfig({ columnWidth: num(v, 240, 1200, this.state.moodyConfig.columnWidth) }); }
  setActiveLineIndex(i: number) { this.updateMoodyConfig({ activeLineIndex: Math.max(0, Math.trunc(i) || 0) }); }
  setCameraEnabled(on: boolean) { this.updateMoodyConfig({ cameraEnabled: on }); }
  setCameraMode(m: string) { this.updateMoodyConfig({ cameraMode: m }); }
  setCameraMirror(on: boolean) { this.updateMoodyConfig({ cameraMirror: on }); }
  setCameraOverlayOpacity(v: number) { this.updateMoodyConfig({ cameraOverlayOpacity: num(v, 0, 1, 0.5) }); }
  setPrompterLayout(l: string) { this.updateMoodyConfig({ prompterLayout: l }); }
  setFontSize(v: number) { this.updateMoodyConfig({ fontSize: num(v, 10, 72, this.state.moodyConfig.fontSize) }); }
  setScrollSpeed(v: number) { this.updateMoodyConfig({ scrollSpeedWpm: num(v, 40, 400, this.state.moodyConfig.scrollSpeedWpm) }); }

  advanceLine() {
    const slide = this.state.presentation.slides[this.state.presentation.activeSlideIndex];
    const last = Math.max(0, (slide?.talkingPoints.length ?? 1) - 1);
    if (this.state.moodyConfig.activeLineIndex >= last) this.nextSlide();
    else this.setActiveLineIndex(this.state.moodyConfig.activeLineIndex + 1);
  }
  retreatLine() { this.setActiveLineIndex(this.state.moodyConfig.activeLineIndex - 1); }

  // Capture exclusion is only claimed when the desktop confirms it; on a
  // desktop that cannot do it the setting stays off and says so.
  async setStealthCaptureExcluded(on: boolean): Promise<boolean> {
    let supported = false;
    try {
      supported = await this.deps.setStealth(on);
    } catch {
      supported = false;
    }
    const effective = on && supported === true;
    this.update((s) => ({ ...s, privacyAffinitySupported: on ? supported === true : s.privacyAffinitySupported, moodyConfig: { ...s.moodyConfig, stealthCaptureExcluded: effective } }));
    this.deps.emit("prompter:privacy_affinity_changed", { enabled: effective });
    return effective;
  }
}

function defaultDeps(): PrompterDeps {
  return {
    channel: () => {
      try {
        return typeof BroadcastChannel !== "undefined" ? new BroadcastChannel(PROMPTER_REMOTE_CHANNEL) : null;
      } catch {
        return null;
      }
    },
    setStealth: async (on) => (await systemWidgets.setStealthMode<unknown>({ stealth: on })) === true,
    emit: (name, detail) => broadcastElvyEvent(name, detail),
  };
}

let store: PrompterSessionStore | null = null;
export function getPrompterStore(): PrompterSessionStore {
  store ??= new PrompterSessionStore(defaultDeps());
  return store;
}

// One per window, made on first use.
export const prompterSessionStore = lazyInstance(getPrompterStore);
