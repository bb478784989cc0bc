// One terminal tab: an emulator bound to a shell on a pseudo-terminal, or,
// where no interactive shell can be started, a line editor that runs each
// line as one command line through the tool-command runner.
import type { Terminal } from "@xterm/xterm";
import { spawnShell, type ShellChild, type ShellChildEvent } from "../../lib/shellChildren";
import { EscapeFilter } from "../../lib/escapes";
import { errorText } from "../../lib/invoke";
import { runCommandLine } from "../../lib/fileFunctions";
import { lineKey, pasteText, stripControls, type ShellProfile } from "../../lib/terminalText";
import { awaitApproval } from "../../services/approvals";
import { TerminalOutput } from "./terminalOutput";

const YELLOW = "\x1b[33m";
const RED = "\x1b[31m";
const GREEN = "\x1b[32m";
const DIM = "\x1b[90m";
const RESET = "\x1b[0m";
const MAX_HISTORY = 200;
const LINE_TIMEOUT_SECS = 120;

export type Transport = "pty" | "line";

function folderName(cwd: string): string {
  return cwd.split("/").filter(Boolean).pop() ?? "/";
}

// Output of a command line for the emulator, which draws "\n" as a line feed
// only.
function crlf(text: string): string {
  return text.replace(/\r?\n/g, "\r\n");
}

export class TerminalSession {
  transport: Transport = "pty";
  exited = false;
  private child: ShellChild | null = null;
  private readonly filter = new EscapeFilter({ keep: "terminal" });
  private line = "";
  private running = false;
  private readonly history: string[] = [];
  private historyAt = -1;
  private disposed = false;
  private readonly listeners: Array<{ dispose(): void }> = [];
  // Acknowledged once taken, so a flood goes at the emulator's pace.
  private readonly out: TerminalOutput;

  constructor(
    private readonly term: Terminal,
    readonly profile: ShellProfile,
    private readonly cwd: string,
    private readonly onChange: () => void = () => {},
  ) {
    this.out = new TerminalOutput(term, (chunks) => void this.child?.ack(chunks).catch(() => {}));
    this.listeners.push(term.onData((data) => this.input(data)));
    this.listeners.push(term.onResize(({ cols, rows }) => void this.child?.resize(cols, rows).catch(() => {})));
  }

  async start(lineMode = false): Promise<void> {
    this.term.writeln(`${GREEN}ZEM AI TERMINAL${RESET} ${this.profile.label} | ${lineMode ? "line mode" : "pseudo-terminal"} | Ctrl+L clear`);
    if (lineMode) return this.startLineMode();
    try {
      this.child = await spawnShell(
        this.profile.scoped,
        this.profile.args,
        { cwd: this.cwd || undefined, pty: { cols: this.term.cols, rows: this.term.rows }, ack: true },
        (e) => this.output(e),
      );
      if (this.disposed) void this.child.kill().catch(() => {});
    } catch (error) {
      this.term.writeln(`${RED}Shell error: ${errorText(error)}${RESET}`);
      this.term.writeln(`${YELLOW}Check shell permissions and profile configuration.${RESET}`);
      this.startLineMode();
    }
    this.onChange();
  }

  private startLineMode(): void {
    this.transport = "line";
    this.term.writeln(`${DIM}Each line runs as one command in ${this.cwd || "the workspace"}.${RESET}`);
    this.prompt();
    this.onChange();
  }

  private output(e: ShellChildEvent): void {
    if (e.event === "Terminated") {
      const rest = this.filter.end();
      const status = e.payload as { code: number | null; signal: number | null };
      const code = status && typeof status === "object" && status.code !== null ? String(status.code) : "unknown";
      this.out.push(`${rest}\r\n${DIM}Process exited (${code})${RESET}\r\n`, false);
      this.exited = true;
      this.child?.stop();
      this.onChange();
      return;
    }
    this.out.push(this.filter.push(String(e.payload)));
  }

  private input(data: string): void {
    if (this.disposed) return;
    if (this.transport === "pty") {
      if (this.child && !this.exited) void this.child.write(data).catch(() => {});
      return;
    }
    this.lineInput(data);
  }

