// A shell's output on its way into the terminal's emulator, with the host's
// flow control: the host sends a few chunks and waits for them to be
// acknowledged before it reads more from the pseudo-terminal.
//
// While the emulator is still parsing one write, the chunks that come are
// gathered (and acknowledged, up to a bound, so the host keeps reading) and
// go in as one write once it is done. Of a gathered flood, the lines that
// would scroll past the whole scrollback before anything could show them are
// left out: the emulator ends up with the same screen and scrollback as if
// it had parsed them, in a fraction of the time.

// What the output path needs of the emulator.
export interface OutputTerminal {
  readonly rows: number;
  readonly options: { readonly scrollback?: number };
  write(data: string, parsed?: () => void): void;
}

// Characters gathered while the emulator is busy before the host is held
// back: the most a flood costs in memory besides what the emulator holds.
export const GATHER_AT_MOST = 4 << 20;

// Where a text stops being only printable characters, tabs, line ends and
// colour sequences.
const NOT_PLAIN = /\x1b(?!\[[0-9;:]*m)|[\u0000-\u0008\u000b\u000c\u000e-\u001a\u001c-\u001f\u007f-\u009f]/g;
// A scrolling region set or reset (with no parameters, the whole screen).
const SCROLL_REGION = /\x1b\[([0-9;:?]*)r/g;
// Colour sequences replayed in place of a left-out part, at most: past this
// many since the last reset the part is kept.
const MAX_REPLAYED = 32;
// Characters a line of a flood is taken to hold at the least when judging
// whether a gathered text may hold enough lines to leave some out.
const SHORTEST_LINE = 16;

// The colour sequences before `end` in pieces[0..last] (printable
// characters, tabs, line ends and colour sequences only; a sequence never
// spans two pieces) that give the colours in force there: those from the
// last one that resets them all. Null when there are too many.
function colourReplay(pieces: readonly string[], last: number, end: number): string | null {
  const kept: string[] = [];
  for (let i = last; i >= 0; i--) {
    const piece = pieces[i];
    let before = i === last ? end : piece.length;
    while (before > 0) {
      const at = piece.lastIndexOf("\x1b[", before - 1);
      if (at < 0) break;
      const close = piece.indexOf("m", at);
      if (close < 0) return null;
      const seq = piece.slice(at, close + 1);
      kept.push(seq);
      if (kept.length > MAX_REPLAYED) return null;
      if (/^0*$/.test(seq.slice(2, -1).split(";")[0])) return kept.reverse().join("");
      before = at;
    }
  }
  return kept.reverse().join("");
}

// The pieces of output as one text without the part the emulator would
// scroll away beyond its scrollback, or null when there is none to leave
// out (the pieces then go to the emulator as they are, uncopied).
//
// The part left out ends at a carriage return and holds nothing but
// printable characters, tabs, line ends and colour sequences; after it come
// more line feeds, still in such plain text, than the scrollback and the
// screen have rows, with room to spare: the cursor may start on any row of
// the screen, and the screen may grow while the text is parsed.
// Whatever row the cursor starts on, those line feeds push every row
// written before them out of the emulator, so the rows it keeps are all
// made from the text after the cut, which starts in the first column with
// the same colours as the left-out part left (replayed). No part is left
// out while a scrolling region may be set: below the region line feeds do
// not scroll. Only the part kept is copied into the text.
export function withoutScrolledAway(pieces: readonly string[], rows: number, scrollback: number, regionSet: boolean): string | null {
  const need = scrollback + 4 * rows + 64;
  let total = 0;
  for (const piece of pieces) total += piece.length;
  // Fewer characters than this rarely hold that many lines: not worth a look.
  if (regionSet || total < SHORTEST_LINE * need) return null;
  // Where the plain text ends: piece i, before offset at.
  let i = pieces.length - 1;
  let at = pieces[i].length;
  for (let k = 0; k < pieces.length; k++) {
    NOT_PLAIN.lastIndex = 0;
    const m = NOT_PLAIN.exec(pieces[k]);
    if (m) {
      i = k;
      at = m.index;
      break;
    }
  }
  // Back over `need` line feeds, then to the carriage return before them.
  for (let found = 0; found < need; ) {
    const lf = at > 0 ? pieces[i].lastIndexOf("\n", at - 1) : -1;
    if (lf >= 0) {
      found++;
      at = lf;
    } else if (--i < 0) {
      return null;
    } else {
      at = pieces[i].length;
    }
  }
  for (;;) {
    const cr = pieces[i].lastIndexOf("\r", at);
    if (cr >= 0) {
      at = cr + 1;
      break;
    }
    if (--i < 0) return null;
    at = pieces[i].length;
  }
  const replay = colourReplay(pieces, i, at);
  if (replay === null) return null;
  return `${replay}\r${pieces[i].slice(at)}${pieces.slice(i + 1).join("")}`;
}

export class TerminalOutput {
  private gathered: string[] = [];
  private gatheredLength = 0;
  private owed = 0; // chunks gathered past the bound, not yet acknowledged
  private parsing = false;
  private regionSet = false;

  // `ack` tells the host this many more chunks are taken.
  constructor(
    private readonly term: OutputTerminal,
    private readonly ack: (chunks: number) => void,
  ) {}

  // A chunk of the shell's output (filtered); `fromHost`: counted by the
  // host's flow control (not a message of our own).
  push(text: string, fromHost = true): void {
    if (!this.parsing) {
      this.parsing = true;
      this.trackRegion(text);
      this.term.write(text, () => {
        if (fromHost) this.ack(1);
        this.parsed();
      });
      return;
    }
    this.gathered.push(text);
    this.gatheredLength += text.length;
    if (!fromHost) return;
    if (this.gatheredLength <= GATHER_AT_MOST) this.ack(1);
    else this.owed++;
  }

  private parsed(): void {
    this.parsing = false;
    if (!this.gathered.length) return;
    const pieces = this.gathered;
    this.gathered = [];
    this.gatheredLength = 0;
    const owed = this.owed;
    this.owed = 0;
    const out = withoutScrolledAway(pieces, this.term.rows, this.term.options.scrollback ?? 1000, this.regionSet);
    this.parsing = true;
    for (let i = pieces.length - 1; i >= 0 && !this.trackRegion(pieces[i]); i--);
    if (out !== null) {
      this.term.write(out, () => this.parsed());
    } else {
      const last = pieces.length - 1;
      for (let i = 0; i < last; i++) this.term.write(pieces[i]);
      this.term.write(pieces[last], () => this.parsed());
    }
    if (owed) this.ack(owed);
  }

  // True when `text` sets or resets a scrolling region.
  private trackRegion(text: string): boolean {
    SCROLL_REGION.lastIndex = 0;
    let last: RegExpExecArray | null = null;
    for (let m = SCROLL_REGION.exec(text); m; m = SCROLL_REGION.exec(text)) last = m;
    if (last) this.regionSet = last[1] !== "";
    return last !== null;
  }
}
