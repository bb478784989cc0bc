// The terminal's output path against a real emulator: a flood gathered and
// partly left out must leave the same screen, scrollback, colours and cursor
// as the whole of it parsed, and every chunk the host sent is acknowledged.
import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/headless";
import { EscapeFilter } from "../../lib/escapes";
import { GATHER_AT_MOST, TerminalOutput } from "./terminalOutput";

const E = "\x1b";
const COLS = 30;
const ROWS = 8;
const SCROLLBACK = 40;

function emulator(): Terminal {
  return new Terminal({ cols: COLS, rows: ROWS, scrollback: SCROLLBACK, allowProposedApi: true });
}

function write(term: Terminal, data: string): Promise<void> {
  return new Promise((done) => term.write(data, done));
}

// Every row the emulator keeps, with each cell's colours and style, and the cursor.
function state(term: Terminal): string {
  const b = term.buffer.active;
  const rows: string[] = [];
  const cell = b.getNullCell();
  for (let y = 0; y < b.length; y++) {
    const line = b.getLine(y)!;
    let row = `${line.isWrapped ? "~" : " "}${line.translateToString(false)}|`;
    for (let x = 0; x < COLS; x++) {
      line.getCell(x, cell);
      row += `${cell.getFgColorMode()}.${cell.getFgColor()}.${cell.getBgColor()}.${cell.isBold()}.${cell.getWidth()} `;
    }
    rows.push(row);
  }
  return `${b.type} ${b.length} ${b.baseY} ${b.viewportY} ${b.cursorX},${b.cursorY}\n${rows.join("\n")}`;
}

// Lines of coloured text, some longer than the screen is wide, some wide
// characters, and one in a while with a line feed alone.
function flood(lines: number, seed: number): string {
  let out = "";
  for (let i = 0; i < lines; i++) {
    const n = (i * 7 + seed) % 11;
    const colour = i % 5 === 0 ? `${E}[0;3${n % 8}m` : i % 7 === 0 ? `${E}[1m` : i % 9 === 0 ? `${E}[44m` : "";
    const body = n === 3 ? "界".repeat(18) : n === 5 ? "x".repeat(45) : `line ${i} of ${seed}`;
    out += `${colour}${body}${i % 13 === 0 ? "\n" : "\r\n"}`;
  }
  return out;
}

// The output in chunks of `size` through the terminal's escape filter,
// pushed while the emulator is still busy, each acknowledged chunk letting
// the next one come (four may be out at once, as the host allows).
async function throughOutput(term: Terminal, text: string, size: number): Promise<{ written: number; acked: number; chunks: number }> {
  let written = 0;
  const counting = {
    get rows() {
      return term.rows;
    },
    options: term.options,
    write: (data: string, parsed?: () => void) => {
      written += data.length;
      term.write(data, parsed);
    },
  };
  const filter = new EscapeFilter({ keep: "terminal" });
  const chunks: string[] = [];
  for (let i = 0; i < text.length; i += size) chunks.push(filter.push(text.slice(i, i + size)));
  let acked = 0;
  let sent = 0;
  await new Promise<void>((done) => {
    const send = () => {
      while (sent < chunks.length && sent - acked < 4) out.push(chunks[sent++]);
      if (acked === chunks.length) done();
    };
    const out = new TerminalOutput(counting, (n) => {
      acked += n;
      queueMicrotask(send);
    });
    send();
  });
  await write(term, "");
  return { written, acked, chunks: chunks.length };
}

const LONG = 400;
// Longer than the first chunk, which goes to the emulator before any is gathered.
const FILLER = "filler line\r\n".repeat(LONG);

describe("a flood through the output path", () => {
  it.each([
    ["an empty screen", "", flood(LONG, 1)],
    ["the cursor high on a full screen", `${flood(30, 2)}${E}[3;1H`, flood(LONG, 3)],
    ["colours set before the flood", `${E}[1;35;42mbold`, flood(LONG, 4)],
    ["a prompt after the flood", "", `${flood(LONG, 5)}${E}[?2004h${E}[32muser${E}[0m:${E}[34m~${E}[0m$ ${E}[K`],
    ["line feeds alone", "", "one line\n".repeat(LONG)],
    ["colours from before the cut", "", `${FILLER}${E}[0;31m${E}[44m${E}[1m${"plain text line\r\n".repeat(LONG)}`],
    ["colours without a reset", `${E}[32m`, `${FILLER}${E}[44m${E}[1m${"plain text line\r\n".repeat(LONG)}`],
    ["a scrolling region", `${E}[2;5r${E}[7;1H`, flood(LONG, 6)],
    ["below a scrolling region", `${E}[2;5r${E}[8;1H`, `${FILLER}a longer line than the rest\r\n${"a short line\r\n".repeat(LONG)}`],
    ["a scrolling region reset", `${E}[2;5r${E}[r`, flood(LONG, 7)],
    ["the alternate screen", `${E}[?1049h`, flood(LONG, 8)],
  ])("leaves what the whole flood leaves: %s", async (_what, before, text) => {
    for (const size of [97, 1024]) {
      const whole = emulator();
      await write(whole, before + text);
      const gathered = emulator();
      const run = await throughOutput(gathered, before + text, size);
      expect(state(gathered), `chunks of ${size}`).toBe(state(whole));
      expect(run.acked).toBe(run.chunks);
      whole.dispose();
      gathered.dispose();
    }
  });

  it("leaves most of a long flood out and keeps everything of a short one", async () => {
    const long = emulator();
    const run = await throughOutput(long, flood(LONG * 4, 9), 512);
    expect(run.written).toBeLessThan(flood(LONG * 4, 9).length / 2);
    const short = emulator();
    const text = flood(SCROLLBACK, 10);
    expect((await throughOutput(short, text, 512)).written).toBe(text.length);
    long.dispose();
    short.dispose();
  });

  it("keeps every row of a flood that holds other sequences", async () => {
    const text = flood(LONG, 11).replace(/\r\n/g, `${E}[K\r\n`);
    const term = emulator();
    expect((await throughOutput(term, text, 512)).written).toBe(text.length);
    term.dispose();
  });
});

describe("flow control", () => {
  it("acknowledges what it gathers up to its bound, and the rest once it is taken", async () => {
    const writes: Array<() => void> = [];
    const term = { rows: ROWS, options: { scrollback: SCROLLBACK }, write: (_d: string, parsed?: () => void) => void (parsed && writes.push(parsed)) };
    let acked = 0;
    const out = new TerminalOutput(term, (n) => (acked += n));
    const big = "y".repeat(GATHER_AT_MOST / 4);
    out.push("first");
    expect(acked).toBe(0); // the first is acknowledged once parsed
    for (let i = 0; i < 6; i++) out.push(big);
    expect(acked).toBe(4); // the fifth and sixth pass the bound
    out.push("a message of our own", false);
    expect(acked).toBe(4);
    writes.shift()!();
    expect(acked).toBe(7);
    expect(writes).toHaveLength(1);
    writes.shift()!();
    expect(acked).toBe(7);
    expect(writes).toHaveLength(0);
  });
});
