// The one open task of a conversation (a music request the user may
// follow up on: "play some songs on spotify" … "any song"), the generation
// that makes late results of older commands drop, and the task's copy in
// local storage and, when signed in, in the account's memory store.
import { readJson, writeJson } from "../../lib/storage";

export const MUSIC_TASK_MS = 1_800_000;

export interface MusicTask {
  kind: "music";
  taskId: string;
  provider: "spotify" | "youtube";
  query: string;
  status: "active" | "cancelled";
  updatedAt: number;
}

export type MusicResolution = { kind: "music"; task: MusicTask; followUp: boolean } | { kind: "cancelled" } | { kind: "opened" } | null;

const CANCEL = /^(stop|cancel|nevermind|never mind|new task|vaddu|vaddhu|aapu|వద్దు|ఆపు)$/i;
const MUSIC_WORDS = /\b(song|songs|music|track|playlist|paata|paatalu|పాట|పాటలు)\b/iu;
const ANY_WORDS = /\b(any|anything|whatever|oka|edaina|ఏదైనా)\b/iu;
const FILLER = new Set(["any", "anything", "whatever", "oka", "song", "songs", "play", "please", "some", "a", "one", "music", "edaina", "ఏదైనా", "పాట", "on", "in", "me", "the"]);
const PROVIDERS: ReadonlyArray<[RegExp, "spotify" | "youtube"]> = [
  [/\bspotify\b/i, "spotify"],
  [/\byou\s?tube\b/i, "youtube"],
];
const OPEN_VERB = /\b(open|launch|start|teruvu)\b/i;

export class ElvyConversation {
  private task: MusicTask | null = null;
  private counter = 0;
  generation = 0;

  constructor(private readonly now: () => number = Date.now) {}

  nextGeneration(): number {
    return ++this.generation;
  }
  isCurrent(generation: number): boolean {
    return generation === this.generation;
  }
  current(): MusicTask | null {
    const t = this.task;
    if (!t || t.status !== "active" || this.now() - t.updatedAt > MUSIC_TASK_MS) return null;
    return t;
  }
  restore(task: MusicTask | null): void {
    this.task = task;
  }
  snapshot(): MusicTask | null {
    return this.task;
  }
  reset(): void {
    this.task = null;
  }

  cancel(): void {
    if (this.task) this.task = { ...this.task, status: "cancelled", updatedAt: this.now() };
  }

  resolveMusic(text: string): MusicResolution {
    const t = String(text ?? "").trim().toLowerCase().replace(/[.!?]+$/, "");
    if (CANCEL.test(t)) {
      const had = !!this.current();
      this.cancel();
      return had ? { kind: "cancelled" } : null;
    }
    const provider = PROVIDERS.find(([re]) => re.test(t))?.[1] ?? null;
    const active = this.current();
    const query = t
      .replace(/\bspotify\b|\byou\s?tube\b/gi, " ")
      .split(/\s+/)
      .filter((w) => w && !FILLER.has(w) && !MUSIC_WORDS.test(w) && !OPEN_VERB.test(w))
      .join(" ")
      .slice(0, 500);
    if (provider && !MUSIC_WORDS.test(t) && OPEN_VERB.test(t)) {
      this.task = { kind: "music", taskId: this.newId(), provider, query: "", status: "active", updatedAt: this.now() };
      return { kind: "opened" };
    }
    if (provider && MUSIC_WORDS.test(t)) {
      this.task = { kind: "music", taskId: this.newId(), provider, query, status: "active", updatedAt: this.now() };
      return { kind: "music", task: this.task, followUp: false };
    }
    const onlyFiller = t.split(/\s+/).every((w) => FILLER.has(w) || MUSIC_WORDS.test(w));
    if (active && onlyFiller && (MUSIC_WORDS.test(t) || ANY_WORDS.test(t))) {
      this.task = { ...active, query: query || active.query, updatedAt: this.now() };
      return { kind: "music", task: this.task, followUp: true };
    }
    if (active) this.cancel();
    return null;
  }

  private newId(): string {
    return `music-${this.now()}-${++this.counter}`;
  }
}

// ---- synchronisation ----------------------------------------------------------------

export const taskKey = (scope: string) => `elvy.task.v1.${scope}`;
export const REMOTE_KEY = "elvy.active-task.v1";
export const HYDRATE_EVERY_MS = 30_000;

export interface RemoteTaskStore {
  fetch(signal: AbortSignal): Promise<MusicTask | null>;
  write(task: MusicTask | null, signal: AbortSignal): Promise<void>;
}

export interface Identity {
  scope: string;
  signedIn: boolean;
  guest: boolean;
  sync: boolean;
}

const isTask = (t: unknown): t is MusicTask =>
  !!t && (t as MusicTask).kind === "music" && typeof (t as MusicTask).taskId === "string" && Number.isFinite((t as MusicTask).updatedAt);

export class ElvyTaskSync {
  private lastHydrate = new Map<string, number>();
  private chain: Promise<void> = Promise.resolve();
  private lastScope: string | null = null;

  constructor(
    private readonly conversation: ElvyConversation,
    private readonly identity: () => Identity,
    private readonly remote: RemoteTaskStore | null,
    private readonly now: () => number = Date.now,
  ) {}

  private remoteAllowed(id: Identity): boolean {
    return !!this.remote && id.signedIn && id.sync && !id.guest;
  }

  async hydrate(): Promise<void> {
    const id = this.identity();
    const stamp = `${id.scope}|${id.sync}|${id.signedIn}`;
    const last = this.lastHydrate.get(stamp);
    if (last !== undefined && this.now() - last < HYDRATE_EVERY_MS) return;
    this.lastHydrate.set(stamp, this.now());
    if (this.lastScope !== null && this.lastScope !== id.scope) this.conversation.reset();
    this.lastScope = id.scope;
    const generation = this.conversation.generation;
    const local = readJson<unknown>(taskKey(id.scope), null);
    if (isTask(local)) this.conversation.restore(local);
    if (!this.remoteAllowed(id)) return;
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), 2_500);
    try {
      const remote = await this.remote!.fetch(ctl.signal);
      const still = this.identity();
      if (still.scope !== id.scope || this.conversation.generation !== generation) return;
      const mine = this.conversation.snapshot();
      if (isTask(remote) && (!mine || remote.updatedAt > mine.updatedAt)) {
        this.conversation.restore(remote);
        writeJson(taskKey(id.scope), remote);
      } else if (mine && (!isTask(remote) || mine.updatedAt > remote.updatedAt)) {
        await this.remote!.write(mine, ctl.signal);
      }
    } catch {
      // The local copy stands.
    } finally {
      clearTimeout(timer);
    }
  }

  persist(): Promise<void> {
    const id = this.identity();
    const task = this.conversation.snapshot();
    writeJson(taskKey(id.scope), task);
    if (!this.remoteAllowed(id)) return Promise.resolve();
    this.chain = this.chain.then(async () => {
      const ctl = new AbortController();
      const timer = setTimeout(() => ctl.abort(), 2_500);
      try {
        if (this.identity().scope === id.scope) await this.remote!.write(task, ctl.signal);
      } catch {
        // Written again with the next change.
      } finally {
        clearTimeout(timer);
      }
    });
    return this.chain;
  }
}
