// The chat's side of the workflow template builder: the conversation that
// turns a chat into a saved workflow template. The builder itself is a
// feature above the chat; it plugs in here once at start, and until it does
// the command says plainly that it is not there.

export type BuilderPhase = "store_check" | "interview" | "confirm" | "blocked" | "saved" | "handoff" | "done";

export interface BuilderTurn {
  message: string;
  choices: string[];
  phase: BuilderPhase | string;
  template?: ({ name?: string } & Record<string, unknown>) | null;
  useExisting?: unknown;
}

export interface TemplateBuilder {
  startTemplateBuilder(description: string): Promise<BuilderTurn> | BuilderTurn;
  continueTemplateBuilder(answer: string): Promise<BuilderTurn> | BuilderTurn;
  cancelTemplateBuilder(): void;
  isBuilderActive(): boolean;
}

export const BUILDER_UNAVAILABLE = "The workflow template builder is not available in this build yet.";
export const BUILDER_STOPPED = "Stopped the template builder. Nothing was saved.";
export const STOP_WORDS = new Set(["/cancel", "/stop", "/exit"]);

let installed: TemplateBuilder | null = null;
let builder: TemplateBuilder | null = null;

export function installTemplateBuilder(next: TemplateBuilder): void {
  installed = builder = next;
}

// null takes the builder away (the command then says it is not there);
// "installed" puts back the one plugged in at start.
export function setTemplateBuilderForTests(next: TemplateBuilder | null | "installed"): void {
  builder = next === "installed" ? installed : next;
}

export function templateBuilder(): TemplateBuilder | null {
  return builder;
}

// Whether a submitted text is the builder's: only while it waits, only
// plain text (attachments go to the agent), and a new start is a command.
export function isBuilderAnswer(text: string, attachments: number): boolean {
  return !!builder?.isBuilderActive() && attachments === 0 && !/^\/create-flow-template\b/i.test(text.trim());
}

// A choice that asks the user to type their own answer instead of sending
// the label ("Something else…", "Add or remove a step…").
export const isFreeAnswer = (choice: string) => /…$|\.\.\.$/.test(choice.trim());
