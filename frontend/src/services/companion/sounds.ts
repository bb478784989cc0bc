// The companion's short sounds, all made in the page's audio graph: the
// notch engine's procedural recipes, the studio player (samples when the
// build ships them, a synthesised fallback otherwise) and the screen guide's
// effects. Samples are fetched and decoded, never played through an <audio>
// element, so the app's own scheme and autoplay rules do not get in the way.
// An unknown name plays nothing and raises nothing.
import { getScreenGuideConfig } from "./screenGuideConfig";

type Ctx = AudioContext;

export interface Tone {
  f: number;
  to?: number;
  d: number;
  type?: OscillatorType;
  g?: number;
  a?: number;
  delay?: number;
  vib?: number;
  vibRate?: number;
  h?: number;
}
export interface Noise {
  noise: true;
  d: number;
  g?: number;
  delay?: number;
  filter?: BiquadFilterType;
  f: number;
  to?: number;
  q?: number;
}
export type Part = Tone | Noise;

const t = (f: number, d: number, extra: Partial<Tone> = {}): Tone => ({ f, d, type: "sine", g: 0.05, ...extra });

export const NOTCH_RECIPES: Readonly<Record<string, readonly Part[]>> = {
  peek: [t(1320, 0.09, { g: 0.04 }), t(1760, 0.12, { g: 0.04, delay: 0.07 })],
  open: [t(300, 0.24, { to: 560, g: 0.06, type: "triangle" })],
  close: [t(560, 0.2, { to: 300, g: 0.05, type: "triangle" })],
  hover: [t(1900, 0.04, { g: 0.015 })],
  blip: [t(1480, 0.07, { g: 0.035 })],
  slap: [{ noise: true, d: 0.08, g: 0.12, filter: "bandpass", f: 1800, q: 1.2 }, t(180, 0.09, { g: 0.06, type: "square" })],
  annoyed: [t(320, 0.12, { to: 260, g: 0.05, type: "sawtooth" }), t(300, 0.16, { to: 220, g: 0.05, type: "sawtooth", delay: 0.13 })],
  dizzy: [t(900, 0.5, { to: 500, g: 0.04, vib: 60, vibRate: 9 }), t(700, 0.5, { to: 400, g: 0.03, delay: 0.1, vib: 40, vibRate: 7 })],
  greet: [t(660, 0.1, { g: 0.05 }), t(880, 0.1, { g: 0.05, delay: 0.09 }), t(1175, 0.18, { g: 0.05, delay: 0.18 })],
  work: [t(520, 0.06, { g: 0.03, type: "square" }), t(620, 0.06, { g: 0.03, type: "square", delay: 0.08 })],
  finish: [t(784, 0.12, { g: 0.05 }), t(1046, 0.12, { g: 0.05, delay: 0.1 }), t(1318, 0.26, { g: 0.05, delay: 0.2 })],
  error: [t(220, 0.18, { g: 0.07, type: "square", to: 180 }), t(165, 0.24, { g: 0.06, type: "square", delay: 0.16 })],
  approval: [t(880, 0.1, { g: 0.05 }), t(880, 0.1, { g: 0.05, delay: 0.16 }), t(1320, 0.16, { g: 0.05, delay: 0.32 })],
  question: [t(600, 0.16, { to: 900, g: 0.05 })],
  approve: [t(700, 0.08, { g: 0.05 }), t(1050, 0.16, { g: 0.05, delay: 0.07 })],
  gulp: [t(400, 0.12, { to: 180, g: 0.07 })],
  tick: [{ noise: true, d: 0.02, g: 0.06, filter: "highpass", f: 3000 }],
  morph: [t(300, 0.4, { to: 1200, g: 0.04, type: "triangle", vib: 30, vibRate: 12 })],
  send: [{ noise: true, d: 0.16, g: 0.05, filter: "bandpass", f: 900, to: 3200, q: 0.9 }, t(900, 0.1, { to: 1400, g: 0.03, delay: 0.04 })],
  love: [t(660, 0.14, { g: 0.04, vib: 10, vibRate: 6 }), t(990, 0.24, { g: 0.04, delay: 0.12, vib: 10, vibRate: 6 })],
  pop: [t(900, 0.05, { to: 300, g: 0.08 })],
  proud: [t(523, 0.12, { g: 0.05 }), t(659, 0.12, { g: 0.05, delay: 0.11 }), t(784, 0.12, { g: 0.05, delay: 0.22 }), t(1046, 0.3, { g: 0.05, delay: 0.33 })],
  wink: [t(1200, 0.05, { g: 0.04 }), t(1600, 0.07, { g: 0.035, delay: 0.06 })],
  yawn: [t(500, 0.6, { to: 250, g: 0.04, type: "triangle", vib: 15, vibRate: 4 })],
  attach: [t(1000, 0.05, { g: 0.04 }), { noise: true, d: 0.05, g: 0.04, filter: "lowpass", f: 2400, delay: 0.05 }],
  think: [t(440, 0.1, { g: 0.03 }), t(494, 0.1, { g: 0.03, delay: 0.14 }), t(440, 0.1, { g: 0.03, delay: 0.28 })],
  search: [{ noise: true, d: 0.3, g: 0.03, filter: "bandpass", f: 600, to: 2400, q: 2 }],
  rate: [t(1000, 0.06, { g: 0.04 }), t(1250, 0.06, { g: 0.04, delay: 0.07 }), t(1500, 0.08, { g: 0.04, delay: 0.14 })],
  sleep: [t(400, 0.5, { to: 200, g: 0.03, type: "triangle" }), t(300, 0.6, { to: 150, g: 0.025, delay: 0.5, type: "triangle" })],
};
const ALIASES: Readonly<Record<string, string>> = { greeting: "greet", rotary: "tick" };

