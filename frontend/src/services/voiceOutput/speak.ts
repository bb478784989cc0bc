// The companion's voice. One utterance at a time: a later call silences an
// earlier one. The engines are tried in order — the local Indic voice
// engine, Google or ElevenLabs with the user's own key, the browser's voice
// — and one that fails passes to the next. While it speaks, the microphone
// side ignores what it hears (the window flags below) and the text is
// registered so its echo is not taken for the user.
import { broadcastElvyEvent } from "../../lib/bus";
import { errorText } from "../../lib/invoke";
import { systemWidgets } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { registerSpokenText } from "../listening/selfEcho";
import { getVoiceSecret, loadUnifiedVoiceSettings, type VoiceSettings } from "./settings";
import { cleanSpeechText, languageOf, splitForSpeech } from "./speechText";

export const MUTED_EVENT = "zemra:muted_speaker_detected";
export const ENGINE_NOT_AVAILABLE = "The local voice engine is not available in this build yet.";

// What the local voice engine is asked for; the engine answers audio bytes.
export interface EngineRequest {
  text: string;
  personaId: string;
  language: "te" | "hi" | "en";
  speed: number;
  pitch: number;
  echo: number;
  naturalPauses: boolean;
  signal?: AbortSignal;
}

// The one function through which speech reaches the local voice engine.
export type EngineSynth = (request: EngineRequest) => Promise<Blob>;

// The local engine on this computer, loaded on first use. The engine
// client's own account fallback stays off: the account route is a later
// step of the speak order.
const localEngine: EngineSynth = async (r) => {
  const { synthesizeWithVoiceEngine } = await import("../voiceEngine/voiceEngineClient");
  return synthesizeWithVoiceEngine(r.text, r.language, r.personaId, { allowRemoteFallback: false });
};

const engineSynth: EngineSynth = localEngine;

export interface Player {
  // Resolves when playback ends; rejects when it cannot play.
  play(audio: Blob, options: { volume: number; rate: number; signal: AbortSignal }): Promise<void>;
  speakBrowser(chunk: string, options: { lang: string; voiceName: string; gender: string; pitch: number; rate: number; volume: number; signal: AbortSignal }): Promise<void>;
  hasBrowserVoice(lang: string): boolean;
  muted(): boolean;
}

export interface OutputDeps {
  player: Player;
  fetch: typeof fetch;
  clipboard: (text: string) => Promise<void>;
  settings: () => VoiceSettings;
  secret: (key: "elevenLabsKey" | "googleTTSKey") => Promise<string | null>;
  engine: () => EngineSynth;
  // The voice services' addresses (tests point them at loopback).
  bases: { google: string; elevenlabs: string };
  // Whether the desktop's own sound output is muted (or at zero): nobody
  // would hear the voice, so the answer goes to the clipboard instead.
  systemMuted?: () => Promise<boolean>;
}

// The desktop's default output, read through the system controls.
async function desktopMuted(): Promise<boolean> {
  if (!isDesktop) return false;
  const c = await systemWidgets.controlsGet<{ muted?: unknown; volume?: unknown }>();
  return c?.muted === true || c?.volume === 0;
}

export const VOICE_BASES = { google: "https://texttospeech.googleapis.com", elevenlabs: "https://api.elevenlabs.io" } as const;

export const MIN_AUDIO_BYTES = 200;

