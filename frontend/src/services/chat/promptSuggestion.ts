// Grey ghost text in the composer: after a pause in typing, a cheap model
// call completes the prompt in one line. Only the answer to the newest
// input counts; one that does not continue what is typed is dropped.
export const SUGGEST_DELAY_MS = 600;
export const MIN_INPUT_CHARS = 5;
// Devanagari to Malayalam: completing these scripts from an English-leaning
// model mostly garbles them.
const INDIC = /[\u0900-\u0D7F]/;

export interface SuggestCaller {
  call(prompt: string, opts: { maxTokens?: number; signal?: AbortSignal; routeOptions?: { routingPreference?: "auto-economy" } }): Promise<{ result: string }>;
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) };

export function suggestionPrompt(input: string, recent: ReadonlyArray<{ role: string; content: string }>): string {
  const lines = recent.slice(-6).map((m) => `${m.role.toUpperCase()}: ${m.content.replace(/\s+/g, " ").slice(0, 120)}`);
  return [
    "Complete the user's unfinished message to a coding assistant. Reply with the whole message on one line, starting with exactly the text typed so far, and nothing else.",
    lines.length ? `Recent conversation:\n${lines.join("\n")}` : "",
    `Typed so far: ${input}`,
  ]
    .filter(Boolean)
    .join("\n\n");
}

// The model's line as ghost text for `input`, or "" when it does not continue it.
export function ghostFrom(input: string, reply: string): string {
  const line = String(reply ?? "")
    .trim()
    .split("\n")[0]
    .replace(/^["'`]|["'`]$/g, "")
    .trimEnd();
  return line.length > input.length && line.startsWith(input) ? line : "";
}

export class ZemPromptSuggestion {
  private seq = 0;
  private timer: unknown = null;
  private abort: AbortController | null = null;
  private current = "";
  private disabled = false;

  constructor(
    private readonly caller: () => SuggestCaller,
    private readonly timers: Timers = realTimers,
  ) {}

  suggest(input: string, recent: ReadonlyArray<{ role: string; content: string }>, callback: (ghost: string) => void): void {
    this.cancel();
    const mine = this.seq;
    if (this.disabled || input.trim().length < MIN_INPUT_CHARS || INDIC.test(input)) return;
    this.timer = this.timers.set(() => {
      this.timer = null;
      const abort = new AbortController();
      this.abort = abort;
      this.caller()
        .call(suggestionPrompt(input, recent), { maxTokens: 60, signal: abort.signal, routeOptions: { routingPreference: "auto-economy" } })
        .then(({ result }) => {
          if (mine !== this.seq) return;
          const ghost = ghostFrom(input, result);
          this.current = ghost;
          if (ghost) callback(ghost);
        })
        .catch(() => undefined);
    }, SUGGEST_DELAY_MS);
  }

  // A newer keystroke: older answers no longer count.
  cancel(): void {
    this.seq += 1;
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
    this.abort?.abort();
    this.abort = null;
    this.current = "";
  }

  accept(): string {
    const s = this.current;
    this.cancel();
    return s;
  }

  dismiss(): void {
    this.cancel();
  }

  disable(): void {
    this.disabled = true;
    this.cancel();
  }

  enable(): void {
    this.disabled = false;
  }
}
