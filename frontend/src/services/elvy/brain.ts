// The companion's conversational core, one per window: a heard or typed
// utterance becomes a local command, an application or desktop action, or
// a question for a model. Each command takes a new generation; whatever an
// older one produces afterwards is dropped.
import { broadcastElvyEvent } from "../../lib/bus";
import { errorText } from "../../lib/invoke";
import { ClipDictation } from "../listening/clipDictation";
import { companionLiveMode } from "../live";
import { accountManager } from "../providers/AccountManager";
import { executeAction, type ActionOptions, type ActionResult } from "./actions";
import { loadElvyConfig } from "./config";
import { ElvyConversation } from "./conversation";
import { appendTurns, memoryPrompt, readTurns, rememberFact, rememberRequest, type Turn } from "./memory";
import { elvyActions, isStopUtterance } from "./stop";
import { readFocusedWindow, typeIntoFocusedField, type FocusedWindow, type TypeResult } from "./typing";
import { fixTeluguTranscript } from "./teluguRepair";
import { localCommand, parseVoiceCommand, riskFlags, type LocalEffect } from "./voiceCommands";

export type ChatMessage = { role: "system" | "user" | "assistant"; content: string };
export type ModelCall = (messages: ChatMessage[], options: { maxTokens: number; signal?: AbortSignal }) => Promise<string>;

export interface BrainDeps {
  model: ModelCall;
  speak: (text: string) => void;
  stopSpeaking: () => void;
  execute: (action: string, data: Record<string, unknown>, options: ActionOptions) => Promise<ActionResult>;
  announce: (name: string, detail: unknown) => void;
  now: () => number;
  focusedWindow: () => Promise<FocusedWindow | null>;
  type: (text: string, target: FocusedWindow | null) => Promise<TypeResult>;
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
export const REPEAT_MS = 1_800;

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
  private readonly deps: BrainDeps;
  onReply: ((r: { question: string; text: string; status?: string }) => void) | null = null;

  constructor(deps: Partial<BrainDeps> = {}) {
    this.deps = {
      model: deps.model ?? defaultModelCall(),
      speak: deps.speak ?? (() => {}),
      stopSpeaking: deps.stopSpeaking ?? (() => {}),
      execute: deps.execute ?? executeAction,
      announce: deps.announce ?? broadcastElvyEvent,
      now: deps.now ?? Date.now,
      focusedWindow: deps.focusedWindow ?? (() => readFocusedWindow()),
      type: deps.type ?? ((text, target) => typeIntoFocusedField(text, { target })),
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

  async submit(text: string, source: ActionOptions["source"] = "chat"): Promise<RunResult> {
    return this._run(text, source);
  }

  async _run(raw: string, source: ActionOptions["source"] = "voice"): Promise<RunResult> {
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
      const result = await this.route(text, source);
      if (!this.conversation.isCurrent(generation) || handle.stale()) return { reply: null, kind: "dropped" };
      return result;
    } finally {
      handle.done();
    }
  }

  private async route(text: string, source: ActionOptions["source"]): Promise<RunResult> {
    const music = this.conversation.resolveMusic(text);
    if (music?.kind === "cancelled") {
      this.deps.stopSpeaking();
      return { reply: "Okay, cancelled.", kind: "music" };
    }
    if (music?.kind === "music") {
      this.deps.announce("elvy:music:shelf:open", { query: music.task.query });
      return { reply: `Opening ${music.task.provider === "spotify" ? "Spotify" : "YouTube"}${music.task.query ? ` for ${music.task.query}` : ""}.`, kind: "music" };
    }
    const flags = riskFlags(text);
    const local = localCommand(text);
    if (local) return this.runLocal(local, text, source, flags.requiresDoubleConfirmation);
    const command = parseVoiceCommand(text);
    if (command.action === "jarvis_clap_start" || command.action === "jarvis_clap_stop") {
      const action = command.action.endsWith("start") ? "start" : "stop";
      this.deps.announce("elvy:clap-control", { action, source, command: command.prompt });
      return { reply: action === "start" ? "Clap mode is on." : "Clap mode is off.", kind: "event" };
    }
    if (command.prompt.startsWith("/core")) {
      await this.deps.execute("core:open", { command: command.prompt }, { source });
      return { reply: "Opening the core.", kind: "action" };
    }
    if (command.prompt.startsWith("/system open ")) {
      const target = command.prompt.slice("/system open ".length).trim();
      const r = await this.deps.execute("system:openApp", { app: target }, { source, doubleConfirm: command.requiresDoubleConfirmation });
      return { reply: describeResult(r, `Opening ${target}.`), kind: "action" };
    }
    if (command.action === "run_tests") return this.runLocal({ action: "shell:run", data: { cmd: "npm test" } }, text, source, true);
    if (command.action === "open_prompter" || command.action === "open_apps") {
      this.deps.announce(command.action === "open_prompter" ? "prompter:open" : "elvy:apps:drawer:open", {});
      return { reply: "Opening.", kind: "event" };
    }
    if (REPLY_TYPING.test(text)) return this.typeReply(text);
    const answer = await this.askLLM(text);
    return { reply: answer, kind: answer ? "answer" : "error" };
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

  private async runLocal(effect: LocalEffect, text: string, source: ActionOptions["source"], doubleConfirm: boolean): Promise<RunResult> {
    if ("say" in effect) {
      const d = new Date(this.deps.now());
      return { reply: effect.say === "__time" ? `It is ${d.toLocaleTimeString("en-IN", { hour: "2-digit", minute: "2-digit" })}.` : `Today is ${d.toDateString()}.`, kind: "answer" };
    }
    if ("event" in effect) {
      this.deps.announce(effect.event, {});
      return { reply: "Opening.", kind: "event" };
    }
    const r = await this.deps.execute(effect.action, effect.data ?? {}, { source, doubleConfirm: doubleConfirm && effect.action.startsWith("system:") });
    return { reply: describeResult(r, "Done."), kind: "action" };
  }

  async askLLM(question: string): Promise<string> {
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
      const m = errorText(error);
      return /401|sign in|authentication/i.test(m) ? "Please sign in or add an AI account first." : /402|credit|quota/i.test(m) ? "Your AI credits are used up." : `Notice: ${m || "AI service did not respond"}`;
    }
    if (!reply) return "Notice: AI service did not respond";
    if (CLARIFY_ONLY.test(reply)) return "";
    this.history.push({ role: "assistant", content: reply });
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

  // ---- hands-free dictation -------------------------------------------------
  private dictation: ClipDictation | null = null;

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
    const d = new ClipDictation({
      language: loadElvyConfig().language,
      paused: () => typeof window !== "undefined" && (!!window.__elvySpeaking || Date.now() - Number(window.__elvyLastSpokeAt ?? 0) < 1_500),
      onText: (text) => {
        void this._run(text, "voice").then((r) => {
          onResult(text, r);
          if (r.reply && r.kind !== "answer") this.deps.speak(r.reply);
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

  stopDictation(): void {
    companionLiveMode().stop();
    this.dictation?.stop();
    this.dictation = null;
  }
}

export function describeResult(r: ActionResult, ok: string): string {
  if (r === null) return ok;
  if (typeof r === "string") return r.trim() ? r.trim().slice(0, 600) : ok;
  if (r.status === "refused" || r.status === "denied") return r.message;
  if (r.status === "error") return `That did not work: ${r.error}`;
  return ok;
}

let shared: ELVYBrain | null = null;
export function elvyBrain(speak?: (text: string) => void, stopSpeaking?: () => void): ELVYBrain {
  shared ??= new ELVYBrain({ speak, stopSpeaking });
  return shared;
}