function browserPlayer(): Player {
  let current: HTMLAudioElement | null = null;
  return {
    play: (audio, { volume, rate, signal }) =>
      new Promise<void>((resolve, reject) => {
        const url = URL.createObjectURL(audio);
        const el = new Audio(url);
        current = el;
        el.volume = Math.min(1, Math.max(0, volume));
        el.playbackRate = rate;
        const end = (fn: () => void) => {
          URL.revokeObjectURL(url);
          if (current === el) current = null;
          fn();
        };
        el.onended = () => end(resolve);
        el.onerror = () => end(() => reject(new Error("The selected voice could not play.")));
        signal.addEventListener("abort", () => {
          el.pause();
          end(resolve);
        });
        el.play().catch((e) => end(() => reject(e)));
      }),
    speakBrowser: (chunk, o) =>
      new Promise<void>((resolve, reject) => {
        const synth = typeof speechSynthesis !== "undefined" ? speechSynthesis : null;
        if (!synth) return reject(new Error("The selected system voice is unavailable."));
        const u = new SpeechSynthesisUtterance(chunk);
        const voices = synth.getVoices();
        const voice =
          voices.find((v) => o.voiceName && v.name === o.voiceName) ??
          voices.find((v) => v.lang.toLowerCase().startsWith(o.lang)) ??
          voices.find((v) => v.lang.toLowerCase().startsWith("en-in")) ??
          null;
        if (voice) u.voice = voice;
        u.lang = voice?.lang ?? o.lang;
        u.pitch = o.pitch;
        u.rate = o.rate;
        u.volume = o.volume;
        u.onend = () => resolve();
        u.onerror = (e) => (e.error === "interrupted" || e.error === "canceled" ? resolve() : reject(new Error("The selected system voice could not play.")));
        o.signal.addEventListener("abort", () => synth.cancel());
        synth.speak(u);
      }),
    hasBrowserVoice: (lang) => typeof speechSynthesis !== "undefined" && speechSynthesis.getVoices().some((v) => v.lang.toLowerCase().startsWith(lang)),
    muted: () => !!current?.muted,
  };
}

const defaultDeps = (): OutputDeps => ({
  player: browserPlayer(),
  fetch: (...a) => fetch(...a),
  clipboard: (text) => navigator.clipboard.writeText(text),
  settings: loadUnifiedVoiceSettings,
  secret: getVoiceSecret,
  engine: () => engineSynth,
  bases: { ...VOICE_BASES },
  systemMuted: desktopMuted,
});

declare global {
  interface Window {
    __elvySpeaking?: boolean;
    __elvyLastSpokeAt?: number;
  }
}

function setSpeaking(on: boolean): void {
  if (typeof window === "undefined") return;
  window.__elvySpeaking = on;
  window.__elvyLastSpokeAt = Date.now();
}

const personaFor = (s: VoiceSettings, lang: "te" | "hi" | "en", configured: boolean) => {
  if (configured && s.personaId) return s.personaId;
  const female = s.voiceGender !== "male";
  return lang === "te" ? (female ? "te_female_madhuri" : "te_male_aditya") : lang === "hi" ? (female ? "hi_female_sneha" : "hi_male_rohit") : female ? "en_in_female_neerja" : "en_in_male_rohan";
};

// An engine that ignores the signal must not hold a silenced utterance.
function untilAborted<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(new Error("Stopped."));
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new Error("Stopped."));
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(
      (v) => {
        signal.removeEventListener("abort", onAbort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener("abort", onAbort);
        reject(e);
      },
    );
  });
}

export type Route = "sovereign" | "google" | "elevenlabs" | "browser";

export class VoiceOutput {
  private turn = 0;
  private controller: AbortController | null = null;
  private readonly deps: OutputDeps;
  // The routes the last utterance tried, in order, with their outcome.
  lastRoutes: Array<{ route: Route; ok: boolean; error?: string }> = [];

  constructor(deps: Partial<OutputDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
  }

  stopSpeaking(): void {
    this.turn++;
    this.controller?.abort();
    this.controller = null;
    try {
      if (typeof speechSynthesis !== "undefined") speechSynthesis.cancel();
    } catch {
      // Nothing speaking.
    }
    setSpeaking(false);
  }

