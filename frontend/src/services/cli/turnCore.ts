// One non-interactive turn of a coding-agent command line: a fresh call id,
// the tool's output lines (JSON, one a line; an event carries one line or a
// batch of them) turned into text and
// events, the run command awaited, and the reply. At most one turn per tool
// runs in the whole page, whoever started it (a tab or the account router).
import { errorText } from "../../lib/invoke";
import { listen, outputLines, type Unlisten } from "../../lib/events";
import { isDesktop } from "../../lib/runMode";

export type CliTool = "claude-code" | "codex" | "gemini";
export type SandboxMode = "read-only" | "workspace-write";

export const TOOL_NAMES: Record<CliTool, string> = { "claude-code": "Claude Code", codex: "Codex", gemini: "Gemini" };

export interface CliEvent {
  type?: string;
  [key: string]: unknown;
}

export interface TurnOptions {
  prompt: string;
  cwd?: string | null;
  sandboxMode?: SandboxMode;
  apiKey?: string | null;
  model?: string | null;
  onEvent?: (event: CliEvent) => void;
  // Text as it streams (each call adds to the reply so far).
  onText?: (delta: string) => void;
  signal?: AbortSignal;
}

// How one tool's stream becomes text.
export interface StreamReader {
  // Text this event adds to the reply.
  text(event: CliEvent, seen: { delta: boolean }): string;
  // The final result this event carries, if any.
  result(event: CliEvent): string | null;
}

export interface ToolBinding {
  tool: CliTool;
  outputEvent: string;
  keepLines: number;
  reader: StreamReader;
  run(args: Record<string, unknown>): Promise<unknown>;
  cancel(callId: string): Promise<unknown>;
  // Checks the command's answer; throws the failure text.
  check?(answer: unknown, text: string, rawTail: string): void;
  // The failure text of a rejected run command.
  failure?(error: unknown, text: string, rawTail: string): string;
}

const running = new Map<CliTool, string>();

export function newCallId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

export async function runCliTurn(binding: ToolBinding, options: TurnOptions, args: Record<string, unknown>, needsWorkspace: boolean, desktop = isDesktop): Promise<string> {
  const name = TOOL_NAMES[binding.tool];
  if (running.has(binding.tool)) throw new Error(`A ${name} turn is already running. Wait for it to finish or cancel it first.`);
  if (needsWorkspace && !options.cwd) throw new Error(`${name} CLI requires an active workspace.`);
  if (!desktop) throw new Error(`${name} CLI requires the desktop app.`);

  const callId = newCallId();
  running.set(binding.tool, callId);
  const raw: string[] = [];
  const seen = { delta: false };
  let text = "";
  let result: string | null = null;
  let unlisten: Unlisten | null = null;
  const onAbort = () => {
    binding.cancel(callId).catch(() => undefined);
  };
  try {
    const onLine = (line: string) => {
      raw.push(line);
      if (raw.length > binding.keepLines) raw.shift();
      let event: CliEvent;
      try {
        event = JSON.parse(line);
      } catch {
        return;
      }
      if (!event || typeof event !== "object") return;
      options.onEvent?.(event);
      const add = binding.reader.text(event, seen);
      if (add) {
        text += add;
        options.onText?.(add);
      }
      const r = binding.reader.result(event);
      if (r) result = r;
    };
    // An event carries one line or a batch of them.
    unlisten = await listen<{ callId?: string; text?: string; line?: string }>(binding.outputEvent, (ev) => {
      if (ev.payload?.callId !== callId) return;
      for (const line of outputLines(ev.payload)) onLine(line);
    });
    options.signal?.addEventListener("abort", onAbort, { once: true });
    const tail = (n: number) => raw.join("\n").slice(-n);
    let answer: unknown;
    try {
      answer = await binding.run({ ...args, callId });
    } catch (error) {
      throw new Error(binding.failure ? binding.failure(error, text, tail(500)) : errorText(error));
    }
    binding.check?.(answer, text, tail(500));
    const reply = result || text;
    if (reply) return reply;
    if (raw.some((l) => l.trim() !== "")) throw new Error(`${name} finished without an error but its output didn't match the expected format. Raw output: ${tail(800)}`);
    throw new Error(`${name} finished without an error but returned no output at all. Try again, or ask a more specific question.`);
  } finally {
    unlisten?.();
    options.signal?.removeEventListener("abort", onAbort);
    if (running.get(binding.tool) === callId) running.delete(binding.tool);
  }
}
