// Reel requests in words ("make a 30 sec reel about teak sofas"), the scene
// plan they give, and the checks a written storyboard must pass before any
// of it reaches a viewer.
import { readText, writeText, type WriteResult } from "../../lib/storage";

const DRAFT_KEY = "zemra_creator_draft_v1";

// The request being typed is kept, so closing the window loses nothing.
export function readRequestDraft(): string {
  return readText(DRAFT_KEY) ?? "";
}

export function keepRequestDraft(text: string): WriteResult {
  return writeText(DRAFT_KEY, text);
}

export type ReelLanguage = "te" | "en";

export interface ReelRequest {
  topic: string;
  durationSeconds: number;
  language: ReelLanguage;
  format: "reel";
  storyboard?: string[];
  visualPrompt?: string;
  productImage?: string | null;
  sceneImages?: Array<string | null | undefined>;
  overlays?: Array<string | null | undefined>;
  cameras?: string[];
  captions?: "subtitles" | "headline" | "off";
  design?: string;
  transition?: string;
  brandId?: string;
  brandSnapshot?: Record<string, unknown> | null;
  productTitle?: string;
  productTag?: string;
  productPrice?: string;
  creatorPersona?: { avatar?: string; name?: string; [k: string]: unknown } | null;
  avatarImage?: string | null;
  requireMotion?: boolean;
  mixedVisuals?: boolean;
  requireAiScript?: boolean;
  requireVoice?: boolean;
  preserveDuration?: boolean;
  // The music the words asked for ("with upbeat music" gives "upbeat"; a
  // bare "with music" gives ""); absent when they asked for none.
  musicMood?: string;
}

export const MIN_SECONDS = 10;
export const MAX_SECONDS = 180;
export const DEFAULT_SECONDS = 30;

const TELUGU = /[\u0C00-\u0C7F]/;
const SECONDS_UNIT = String.raw`(?:seconds|second|secs|sec|s|సెకన్లు|సెకండ్లు|సెకన్ల|సెకను)`;
const MINUTES_UNIT = String.raw`(?:minutes|minute|mins|min|నిమిషాలు|నిమిషాల|నిమిషం)`;
// The unit must end the word: "5 sofas" is not five seconds.
const END = String.raw`(?![\p{L}\p{M}\p{N}])`;
const SECONDS_RE = new RegExp(String.raw`(\d+(?:\.\d+)?)\s*${SECONDS_UNIT}${END}`, "iu");
const MINUTES_RE = new RegExp(String.raw`(\d+(?:\.\d+)?)\s*${MINUTES_UNIT}${END}`, "iu");

const FILLER = new Set(
  "elvy hey the creator lo make create generate build tayaru tayaaru chey cheyyi cheyyandi oka a an please video reel short shorts about on for me".split(
    " ",
  ),
);
const VIDEO_WORDS = new Set(["reel", "reels", "short", "shorts", "video", "వీడియో", "రీల్", "రీల్స్", "షార్ట్"]);
const MAKING_VERBS = new Set(["make", "create", "generate", "build", "tayaru", "tayaaru", "chey", "cheyyi", "render", "export", "చేయి", "చేయండి", "తయారు", "చెయ్యి"]);

function clampSeconds(n: number): number {
  return Math.min(MAX_SECONDS, Math.max(MIN_SECONDS, Math.round(n)));
}

function words(text: string): string[] {
  return text.toLowerCase().split(/[^\p{L}\p{M}\p{N}]+/u).filter(Boolean);
}

