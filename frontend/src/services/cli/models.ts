// The model each tab asks its tool for ("" = the tool's own default).
import { readText, writeText, type WriteResult } from "../../lib/storage";
import type { CliTool } from "./turnCore";

export const CLI_MODELS: Record<CliTool, ReadonlyArray<{ value: string; label: string }>> = {
  "claude-code": [
    { value: "", label: "Default (CLI config)" },
    ...["claude-3-7-sonnet", "claude-3-5-sonnet", "claude-3-opus", "claude-3-5-haiku", "claude-3-sonnet", "claude-3-haiku", "claude-opus-4-7", "claude-sonnet-4-7", "claude-sonnet-4-6", "claude-haiku-4-5", "sonnet", "opus", "haiku"].map((v) => ({ value: v, label: v })),
  ],
  codex: [
    { value: "", label: "Default (CLI config)" },
    ...["gpt-6", "gpt-6-preview", "gpt-6-codex", "gpt-5.5", "gpt-5.4", "gpt-5", "gpt-5-codex", "o3", "o3-mini", "o1", "o1-mini", "gpt-4.5-preview", "gpt-4o", "gpt-4o-mini", "gpt-4-turbo"].map((v) => ({ value: v, label: v })),
  ],
  gemini: [
    { value: "", label: "Default (Auto / Recommended)" },
    ...["gemini-3.1-flash-lite", "gemini-3.5-flash", "gemini-3.1-pro-preview"].map((v) => ({ value: v, label: v })),
  ],
};

export const modelKey = (tool: CliTool) => `zemra.cli.model.${tool}`;

export function readCliModel(tool: CliTool): string {
  const v = readText(modelKey(tool)) ?? "";
  if (tool === "gemini" && v !== "" && v !== "auto" && !CLI_MODELS.gemini.some((m) => m.value === v)) return "";
  return v;
}

export function writeCliModel(tool: CliTool, value: string): WriteResult {
  return writeText(modelKey(tool), value);
}
