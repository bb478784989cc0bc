// What the reel's sound does over time: where the music steps aside for a
// voice or a clip's own speech, and which scene sets cannot be rendered.

export const STRICT_SCENE_UNFIT = "A scene is missing media or its narration exceeds the fixed scene duration.";
export const CLIP_AUDIO_UNREADABLE = "A scene set to keep its own speech has no readable audio track. Choose voiceover for that scene or replace the clip.";
export const MIX_FAILED = "The narration could not be mixed.";

export const VOICE_DUCK = 0.35;
export const CLIP_DUCK = 0.3;

export interface DuckSpan {
  from: number;
  to: number;
  level: number;
}

export interface GainStep {
  at: number;
  level: number;
  timeConstant: number;
}

// The music bus's moves: down to the lowest level of whatever speaks at a
// moment (quickly), back up once it stops (gently). Overlapping speech does
// not let the music swell in between.
export function duckSteps(spans: DuckSpan[]): GainStep[] {
  const live = spans.filter((s) => s.to > s.from);
  const edges = [...new Set(live.flatMap((s) => [s.from, s.to]))].sort((a, b) => a - b);
  const steps: GainStep[] = [];
  let level = 1;
  for (const at of edges) {
    const next = live.filter((s) => s.from <= at && s.to > at).reduce((m, s) => Math.min(m, s.level), 1);
    if (next === level) continue;
    steps.push({ at, level: next, timeConstant: next < level ? 0.08 : 0.25 });
    level = next;
  }
  return steps;
}

export function duckSpans(timeline: Array<{ start: number; end: number }>, voices: Array<number | null>, clipAudio: boolean[], voiceOffset: number): DuckSpan[] {
  const spans: DuckSpan[] = [];
  timeline.forEach((t, i) => {
    const v = voices[i];
    if (v && v > 0) spans.push({ from: t.start + voiceOffset, to: t.start + voiceOffset + v, level: VOICE_DUCK });
    if (clipAudio[i]) spans.push({ from: t.start, to: t.end, level: CLIP_DUCK });
  });
  return spans;
}

// Under strict media every scene needs its picture and a voice that ends
// with room to spare inside the scene.
export function strictScenesFit(scenes: Array<{ hasMedia: boolean; voice: number | null; length: number }>): boolean {
  return scenes.every((s) => s.hasMedia && !!s.voice && s.voice <= s.length - 0.6);
}

export interface AudioStats {
  peak: number;
  clippedSamples: number;
  rmsDb: number;
  longestSilenceSeconds: number;
  seconds: number;
}

// Sampled every (rate / 1000)-th value: enough to tell silence, clipping and
// level apart without walking every sample.
export function audioStats(channels: Float32Array[], sampleRate: number): AudioStats {
  const step = Math.max(1, Math.floor(sampleRate / 1000));
  let peak = 0;
  let clipped = 0;
  let sum = 0;
  let n = 0;
  for (const ch of channels) {
    for (let i = 0; i < ch.length; i += step) {
      const a = Math.abs(ch[i]!);
      if (a > peak) peak = a;
      if (a >= 0.999) clipped++;
      sum += a * a;
      n++;
    }
  }
  let longest = 0;
  let run = 0;
  const first = channels[0] ?? new Float32Array();
  for (let i = 0; i < first.length; i += step) {
    run = Math.abs(first[i]!) < 0.003 ? run + step : 0;
    if (run > longest) longest = run;
  }
  const rms = n ? Math.sqrt(sum / n) : 0;
  return {
    peak: Math.round(peak * 1000) / 1000,
    clippedSamples: clipped,
    rmsDb: Math.round((rms > 0 ? 20 * Math.log10(rms) : -120) * 10) / 10,
    longestSilenceSeconds: Math.round((Math.min(longest, first.length) / sampleRate) * 10) / 10,
    seconds: first.length / sampleRate,
  };
}

// The ambient bed: four chords of two bars each (A, G, F, G), round and
// round, and a kick on every beat at 100 per minute.
export const BED_CHORDS: number[][] = [
  [220, 277.18, 329.63],
  [196, 246.94, 293.66],
  [174.61, 220, 261.63],
  [196, 246.94, 329.63],
];
export const CHORD_SECONDS = 4.8;
export const KICK_EVERY = 0.6;

export function chordSchedule(seconds: number): Array<{ at: number; until: number; notes: number[] }> {
  const out: Array<{ at: number; until: number; notes: number[] }> = [];
  for (let c = 0; c * CHORD_SECONDS < seconds - 1e-9; c++) {
    const at = Math.round(c * CHORD_SECONDS * 1000) / 1000;
    out.push({ at, until: Math.min(seconds, Math.round((at + CHORD_SECONDS) * 1000) / 1000), notes: BED_CHORDS[c % 4]! });
  }
  return out;
}

export function kickTimes(seconds: number): number[] {
  const out: number[] = [];
  for (let k = 0; k * KICK_EVERY < seconds - 1e-9; k++) out.push(Math.round(k * KICK_EVERY * 1000) / 1000);
  return out;
}
