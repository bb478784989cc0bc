// The account router's use of the three tools as providers: the same turn
// functions (and the same one-turn-per-tool lock) as the tabs.
import { runTurn as claudeTurn } from "./claudeCode";
import { runTurn as codexTurn } from "./codex";
import { runTurn as geminiTurn } from "./gemini";
import type { CliEvent, SandboxMode } from "./turnCore";

export interface RouterTurn {
  prompt: string;
  workspaceRoot?: string;
  sandboxMode?: string;
  model?: string;
  apiKey?: string;
  onText?: (delta: string) => void;
  onEvent?: (event: CliEvent) => void;
  signal?: AbortSignal;
}

const mode = (m?: string): SandboxMode => (m === "workspace-write" ? "workspace-write" : "read-only");

export const cliRouterAdapters: Record<string, (t: RouterTurn) => Promise<string>> = {
  "claude-code-cli-default": (t) => claudeTurn({ prompt: t.prompt, cwd: t.workspaceRoot, sandboxMode: mode(t.sandboxMode), apiKey: t.apiKey, model: t.model, onText: t.onText, onEvent: t.onEvent, signal: t.signal }),
  "codex-cli-default": (t) => codexTurn({ prompt: t.prompt, cwd: t.workspaceRoot, sandboxMode: mode(t.sandboxMode), model: t.model, onText: t.onText, onEvent: t.onEvent, signal: t.signal }),
  "gemini-cli-default": (t) => geminiTurn({ prompt: t.prompt, cwd: t.workspaceRoot, sandboxMode: mode(t.sandboxMode), apiKey: t.apiKey ?? "", model: t.model, onText: t.onText, onEvent: t.onEvent, signal: t.signal }),
};

export const CLI_PROVIDER_ADAPTER: Record<string, string> = {
  "claude-code-cli": "claude-code-cli-default",
  "codex-cli": "codex-cli-default",
  "gemini-cli": "gemini-cli-default",
};
