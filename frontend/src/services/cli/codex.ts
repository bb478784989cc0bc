// Codex's turns: any text, item text or delta is reply text; the run's
// answer says how it ended.
import { codexCli, cliAccess } from "../../lib/nativeCommands";
import { errorText } from "../../lib/invoke";
import { runCliTurn, type StreamReader, type ToolBinding, type TurnOptions } from "./turnCore";

export const codexReader: StreamReader = {
  text(event) {
    const item = event.item as { text?: unknown } | undefined;
    const v = item && "text" in item ? item.text : "text" in event ? event.text : event.delta;
    return typeof v === "string" ? v : "";
  },
  result: () => null,
};

const detail = (text: string, tail: string) => (text || tail).slice(0, 500);

export const codexBinding: ToolBinding = {
  tool: "codex",
  outputEvent: "codex-cli-output",
  keepLines: 20,
  reader: codexReader,
  run: (args) => codexCli.run(args),
  cancel: (callId) => codexCli.cancel({ callId }),
  check(answer, text, tail) {
    const a = answer as { success?: unknown; exit_code?: unknown } | null;
    if (a && a.success === false) {
      const code = typeof a.exit_code === "number" ? a.exit_code : "?";
      const d = detail(text, tail);
      throw new Error(d ? `Codex exited with code ${code}: ${d}` : `Codex exited with code ${code} and produced no output.`);
    }
  },
  // The native failure names the cause; what the tool printed before it
  // failed is kept with it.
  failure(error, text) {
    const message = errorText(error);
    return text ? `${message}\n\n${text.slice(0, 500)}` : message;
  },
};

export function runTurn(options: TurnOptions & { imageBase64?: string | null; isolated?: boolean }): Promise<string> {
  const { prompt, cwd, model, imageBase64, isolated, signal } = options;
  if (signal?.aborted) return Promise.reject(new Error("The Codex turn was cancelled."));
  const readOnly = isolated || !!imageBase64;
  const sandboxMode = readOnly ? "read-only" : (options.sandboxMode ?? "read-only");
  const args: Record<string, unknown> = { prompt, cwd: cwd ?? "", sandboxMode, model: model || null };
  if (imageBase64) args.imageBase64 = imageBase64;
  if (isolated !== undefined) args.isolated = isolated;
  return runCliTurn(codexBinding, options, args, !readOnly);
}

export const detectCli = () => codexCli.detect<{ installed: boolean; path?: string | null; version?: string | null }>();
export const getAuthStatus = () => codexCli.authStatus<{ authed: boolean; home?: string }>();
export const loginWithApiKey = (key: string) => codexCli.loginWithKey({ key });
export const openLogin = () => cliAccess.openLogin({ tool: "codex" });
