import { describe, expect, it } from "vitest";
import { parseCliLine } from "./cliEvents";

describe("command-line agent events", () => {
  it.each([
    ["codex-cli", { type: "item.completed", item: { type: "agent_message", text: "Done." } }, "Done.", []],
    ["codex-cli", { type: "item.started", item: { type: "command_execution", command: "ls -la" } }, "", [{ label: "command_execution", detail: "ls -la", path: undefined }]],
    ["codex-cli", { type: "item.completed", item: { type: "file_change", path: "src/a.ts" } }, "", [{ label: "file_change", detail: "src/a.ts", path: "src/a.ts" }]],
    ["codex-cli", { delta: "par" }, "par", []],
    ["claude-code-cli", { type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: "Hi" } } }, "Hi", []],
    [
      "claude-code-cli",
      { type: "assistant", message: { content: [{ type: "text", text: "x" }, { type: "tool_use", name: "Edit", input: { file_path: "a.ts", old: "1" } }] } },
      "",
      [{ label: "Using Edit", detail: '{"file_path":"a.ts","old":"1"}', path: "a.ts" }],
    ],
    ["gemini-cli", { type: "message", role: "assistant", content: [{ text: "A" }, "B"] }, "AB", []],
    ["gemini-cli", { type: "message", role: "user", content: "ignored" }, "", []],
    ["gemini-cli", { type: "tool_use", tool_name: "read_file", parameters: { file_path: "b.ts" } }, "", [{ label: "tool_use", detail: "read_file", path: "b.ts" }]],
  ])("%s %j", (provider, event, text, steps) => {
    expect(parseCliLine(provider, JSON.stringify(event))).toEqual({ text, steps });
  });

  it("ignores a line that is not JSON", () => expect(parseCliLine("codex-cli", "warning: x")).toEqual({ text: "", steps: [] }));
});
