// Claude Code's turns: streamed text deltas, assistant messages, and the
// "result" event's text as the reply.
import { claudeCodeCli, cliAccess } from "../../lib/nativeCommands";
import { runCliTurn, type CliEvent, type StreamReader, type ToolBinding, type TurnOptions } from "./turnCore";

function blocksText(event: CliEvent): string {
  const content = (event.message as { content?: unknown } | undefined)?.content;
  if (!Array.isArray(content)) return "";
  return content
    .filter((b) => b && typeof b === "object" && (b as { type?: unknown }).type === "text" && typeof (b as { text?: unknown }).text === "string")
    .map((b) => (b as { text: string }).text)
    .join("");
}

export const claudeReader: StreamReader = {
  text(event, seen) {
    if (event.type === "stream_event") {
      const d = (event.event as { delta?: { type?: unknown; text?: unknown } } | undefined)?.delta;
      if (d?.type === "text_delta" && typeof d.text === "string") {
        seen.delta = true;
        return d.text;
      }
      return "";
    }
    // With partial messages on, the assistant message repeats the text the
    // deltas already gave; it counts only when no delta came.
    if (event.type === "assistant") return seen.delta ? "" : blocksText(event);
    return "";
  },
  result(event) {
    return event.type === "result" && typeof event.result === "string" && event.result ? event.result : null;
  },
};

export const claudeBinding: ToolBinding = {
  tool: "claude-code",
  outputEvent: "claude-code-cli-output",
  keepLines: 40,
  reader: claudeReader,
  run: (args) => claudeCodeCli.run(args),
  cancel: (callId) => claudeCodeCli.cancel({ callId }),
};

export function runTurn(options: TurnOptions): Promise<string> {
  const { prompt, cwd, sandboxMode = "read-only", apiKey, model } = options;
  return runCliTurn(claudeBinding, options, { prompt, cwd, sandboxMode, apiKey: apiKey || null, model: model || null }, true);
}

export const detectCli = () => claudeCodeCli.detect<{ installed: boolean; path?: string | null; version?: string | null }>();
export const getAuthStatus = () => claudeCodeCli.authStatus<{ authed: boolean; home?: string; account?: string }>();
export const openLogin = () => cliAccess.openLogin({ tool: "claude-code" });
