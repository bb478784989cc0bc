// The terminal panel's filter between a shell on a pseudo-terminal and the
// emulator, checked on a real emulator: what a full-screen program needs
// reaches it, whatever the program meant to do to the window or the host
// does not, and the result is the same however the output was cut.
import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/headless";
import { EscapeFilter } from "./escapes";

const E = "\x1b";

interface Screen {
  lines: string[];
  cursor: [number, number];
  buffer: string;
  modes: string;
  titles: string[];
  replies: string;
}

async function render(chunks: string[]): Promise<Screen> {
  const term = new Terminal({ cols: 20, rows: 6, allowProposedApi: true });
  const titles: string[] = [];
  let replies = "";
  term.onTitleChange((t) => titles.push(t));
  term.onData((d) => (replies += d));
  term.onBinary((d) => (replies += d));
  for (const chunk of chunks) await new Promise<void>((done) => term.write(chunk, done));
  const buf = term.buffer.active;
  const lines: string[] = [];
  for (let y = 0; y < term.rows; y++) lines.push(buf.getLine(buf.viewportY + y)?.translateToString(true) ?? "");
  const screen = {
    lines,
    cursor: [buf.cursorX, buf.cursorY] as [number, number],
    buffer: buf.type,
    modes: JSON.stringify(term.modes),
    titles,
    replies,
  };
  term.dispose();
  return screen;
}

function filtered(chunks: Uint8Array[]): string[] {
  const f = new EscapeFilter({ keep: "terminal" });
  return [...chunks.map((c) => f.push(c)), f.end()];
}

// [what, shell output, what the emulator must show]
const CASES: ReadonlyArray<[string, string, (s: Screen) => void]> = [
  ["a title is never set", `${E}]0;owned${"\x07"}a${E}]2;x${E}\\b`, (s) => {
    expect(s.titles).toEqual([]);
    expect(s.lines[0]).toBe("ab");
  }],
  ["alternate screen and back", `main${E}[?1049hfull${E}[?1049l`, (s) => {
    expect(s.buffer).toBe("normal");
    expect(s.lines[0]).toBe("main");
  }],
  ["alternate screen stays on", `${E}[?1049h${E}[Hless`, (s) => {
    expect(s.buffer).toBe("alternate");
    expect(s.lines[0]).toBe("less");
  }],
  ["cursor save and restore", `ab${E}7cd${E}8X${E}[sYZ${E}[uQ`, (s) => expect(s.lines[0]).toBe("abXQZ")],
  ["scroll region", `${E}[2;3r${E}[3;1H1\r\n2\r\n3${E}[r`, (s) => {
    expect(s.lines.slice(0, 3)).toEqual(["", "2", "3"]);
  }],
  ["bracketed paste and mouse", `${E}[?2004h${E}[?1000h${E}[?1006hok`, (s) => {
    const modes = JSON.parse(s.modes);
    expect(modes.bracketedPasteMode).toBe(true);
    expect(modes.mouseTrackingMode).toBe("vt200");
    expect(s.lines[0]).toBe("ok");
  }],
  ["the cursor position report is answered", `abc${E}[6n`, (s) => expect(s.replies).toBe(`${E}[1;4R`)],
  ["window operations are not", `${E}[8;2;2t${E}[21t${E}[14tw`, (s) => {
    expect(s.replies).toBe("");
    expect(s.lines[0]).toBe("w");
  }],
  ["device-control strings are not", `${E}P$qm${E}\\d`, (s) => {
    expect(s.replies).toBe("");
    expect(s.lines[0]).toBe("d");
  }],
  ["application strings and clipboard writes vanish", `${E}_G payload${E}\\${E}]52;c;aGk=${"\x07"}ok`, (s) => {
    expect(s.lines[0]).toBe("ok");
  }],
  ["colours, erase and multibyte text", `తె${E}[31m😀${E}[0m${E}[2K\rok`, (s) => expect(s.lines[0]).toBe("ok")],
];

describe("terminal filter on an emulator", () => {
  const utf8 = new TextEncoder();
  it.each(CASES)("%s, cut at every byte", async (_what, output, check) => {
    const bytes = utf8.encode(output);
    const whole = await render(filtered([bytes]));
    check(whole);
    for (let i = 1; i < bytes.length; i++) {
      const cut = await render(filtered([bytes.subarray(0, i), bytes.subarray(i)]));
      expect(cut, `cut at byte ${i}`).toEqual(whole);
    }
    expect(await render(filtered([...bytes].map((b) => Uint8Array.of(b)))), "byte by byte").toEqual(whole);
  });

  it("lets the unfiltered output do what the filter stops", async () => {
    // The emulator itself would set the title and answer a status string:
    // the cases above would not catch a filter that does nothing.
    const raw = await render([`${E}]0;owned${"\x07"}${E}P$qm${E}\\`]);
    expect(raw.titles).toEqual(["owned"]);
    expect(raw.replies).not.toBe("");
  });
});
