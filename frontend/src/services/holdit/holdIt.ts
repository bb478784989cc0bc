// The popup's side of the hold-to-talk gesture: the native keyboard hook
// numbers each Ctrl+Shift hold; this records the voice while it lasts,
// takes the area the user circled, transcribes on release and answers —
// spoken, about the marked area, as a draft typed into the application
// under the cursor, or as a lesson. Every await re-checks that the session
// is still the current one, so a cancelled or superseded hold says nothing.
import { errorText } from "../../lib/invoke";
import { recordClip, type ClipRecorder, type PcmSource, microphoneManager } from "../listening/microphoneManager";
import { transcribeClip } from "../listening/transcribe";
import { isStopUtterance } from "../companion/stop";
import { fixTeluguTranscript } from "../listening/teluguRepair";
import { readFocusedWindow, typeIntoFocusedField, type FocusedWindow, type TypeResult } from "../companion/typing";
import { cancelVisualRequests, isPromptPaste, isValidBounds, literalDictation, markCenter, refersToScreen, wantsLesson, type Bounds } from "./classify";

export const HOLD_GUARD_MS = 60_000;
export const STOP_LIMIT_MS = 3_000;
export const TRANSCRIBE_LIMIT_MS = 45_000;
export const MARK_WAIT_MS = 1_500;
export const REPLY_LIMIT_MS = 60_000;
export const MIN_HOLD_MS = 400;

export type Lang = "en" | "te";
const T = (lang: Lang, en: string, te: string) => (lang === "en" ? en : te);
export const TEXTS = {
  timedOut: "Vavu Zu timed out. Release Ctrl+Shift and try again.",
  micStart: (m: string) => `Microphone could not start: ${m || "Check the microphone in the desktop's sound settings."}`,
  notUnderstood: (l: Lang) => T(l, "I couldn’t understand the question. Hold Ctrl+Shift and try again.", "ప్రశ్న అర్థం కాలేదు. Ctrl+Shift పట్టుకుని మళ్లీ చెప్పండి."),
  failed: (l: Lang) => T(l, "Vavu Zu couldn’t finish that request. Please try again.", "Vavu Zu ఈ ప్రశ్నను పూర్తి చేయలేకపోయింది. మళ్లీ ప్రయత్నించండి."),
  markAgain: (l: Lang) => T(l, "Mark the area while holding Ctrl+Shift, then ask again.", "Ctrl+Shift పట్టుకుని ఆ భాగాన్ని mark చేసి మళ్లీ అడగండి."),
  noDraft: (l: Lang) => T(l, "No draft was generated. Please try again.", "Draft సిద్ధం కాలేదు. మళ్లీ చెప్పండి."),
  pasted: (l: Lang) => T(l, "Text pasted. I did not send it.", "Text పెట్టాను. Send చేయలేదు."),
  draftInChat: (l: Lang) => T(l, "The draft is in chat. Focus the intended text field and try again.", "Draft chatలో ఉంది. కావలసిన text fieldలో cursor పెట్టి మళ్లీ చెప్పండి."),
  pastedMarked: (l: Lang) => T(l, "I pasted the draft into the marked field.", "మార్క్ చేసిన ఫీల్డ్లో prompt పెట్టాను."),
  markedUnverified: (l: Lang) => T(l, "I couldn’t verify the marked field. The draft is in chat.", "మార్క్ చేసిన ఫీల్డ్ని నిర్ధారించలేకపోయాను. Prompt chatలో ఉంది."),
  recorderStuck: "Microphone did not finish recording.",
  recorderFailed: "Microphone recording failed.",
  replyTimedOut: "Reply timed out",
};

export const DRAFT_SYSTEM =
  "Write only the draft requested by the latest instruction, using relevant conversation context. Do not invent screen content, offers or facts. Do not include a preamble. If context is insufficient, ask a short clarification.";
export const answerSystem = (lang: Lang) =>
  `Answer the latest question using relevant conversation turns. Reply concisely in ${lang === "en" ? "English" : "Telugu, preserving English terms the user uses"}. Ask one question if the reference is unclear. The user did not provide a screen image for this turn.`;

export interface Selection {
  bbox: Bounds;
  capture: Promise<string | null>;
}

// The recorder: the shared capture, a level count, and the clip.
export class HoldItDesktopCapture {
  private clip: ClipRecorder | null = null;
  startedAt = 0;
  silent = false;

  constructor(
    private readonly source: PcmSource,
    private readonly now: () => number,
    readonly language: string,
    readonly geminiKey: string | null,
  ) {}

  async start(): Promise<void> {
    this.clip = await recordClip(this.source, this.now);
    this.startedAt = this.now();
  }