export function notchRecipe(name: string): readonly Part[] | null {
  return NOTCH_RECIPES[ALIASES[name] ?? name] ?? null;
}

function makeContext(): Ctx | null {
  try {
    const C = (globalThis as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext }).AudioContext ??
      (globalThis as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    return C ? new C() : null;
  } catch {
    return null;
  }
}

function noiseBuffer(ctx: Ctx, seconds: number, decay?: number, channels = 1): AudioBuffer {
  const length = Math.max(1, Math.floor(ctx.sampleRate * seconds));
  const buf = ctx.createBuffer(channels, length, ctx.sampleRate);
  for (let c = 0; c < channels; c += 1) {
    const data = buf.getChannelData(c);
    for (let i = 0; i < length; i += 1) data[i] = (Math.random() * 2 - 1) * (decay ? (1 - i / length) ** decay : 1);
  }
  return buf;
}

function playPart(ctx: Ctx, out: AudioNode, part: Part, noise: AudioBuffer | null, scale = 1): void {
  const start = ctx.currentTime + (part.delay ?? 0);
  const end = start + part.d;
  const peak = Math.max(0.0002, (part.g ?? 0.05) * scale);
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(0.0001, start);
  if ("noise" in part) {
    if (!noise) return;
    const src = ctx.createBufferSource();
    src.buffer = noise;
    const filter = ctx.createBiquadFilter();
    filter.type = part.filter ?? "bandpass";
    filter.frequency.setValueAtTime(part.f, start);
    if (part.to) filter.frequency.exponentialRampToValueAtTime(part.to, end);
    if (part.q) filter.Q.value = part.q;
    gain.gain.exponentialRampToValueAtTime(peak, start + part.d * 0.35);
    gain.gain.exponentialRampToValueAtTime(0.0001, end);
    src.connect(filter).connect(gain).connect(out);
    src.start(start);
    src.stop(end + 0.02);
    return;
  }
  const osc = ctx.createOscillator();
  osc.type = part.type ?? "sine";
  osc.frequency.setValueAtTime(part.f, start);
  if (part.to) osc.frequency.exponentialRampToValueAtTime(part.to, end);
  if (part.vib) {
    const lfo = ctx.createOscillator();
    const depth = ctx.createGain();
    lfo.frequency.value = part.vibRate ?? 6;
    depth.gain.value = part.vib;
    lfo.connect(depth).connect(osc.frequency);
    lfo.start(start);
    lfo.stop(end + 0.02);
  }
  gain.gain.exponentialRampToValueAtTime(peak, start + Math.min(part.a ?? 0.01, part.d / 2));
  gain.gain.exponentialRampToValueAtTime(0.0001, end);
  osc.connect(gain).connect(out);
  osc.start(start);
  osc.stop(end + 0.02);
}

// ---- the notch engine ----------------------------------------------------------

export class NotchSoundEngine {
  enabled = true;
  private volume = 0.5;
  private ctx: Ctx | null = null;
  private master: GainNode | null = null;
  private bus: GainNode | null = null;
  private noise: AudioBuffer | null = null;
  constructor(private readonly context: () => Ctx | null = makeContext) {}

