// The command-line agents print one JSON event per line; these turn a line
// into reply text for the token callback and tool steps for the step
// callback.
export interface CliStep {
  label: string;
  detail?: string;
  path?: string;
}

export interface CliLine {
  text: string;
  steps: CliStep[];
}

function str(v: unknown): string | undefined {
  return typeof v === "string" && v ? v : undefined;
}

function contentText(c: unknown): string {
  if (typeof c === "string") return c;
  if (Array.isArray(c)) return c.map((p) => (typeof p === "string" ? p : str((p as { text?: unknown })?.text) ?? "")).join("");
  if (c && typeof c === "object") return str((c as { text?: unknown }).text) ?? str((c as { value?: unknown }).value) ?? "";
  return "";
}

export function parseCliLine(provider: string, line: string): CliLine {
  let ev: any;
  try {
    ev = JSON.parse(line);
  } catch {
    return { text: "", steps: [] };
  }
  if (!ev || typeof ev !== "object") return { text: "", steps: [] };
  if (provider === "codex-cli") {
    const item = ev.item;
    if (item && typeof item === "object") {
      if (item.type === "agent_message") return { text: str(item.text) ?? "", steps: [] };
      const path = str(item.path) ?? str(item.file_path);
      return { text: "", steps: [{ label: String(item.type ?? "step"), detail: str(item.command) ?? path ?? str(item.text), path }] };
    }
    return { text: str(ev.text) ?? str(ev.delta) ?? "", steps: [] };
  }
  if (provider === "claude-code-cli") {
    if (ev.type === "stream_event") {
      const d = ev.event?.delta;
      return { text: d?.type === "text_delta" ? str(d.text) ?? "" : "", steps: [] };
    }
    if (ev.type === "assistant") {
      const blocks = Array.isArray(ev.message?.content) ? ev.message.content : [];
      const steps = blocks
        .filter((b: any) => b?.type === "tool_use")
        .map((b: any) => ({ label: `Using ${b.name}`, detail: JSON.stringify(b.input ?? {}).slice(0, 200), path: str(b.input?.file_path) ?? str(b.input?.path) }));
      return { text: "", steps };
    }
    return { text: "", steps: [] };
  }
  if (provider === "gemini-cli") {
    if (ev.type === "message") return { text: ev.role === "assistant" ? contentText(ev.content) : "", steps: [] };
    const path = str(ev.path) ?? str(ev.parameters?.file_path) ?? str(ev.parameters?.path);
    return { text: "", steps: [{ label: String(ev.type ?? "step"), detail: str(ev.name) ?? str(ev.tool_name) ?? str(ev.command) ?? path, path }] };
  }
  return { text: "", steps: [] };
}

export const CLI_OUTPUT_EVENTS: Record<string, string> = {
  "codex-cli": "codex-cli-output",
  "claude-code-cli": "claude-code-cli-output",
  "gemini-cli": "gemini-cli-output",
};