  // The clip, or null when it was too short or silent.
  async finish(): Promise<{ blob: Blob | null; durationMs: number; silent: boolean }> {
    const clip = this.clip;
    this.clip = null;
    if (!clip) return { blob: null, durationMs: 0, silent: true };
    const durationMs = this.now() - this.startedAt;
    this.silent = clip.silent();
    const blob = await clip.stop();
    if (durationMs < MIN_HOLD_MS || this.silent || clip.frames().taken === 0) return { blob: null, durationMs, silent: this.silent };
    return { blob, durationMs, silent: false };
  }

  cancel(): void {
    this.clip?.cancel();
    this.clip = null;
  }
}

export class HoldItSession {
  readonly startedAt: number;
  selection: Selection | null = null;
  readonly mark: Promise<Selection | null>;
  settleMark!: (s: Selection | null) => void;
  target: Promise<FocusedWindow | null>;
  holdTimeout: ReturnType<typeof setTimeout> | null = null;
  submitted = false;
  // The question heard, once known: its answer joins the conversation memory.
  question: string | null = null;
  cancelled = false;
  finalized = false;
  readonly abort = new AbortController();

  constructor(
    readonly id: number,
    readonly capture: HoldItDesktopCapture,
    now: number,
    target: Promise<FocusedWindow | null>,
  ) {
    this.startedAt = now;
    this.target = target;
    let settle!: (s: Selection | null) => void;
    this.mark = new Promise((ok) => (settle = ok));
    let settled = false;
    this.settleMark = (s) => {
      if (settled) return;
      settled = true;
      settle(s);
    };
  }
}

export interface HistoryEntry {
  role: "user" | "assistant";
  text: string;
}

export interface LessonAsk {
  selection: Selection | null;
  crop: string | null;
  history: HistoryEntry[];
  language: Lang;
}

// The region explainer's answer. Only an answer may be pasted as a draft:
// "unavailable" says why none came, "dispatched" that the coding agent
// took the request.
export interface RegionAnswer {
  text: string;
  kind?: "answer" | "unavailable" | "dispatched";
}

export interface HoldItDeps {
  source: PcmSource;
  now: () => number;
  language: () => string;
  geminiKey: () => string | null;
  transcribe: (blob: Blob, o: { language: string; geminiKey: string | null; signal: AbortSignal }) => Promise<string>;
  model: (system: string, history: HistoryEntry[], question: string, maxTokens: number) => Promise<string>;
  focusedWindow: () => Promise<FocusedWindow | null>;
  displayInfo: () => Promise<{ x?: number; y?: number; scaleFactor?: number } | null>;
  type: (text: string, o: { target: FocusedWindow | null; markCenter?: [number, number] }) => Promise<TypeResult>;
  // Slots other parts of the companion fill; each answers null when it has
  // nothing. A slot that waits long asks `isCurrent` before it acts.
  music: (question: string, o: { language: Lang; isCurrent: () => boolean }) => Promise<string | null>;
  lesson: (question: string, o: LessonAsk) => Promise<string | null>;
  // Whether the question follows up the lesson on the screen.
  lessonFollowup: (question: string) => boolean;
  explainRegion: (question: string, selection: Selection, o: { mode: "draft" | "explain"; crop: string; history: HistoryEntry[]; language: Lang }) => Promise<RegionAnswer | null>;
  crop: (bbox: Bounds) => Promise<string | null>;
  // A new hold forgets the earlier marked area's image results.
  forgetEarlier: () => void;
  history: () => HistoryEntry[];
  // What the user sees and hears.
  addUser: (id: string, text: string) => void;
  addReply: (taskId: string, text: string, spoken?: string) => void;
  // A held question and its answer, kept as conversation turns.
  remember?: (question: string, answer: string) => void;
  state: (s: "question" | "working" | "finished" | "error" | "idle") => void;
  speak: (text: string) => void;
  stopSpeaking: () => void;
  closeMarking: (sessionId: number) => void;
  diagnostic: (d: { source: "hold-it"; runId: number; stage: string; outcome: string; code?: string }) => void;
}

const notCurrent = Symbol("not current");

export function withLimit<T>(p: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(message)), ms);
    p.then(
      (v) => {
        clearTimeout(t);
        resolve(v);
      },
      (e) => {
        clearTimeout(t);
        reject(e);
      },
    );
  });
}

export class HoldItController {
  session: HoldItSession | null = null;
  private lastId: number | null = null;
  private readonly deps: HoldItDeps;

