// Gemini's turns: assistant messages are reply text; the "result" event's
// response is the reply.
import { geminiCli, cliAccess } from "../../lib/nativeCommands";
import { runCliTurn, type CliEvent, type StreamReader, type ToolBinding, type TurnOptions } from "./turnCore";

export function contentText(c: unknown): string {
  if (typeof c === "string") return c;
  if (Array.isArray(c)) return c.map((p) => (typeof p === "string" ? p : contentText(p))).join("");
  if (c && typeof c === "object") {
    const o = c as { text?: unknown; value?: unknown };
    return typeof o.text === "string" ? o.text : typeof o.value === "string" ? o.value : "";
  }
  return "";
}

export const geminiReader: StreamReader = {
  text(event: CliEvent) {
    return event.type === "message" && event.role === "assistant" ? contentText(event.content) : "";
  },
  result(event: CliEvent) {
    if (event.type !== "result") return null;
    for (const k of ["response", "text", "summary"]) if (typeof event[k] === "string" && event[k]) return event[k] as string;
    if (event.status !== "error") return contentText(event.content) || null;
    return null;
  },
};

export const geminiBinding: ToolBinding = {
  tool: "gemini",
  outputEvent: "gemini-cli-output",
  keepLines: 40,
  reader: geminiReader,
  run: (args) => geminiCli.run(args),
  cancel: (callId) => geminiCli.cancel({ callId }),
};

export function runTurn(options: TurnOptions): Promise<string> {
  const { prompt, cwd, sandboxMode = "read-only", apiKey, model } = options;
  return runCliTurn(geminiBinding, options, { prompt, cwd, sandboxMode, apiKey: apiKey ?? "", model: model || null }, true);
}

export const detectCli = () => geminiCli.detect<{ installed: boolean; path?: string | null; version?: string | null; googleAccount?: string | null }>();
export const openLogin = () => cliAccess.openLogin({ tool: "gemini" });
// The sign-out console: the tool's own terminal, where the user types its
// sign-out command.
export const openGoogleSignOut = () => cliAccess.openSignOut({ tool: "gemini", signOut: true });
