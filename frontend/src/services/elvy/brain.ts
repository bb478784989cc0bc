// The companion's conversational core, one per window: a heard or typed
// utterance becomes a local command, an application or desktop action, or
// a question for a model. Each command takes a new generation; whatever an
// older one produces afterwards is dropped.
import { broadcastElvyEvent, requestElvyEvent, type ActionOutcome, type RequestAnswer } from "../../lib/bus";
import { errorText } from "../../lib/invoke";
import { ClipDictation, type ClipDictationOptions } from "../listening/clipDictation";
import { ConversationMode, spokenAnswer } from "../listening/conversationMode";
import { companionLiveMode } from "../live";
import { accountManager } from "../providers/AccountManager";
import { executeAction, outcomeResult, type ActionOptions, type ActionResult } from "./actions";
import { VOICE_SWITCH_KEY, loadElvyConfig } from "../settings/elvyConfig";
import { PERMISSIONS_KEY } from "../listening/microphoneManager";
import { ElvyConversation, ElvyTaskSync, REMOTE_KEY, type Identity, type MusicTask, type RemoteTaskStore } from "./conversation";
import { zemAuth } from "../auth";
import { appendTurns, clearMemory as clearMemoryStore, memoryPrompt, readFacts, readTurns, rememberFact, rememberRequest, type Turn } from "../companion/memory";
import { elvyActions, isStopUtterance } from "../companion/stop";
import { readFocusedWindow, typeIntoFocusedField, type FocusedWindow, type TypeResult } from "../companion/typing";
import { fixTeluguTranscript } from "../listening/teluguRepair";
import { localCommand, parseVoiceCommand, prefixedCommand, riskFlags, type LocalEffect, type VoiceCommand } from "./voiceCommands";
import { planOpen } from "./openPlan";
import { defaultWhereToClickDeps, pointWhereToClick } from "./whereToClick";
import { workspaceSummary } from "./workspaceSummaries";
import {
  AGENT_APPLYING, ASK_AGENT, BARE_CHAT, BLENDER, BUSINESS, CLAP_START, CLAP_STOP, CORE_WORDS, FILE_ACTION, FILE_CREATE, FILE_OPEN, FINDINGS,
  FLOW_CREATE, JOKES, PREFLIGHT, PRESENCE, PRESENCE_READY, PROMPTER_COMMAND, PROMPTER_SCRIPT_MIN, VOICE_SCRIPT_TITLE, RESEARCH, RESPONSES, SOCIAL_SEARCH, SWARM, TRADING, TRADING_UNAVAILABLE, VISION_SCREEN,
  VISION_USER, WHATSAPP, WHERE_TO_CLICK, WH_QUESTION, WORKSPACE_SLASH, focusTimerRequest, isBuildRequest, openTarget,
} from "./phrases";
import { answerFindingsQuestion } from "../orchestration/background";
import { routeZemAgentRequest, type ZemAgentRequest, type ZemAgentRoute } from "../orchestration/routing";
import { NO_MAIN_WINDOW, askMainWindow, parseOrchestrationCommand, type OrchestrationCommand } from "../orchestration/slots";
import { isDesktop } from "../../lib/runMode";
import { LocalRuntimeManager } from "../localRuntime/localRuntime";
import { companionWakeWords, extractWakeCommand, getCompanionSettings, type WakeMatch } from "../companion/settings";
import { looksLikeScreenQuestion, visionSource } from "../vision/questions";
import { formatClock, getPomodoro, secondsLeft } from "../companion/pomodoro";
import { getPrompterStore } from "../companion/prompter";
import { answerPreflight } from "./preflight";
import { attendanceReply } from "../companion/roster";
import { readJson, readText } from "../../lib/storage";
import { openExternalChecked } from "../../lib/windowControls";
import { isPromptPaste, literalDictation, wantsLesson } from "../holdit/classify";
import { imageResultFollowup } from "../holdit/imageResults";
import { ACTIVE_KEY } from "../lessons/context";
import { openLessonReply } from "../lessons/open";
import { playMusicRequest } from "../music/desktop";
import { parseMusicRequest, type MusicRequest } from "../music/parse";
import type { PlayResult } from "../music/play";

export type ChatMessage = { role: "system" | "user" | "assistant"; content: string };
export type ModelCall = (messages: ChatMessage[], options: { maxTokens: number; signal?: AbortSignal }) => Promise<string>;

const LOCAL_MODEL_TIMEOUT_MS = 120_000;

// The local model server's chat endpoint on loopback, when one runs; null
// when none does or it gave nothing.
export async function localModelAnswer(messages: ChatMessage[], deps: { status: () => Promise<{ running: boolean; port: number | null }>; fetcher?: typeof fetch } ): Promise<string | null> {
  const s = await deps.status().catch(() => null);
  const port = Number(s?.port);
  if (!s?.running || !Number.isInteger(port) || port <= 0 || port > 65_535) return null;
  const r = await (deps.fetcher ?? fetch)(`http://127.0.0.1:${port}/v1/chat/completions`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ messages, max_tokens: 256, temperature: 0.7 }),
    // A local server that hangs must not leave the chat waiting for ever.
    signal: AbortSignal.timeout(LOCAL_MODEL_TIMEOUT_MS),
  });
  if (!r.ok) return null;
  const body = (await r.json().catch(() => null)) as { choices?: Array<{ message?: { content?: unknown } }> } | null;
  const text = String(body?.choices?.[0]?.message?.content ?? "").trim();
  return text || null;
}