  constructor(deps: Partial<HoldItDeps> & Pick<HoldItDeps, "addUser" | "addReply" | "model">) {
    this.deps = {
      source: microphoneManager,
      now: Date.now,
      language: () => "te-IN",
      geminiKey: () => null,
      transcribe: (blob, o) => transcribeClip(blob, o),
      focusedWindow: () => readFocusedWindow(),
      displayInfo: async () => null,
      type: (text, o) => typeIntoFocusedField(text, o),
      music: async () => null,
      lesson: async () => null,
      lessonFollowup: () => false,
      explainRegion: async () => null,
      crop: async () => null,
      forgetEarlier: () => {},
      history: () => [],
      state: () => {},
      speak: () => {},
      stopSpeaking: () => {},
      closeMarking: () => {},
      diagnostic: () => {},
      ...deps,
    };
  }

  private lang(): Lang {
    return this.deps.language().toLowerCase().startsWith("en") ? "en" : "te";
  }

  private live(s: HoldItSession): boolean {
    return this.session === s && !s.cancelled;
  }

  async voiceStart(payload: unknown): Promise<void> {
    const id = (payload as { sessionId?: unknown } | null)?.sessionId;
    if (typeof id !== "number" || !Number.isInteger(id) || id === this.lastId || id === this.session?.id) return;
    this.lastId = id;
    if (this.session) this.cancel("superseded");
    cancelVisualRequests();
    this.deps.stopSpeaking();
    this.deps.forgetEarlier();
    const capture = new HoldItDesktopCapture(this.deps.source, this.deps.now, this.deps.language(), this.deps.geminiKey());
    const target = this.deps.focusedWindow().catch(() => null);
    const s = new HoldItSession(id, capture, this.deps.now(), target);
    this.session = s;
    this.deps.diagnostic({ source: "hold-it", runId: id, stage: "capture", outcome: "started" });
    this.deps.state("question");
    s.holdTimeout = setTimeout(() => {
      if (!this.live(s) || s.submitted) return;
      this.cancel("timeout");
      this.deps.addReply(`hold:${id}`, TEXTS.timedOut);
    }, HOLD_GUARD_MS);
    try {
      await capture.start();
    } catch (error) {
      if (!this.live(s)) return;
      this.cancel("microphone");
      const message = TEXTS.micStart(errorText(error));
      this.deps.addReply(`hold:${id}`, message);
      this.deps.state("error");
      return;
    }
    if (!this.live(s)) capture.cancel();
  }

  markedRegion(payload: unknown): void {
    const d = payload as { sessionId?: unknown; bbox?: unknown } | null;
    const s = this.session;
    if (!s || s.cancelled || s.finalized || d?.sessionId !== s.id || s.selection || !isValidBounds(d?.bbox)) return;
    const bbox = d.bbox as Bounds;
    s.selection = { bbox, capture: this.deps.crop(bbox).catch(() => null) };
  }

  markFinalized(payload: unknown): void {
    const d = payload as { sessionId?: unknown } | null;
    const s = this.session;
    if (!s || s.cancelled || d?.sessionId !== s.id) return;
    s.finalized = true;
    s.settleMark(s.selection);
  }

  cancel(_reason: string): void {
    const s = this.session;
    if (!s) return;
    s.cancelled = true;
    if (s.holdTimeout) clearTimeout(s.holdTimeout);
    s.settleMark(null);
    s.abort.abort(new Error("Cancelled."));
    s.capture.cancel();
    cancelVisualRequests();
    this.deps.stopSpeaking();
    this.deps.closeMarking(s.id);
    this.session = null;
    this.deps.state("idle");
  }

  async voiceSubmit(payload: unknown): Promise<void> {
    const id = (payload as { sessionId?: unknown } | null)?.sessionId;
    const s = this.session;
    if (!s || s.id !== id || s.submitted || s.cancelled) return;
    s.submitted = true;
    if (s.holdTimeout) clearTimeout(s.holdTimeout);
    const heldLong = this.deps.now() - s.startedAt >= MIN_HOLD_MS;
    const lang = this.lang();
    this.deps.state("working");
    try {
      const clip = await withLimit(s.capture.finish(), STOP_LIMIT_MS, TEXTS.recorderStuck).catch((e: Error) => {
        throw new Error(e.message === TEXTS.recorderStuck ? e.message : TEXTS.recorderFailed);
      });
      if (!this.live(s)) return;
      const transcript = clip.blob
        ? withLimit(this.deps.transcribe(clip.blob, { language: s.capture.language, geminiKey: s.capture.geminiKey, signal: s.abort.signal }), TRANSCRIBE_LIMIT_MS, "Transcription timed out")
        : Promise.resolve("");
      const mark = Promise.race([s.mark, new Promise<null>((ok) => setTimeout(() => ok(null), MARK_WAIT_MS))]);
      const [text, selection] = await Promise.all([transcript, mark]);
      if (!this.live(s)) return;
      this.deps.diagnostic({ source: "hold-it", runId: s.id, stage: selection ? "marked-capture" : "voice-capture", outcome: text ? "progress" : clip.silent ? "stopped" : "failed" });
      if (!text.trim()) {
        if (heldLong && !clip.silent && clip.blob) this.reply(s, TEXTS.notUnderstood(lang));
        else this.deps.state("idle");
        return;
      }
      await withLimit(this.answer(s, text.trim(), selection), REPLY_LIMIT_MS, TEXTS.replyTimedOut);
    } catch (error) {
      if ((error as unknown) === notCurrent || !this.live(s)) return;
      this.deps.diagnostic({ source: "hold-it", runId: s.id, stage: "capture", outcome: "failed", code: "CAPTURE_FAILED" });
      cancelVisualRequests();
      console.warn("[Hold-it] The request failed:", errorText(error));
      this.reply(s, TEXTS.failed(lang), "error");
    } finally {
      if (this.session === s) this.cancelQuietly(s);
    }
  }