  setVolume(v: number): void {
    this.volume = Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0.5));
    if (this.master) this.master.gain.value = this.volume;
  }
  getVolume(): number {
    return this.volume;
  }

  private graph(): Ctx | null {
    if (this.ctx) return this.ctx;
    const ctx = this.context();
    if (!ctx) return null;
    const master = ctx.createGain();
    master.gain.value = this.volume;
    const comp = ctx.createDynamicsCompressor();
    comp.threshold.value = -18;
    master.connect(comp).connect(ctx.destination);
    const reverb = ctx.createConvolver();
    reverb.buffer = noiseBuffer(ctx, 1.2, 3.4, 2);
    const wet = ctx.createGain();
    wet.gain.value = 0.18;
    reverb.connect(wet).connect(master);
    const bus = ctx.createGain();
    bus.connect(master);
    bus.connect(reverb);
    this.ctx = ctx;
    this.master = master;
    this.bus = bus;
    this.noise = noiseBuffer(ctx, 1);
    return ctx;
  }

  // Answers whether anything was scheduled.
  play(name: string): boolean {
    const recipe = notchRecipe(name);
    if (!this.enabled || !recipe) return false;
    try {
      const ctx = this.graph();
      if (!ctx || !this.bus) return false;
      if (ctx.state === "suspended") void ctx.resume().catch(() => {});
      for (const part of recipe) playPart(ctx, this.bus, part, this.noise);
      return true;
    } catch {
      return false;
    }
  }
}

export const coucouSound = new NotchSoundEngine();
export const notchSound = coucouSound;

// ---- the studio player ---------------------------------------------------------

// The notch names except "morph", which only the notch engine makes.
export const STUDIO_SAMPLES: readonly string[] = [
  ...Object.keys(NOTCH_RECIPES).filter((n) => n !== "morph"),
  "greeting",
  "sizzle",
  "chirp",
  "enter",
  "eshop",
  "ff",
];

// The synthesised stand-ins when a sample is not there.
export const STUDIO_FALLBACKS: Readonly<Record<string, Tone>> = {
  blip: { f: 880, to: 1320, d: 0.07, g: 0.08 },
  hover: { f: 880, to: 1320, d: 0.07, g: 0.08 },
  tick: { f: 880, to: 1320, d: 0.07, g: 0.08 },
  open: { f: 440, to: 880, d: 0.15, g: 0.12 },
  peek: { f: 440, to: 880, d: 0.15, g: 0.12 },
  close: { f: 880, to: 440, d: 0.15, g: 0.1 },
  error: { f: 260, to: 160, d: 0.22, g: 0.1, type: "square" },
  finish: { f: 660, to: 1320, d: 0.25, g: 0.1 },
  sizzle: { f: 2400, to: 1800, d: 0.2, g: 0.05, type: "sawtooth" },
  chirp: { f: 1800, to: 2600, d: 0.08, g: 0.08 },
  enter: { f: 500, to: 1000, d: 0.18, g: 0.1, type: "triangle" },
  eshop: { f: 700, to: 1400, d: 0.16, g: 0.08, type: "triangle" },
  ff: { f: 300, to: 900, d: 0.3, g: 0.08, type: "sawtooth" },
};
const GENERIC_FALLBACK: Tone = { f: 660, to: 990, d: 0.12, g: 0.08 };

export type SampleLoader = (name: string) => Promise<ArrayBuffer | null>;

export const fetchSample: SampleLoader = async (name) => {
  for (const ext of ["wav", "mp3"]) {
    try {
      const r = await fetch(`/sounds/${name}.${ext}`);
      if (r.ok) return await r.arrayBuffer();
    } catch {
      // Try the next form.
    }
  }
  return null;
};

export class StudioSoundPlayer {
  private ctx: Ctx | null = null;
  private master: GainNode | null = null;
  private volume = 0.12;
  private enabled = true;
  private readonly cache = new Map<string, AudioBuffer>();
  private loading: Promise<void> | null = null;
  private idleTimer: ReturnType<typeof setTimeout> | null = null;
  constructor(
    private readonly context: () => Ctx | null = makeContext,
    private readonly load: SampleLoader = fetchSample,
  ) {}

  private graph(): Ctx | null {
    if (this.ctx) return this.ctx;
    const ctx = this.context();
    if (!ctx) return null;
    this.master = ctx.createGain();
    this.master.gain.value = this.volume;
    this.master.connect(ctx.destination);
    this.ctx = ctx;
    return ctx;
  }