  private async synthesize(route: Route, text: string, s: VoiceSettings, signal: AbortSignal): Promise<Blob> {
    const lang = languageOf(text, s.language);
    if (route === "sovereign") {
      return this.deps.engine()({ text, personaId: personaFor(s, lang, true), language: lang, speed: s.speed, pitch: s.pitch, echo: s.echo, naturalPauses: s.naturalPauses, signal });
    }
    if (route === "google") {
      const key = await this.deps.secret("googleTTSKey");
      if (!key) throw new Error("No Google Text-to-Speech key is set.");
      const res = await this.deps.fetch(`${this.deps.bases.google.replace(/\/+$/, "")}/v1/text:synthesize`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Goog-Api-Key": key },
        body: JSON.stringify({
          input: { text },
          voice: { languageCode: s.googleTTSLanguageCode, ...(s.googleTTSVoiceName ? { name: s.googleTTSVoiceName } : {}) },
          audioConfig: { audioEncoding: "MP3", speakingRate: s.speed, pitch: (s.pitch - 1) * 4 },
        }),
        signal,
      });
      if (!res.ok) throw new Error(`Google Text-to-Speech failed (${res.status})`);
      const body = (await res.json()) as { audioContent?: string };
      const bin = atob(body.audioContent ?? "");
      return new Blob([Uint8Array.from(bin, (c) => c.charCodeAt(0))], { type: "audio/mpeg" });
    }
    const key = await this.deps.secret("elevenLabsKey");
    if (!key) throw new Error("Connect the selected ElevenLabs voice in ELVY Voice Settings.");
    const voice = s.customVoiceId || s.elevenLabsVoiceId;
    const res = await this.deps.fetch(`${this.deps.bases.elevenlabs.replace(/\/+$/, "")}/v1/text-to-speech/${encodeURIComponent(voice)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "xi-api-key": key },
      body: JSON.stringify({ text, model_id: "eleven_multilingual_v2" }),
      signal,
    });
    if (!res.ok) throw new Error(`ElevenLabs failed (${res.status})`);
    return res.blob();
  }

  // The routes to try for the settings, in order.
  routesFor(s: VoiceSettings): Route[] {
    const routes: Route[] = [];
    if (s.voiceEngine === "sovereign") routes.push("sovereign");
    if (s.voiceEngine === "google" && s.googleTTSKeySet) routes.push("google");
    if (s.voiceEngine === "elevenlabs" && s.elevenLabsKeySet) routes.push("elevenlabs");
    routes.push("browser");
    return routes;
  }

  async speak(rawText: string): Promise<{ spoken: boolean; route: Route | null; muted?: boolean }> {
    const s = this.deps.settings();
    return this.speakVia(rawText, this.routesFor(s).map((route) => ({ route, settings: s })));
  }

  // Speaks through the first of the attempts that works.
  // `whole` is what the clipboard gets when nobody can hear (a part of a
  // longer text still hands over all of it).
  async speakVia(rawText: string, attempts: Array<{ route: Route; settings: VoiceSettings }>, whole = rawText): Promise<{ spoken: boolean; route: Route | null; muted?: boolean }> {
    this.stopSpeaking();
    const turn = ++this.turn;
    const controller = new AbortController();
    this.controller = controller;
    const text = cleanSpeechText(rawText);
    this.lastRoutes = [];
    if (!text || !attempts.length) return { spoken: false, route: null };
    const volume = attempts[0].settings.volume;
    setSpeaking(true);
    registerSpokenText(text);
    const announce = (name: string, detail?: unknown) => broadcastElvyEvent(name, detail);
    announce("elvy:tts:start", { text });
    announce("elvy:state:change", { state: "speaking", source: "voice" });
    const current = () => turn === this.turn && !controller.signal.aborted;
    try {
      // A failed reading of the system's sound leaves the voice to try.
      const systemMuted = (await this.deps.systemMuted?.().catch(() => false)) === true;
      if (!current()) return { spoken: false, route: null };
      if (volume <= 0 || this.deps.player.muted() || systemMuted) {
        // Nobody hears it: the answer goes to the clipboard, and the notice
        // says so only once the clipboard took it.
        let onClipboard = false;
        try {
          await this.deps.clipboard(whole);
          onClipboard = true;
        } catch {
          onClipboard = false;
        }
        announce(MUTED_EVENT, { answer: whole, audio: null, onClipboard });
        return { spoken: false, route: null, muted: true };
      }
      for (const { route, settings } of attempts) {
        if (!current()) return { spoken: false, route: null };
        try {
          if (route === "browser") {
            await this.speakBrowser(text, settings, controller.signal, current);
          } else {
            const audio = await untilAborted(this.synthesize(route, text, settings, controller.signal), controller.signal);
            if (!audio || audio.size < MIN_AUDIO_BYTES) throw new Error("The voice engine answered no usable audio.");
            if (!current()) return { spoken: false, route: null };
            await this.deps.player.play(audio, { volume: settings.volume, rate: settings.speed, signal: controller.signal });
          }
          this.lastRoutes.push({ route, ok: true });
          return { spoken: current(), route };
        } catch (error) {
          this.lastRoutes.push({ route, ok: false, error: errorText(error) });
        }
      }
      return { spoken: false, route: null };
    } finally {
      if (turn === this.turn) {
        setSpeaking(false);
        announce("elvy:tts:end", {});
        announce("elvy:speech:end", {});
      }
    }
  }

  private async speakBrowser(text: string, s: VoiceSettings, signal: AbortSignal, current: () => boolean): Promise<void> {
    let played = 0;
    for (const chunk of splitForSpeech(text)) {
      if (!current()) return;
      const telugu = /[\u0C00-\u0C7F]/.test(chunk);
      try {
        if (telugu && !this.deps.player.hasBrowserVoice("te")) {
          // No Telugu browser voice here: the local engine reads it.
          const audio = await untilAborted(this.deps.engine()({
            text: chunk,
            personaId: s.voiceGender === "male" ? "te_male_aditya" : "te_female_madhuri",
            language: "te",
            speed: s.speed,
            pitch: s.pitch,
            echo: s.echo,
            naturalPauses: s.naturalPauses,
            signal,
          }), signal);
          if (audio.size < MIN_AUDIO_BYTES) throw new Error("The voice engine answered no usable audio.");
          await this.deps.player.play(audio, { volume: s.volume, rate: s.speed, signal });
        } else {
          await this.deps.player.speakBrowser(chunk, { lang: telugu ? "te" : "en", voiceName: s.voiceName, gender: s.voiceGender, pitch: s.pitch, rate: s.speed, volume: s.volume, signal });
        }
        played++;
      } catch {
        // This chunk is skipped; the next one still plays.
      }
    }
    if (!played) throw new Error("The selected system voice could not play.");
  }

  // A voice sample from the settings: same engines, the given voice.
  async playAudition(options: { text: string; personaId?: string; speed?: number; pitch?: number; echo?: number; voiceEngine?: Route; onStart?: () => void; onEnd?: () => void; onError?: (m: string) => void }): Promise<void> {
    const base = this.deps.settings();
    const s: VoiceSettings = {
      ...base,
      personaId: options.personaId ?? base.personaId,
      speed: options.speed ?? base.speed,
      pitch: options.pitch ?? base.pitch,
      echo: options.echo ?? base.echo,
      voiceEngine: options.voiceEngine ?? base.voiceEngine,
    };
    const saved = this.deps.settings;
    (this.deps as { settings: () => VoiceSettings }).settings = () => s;
    options.onStart?.();
    try {
      const r = await this.speak(options.text);
      if (!r.spoken && !r.muted) options.onError?.(this.lastRoutes.at(-1)?.error ?? "The selected voice could not play.");
    } finally {
      (this.deps as { settings: () => VoiceSettings }).settings = saved;
      options.onEnd?.();
    }
  }

  stopAudition(): void {
    this.stopSpeaking();
  }
}

export const voiceOutput = new VoiceOutput();



// A lesson's narration as an audio handle: the configured engine first,
// then the local engine with the language's own voice, then the browser's
// voice (without a named voice, which may be what failed).
export interface TeachingSpeech {
  readonly duration: number;
  readonly currentTime: number;
  play(): Promise<void>;
  pause(): void;
  resume(): void;
  stop(): void;
}

export function teachingAttempts(s: VoiceSettings, language: string): Array<{ route: Route; settings: VoiceSettings }> {
  const lang = language.slice(0, 2).toLowerCase() === "hi" ? "hi" : language.slice(0, 2).toLowerCase() === "en" ? "en" : "te";
  const own = personaFor({ ...s, personaId: "" }, lang, false);
  const attempts: Array<{ route: Route; settings: VoiceSettings }> = [];
  const configured: Route = s.voiceEngine;
  if (configured !== "browser") attempts.push({ route: configured, settings: s });
  if (!(configured === "sovereign" && s.personaId === own)) attempts.push({ route: "sovereign", settings: { ...s, personaId: own } });
  attempts.push({ route: "browser", settings: { ...s, voiceName: "" } });
  return attempts;
}

// The narration is spoken a sentence at a time, so a pause keeps its place:
// resume goes on from the sentence that was interrupted, not from the top.
export async function prepareTeachingSpeech(text: string, language = "te-IN", output: VoiceOutput = voiceOutput, settings: () => VoiceSettings = loadUnifiedVoiceSettings): Promise<TeachingSpeech> {
  const parts = splitForSpeech(cleanSpeechText(text));
  const wordsOf = (t: string) => t.split(/\s+/).filter(Boolean).length;
  // Narration runs at about 150 words a minute.
  const secondsOf = (t: string) => wordsOf(t) / 2.5;
  const estimate = Math.max(1, parts.reduce((n, p) => n + secondsOf(p), 0));
  let index = 0;
  let partStarted = 0;
  let state: "idle" | "playing" | "paused" | "stopped" | "done" = "idle";
  let run = 0;
  // play()'s promise lasts through pauses: it settles when the narration
  // ends, is stopped, or cannot play.
  let settle: { resolve: () => void; reject: (e: Error) => void } | null = null;
  const finish = (error?: Error) => {
    const s = settle;
    settle = null;
    if (error) s?.reject(error);
    else s?.resolve();
  };
  const before = (i: number) => parts.slice(0, i).reduce((n, p) => n + secondsOf(p), 0);

  const playFrom = async (): Promise<void> => {
    const mine = ++run;
    state = "playing";
    while (index < parts.length) {
      partStarted = Date.now();
      const r = await output.speakVia(parts[index], teachingAttempts(settings(), language), text);
      if (mine !== run || state !== "playing") return;
      if (r.muted) break;
      if (!r.spoken) {
        state = "idle";
        finish(new Error(output.lastRoutes.at(-1)?.error ?? "The selected voice could not play."));
        return;
      }
      index++;
    }
    index = parts.length;
    state = "done";
    finish();
  };

  const handle: TeachingSpeech = {
    get duration() {
      return estimate;
    },
    get currentTime() {
      if (state === "done") return estimate;
      const inPart = state === "playing" ? Math.min(secondsOf(parts[index] ?? ""), (Date.now() - partStarted) / 1000) : 0;
      return Math.min(estimate, before(index) + inPart);
    },
    play() {
      finish();
      index = 0;
      const done = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
      void playFrom();
      return done;
    },
    pause() {
      if (state !== "playing") return;
      state = "paused";
      run++;
      output.stopSpeaking();
    },
    resume() {
      if (state !== "paused") return;
      void playFrom();
    },
    stop() {
      state = "stopped";
      run++;
      output.stopSpeaking();
      finish();
    },
  };
  return handle;
}