  // Ends a finished session without stopping the answer being spoken.
  private cancelQuietly(s: HoldItSession): void {
    s.cancelled = true;
    s.settleMark(null);
    s.capture.cancel();
    this.deps.closeMarking(s.id);
    this.session = null;
  }

  private reply(s: HoldItSession, text: string, state: "finished" | "error" = "finished", spoken = text): void {
    if (!this.live(s)) return;
    this.deps.addReply(`hold:${s.id}`, text, spoken);
    if (state === "finished" && s.question) this.deps.remember?.(s.question, text);
    this.deps.state(state);
    this.deps.speak(spoken);
  }

  private check(s: HoldItSession): void {
    if (!this.live(s)) throw notCurrent;
  }

  async answer(s: HoldItSession, transcript: string, selection: Selection | null): Promise<void> {
    const lang = this.lang();
    if (isStopUtterance(transcript)) {
      this.cancel("stop");
      return;
    }
    const history = this.deps
      .history()
      .slice(-8)
      .map((h) => ({ ...h, text: h.text.slice(0, 1_600) }));
    const question = fixTeluguTranscript(transcript) || transcript;
    this.deps.addUser(`hold-user:${s.id}:${s.startedAt}`, question);
    s.question = question;
    const literal = literalDictation(question);
    const paste = !!literal || isPromptPaste(question);
    const followup = !paste && this.deps.lessonFollowup(question);
    if (!selection && !paste) {
      const music = await this.deps.music(question, { language: lang, isCurrent: () => this.live(s) });
      this.check(s);
      if (music) return this.reply(s, music);
    }
    if (refersToScreen(question) && !selection && !literal && !followup) return this.reply(s, TEXTS.markAgain(lang));
    let crop: string | null = null;
    if (selection) {
      crop = await selection.capture;
      this.check(s);
      if (!crop) return this.reply(s, TEXTS.markAgain(lang));
    }
    if (paste && (!selection || literal)) {
      const draft = literal ?? (await this.deps.model(DRAFT_SYSTEM, history, question, 1_600)).trim();
      this.check(s);
      if (!draft) return this.reply(s, TEXTS.noDraft(lang));
      const target = await s.target;
      this.check(s);
      const typed = target ? await this.deps.type(draft, { target }) : { ok: false as const, error: "No window" };
      this.check(s);
      const message = typed.ok ? TEXTS.pasted(lang) : TEXTS.draftInChat(lang);
      return this.reply(s, `${message}\n\n${draft}`, "finished", message);
    }
    if (!paste && (followup || wantsLesson(question))) {
      const lesson = await this.deps.lesson(question, { selection, crop, history, language: lang });
      this.check(s);
      if (lesson) return this.reply(s, lesson);
    }
    if (selection && crop) {
      const region = await this.deps.explainRegion(question, selection, { mode: paste ? "draft" : "explain", crop, history, language: lang });
      this.check(s);
      const text = region?.text.trim() ?? "";
      if (!text || text === "UNREADABLE_MARK" || text === "vision_unavailable") return this.reply(s, TEXTS.markAgain(lang));
      // The explainer's reason or hand-over is said, never pasted as a draft.
      if (region?.kind === "unavailable") return this.reply(s, text, "error");
      if (region?.kind === "dispatched") return this.reply(s, text);
      const answer = text;
      if (!paste) return this.reply(s, answer);
      const display = await this.deps.displayInfo().catch(() => null);
      const target = await s.target;
      this.check(s);
      const typed = await this.deps.type(answer, { target, markCenter: markCenter(selection.bbox, display ?? {}) });
      this.check(s);
      const message = typed.ok ? TEXTS.pastedMarked(lang) : TEXTS.markedUnverified(lang);
      return this.reply(s, `${message}\n\n${answer}`, "finished", message);
    }
    const answer = (await this.deps.model(answerSystem(lang), history, question, 800)).trim();
    this.check(s);
    if (!answer) throw new Error("The model gave an empty answer.");
    this.reply(s, answer);
  }
}
