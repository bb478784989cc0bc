// @vitest-environment jsdom
// A terminal tab against a real emulator and a recorded shell: what reaches
// the shell for clear, for text from outside, and for a line in line mode.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/headless";
import type { Terminal as XTerm } from "@xterm/xterm";
import { approvalAnswers, listPendingApprovals } from "../../services/approvals";
import { DESKTOP_PROFILES, defaultProfile, lineKey, pasteText, stripControls } from "../../lib/terminalText";

const shell = vi.hoisted(() => ({
  written: [] as string[],
  spawnFails: false,
  lines: [] as Array<{ root: string; command: string }>,
  onEvent: null as null | ((e: { event: string; payload: unknown }) => void),
}));

vi.mock("../../lib/shellChildren", () => ({
  spawnShell: async (_p: string, _a: string[], _o: unknown, onEvent: (e: { event: string; payload: unknown }) => void) => {
    if (shell.spawnFails) throw "Command plugin:shell|spawn not allowed by ACL";
    shell.onEvent = onEvent;
    return {
      pid: 42,
      write: async (d: string) => void shell.written.push(d),
      resize: async () => {},
      ack: async () => {},
      kill: async () => {},
      stop: () => {},
    };
  },
}));
vi.mock("../../lib/fileFunctions", () => ({
  runCommandLine: async (root: string, command: string) => {
    shell.lines.push({ root, command });
    return { success: true, code: 0, stdout: "hi\n", stderr: "" };
  },
}));

const { TerminalSession } = await import("./terminalSession");

function write(term: Terminal, data: string): Promise<void> {
  return new Promise((done) => term.write(data, done));
}

function screen(term: Terminal): string {
  const b = term.buffer.active;
  const out: string[] = [];
  for (let y = 0; y < b.length; y++) out.push(b.getLine(y)?.translateToString(true) ?? "");
  return out.join("\n").trim();
}

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}

let term: Terminal;

beforeEach(() => {
  shell.written = [];
  shell.lines = [];
  shell.spawnFails = false;
  localStorage.clear();
  term = new Terminal({ cols: 60, rows: 10, allowProposedApi: true });
});
afterEach(() => term.dispose());

function session(): InstanceType<typeof TerminalSession> {
  return new TerminalSession(term as unknown as XTerm, DESKTOP_PROFILES[0], "/work/proj");
}

describe("a terminal tab on a shell", () => {
  it("clears the emulator and sends a form feed, never a typed clear", async () => {
    const s = session();
    await s.start();
    shell.onEvent?.({ event: "Stdout", payload: "lots of output\r\n$ git sta" });
    await settle();
    await write(term, "");
    s.clear();
    await write(term, "");
    expect(shell.written).toEqual(["\x0c"]);
    expect(screen(term)).not.toContain("lots of output");
  });

  it.each([
    ["approved: Enter follows", true, ["\x1b[200~echo one two[201~\x1b[201~", "\r"]],
    ["refused: the line is taken back", false, ["\x1b[200~echo one two[201~\x1b[201~", "\x15"]],
  ])("types outside text as a bracketed paste without controls; %s", async (_what, approve, expected) => {
    const s = session();
    await s.start();
    shell.onEvent?.({ event: "Stdout", payload: "\x1b[?2004h$ " });
    await settle();
    await write(term, "");
    const typed = s.typeCommand("echo one\r\ntwo\x1b[201~\x03", "chat");
    await settle();
    expect(shell.written).toEqual([expected[0]]);
    const [pending] = listPendingApprovals();
    expect(pending.call.command).toBe("echo one two[201~");
    if (approve) expect(approvalAnswers.approve(pending.id, { secondConfirmation: true })).toEqual({ ok: true });
    else approvalAnswers.deny(pending.id);
    expect(await typed).toBe(approve);
    expect(shell.written).toEqual(expected);
  });
});

describe("line mode", () => {
  it("falls back when no shell can be started and passes each line once", async () => {
    shell.spawnFails = true;
    const s = session();
    await s.start();
    expect(s.transport).toBe("line");
    for (const ch of "bash -lc 'echo hi'") term.input(ch);
    term.input("\r");
    await settle();
    await write(term, "");
    expect(shell.lines).toEqual([{ root: "/work/proj", command: "bash -lc 'echo hi'" }]);
    const text = screen(term);
    expect(text).toContain("Shell error: Command plugin:shell|spawn not allowed by ACL");
    expect(text).toContain("hi");
    expect(text.trim().endsWith("zemra@cloud:proj$")).toBe(true);
  });
});

describe("terminal text", () => {
  it.each([
    ["line breaks become spaces", "a\nb\r\nc\td", "a b c d"],
    ["escapes lose their introducer", "x\x1b[201~\x1b]0;t\x07y", "x[201~]0;ty"],
    ["C1 controls go", "p\u009bq\u0085r", "pqr"],
  ])("%s", (_what, input, expected) => {
    expect(stripControls(input)).toBe(expected);
    expect(pasteText(input, true)).toBe(`\x1b[200~${expected}\x1b[201~`);
  });

  it.each([
    ["run-zsh", "zsh"],
    ["run-sh", "sh"],
    [null, "bash"],
    ["run-fish", "bash"],
  ])("the login shell %s gives the default profile %s", (record, id) => {
    expect(defaultProfile(DESKTOP_PROFILES, record).id).toBe(id);
  });

  it.each([
    ["\r", "", { kind: "run" }],
    ["\x7f", "ab", { kind: "erase", echo: "\b \b" }],
    ["\x7f", "", { kind: "ignore" }],
    ["\x03", "ab", { kind: "abandon" }],
    ["\x1b[A", "", { kind: "history", step: 1 }],
    ["\x1b[D", "", { kind: "ignore" }],
    ["\x1b[200~ls\n-l\x1b[201~", "", { kind: "insert", text: "ls-l", echo: "ls-l" }],
  ])("line key %j on %j", (data, line, expected) => {
    expect(lineKey(data, line)).toEqual(expected);
  });
});