  // Clears the emulator and asks the shell to draw its prompt again (form
  // feed), keeping whatever is half-typed on its line; typing "clear" onto
  // that line would run a different command.
  clear(): void {
    this.term.clear();
    if (this.transport === "pty") {
      if (this.child && !this.exited) void this.child.write("\x0c").catch(() => {});
    } else {
      this.term.reset();
      this.prompt();
      this.term.write(this.line);
    }
  }

  paste(text: string): void {
    this.term.paste(text);
  }

  // A command from outside the keyboard (the chat, the agent): typed as a
  // paste without control characters, and Enter only once the user approved
  // it; a refused line is taken back.
  async typeCommand(command: string, source = "agent"): Promise<boolean> {
    const clean = stripControls(command);
    if (!clean) return false;
    if (this.transport === "pty") {
      if (!this.child || this.exited) return false;
      await this.child.write(pasteText(clean, this.term.modes.bracketedPasteMode));
    } else {
      this.lineInput(clean);
    }
    const { approved, reason } = await awaitApproval({
      surface: "agent",
      tool: "run_command",
      action: "run_command",
      command: clean,
      preview: clean,
      reason: `Run in the terminal (${source}): ${clean}`,
      ask: true,
    });
    if (this.disposed) return false;
    if (!approved) {
      if (this.transport === "pty") await this.child?.write("\x15").catch(() => {});
      else this.lineInput("\x03");
      const note = `\r\n${YELLOW}Not run: ${reason}${RESET}\r\n`;
      if (this.transport === "pty") this.out.push(note, false);
      else this.term.write(note);
      return false;
    }
    this.input("\r");
    return true;
  }

  async kill(): Promise<void> {
    if (this.child && !this.exited) await this.child.kill().catch(() => {});
  }

  dispose(): void {
    this.disposed = true;
    void this.kill();
    for (const l of this.listeners) l.dispose();
  }

  // ---- line mode ----

  private prompt(): void {
    this.term.write(`${GREEN}zemra@cloud${RESET}:${YELLOW}${folderName(this.cwd)}${RESET}$ `);
  }

  private lineInput(data: string): void {
    const key = lineKey(data, this.line);
    switch (key.kind) {
      case "insert":
        this.line += key.text;
        this.term.write(key.echo);
        return;
      case "erase":
        this.line = this.line.slice(0, -1);
        this.term.write(key.echo);
        return;
      case "abandon":
        this.line = "";
        this.historyAt = -1;
        this.term.write("^C\r\n");
        this.prompt();
        return;
      case "history": {
        if (!this.history.length) return;
        this.historyAt = Math.max(-1, Math.min(this.history.length - 1, this.historyAt + key.step));
        const next = this.historyAt < 0 ? "" : this.history[this.historyAt];
        this.term.write("\b \b".repeat(this.line.length) + next);
        this.line = next;
        return;
      }
      case "run":
        void this.runLine();
        return;
      default:
        return;
    }
  }

  private async runLine(): Promise<void> {
    const line = this.line.trim();
    this.term.write("\r\n");
    if (this.running) {
      this.term.writeln(`${YELLOW}A command is already running in fallback mode.${RESET}`);
      return;
    }
    this.line = "";
    this.historyAt = -1;
    if (!line) return this.prompt();
    if (this.history[0] !== line) this.history.unshift(line);
    this.history.length = Math.min(this.history.length, MAX_HISTORY);
    this.running = true;
    try {
      // The line goes to the runner as it is: the runner runs it through
      // its own shell once, and wrapping it in another "bash -lc" would
      // split it into a command and stray positional parameters.
      const result = await runCommandLine(this.cwd, line, LINE_TIMEOUT_SECS);
      const out = new EscapeFilter({ keep: "sgr" });
      if (result.stdout) this.term.write(crlf(out.push(result.stdout) + out.end()));
      if (result.stderr) this.term.write(`${YELLOW}${crlf(out.push(result.stderr) + out.end())}${RESET}`);
      if (!result.success) this.term.writeln(`\r\n${RED}Command exited with code ${result.code ?? -1}${RESET}`);
    } catch (error) {
      this.term.writeln(`${RED}Fallback execution failed: ${errorText(error)}${RESET}`);
    } finally {
      this.running = false;
    }
    if (!this.disposed) {
      const x = this.term.buffer.active.cursorX;
      if (x !== 0) this.term.write("\r\n");
      this.prompt();
    }
  }
}