export interface BrainDeps {
  model: ModelCall;
  speak: (text: string) => void;
  stopSpeaking: () => void;
  execute: (action: string, data: Record<string, unknown>, options: ActionOptions) => Promise<ActionResult>;
  // A request one of the companion's own receivers must answer.
  request: (name: string, detail: Record<string, unknown>) => Promise<RequestAnswer<ActionOutcome>>;
  announce: (name: string, detail: unknown) => void;
  now: () => number;
  focusedWindow: () => Promise<FocusedWindow | null>;
  type: (text: string, target: FocusedWindow | null, o?: { pressEnter?: boolean }) => Promise<TypeResult>;
  findings: (question: string) => string;
  // Answers a question from a fresh screen frame (or the camera).
  vision: (question: string, source: "screen" | "camera") => Promise<string>;
  // The typed chat's last step: the agent orchestrator's output.
  orchestrate: (text: string) => Promise<string>;
  // "/orchestrate", "/pause", "/resume": run by the main window, which holds
  // the workspace and the run's approvals; the answer is what it said.
  orchestration: (command: OrchestrationCommand, args: string) => Promise<string>;
  routeRequest: (request: Partial<ZemAgentRequest>) => ZemAgentRoute;
  // "Where should I click": the locator points the guide and the cursor at
  // the control, else a coordinate teaching plan runs on the overlay.
  whereToClick: (question: string) => Promise<{ ok: boolean; reply: string }>;
  // A workspace slash command's summary; null hands it to the workbench.
  workspaceSummary: (command: string) => Promise<string | null>;
  // Music through the media commands (the browser opener outside the
  // desktop app); null when the user moved on meanwhile.
  playMusic: (request: MusicRequest, o: { telugu: boolean; isCurrent: () => boolean }) => Promise<PlayResult | null>;
  desktop: boolean;
  // The companion's own focus timer, started or stopped; the reply says
  // what the timer now shows.
  focusTimer: (request: { minutes: number } | { stop: true }) => Promise<string>;
  // A visual lesson for a typed request, answered with its title and first
  // step; null when a newer request superseded it.
  lesson: (question: string) => Promise<string | null>;
  lessonActive: () => boolean;
  openUrl: (url: string) => Promise<void>;
  clipboard: (text: string) => Promise<void>;
  // The same question to the local model server when the provider layer threw.
  localModel: (messages: ChatMessage[]) => Promise<string | null>;
  // The clip dictation on the shared microphone.
  clips: (options: ClipDictationOptions) => Pick<ClipDictation, "start" | "stop" | "isRunning">;
  // Loads a script into this window's teleprompter; what was loaded, once
  // the teleprompter said so, or null when nothing was.
  loadScript: (text: string, title: string) => { title: string; lineCount: number } | null;
  hydrateTask?: () => Promise<void>;
  persistTask?: () => Promise<void>;
  random: () => number;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

const REPLY_TYPING = /^(?:please\s+)?(?:(?:type|write|compose)\s+(?:a\s+)?reply|reply\s+(?:type|rayi|chey|cheyyi|ivvu))\b|రిప్లై\s*(?:టైప్|రాయి)/iu;
export const REPLY_TYPED = "రిప్లై టైప్ చేశాను. Send చేయలేదు.";

export interface RunResult {
  // What the user is told; null when the utterance was dropped.
  reply: string | null;
  kind: "dropped" | "stop" | "remember" | "action" | "music" | "event" | "answer" | "error";
}

const NOISE = new Set(["you", "the", "a", "an", "oh", "um", "uh", "hmm", "ha", "so", "ok", "okay", "thanks", "thank you", "bye", "video", "play", "haa", "avunu", "sare"]);
const GREETING = /^(hi|hello|hey|namaste|namaskaram|నమస్తే|నమస్కారం|హాయ్|హలో)[\s!.]*$/iu;
const QUESTION = /^(what|who|whom|whose|when|where|why|how|which|is|are|can|could|should|would|do|does|did|explain|tell me about|suggest|recommend|enti|emiti|ela|enduku|evaru|ఏమిటి|ఎలా|ఎందుకు|ఎవరు|ఏంటి)\b/iu;
const CLARIFY_ONLY = /^(please clarify|please specify what to|please tell me what you want)\b|^(మీరు ఏమి|దయచేసి స్పష్టం)/iu;
// A roll call of the squad: English, romanised Telugu and Telugu.
const ATTENDANCE = /^(?:(?:take|call|do)\s+)?(?:the\s+)?(?:attendance|roll\s*call)(?:\s+(?:please|now))?[\s.!?]*$|^(?:agents?|squad|team)\s+(?:attendance|roll\s*call|report)[\s.!?]*$|^who(?:'s|\s+is)\s+(?:here|present)[\s.!?]*$|^(?:hajar|hajaru|attendance\s+(?:teesuko|cheppu))[\s.!?]*$|^హాజరు/iu;
// Whether a heard or typed text is addressed to the companion: its
// configured wake words and the ones the companion settings choose (preset
// and the user's own word), near misses of its name included.
const wakeWords = () => companionWakeWords();
const addressed = (text: string, heard: boolean): WakeMatch => extractWakeCommand(text, undefined, { words: wakeWords(), heard });
// The rest after the name must be a command of at least two characters.
const wakeOnly = (w: WakeMatch) => w.hasWake && w.command.length < 2;
const dictationIsEnglish = () => getCompanionSettings().dictationLanguage.toLowerCase().startsWith("en");
const PASTE_SYSTEM =
  "Write only the prompt or draft the latest instruction asks for, using the relevant conversation. Do not invent screen content, offers or facts. No preamble.";
const SUBMIT_WORD = /\b(enter|submit|run|send)\b|పంపు|సబ్మిట్|ఎంటర్/iu;
export const REPEAT_MS = 1_800;
export const BARE_WAKE_SLEEP_MS = 8_000;
export const COMMAND_SLEEP_MS = 10_000;
export const LISTENING_REPLY = "వింటున్నాను బాస్, చెప్పండి.";
const NOTE_PREFIX = "Note: ";
const INTERRUPT = /^(stop|wait|cancel|hold on|shut up|aagu|aapu|ఆగు|ఆపు|ruko|रुको|बस)[\s!.]*$/iu;

export const SCREEN_UNUSABLE = "Screen ni chudalekapoyanu boss. Desktop app lo try cheyandi.";
export const CAMERA_UNUSABLE = "Camera ni access cheyalekapoyanu. Camera on chesi malli try cheyandi.";

// A fresh frame through the capture gate, then the vision provider.
async function defaultVision(question: string, source: "screen" | "camera"): Promise<string> {
  const vision = await import("../vision");
  if (source === "camera") {
    // The eyes' window holds the camera; it answers within 4 s or not at all.
    const answer = await requestElvyEvent<{ ok: boolean; frame?: { base64: string; mimeType: string }; error?: string }>("elvy:vision:capture-request", {}, { resultMs: 4_000 });
    const frame = answer.taken && answer.finished && answer.result?.ok ? answer.result.frame : null;
    if (!frame || !vision.isUsableFrame(frame)) throw new Error(CAMERA_UNUSABLE);
    return vision.visionAsk({ imageBase64: frame.base64, mimeType: frame.mimeType || "image/jpeg", question: vision.visionPrompt(question, "camera") });
  }
  const shot = await vision.captureTransientFrame({ force: true });
  if (!shot.ok || !vision.isUsableFrame(shot.frame)) throw new Error(shot.reason || SCREEN_UNUSABLE);
  return vision.visionAsk({ imageBase64: shot.frame.base64, mimeType: shot.frame.mimeType ?? "image/jpeg", question: vision.visionPrompt(question, "screen") });
}

// The teleprompter's own word that the script is in: its load answered true
// and its "script loaded" announcement came.
export function loadPrompterScript(text: string, title: string, store = getPrompterStore()): { title: string; lineCount: number } | null {
  let loaded: { title: string; lineCount: number } | null = null;
  const onLoaded = (e: Event) => {
    const d = (e as CustomEvent).detail as { title?: unknown; lineCount?: unknown } | null;
    loaded = { title: String(d?.title ?? title), lineCount: Number(d?.lineCount) || 0 };
  };
  window.addEventListener("prompter:script-loaded", onLoaded);
  try {
    return store.importRawScript(text, title) ? loaded : null;
  } finally {
    window.removeEventListener("prompter:script-loaded", onLoaded);
  }
}

export async function startFocusTimer(request: { minutes: number } | { stop: true }, store = getPomodoro(), now = () => Date.now()): Promise<string> {
  if ("stop" in request) {
    store.reset();
    return "The focus timer is stopped.";
  }
  await store.startFor(request.minutes * 60);
  const s = store.get();
  return s.running ? `Focus timer started: ${formatClock(secondsLeft(s, now()))}.` : "The focus timer did not start.";
}

async function defaultOrchestrate(text: string): Promise<string> {
  const { unifiedAgentOrchestrator } = await import("../orchestration/unified");
  unifiedAgentOrchestrator.configure({
    answer: async (prompt) => (await accountManager().makeRequest({ messages: [{ role: "user", content: prompt }], max_tokens: 800 })).text,
  });
  const task = await unifiedAgentOrchestrator.execute(text, { agent: "elvy", source: "companion" });
  if (task.status === "failed") throw new Error(task.outputSummary || "AI service did not respond");
  return task.output;
}

async function defaultOrchestration(command: OrchestrationCommand, args: string): Promise<string> {
  const answered = await askMainWindow({ kind: "command", command, args });
  return answered ? answered.text : NO_MAIN_WINDOW;
}

export function defaultModelCall(): ModelCall {
  return async (messages, { maxTokens, signal }) => {
    const r = await accountManager().makeRequest({ messages, max_tokens: maxTokens, signal });
    return r.text;
  };
}

export function systemPrompt(question: string, now: Date): string {
  const ist = now.toLocaleString("en-IN", { timeZone: "Asia/Kolkata" });
  const cfg = loadElvyConfig();
  const lines = [
    `You are ELVY, the Zemora desktop companion (${cfg.elvyPersona}).`,
    `Current date and time in India Standard Time: ${ist}.`,
    "You live in the Zemora desktop application beside the user's code, flows and studios.",
    "Replies are spoken: keep them to one to three short sentences.",
    "Answer directly; never claim you forwarded anything. Report only actions that really ran.",
    "No follow-up menus; ask at most one clarifying question. Be warm and respectful, never vulgar, even when the transcript contains noise.",
    "Reply in exactly the language the user used. No babbling; do not nag about media.",
  ];
  const memory = memoryPrompt(question);
  if (memory) lines.push("", memory);
  return lines.join("\n");
}

export class ELVYBrain {
  readonly conversation: ElvyConversation;
  private history: ChatMessage[] | null = null;
  private last: { text: string; at: number } | null = null;
  // A file attached to the typed message being run: it rides after the
  // question to the model or the orchestrator, untouched by the command
  // normalisation (which lower-cases and rewrites).
  private attachment: string | null = null;
  private typed: string | null = null;
  private readonly deps: BrainDeps;
  onReply: ((r: { question: string; text: string; status?: string }) => void) | null = null;

  constructor(deps: Partial<BrainDeps> = {}) {
    this.deps = {
      model: deps.model ?? defaultModelCall(),
      speak: deps.speak ?? (() => {}),
      stopSpeaking: deps.stopSpeaking ?? (() => {}),
      execute: deps.execute ?? executeAction,
      request: deps.request ?? ((name, detail) => requestElvyEvent<ActionOutcome>(name, detail)),
      announce: deps.announce ?? broadcastElvyEvent,
      now: deps.now ?? Date.now,
      focusedWindow: deps.focusedWindow ?? (() => readFocusedWindow()),
      type: deps.type ?? ((text, target, o) => typeIntoFocusedField(text, { target, pressEnter: o?.pressEnter })),
      findings: deps.findings ?? ((q) => answerFindingsQuestion(q)),
      vision: deps.vision ?? defaultVision,
      orchestrate: deps.orchestrate ?? defaultOrchestrate,
      orchestration: deps.orchestration ?? defaultOrchestration,
      routeRequest: deps.routeRequest ?? routeZemAgentRequest,
      playMusic: deps.playMusic ?? playMusicRequest,
      desktop: deps.desktop ?? isDesktop,
      focusTimer: deps.focusTimer ?? startFocusTimer,
      lesson: deps.lesson ?? ((q) => openLessonReply(q, null, { language: dictationIsEnglish() ? "en" : "te" })),
      lessonActive: deps.lessonActive ?? (() => readText(ACTIVE_KEY) === "true"),
      openUrl: deps.openUrl ?? openExternalChecked,
      clipboard: deps.clipboard ?? ((text) => navigator.clipboard.writeText(text)),
      localModel: deps.localModel ?? ((messages) => localModelAnswer(messages, { status: () => LocalRuntimeManager.getStatus() })),
      whereToClick: deps.whereToClick ?? ((q) => pointWhereToClick(q, defaultWhereToClickDeps(() => (dictationIsEnglish() ? "en" : "te")))),
      workspaceSummary: deps.workspaceSummary ?? ((c) => workspaceSummary(c)),
      clips: deps.clips ?? ((o) => new ClipDictation(o)),
      loadScript: deps.loadScript ?? loadPrompterScript,
      hydrateTask: deps.hydrateTask,
      persistTask: deps.persistTask,
      random: deps.random ?? Math.random,
      setTimer: deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms)),
      clearTimer: deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>)),
    };
    this.conversation = new ElvyConversation(this.deps.now);
  }

  // Normalisation of the command text; null when it is to be dropped.
  normalise(text: string): string | null {
    let t = fixTeluguTranscript(text);
    t = t
      .replace(/\bfile\s+open(?:\s+chey(?:yi)?)?$/i, "open file")
      .replace(/^(.+?)\s+(?:open\s+chey(?:yi)?|teruvu|open)$/i, "open $1")
      .replace(/^open\s+(?:google\s+)?chrome$/i, "open browser")
      .replace(/^open\s+(?:files|file manager|file explorer)$/i, "open explorer")
      .trim();
    if (t.length < 2) return null;
    const words = t.split(/\s+/);
    const bare = t.replace(/[.!,]+$/g, "");
    if (NOISE.has(bare)) return null;
    if (words.length === 1 && t.length < 5 && !t.startsWith("/") && !t.endsWith("?")) return null;
    return t;
  }

  async submit(text: string, source: ActionOptions["source"] = "chat", attachment?: string): Promise<RunResult> {
    if (attachment) {
      this.attachment = attachment;
      try {
        return await this._run(text.trim() || "Look at the attached file.", source);
      } finally {
        this.attachment = null;
      }
    }
    // A typed name alone: the companion wakes and listens. With a command
    // before or after the name, the command runs.
    if (source === "chat") {
      const wake = addressed(text, false);
      if (wakeOnly(wake)) {
        this.wake(BARE_WAKE_SLEEP_MS);
        return { reply: /[\u0C00-\u0C7F]/.test(text) ? "చెప్పండి బాస్, వింటున్నాను." : "Listening Boss, I'm ready.", kind: "event" };
      }
      if (wake.hasWake) text = wake.command;
    }
    // Follow-ups of the image results of the last marked area ("more",
    // "open 2", "save"): short words the command order would drop or take
    // for an editor command.
    if (source === "chat") {
      const followup = await imageResultFollowup(text, this.deps.openUrl);
      if (followup) return { reply: followup, kind: "answer" };
    }
    // The typed words as written, for a dictated text that is pasted as is
    // (the command order lower-cases).
    this.typed = source === "chat" ? text : null;
    try {
      return await this._run(text, source);
    } finally {
      this.typed = null;
    }
  }

  async _run(raw: string, source: ActionOptions["source"] = "voice"): Promise<RunResult> {
    // Typed before the stop words: "/pause" pauses the orchestration, it
    // does not stop the companion.
    const orchestration = parseOrchestrationCommand(raw);
    if (orchestration) return this.orchestrationCommand(orchestration.command, orchestration.args);
    const stop = isStopUtterance(raw);
    if (stop) {
      const said = elvyActions.stopAll("voice");
      this.conversation.cancel();
      this.deps.stopSpeaking();
      this.deps.announce("elvy:abort:stop", {});
      return { reply: said, kind: "stop" };
    }
    const fact = rememberRequest(raw);
    if (fact) {
      const stored = rememberFact(fact, this.deps.now());
      return { reply: stored.ok ? "Got it, I'll remember that." : stored.error, kind: "remember" };
    }
    const text = this.normalise(raw);
    if (!text) return { reply: null, kind: "dropped" };
    const now = this.deps.now();
    if (this.last && this.last.text === text && now - this.last.at < REPEAT_MS) return { reply: null, kind: "dropped" };
    this.last = { text, at: now };
    const generation = this.conversation.nextGeneration();
    const handle = elvyActions.begin(text.slice(0, 40));
    try {
      const result = await this.route(text, source, () => this.conversation.isCurrent(generation) && !handle.stale(), raw);
      if (!this.conversation.isCurrent(generation) || handle.stale()) return { reply: null, kind: "dropped" };
      return result;
    } finally {
      handle.done();
    }
  }

  // `raw`: the words as said or typed, before the command normalisation
  // lower-cased them (a script and a text to measure keep their case).
  private async route(text: string, source: ActionOptions["source"], isCurrent: () => boolean, raw = text): Promise<RunResult> {
    await this.deps.hydrateTask?.().catch(() => undefined);
    const prompter = PROMPTER_COMMAND.exec(raw.trim()) ?? PROMPTER_COMMAND.exec(text);
    if (prompter) return this.prompter((prompter.input.slice(prompter[0].length) ?? "").trim(), text, source);
    const music = this.conversation.resolveMusic(text);
    if (music) void this.deps.persistTask?.().catch(() => undefined);
    if (music?.kind === "cancelled") {
      this.deps.stopSpeaking();
      return { reply: "Okay, cancelled.", kind: "music" };
    }
    // A music request plays, and the reply says only what really happened.
    // A media key ("next song") and a video search ("play video …") are
    // left to their own commands.
    const request: MusicRequest | null =
      music?.kind === "music" ? { query: music.task.query, provider: music.task.provider } : localCommand(text) || parseVoiceCommand(text).action === "play_media" ? null : parseMusicRequest(text);
    if (request) {
      if (!this.deps.desktop && request.provider === "spotify") this.deps.announce("elvy:music:shelf:open", { query: request.query });
      const played = await this.deps.playMusic(request, { telugu: /[\u0C00-\u0C7F]/.test(text) || !dictationIsEnglish(), isCurrent });
      if (!played) return { reply: null, kind: "dropped" };
      return { reply: played.message, kind: "music" };
    }
    if (source === "chat") {
      const typed = await this.typedChatStep(text, source);
      if (typed) return typed;
    }
    if (FINDINGS.test(text)) return { reply: this.deps.findings(text), kind: "answer" };
    const timer = focusTimerRequest(text);
    if (timer) return { reply: await this.deps.focusTimer(timer), kind: "action" };
    if (CLAP_START.test(text) || CLAP_STOP.test(text)) {
      const action = CLAP_STOP.test(text) ? "stop" : "start";
      this.deps.announce("elvy:jarvis-clap-control", { action, source, command: text });
      // Only the clap listener's own answer says whether clap mode changed.
      const answer = await this.deps.request("elvy:clap-control", { action, source, command: text });
      return this.outcome(outcomeResult("clap mode", answer), action === "start" ? "Clap mode is on." : "Clap mode is off.");
    }
    if (PRESENCE.test(text)) return this.presenceSequence(source);
    if (PREFLIGHT.test(text)) return { reply: answerPreflight(raw.trim()), kind: "answer" };
    if (SWARM.test(text) || BUSINESS.test(text)) {
      return this.act("elvy:chat", { prompt: text }, source, SWARM.test(text) ? "The swarm is set up in the job engine; start it there." : "Opening the business desk with that.");
    }

    const flags = riskFlags(text);
    const command = parseVoiceCommand(text);
    if (command.action !== "agent_task") {
      const handled = await this.runVoiceCommand(command, text, source);
      if (handled) return handled;
    }
    if (CORE_WORDS.test(text)) return this.act("core:open", { command: text }, source, "Opening the core.");
    if (TRADING.test(text)) return { reply: TRADING_UNAVAILABLE, kind: "answer" };
    const slash = WORKSPACE_SLASH.find(([re]) => re.test(text));
    if (slash) {
      const summary = await this.deps.workspaceSummary(text).catch((error: unknown) => `That did not work: ${errorText(error)}`);
      if (summary) return { reply: summary, kind: "answer" };
      return this.act("elvy:chat", { prompt: text }, source, `Opened ${slash[1]} in the workbench with that command.`);
    }
    // A request for an app and a workflow at once goes to both workspaces.
    if (this.deps.routeRequest({ input: text, source: "elvy" }).destination === "orchestrator") return this.orchestrate(text);
    const handover = this.handover(text);
    if (handover) return this.act(handover.action, handover.data, source, handover.reply);
    const target = openTarget(text);
    if (target && !localCommand(text)) return this.open(target, source, flags.requiresDoubleConfirmation);
    const asked = ASK_AGENT.exec(text);
    if (asked && !localCommand(text)) {
      const answer = await this.askLLM(asked[1] || text);
      return { reply: answer, kind: answer ? "answer" : "error" };
    }
    const local = localCommand(text);
    if (local) return this.runLocal(local, text, source, flags.requiresDoubleConfirmation);
    if (REPLY_TYPING.test(text)) return this.typeReply(text);
    if (WHERE_TO_CLICK.test(text)) {
      const shown = await this.deps.whereToClick(text);
      return { reply: shown.reply, kind: shown.ok ? "event" : "error" };
    }
    if (VISION_USER.test(text) || VISION_SCREEN.test(text) || looksLikeScreenQuestion(text)) return this.lookAndAnswer(text);
    if (WH_QUESTION.test(text)) {
      const answer = await this.askLLM(text);
      return { reply: answer, kind: answer ? "answer" : "error" };
    }
    const prefixed = prefixedCommand(text);
    if (prefixed) return this.runLocal(prefixed, text, source, flags.requiresDoubleConfirmation);
    return this.gateway(text, source);
  }

  // The typed chat's paste request: a prompt written from the conversation
  // (or the dictated text itself) pasted into the application under the
  // companion through the one typing helper, Enter only when asked for and
  // only into the window that was checked.
  private async pastePrompt(text: string): Promise<RunResult> {
    const target = await this.deps.focusedWindow();
    let draft = literalDictation(this.typed ?? text) ?? "";
    if (!draft) {
      const turns = readTurns().slice(-8);
      const messages: ChatMessage[] = [
        { role: "system", content: `${PASTE_SYSTEM}\nThe text goes into the window titled "${target?.title ?? "unknown"}".` },
        ...turns.map((t) => ({ role: t.role, content: t.content }) as ChatMessage),
        { role: "user", content: this.withAttachment(text) },
      ];
      try {
        draft = String((await this.deps.model(messages, { maxTokens: 1_600 })) ?? "").trim();
      } catch (error) {
        return { reply: `Notice: ${errorText(error) || "AI service did not respond"}`, kind: "error" };
      }
      if (!draft) return { reply: "No draft was generated. Please try again.", kind: "error" };
    }
    const copied = await this.deps.clipboard(draft).then(
      () => true,
      () => false,
    );
    // A submit word counts in the instruction, never inside dictated text.
    const literal = !!literalDictation(this.typed ?? text);
    const typed = await this.deps.type(draft, target, { pressEnter: !literal && SUBMIT_WORD.test(text) });
    if (!typed.ok) return { reply: `The draft is in the chat${copied ? " and on the clipboard" : ""} (${typed.error}):\n\n${draft}`, kind: "action" };
    const where = `"${typed.window.title}"`;
    return { reply: typed.pressedEnter ? `Pasted into ${where} and pressed Enter.` : `Pasted into ${where}. I did not send it.`, kind: "action" };
  }

  // Steps of the typed chat after music: a lesson (while one is on the screen every message goes to
  // it), a roll call.
  private async typedChatStep(text: string, source: ActionOptions["source"]): Promise<RunResult | null> {
    if (isPromptPaste(text) || literalDictation(text)) return this.pastePrompt(text);
    if (this.deps.lessonActive() || wantsLesson(text)) {
      const reply = await this.deps.lesson(text);
      return reply ? { reply, kind: "answer" } : { reply: null, kind: "dropped" };
    }
    if (ATTENDANCE.test(text)) {
      this.deps.announce("elvy:agents:attendance", { source });
      return { reply: attendanceReply(), kind: "event" };
    }
    return null;
  }

  // The voice command map's actions; null when the action is left to the
  // later steps of the order.
  private async runVoiceCommand(command: VoiceCommand, text: string, source: ActionOptions["source"]): Promise<RunResult | null> {
    if (command.action === "jarvis_welcome_sequence") return this.presenceSequence(source);
    // The explanation is the vision answer itself: nothing is said to be
    // under way that is not.
    if (command.action === "explain_screen") return this.lookAndAnswer(text);
    if (command.action === "play_media") {
      const query = command.prompt.replace(/^\/media play\s*/, "");
      return this.act("system:webSearch", { query, engine: "youtube" }, source, `Searching videos for ${query}.`);
    }
    if (command.prompt.startsWith("/core")) return this.act("core:open", { command: command.prompt }, source, "Opening the core.");
    if (command.prompt.startsWith("/system open ")) return this.open(command.prompt.slice("/system open ".length).trim(), source, command.requiresDoubleConfirmation);
    if (command.action === "run_tests") return this.runLocal({ action: "shell:run", data: { cmd: "npm test" } }, text, source, true);
    if (command.action === "open_prompter" || command.action === "open_apps") return this.runLocal({ event: command.action === "open_prompter" ? "prompter:open" : "elvy:apps:drawer:open" }, text, source, false);
    if (command.action === "open_file") return this.act("elvy:openFile", { name: command.prompt.replace(/^\/open\s+/, "") }, source, "Looking for that file.");
    // Slash prompts for the agent workspace: reviews, explanations, project
    // search, new agents, paint and 3D requests.
    const orchestration = parseOrchestrationCommand(command.prompt);
    if (orchestration) return this.orchestrationCommand(orchestration.command, orchestration.args);
    if (/^\/(review|explain|memory|agent|paint|blender|shapecraft)\b/.test(command.prompt)) return this.act("elvy:chat", { prompt: command.prompt }, source, "Handed to the agent workspace.");
    return null;
  }

  private handover(text: string): { action: string; data: Record<string, unknown>; reply: string } | null {
    let m: RegExpExecArray | null;
    if ((m = FILE_CREATE.exec(text))) return { action: "editor:createFile", data: { name: m[1].trim() }, reply: `Creating ${m[1].trim()}.` };
    if ((m = FILE_OPEN.exec(text))) return { action: "elvy:openFile", data: { name: m[1].trim() }, reply: "Looking for that file." };
    if (FLOW_CREATE.test(text)) return { action: "rudo:command", data: { prompt: text }, reply: "Opening the flow builder with that." };
    if ((m = RESEARCH.exec(text))) return { action: "elvy:chat", data: { prompt: `/research ${m[1].trim()}` }, reply: "Researching that in the agent workspace." };
    if (BARE_CHAT.test(text)) return { action: "workspace:switch", data: { mode: "agent" }, reply: "Opening the agent chat." };
    if (SOCIAL_SEARCH.test(text) || WHATSAPP.test(text) || BLENDER.test(text)) return { action: "elvy:chat", data: { prompt: text }, reply: "Handed to the agent workspace." };
    if (isBuildRequest(text)) return { action: "engineer:start", data: { task: text }, reply: "Starting the engineer on that." };
    return null;
  }

  private async open(target: string, source: ActionOptions["source"], doubleConfirm: boolean): Promise<RunResult> {
    const step = planOpen(target);
    if (step.kind === "self") {
      const opened = await this.act("core:open", { command: "open core" }, source, "Here is the command center.");
      if (opened.kind === "error") return opened;
      await this.deps.execute("system:focusApp", { app: "Zemora" }, { source });
      return opened;
    }
    const r = await this.deps.execute(step.action, step.data, { source, doubleConfirm: doubleConfirm && step.action.startsWith("system:") });
    return { reply: describeResult(r, `Opening ${target}.`), kind: "action" };
  }

  // A teleprompter command: a script after it (longer than a few words'
  // worth) is loaded as the voice script, then the teleprompter opens.
  private async prompter(script: string, text: string, source: ActionOptions["source"]): Promise<RunResult> {
    if (script.length <= PROMPTER_SCRIPT_MIN) return this.runLocal({ event: "prompter:open" }, text, source, false);
    const loaded = this.deps.loadScript(script, VOICE_SCRIPT_TITLE);
    if (!loaded) return { reply: "The teleprompter did not take the script. Paste it into the teleprompter tab instead.", kind: "error" };
    const lines = `${loaded.lineCount} line${loaded.lineCount === 1 ? "" : "s"}`;
    const opened = outcomeResult("prompter:open", await this.deps.request("prompter:open", {}));
    if (opened && typeof opened === "object" && opened.status === "error") return { reply: `Loaded "${loaded.title}" (${lines}) into the teleprompter, but it did not open: ${opened.error}`, kind: "error" };
    return { reply: `Loaded "${loaded.title}" (${lines}) into the teleprompter.`, kind: "action" };
  }

  private async presenceSequence(source: ActionOptions["source"]): Promise<RunResult> {
    this.deps.announce("elvy:presence-sequence", { status: "started", source, at: this.deps.now() });
    const failed: string[] = [];
    const step = async (action: string, data: Record<string, unknown>) => {
      const r = await this.deps.execute(action, data, { source });
      if (failedResult(r)) failed.push(describeResult(r, ""));
    };
    await step("core:open", { command: "open core" });
    await step("workspace:switch", { mode: "core" });
    this.deps.announce("elvy:music:shelf:open", { query: "" });
    await step("system:openApp", { app: "browser" });
    await step("system:focusApp", { app: "Zemora" });
    this.deps.announce("elvy:presence-sequence", { status: failed.length ? "failed" : "ready", source, at: this.deps.now() });
    // Ready only when every step ran.
    return failed.length ? { reply: failed.join(" "), kind: "error" } : { reply: PRESENCE_READY, kind: "action" };
  }

  // A question about the screen or the user: a fresh frame through the
  // capture gate, then the vision provider.
  private async lookAndAnswer(text: string): Promise<RunResult> {
    try {
      const answer = String((await this.deps.vision(text, VISION_USER.test(text) || visionSource(text) === "camera" ? "camera" : "screen")) ?? "").trim();
      if (!answer) return { reply: "I could not read anything there. Please try again.", kind: "error" };
      this.store(text, answer);
      return { reply: answer, kind: "answer" };
    } catch (error) {
      return { reply: errorText(error) || "I could not look at the screen.", kind: "error" };
    }
  }

  // The last step: the agent gateway decides who takes it.
  private async gateway(text: string, source: ActionOptions["source"]): Promise<RunResult> {
    const route = this.deps.routeRequest({ input: text, source: "elvy" });
    if (route.destination === "engineer") return this.act("engineer:start", { task: text }, source, "Starting the engineer on that.");
    if (route.destination === "flow") return this.act("rudo:command", { prompt: text }, source, "Opening the flow builder with that.");
    if (route.destination === "orchestrator") return this.orchestrate(text);
    if (route.destination === "agent" && FILE_ACTION.test(text)) return this.act("elvy:chat", { prompt: text }, source, AGENT_APPLYING);
    if (source === "chat" && route.destination === "agent" && route.capability !== "agent.execute") return this.orchestrate(text);
    const answer = await this.askLLM(text);
    return { reply: answer, kind: answer ? "answer" : "error" };
  }

  // The typed chat's hand-over to the agent orchestrator: its output is the
  // reply; a failure is a notice, never a claimed success.
  private async orchestrate(text: string): Promise<RunResult> {
    try {
      const out = String((await this.deps.orchestrate(this.withAttachment(text))) ?? "").trim();
      return { reply: out || "Response ready.", kind: "answer" };
    } catch (error) {
      return { reply: `Notice: ${errorText(error) || "AI service did not respond"}`, kind: "error" };
    }
  }

  private async orchestrationCommand(command: OrchestrationCommand, args: string): Promise<RunResult> {
    try {
      const reply = String((await this.deps.orchestration(command, args)) ?? "").trim();
      return { reply: reply || NO_MAIN_WINDOW, kind: "answer" };
    } catch (error) {
      return { reply: `Notice: ${errorText(error) || "The orchestration did not answer."}`, kind: "error" };
    }
  }

  // A reply for the conversation in the focused window, typed through the
  // one typing helper (never into a terminal, always naming the window).
  private async typeReply(text: string): Promise<RunResult> {
    const target = await this.deps.focusedWindow();
    const turns = readTurns().slice(-8);
    const messages: ChatMessage[] = [
      { role: "system", content: `Write only the reply the user asked for, for the conversation in the window titled "${target?.title ?? "unknown"}". No preamble.\n${memoryPrompt(text)}` },
      ...turns.map((t) => ({ role: t.role, content: t.content }) as ChatMessage),
      { role: "user", content: text },
    ];
    let draft: string;
    try {
      draft = String((await this.deps.model(messages, { maxTokens: 300 })) ?? "").trim();
    } catch (error) {
      return { reply: `Notice: ${errorText(error) || "AI service did not respond"}`, kind: "error" };
    }
    if (!draft) return { reply: "No draft was generated. Please try again.", kind: "error" };
    const typed = await this.deps.type(draft, target);
    return { reply: typed.ok ? REPLY_TYPED : `The reply draft is ready (${typed.error}):\n\n${draft}`, kind: "action" };
  }

  private respond(kind: keyof typeof RESPONSES): string {
    const list = RESPONSES[kind];
    return list[Math.floor(this.deps.random() * list.length) % list.length];
  }

  private async runLocal(effect: LocalEffect, text: string, source: ActionOptions["source"], doubleConfirm: boolean): Promise<RunResult> {
    if ("say" in effect) {
      const d = new Date(this.deps.now());
      const say: Record<typeof effect.say, () => string> = {
        __time: () => `It is ${d.toLocaleTimeString("en-IN", { hour: "2-digit", minute: "2-digit", timeZone: "Asia/Kolkata" })}.`,
        __date: () => `Today is ${d.toLocaleDateString("en-IN", { weekday: "long", day: "numeric", month: "long", year: "numeric", timeZone: "Asia/Kolkata" })}.`,
        __joke: () => JOKES[Math.floor(this.deps.random() * JOKES.length) % JOKES.length],
        __greet: () => this.respond("greet"),
        __notes: () => {
          const notes = readFacts().filter((f) => f.text.startsWith(NOTE_PREFIX)).slice(0, 5).map((f) => f.text.slice(NOTE_PREFIX.length));
          return notes.length ? `Your notes: ${notes.join("; ")}.` : "You have no notes yet.";
        },
      };
      return { reply: say[effect.say](), kind: "answer" };
    }
    if ("event" in effect) {
      const answer = await this.deps.request(effect.event, (effect.detail ?? {}) as Record<string, unknown>);
      return this.outcome(outcomeResult(effect.event, answer), "Opening.");
    }
    if ("brain" in effect) {
      if (effect.brain === "sleep") {
        this.sleep("command");
        return { reply: "Okay, going to sleep. Say my name when you need me.", kind: "event" };
      }
      if (effect.brain === "wake") {
        this.wake(8_000);
        return { reply: this.respond("wake"), kind: "event" };
      }
      this.clearMemory();
      return { reply: "I cleared what I remembered.", kind: "event" };
    }
    if (effect.action === "elvy:note") {
      const stored = rememberFact(`${NOTE_PREFIX}${String(effect.data?.text ?? "")}`, this.deps.now());
      return { reply: stored.ok ? "Noted." : stored.error, kind: "remember" };
    }
    if (effect.action === "system:typeText") {
      // The user's words still go through the one typing helper: never into
      // a terminal, always naming the window that had the focus.
      const target = await this.deps.focusedWindow();
      const typed = await this.deps.type(String(effect.data?.text ?? ""), target);
      return { reply: typed.ok ? this.respond("done") : typed.error, kind: "action" };
    }
    const r = await this.deps.execute(effect.action, effect.data ?? {}, { source, doubleConfirm: doubleConfirm && effect.action.startsWith("system:") });
    const kind = effect.action === "editor:save" || effect.action === "editor:saveAll" ? "save" : effect.action === "shell:run" ? (/test/.test(String(effect.data?.cmd)) ? "test" : /build/.test(String(effect.data?.cmd)) ? "build" : "working") : "done";
    return this.outcome(r, this.respond(kind));
  }

  // An action whose reply is what its receiver reported.
  private async act(action: string, data: Record<string, unknown>, source: ActionOptions["source"], ok: string): Promise<RunResult> {
    return this.outcome(await this.deps.execute(action, data, { source }), ok);
  }

  private outcome(r: ActionResult, ok: string): RunResult {
    return { reply: describeResult(r, ok), kind: failedResult(r) ? "error" : "action" };
  }

  private withAttachment(text: string): string {
    return this.attachment ? `${text}\n\n${this.attachment}` : text;
  }

  async askLLM(typed: string): Promise<string> {
    const question = this.withAttachment(typed);
    if (GREETING.test(question.trim())) {
      const reply = /[\u0C00-\u0C7F]/.test(question) ? "నమస్కారం బాస్! చెప్పండి." : "Hello! What shall we do?";
      this.store(question, reply);
      return reply;
    }
    if (!this.history) {
      this.history = readTurns()
        .slice(-8)
        .map((t) => ({ role: t.role, content: t.content }) as ChatMessage);
    }
    this.history.push({ role: "user", content: question });
    this.history = this.history.slice(-14);
    const messages: ChatMessage[] = [{ role: "system", content: systemPrompt(question, new Date(this.deps.now())) }, ...this.history];
    let reply: string;
    try {
      reply = String((await this.deps.model(messages, { maxTokens: 256 })) ?? "").trim();
    } catch (error) {
      const local = await this.deps.localModel(messages).catch(() => null);
      if (local) return this.answered(question, local);
      const m = errorText(error);
      return /401|sign in|authentication/i.test(m) ? "Please sign in or add an AI account first." : /402|credit|quota/i.test(m) ? "Your AI credits are used up." : `Notice: ${m || "AI service did not respond"}`;
    }
    if (!reply) return "Notice: AI service did not respond";
    return this.answered(question, reply);
  }

  // A model's reply: a clarify-only one puts the companion to sleep;
  // otherwise it is kept, reported and its start spoken.
  private answered(question: string, reply: string): string {
    if (CLARIFY_ONLY.test(reply)) {
      this.sleep("clarify");
      return "";
    }
    this.history?.push({ role: "assistant", content: reply });
    this.store(question, reply);
    this.onReply?.({ question, text: reply });
    this.deps.announce("elvy:reply", { question, text: reply });
    this.deps.speak(reply.length > 300 ? `${reply.slice(0, 300)}…` : reply);
    return reply;
  }

  private store(question: string, reply: string): void {
    const at = this.deps.now();
    const turns: Turn[] = [
      { role: "user", content: question, at },
      { role: "assistant", content: reply, at: at + 1 },
    ];
    appendTurns(turns);
  }

  clearHistory(): void {
    this.history = [];
  }

  // ---- wake and sleep -----------------------------------------------------------
  // Asleep at start; a wake word wakes it; it falls asleep again 8 s after
  // a bare wake word or 10 s after a command unless something keeps it up.
  private awake = false;
  private sleepTimer: unknown = null;
  listening = false;
  onState: ((state: "awake" | "sleeping" | "processing") => void) | null = null;
  onSleep: (() => void) | null = null;
  onWake: (() => void) | null = null;

  isAwake(): boolean {
    return this.awake;
  }

  wake(sleepAfterMs = BARE_WAKE_SLEEP_MS): void {
    const was = this.awake;
    this.awake = true;
    this.armSleep(sleepAfterMs);
    if (!was) {
      this.onWake?.();
      this.onState?.("awake");
      this.deps.announce("elvy:state:change", { state: "awake" });
    }
  }

  sleep(reason = "timer"): void {
    if (this.sleepTimer !== null) this.deps.clearTimer(this.sleepTimer);
    this.sleepTimer = null;
    if (!this.awake) return;
    this.awake = false;
    this.onSleep?.();
    this.onState?.("sleeping");
    this.deps.announce("elvy:state:change", { state: "sleeping", reason });
  }

  private armSleep(ms: number): void {
    if (this.sleepTimer !== null) this.deps.clearTimer(this.sleepTimer);
    this.sleepTimer = this.deps.setTimer(() => {
      this.sleepTimer = null;
      this.sleep("timer");
    }, ms);
  }

  // A heard utterance on the always-listening path.
  async processCommand(transcript: string): Promise<RunResult> {
    if (!this.listening) return { reply: null, kind: "dropped" };
    const heard = fixTeluguTranscript(transcript);
    if (rememberRequest(heard) || isStopUtterance(heard)) return this._run(heard, "voice");
    const speaking = typeof window !== "undefined" && !!window.__elvySpeaking;
    // Matched on the repaired words; the command keeps the words as heard
    // (a script read into the teleprompter keeps its capitals).
    const wake = addressed(transcript, true);
    if (speaking) {
      if (!wake.hasWake && !INTERRUPT.test(heard.trim())) return { reply: null, kind: "dropped" };
      this.deps.stopSpeaking();
      if (!wake.hasWake) return { reply: null, kind: "stop" };
    }
    if (wake.hasWake) {
      const rest = wake.command;
      if (!wakeOnly(wake)) {
        this.wake(COMMAND_SLEEP_MS);
        const r = await this._run(rest, "voice");
        if (this.awake) this.armSleep(COMMAND_SLEEP_MS);
        return r;
      }
      this.wake(BARE_WAKE_SLEEP_MS);
      return { reply: LISTENING_REPLY, kind: "event" };
    }
    if (!this.awake) return { reply: null, kind: "dropped" };
    this.armSleep(COMMAND_SLEEP_MS);
    const r = await this._run(transcript, "voice");
    if (this.awake) this.armSleep(COMMAND_SLEEP_MS);
    return r;
  }

  clearMemory(): void {
    this.history = [];
    clearMemoryStore();
  }

  // ---- hands-free dictation -------------------------------------------------
  private dictation: Pick<ClipDictation, "start" | "stop" | "isRunning"> | null = null;

  isDictating(): boolean {
    return !!this.dictation?.isRunning() || companionLiveMode().isRunning();
  }

  // Clip dictation on the shared microphone: each spoken clip runs as a
  // command and its reply is spoken. The microphone rests while the
  // companion itself speaks.
  async startDictation(onResult: (heard: string, result: RunResult) => void, onError: (message: string) => void): Promise<void> {
    if (this.dictation?.isRunning() || companionLiveMode().isRunning()) return;
    // With live mode on, the live conversation takes the microphone; when it
    // cannot start (or later drops for good) clip dictation carries on.
    if (loadElvyConfig().liveMode && !this.fallingBack) {
      const live = await companionLiveMode().start({
        onTurn: (t) => onResult(t.heard, { reply: t.reply || null, kind: "answer" }),
        onError,
        fallBack: () => {
          this.fallingBack = true;
          void this.startDictation(onResult, onError).catch((e) => onError(errorText(e)));
          this.fallingBack = false;
        },
      });
      if (live) return;
    }
    // Pressing Talk opens the conversation's command window.
    const conversation = new ConversationMode({ now: this.deps.now, phrases: () => wakeWords(), announce: this.deps.announce });
    conversation.open();
    const d = this.deps.clips({
      language: getCompanionSettings().dictationLanguage,
      paused: () => typeof window !== "undefined" && (!!window.__elvySpeaking || !!window.__elvyHolding || Date.now() - Number(window.__elvyLastSpokeAt ?? 0) < 1_500),
      onText: (text) => {
        const heard = conversation.hear(text);
        if (heard.kind === "ignored") return;
        if (heard.kind === "barge-in") {
          // Quietly: the companion stops talking, and a stop word also ends
          // whatever it was doing.
          if (isStopUtterance(text)) {
            elvyActions.stopAll("voice");
            this.conversation.cancel();
          }
          this.deps.stopSpeaking();
          this.deps.announce("elvy:abort:stop", {});
          return;
        }
        if (heard.kind === "woke") {
          onResult(text, { reply: LISTENING_REPLY, kind: "event" });
          this.deps.speak(LISTENING_REPLY);
          return;
        }
        // The conversation window takes the name before a command; one said
        // after it ("open the terminal, elvy") is taken off here.
        const wake = addressed(heard.text, true);
        if (wakeOnly(wake)) {
          onResult(text, { reply: LISTENING_REPLY, kind: "event" });
          this.deps.speak(LISTENING_REPLY);
          return;
        }
        void this._run(wake.hasWake ? wake.command : heard.text, "voice").then((r) => {
          onResult(text, r);
          if (r.reply) conversation.record(text, r.reply);
          if (r.reply && r.kind !== "answer") this.deps.speak(spokenAnswer(r.reply));
        });
      },
      onError,
    });
    this.dictation = d;
    try {
      await d.start();
    } catch (error) {
      this.dictation = null;
      throw error;
    }
  }

  private fallingBack = false;

  // ---- always listening --------------------------------------------------------
  // The open microphone of the main window: every clip goes through
  // `processCommand`, so only a wake word (or an awake companion) acts.
  private ear: Pick<ClipDictation, "start" | "stop" | "isRunning"> | null = null;

  async startListening(onError: (message: string) => void = () => {}): Promise<void> {
    if (this.ear?.isRunning()) return;
    this.listening = true;
    const ear = this.deps.clips({
      language: getCompanionSettings().dictationLanguage,
      paused: () => typeof window !== "undefined" && (!!window.__elvySpeaking || !!window.__elvyHolding || Date.now() - Number(window.__elvyLastSpokeAt ?? 0) < 1_500),
      onText: (text) => {
        void this.processCommand(text).then((r) => {
          if (r.reply && r.kind !== "answer") this.deps.speak(spokenAnswer(r.reply));
        });
      },
      onError: (message) => {
        this.stopListening();
        this.deps.announce("elvy:mascot:state", { state: "error", statusText: message });
        onError(message);
      },
    });
    this.ear = ear;
    try {
      await ear.start();
    } catch (error) {
      this.stopListening();
      throw error;
    }
  }

  stopListening(): void {
    this.listening = false;
    this.ear?.stop();
    this.ear = null;
  }

  stopDictation(): void {
    companionLiveMode().stop();
    this.dictation?.stop();
    this.dictation = null;
  }
}

