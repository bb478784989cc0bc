// The command-line agent tabs, as a list the chat panel mounts in its tab
// slot.
import type { ComponentType } from "react";
import { ClaudeCodeCliTab, CodexCliTab, GeminiCliTab, type CliTabProps } from "./CliTab";
import type { CliTool } from "../../services/cli/turnCore";


export const CLI_TABS: ReadonlyArray<{ id: CliTool; label: string; Component: ComponentType<CliTabProps> }> = [
  { id: "claude-code", label: "Claude Code", Component: ClaudeCodeCliTab },
  { id: "codex", label: "Codex", Component: CodexCliTab },
  { id: "gemini", label: "Gemini", Component: GeminiCliTab },
];
