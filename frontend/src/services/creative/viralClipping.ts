// Helpers of the clipping tool: clip shapes, highlight modes, a YouTube id
// from a link, a cost estimate, evenly spaced highlight segments and the
// equivalent ffmpeg command line shown beside a cut. No content is analysed
// here: the segments say so in their hook. The command line is for the user
// to read; the cut itself runs natively from structured arguments.

export interface ViralAspectRatio {
  id: "9:16" | "1:1" | "16:9" | "4:5";
  label: string;
  width: number;
  height: number;
}

export const VIRAL_ASPECT_RATIOS: readonly ViralAspectRatio[] = [
  { id: "9:16", label: "9:16 Vertical (Reels / Shorts / TikTok)", width: 1080, height: 1920 },
  { id: "1:1", label: "1:1 Square (Instagram Feed / LinkedIn)", width: 1080, height: 1080 },
  { id: "16:9", label: "16:9 Horizontal (YouTube Full / TV)", width: 1920, height: 1080 },
  { id: "4:5", label: "4:5 Portrait (Facebook / Instagram)", width: 1080, height: 1350 },
];

export interface HighlightMode {
  id: "action-peaks" | "speech-hook" | "topic-summary" | "laughter-applause";
  label: string;
  desc: string;
}

export const HIGHLIGHT_DETECTION_MODES: readonly HighlightMode[] = [
  { id: "action-peaks", label: "⚡ High Energy & Action Peaks", desc: "Detects audio volume spikes, rapid motion cuts, and excitement" },
  { id: "speech-hook", label: "🎙️ Strong Dialogue Hooks & Quotes", desc: "Identifies compelling opening sentences, punchlines, and questions" },
  { id: "topic-summary", label: "🧠 Key Topic Explanations", desc: "Extracts coherent 30-60s knowledge snippets" },
  { id: "laughter-applause", label: "😄 Audience Reaction & Laughs", desc: "Finds emotional highs and humorous moments" },
];

export interface ClippingCost {
  durationSeconds: number;
  durationMinutes: number;
  highlightCount: number;
  estimatedCostUsd: number;
  localFfmpegCost: 0;
}

export interface HighlightClip {
  id: string;
  index: number;
  startSeconds: number;
  endSeconds: number;
  durationSeconds: number;
  startTimeFormatted: string;
  endTimeFormatted: string;
  title: string;
  hook: string;
  viralityScore: null;
  method: "even-split";
  aspectRatio: "9:16";
}

const YOUTUBE_ID = /(?:youtu\.be\/|v\/|u\/\w\/|embed\/|watch\?v=|&v=)([^#&?]*)/;

// A number the caller gave, else `fallback` (missing, zero or not a number).
const given = (v: unknown, fallback: number) => {
  const n = Number(v);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
};
const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

function parseYouTubeId(url: string): string | null {
  const m = YOUTUBE_ID.exec(String(url ?? ""));
  return m && m[1].length === 11 ? m[1] : null;
}

function calculateClippingCost(durationSeconds?: number, highlightCount = 3): ClippingCost {
  const duration = Math.max(10, given(durationSeconds, 300));
  const minutes = Math.ceil(duration / 60);
  const count = clamp(Math.floor(given(highlightCount, 3)), 1, 20);
  return {
    durationSeconds: duration,
    durationMinutes: minutes,
    highlightCount: count,
    estimatedCostUsd: Math.round((minutes * 0.05 + count * 0.05) * 100) / 100,
    localFfmpegCost: 0,
  };
}

function formatSeconds(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

function detectHighlights(videoDuration?: number, count = 3, mode: string = "action-peaks"): HighlightClip[] {
  const duration = Math.max(30, given(videoDuration, 300));
  const clips = clamp(Math.floor(given(count, 3)), 1, 10);
  const length = clamp(Math.floor(duration / (2 * clips)), 15, 45);
  const stamp = Date.now().toString(36);
  const out: HighlightClip[] = [];
  for (let i = 1; i <= clips; i++) {
    const centre = Math.floor((i * duration) / (clips + 1));
    const start = Math.max(0, centre - Math.floor(length / 2));
    const end = Math.min(duration, start + length);
    out.push({
      id: `clip-${i}-${stamp}`,
      index: i,
      startSeconds: start,
      endSeconds: end,
      durationSeconds: end - start,
      startTimeFormatted: formatSeconds(start),
      endTimeFormatted: formatSeconds(end),
      title: `Segment ${i} of ${clips}`,
      hook: `Evenly spaced cut at ${formatSeconds(start)} (${mode} analysis not run)`,
      viralityScore: null,
      method: "even-split",
      aspectRatio: "9:16",
    });
  }
  return out;
}

const CROPS: Record<string, string> = { "9:16": "crop=ih*(9/16):ih", "1:1": "crop=ih:ih", "4:5": "crop=ih*(4/5):ih" };

// Inside double quotes a shell still expands "$", "`" and "\" and ends at
// '"': those are escaped, so the line shown reads back as the same names.
const quoted = (path: string) => `"${String(path ?? "").replace(/[\\"$`]/g, (c) => `\\${c}`)}"`;

function generateFfmpegSliceCommand(inputPath: string, outputPath: string, startSec: number, durationSec: number, aspectRatio = "9:16"): string {
  const head = `ffmpeg -y -ss ${startSec} -i ${quoted(inputPath)} -t ${durationSec}`;
  const crop = CROPS[aspectRatio];
  const codec = aspectRatio === "16:9" || !crop ? "-c copy" : `-vf "${crop}" -c:v libx264 -preset fast -crf 20 -c:a aac -b:a 192k`;
  return `${head} ${codec} ${quoted(outputPath)}`;
}

export const ZemViralClippingAdapter = {
  parseYouTubeId,
  calculateClippingCost,
  detectHighlights,
  formatSeconds,
  generateFfmpegSliceCommand,
} as const;