// Listening starts with the main window only when the user turned voice on,
// the companion's setting wants it and the microphone was granted before.
export function listensAtLoad(): boolean {
  const granted = readJson<{ allGranted?: unknown } | null>(PERMISSIONS_KEY, null);
  return loadElvyConfig().alwaysListening && granted?.allGranted === true && readText(VOICE_SWITCH_KEY) === "1";
}

export function failedResult(r: ActionResult): boolean {
  return !!r && typeof r === "object" && r.status !== "ok";
}

export function describeResult(r: ActionResult, ok: string): string {
  if (r === null) return ok;
  if (typeof r === "string") return r.trim() ? r.trim().slice(0, 600) : ok;
  if (r.status === "refused" || r.status === "denied") return r.message;
  if (r.status === "error") return `That did not work: ${r.error}`;
  return ok;
}

// The music task's copy in the account's memory store: only the task's
// metadata, never audio or images.
function accountTaskStore(): RemoteTaskStore {
  const path = `/api/memory?type=task_context&key=${encodeURIComponent(REMOTE_KEY)}`;
  return {
    fetch: async (signal) => {
      const r = await zemAuth._request<{ value?: unknown; item?: { value?: unknown } } | null>(path, { signal });
      const v = r?.item?.value ?? r?.value ?? null;
      const task = typeof v === "string" ? JSON.parse(v) : v;
      return (task as MusicTask) ?? null;
    },
    write: async (task, signal) => {
      await zemAuth._request("/api/memory", { method: "POST", body: { items: [{ type: "task_context", key: REMOTE_KEY, value: JSON.stringify(task) }] }, signal });
    },
  };
}

function identity(): Identity {
  const profile = (typeof window !== "undefined" ? (window as { __ZEM_AUTH_PROFILE__?: { id?: string; guest?: boolean } | null }).__ZEM_AUTH_PROFILE__ : null) ?? null;
  const guest = zemAuth.guest || !!profile?.guest;
  return { scope: !guest && profile?.id ? profile.id : "guest", signedIn: zemAuth.signedIn, guest, sync: loadElvyConfig().contextSync };
}

let shared: ELVYBrain | null = null;
export function elvyBrain(speak?: (text: string) => void, stopSpeaking?: () => void): ELVYBrain {
  if (!shared) {
    let sync: ElvyTaskSync | null = null;
    shared = new ELVYBrain({ speak, stopSpeaking, hydrateTask: () => sync!.hydrate(), persistTask: () => sync!.persist() });
    void import("../vision").then((m) => m.registerCompanionVision());
    sync = new ElvyTaskSync(shared.conversation, identity, accountTaskStore());
  }
  return shared;
}