  setVolume(v: number): void {
    this.volume = Math.min(0.5, Math.max(0, Number.isFinite(v) ? v : 0.12));
    if (this.master) this.master.gain.value = this.volume;
  }
  setEnabled(on: boolean): void {
    this.enabled = on;
  }

  preload(): Promise<void> {
    const ctx = this.graph();
    if (!ctx) return Promise.resolve();
    this.loading ??= Promise.all(
      STUDIO_SAMPLES.map(async (name) => {
        const bytes = await this.load(name).catch(() => null);
        if (!bytes) return;
        try {
          this.cache.set(name, await ctx.decodeAudioData(bytes));
        } catch {
          // Undecodable: the fallback plays.
        }
      }),
    ).then(() => undefined);
    return this.loading;
  }

  // Answers which source played: "sample", "synth" or null.
  play(name: string): "sample" | "synth" | null {
    if (!this.enabled || !STUDIO_SAMPLES.includes(name)) return null;
    const ctx = this.graph();
    if (!ctx || !this.master) return null;
    void this.preload();
    this.resume();
    try {
      const buffer = this.cache.get(name);
      if (buffer) {
        const src = ctx.createBufferSource();
        src.buffer = buffer;
        const g = ctx.createGain();
        src.connect(g).connect(this.master);
        src.start();
        this.idle();
        return "sample";
      }
      playPart(ctx, this.master, STUDIO_FALLBACKS[name] ?? GENERIC_FALLBACK, null);
      this.idle();
      return "synth";
    } catch {
      return null;
    }
  }

  resume(): void {
    if (this.idleTimer) clearTimeout(this.idleTimer);
    this.idleTimer = null;
    if (this.ctx?.state === "suspended") void this.ctx.resume().catch(() => {});
  }

  idle(): void {
    if (this.idleTimer) clearTimeout(this.idleTimer);
    this.idleTimer = setTimeout(() => {
      void this.ctx?.suspend().catch(() => {});
    }, 1500);
  }
}

export const studioSound = new StudioSoundPlayer();

// ---- screen-guide effects ------------------------------------------------------

export function guideVolume(): number | null {
  const c = getScreenGuideConfig();
  if (!c.soundEffectsEnabled) return null;
  return Math.min(1.5, Math.max(0, c.soundVolume));
}

export const GUIDE_EFFECTS: Readonly<Record<"click" | "snap" | "chime" | "whoosh" | "absorb", readonly Tone[]>> = {
  click: [{ f: 1750, to: 700, d: 0.042, g: 0.18 }],
  snap: [{ f: 880, to: 1420, d: 0.06, g: 0.14, type: "triangle" }],
  chime: [
    { f: 523.25, d: 0.32, g: 0.12 },
    { f: 659.25, d: 0.32, g: 0.12, delay: 0.06 },
    { f: 783.99, d: 0.32, g: 0.12, delay: 0.12 },
  ],
  whoosh: [{ f: 320, to: 640, d: 0.14, g: 0.08 }],
  absorb: [{ f: 720, to: 120, d: 0.27, g: 0.18 }],
};

let guideCtx: Ctx | null = null;
export function playGuideEffect(name: keyof typeof GUIDE_EFFECTS, context: () => Ctx | null = makeContext): boolean {
  const volume = guideVolume();
  if (volume === null || volume === 0) return false;
  try {
    guideCtx ??= context();
    const ctx = guideCtx;
    if (!ctx) return false;
    if (ctx.state === "suspended") void ctx.resume().catch(() => {});
    let out: AudioNode = ctx.destination;
    if (name === "absorb") {
      const lp = ctx.createBiquadFilter();
      lp.type = "lowpass";
      lp.frequency.setValueAtTime(2800, ctx.currentTime);
      lp.frequency.exponentialRampToValueAtTime(240, ctx.currentTime + 0.24);
      lp.connect(ctx.destination);
      out = lp;
    }
    for (const tone of GUIDE_EFFECTS[name]) playPart(ctx, out, tone, null, volume);
    return true;
  } catch {
    return false;
  }
}
export const playClickSound = () => playGuideEffect("click");
export const playSnapSound = () => playGuideEffect("snap");
export const playChimeSound = () => playGuideEffect("chime");
export const playWhooshSound = () => playGuideEffect("whoosh");