// "with upbeat music", "with some calm piano music", "with background
// music": up to three words between "with" and "music".
const MUSIC_RE = /\bwith\s+(?:an?\s+|some\s+)?((?:[\p{L}\p{M}\p{N}'-]+\s+){0,3}?)(?:background\s+)?music\b/iu;

export function musicPhrase(text: string): { mood: string; rest: string } | null {
  const m = MUSIC_RE.exec(String(text ?? ""));
  if (!m) return null;
  return { mood: m[1]!.trim().replace(/\s+/g, " ").toLowerCase(), rest: `${text.slice(0, m.index)} ${text.slice(m.index + m[0].length)}` };
}

export function requestSeconds(text: string): number {
  const s = SECONDS_RE.exec(text);
  if (s) return clampSeconds(Number(s[1]));
  const m = MINUTES_RE.exec(text);
  if (m) return clampSeconds(Number(m[1]) * 60);
  return DEFAULT_SECONDS;
}

export function parseCreatorRequest(text: string, overrides: Partial<ReelRequest> = {}): ReelRequest {
  const raw = String(text ?? "");
  const language: ReelLanguage = TELUGU.test(raw) || /\btelugu\b/i.test(raw) ? "te" : "en";
  let rest = raw.replace(/^\s*\/core\s+creator\s+reel\s+/i, " ");
  rest = rest.replace(new RegExp(SECONDS_RE.source, "giu"), " ");
  if (!SECONDS_RE.test(raw)) rest = rest.replace(new RegExp(MINUTES_RE.source, "giu"), " ");
  rest = rest.replace(/\bin\s+telugu\b/gi, " ").replace(/\btelugu\s+lo\b/gi, " ");
  // The music asked for is a choice of the reel, not part of its topic.
  const music = musicPhrase(rest);
  if (music) rest = music.rest;
  const topic = rest
    .split(/[^\p{L}\p{M}\p{N}]+/u)
    .filter((w) => w && !FILLER.has(w.toLowerCase()))
    .join(" ")
    .trim();
  return { topic: topic || "Zemora", durationSeconds: requestSeconds(raw), language, format: "reel", ...(music ? { musicMood: music.mood } : {}), ...overrides };
}

export function isAutoReelRequest(text: string): boolean {
  const w = words(String(text ?? ""));
  if (!w.some((x) => VIDEO_WORDS.has(x))) return false;
  const hasLength = SECONDS_RE.test(text) || MINUTES_RE.test(text);
  return hasLength || w.some((x) => MAKING_VERBS.has(x));
}

export const BEATS_BY_COUNT: Readonly<Record<number, readonly string[]>> = {
  3: ["Hook", "Core idea", "Call to action"],
  4: ["Hook", "Problem", "Solution", "Call to action"],
  5: ["Hook", "Problem", "Insight", "Proof", "Call to action"],
  6: ["Hook", "Problem", "Insight", "Example", "Proof", "Call to action"],
};

export const STORYBOARD_SHOTS = [
  "wide establishing shot",
  "close-up of the material and details",
  "the product in a real, lived-in setting",
  "hero shot, slow push-in",
  "calm closing shot with empty space for text",
  "detail shot from a low angle",
] as const;

export interface ScenePlan {
  count: number;
  beats: string[];
  durations: number[];
}

const oneDecimal = (n: number) => Math.round(n * 10) / 10;

export function planScenes(seconds: number, storyboardLines = 0): ScenePlan {
  const total = Number.isFinite(seconds) && seconds > 0 ? seconds : DEFAULT_SECONDS;
  if (storyboardLines > 0) {
    const beats = Array.from({ length: storyboardLines }, (_, i) => `Beat ${i + 1}`);
    return { count: storyboardLines, beats, durations: beats.map(() => oneDecimal(total / storyboardLines)) };
  }
  const count = Math.min(6, Math.max(3, Math.round(total / 6)));
  const beats = [...BEATS_BY_COUNT[count]!];
  return { count, beats, durations: beats.map(() => oneDecimal(total / count)) };
}

// A scene shrinks for a short voice-over but never grows past its slot.
export function sceneDuration(planned: number, voice?: number | null): number {
  if (!voice || !Number.isFinite(voice) || voice <= 0) return planned;
  return oneDecimal(Math.min(planned, Math.max(voice + 0.4, planned * 0.6)));
}

export function estimateSeconds(text: string): number {
  const count = String(text ?? "").trim().split(/\s+/).filter(Boolean).length;
  return Math.max(2, Math.round(count / 2.5));
}

export function reelSlug(topic: string): string {
  const slug = String(topic ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9\u0C00-\u0C7F]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 40)
    .replace(/-+$/, "");
  return slug || "reel";
}

export function outputFileName(topic: string, now: Date = new Date(), nonce: string = crypto.randomUUID()): string {
  const stamp = now.toISOString().replace(/[:.TZ]/g, "-").replace(/-+$/, "");
  return `${reelSlug(topic)}-${stamp}-${nonce}.mp4`;
}

export interface StoryboardScene {
  beat?: string;
  narration: string;
  caption: string;
  cameraAngle?: string;
  visualDirection?: string;
}

const INSTRUCTION_PATTERNS: RegExp[] = [
  /return only (?:a )?json/i,
  /business (?:context|facts) \(/i,
  /beat names in order/i,
  /each object must/i,
  /write (?:every )?narration and captions/i,
  /no prices, discounts/i,
  /do not invent (?:prices|discounts|testimonials)/i,
  /^\s*(?:create|generate|write|make)\s+(?:a\s+)?\d+\s*-?\s*(?:seconds?|sec|s)\b.{0,50}?(?:marketing|reel|video)/i,
];

export function repeatsInstructions(text: string): boolean {
  return INSTRUCTION_PATTERNS.some((p) => p.test(text));
}

function field(v: unknown): string {
  return typeof v === "string" ? v.trim() : "";
}

export function validateCreatorStoryboard(scenes: unknown, beats: readonly string[]): StoryboardScene[] {
  const list = Array.isArray(scenes) ? scenes : [];
  if (list.length !== beats.length) throw new Error(`Storyboard must contain exactly ${beats.length} scenes.`);
  return list.map((raw, i) => {
    const s = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
    const narration = field(s.narration);
    if (!narration) throw new Error(`Scene ${i + 1} has no audience-facing narration.`);
    const caption = field(s.caption) || narration;
    if (repeatsInstructions(narration) || repeatsInstructions(caption)) {
      throw new Error(`Scene ${i + 1} repeats production instructions instead of finished copy. Retry with another connected text model.`);
    }
    return {
      beat: field(s.beat) || beats[i],
      narration,
      caption,
      cameraAngle: field(s.cameraAngle) || undefined,
      visualDirection: field(s.visualDirection) || undefined,
    };
  });
}

// A model's answer as a list: code fences go, and prose around one array
// is tolerated.
export function parseSceneArray(text: string): unknown[] | null {
  const bare = String(text ?? "")
    .trim()
    .replace(/^```(?:json|javascript|js)?\s*/i, "")
    .replace(/\s*```\s*$/, "")
    .trim();
  const tryParse = (t: string): unknown => {
    try {
      return JSON.parse(t);
    } catch {
      return undefined;
    }
  };
  let value = tryParse(bare);
  if (value === undefined) {
    const a = bare.indexOf("[");
    const b = bare.lastIndexOf("]");
    if (a >= 0 && b > a) value = tryParse(bare.slice(a, b + 1));
  }
  if (Array.isArray(value)) return value;
  if (value && typeof value === "object" && Array.isArray((value as { scenes?: unknown }).scenes)) return (value as { scenes: unknown[] }).scenes;
  return null;
}
