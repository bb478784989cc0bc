// The hold gesture in a plain browser, where no native hook numbers the
// sessions: the gesture manager's start and release drive the browser's
// own recognition, whose words fill the prompt; the release sends it as a
// typed message.

export interface BrowserHoldDeps {
  listen: (options: { lang: string; continuous: false; interimResults: true; skipDebounce: true; onTranscript: (text: string, isFinal: boolean) => void }) => Promise<boolean>;
  stopListening: () => void;
  language: () => string;
  blip: () => void;
  setPrompt: (text: string) => void;
  prompt: () => string;
  submit: (text: string) => void;
  setTimer: (fn: () => void, ms: number) => unknown;
}

export const SUBMIT_DELAY_MS = 180;

export class BrowserHoldFallback {
  private active = false;
  private run = 0;

  constructor(private readonly deps: BrowserHoldDeps) {}

  isActive(): boolean {
    return this.active;
  }

  async voiceStart(): Promise<void> {
    if (this.active) return;
    this.active = true;
    const mine = ++this.run;
    this.deps.setPrompt("");
    this.deps.blip();
    await this.deps.listen({
      lang: this.deps.language() || "te-IN",
      continuous: false,
      interimResults: true,
      skipDebounce: true,
      onTranscript: (text) => {
        if (mine !== this.run || !this.active) return;
        const t = String(text ?? "").trim();
        if (t.length >= 2) this.deps.setPrompt(t);
      },
    });
  }

  voiceSubmit(): void {
    if (!this.active) return;
    this.active = false;
    const mine = this.run;
    this.deps.stopListening();
    this.deps.setTimer(() => {
      if (mine !== this.run) return;
      const text = this.deps.prompt().trim();
      if (text.length >= 2) this.deps.submit(text);
    }, SUBMIT_DELAY_MS);
  }

  cancel(): void {
    if (!this.active) return;
    this.active = false;
    this.run++;
    this.deps.stopListening();
  }
}
