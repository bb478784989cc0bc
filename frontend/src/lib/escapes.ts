// Terminal escape sequences in output of programs we run (agent command
// lines, development servers, shells). Output arrives in chunks cut at any
// byte, so a sequence may start in one chunk and end in the next: the
// filter is a state machine that carries what it has seen across chunks and
// gives the same text however the output was cut.
//
// What is kept:
//   "text"   the text alone: no sequence passes (logs, chat, notices);
//   "sgr"    the text and its colours (select graphic rendition);
//   "screen" what a terminal view needs to draw: cursor movement, erase,
//            scroll, colour and mode sequences. Sequences that make the
//            terminal answer (status reports, device attributes), window
//            operations, and every string sequence (operating-system
//            commands such as a title or clipboard write, device-control
//            strings) are dropped;
//   "terminal" what the terminal panel's emulator gets from a shell on a
//            pseudo-terminal: "screen" and the cursor position report
//            request (CSI 6n), which line editors wait for and the emulator
//            answers on the shell's input. Window operations (CSI t) and
//            string sequences stay out.

export type EscapeKeep = "text" | "sgr" | "screen" | "terminal";

export interface EscapeFilterOptions {
  keep?: EscapeKeep;
}

const ESC = 0x1b;
const BEL = 0x07;
const CAN = 0x18;
const SUB = 0x1a;
const C1_CSI = 0x9b;
const C1_OSC = 0x9d;
const C1_ST = 0x9c;
const C1_STRINGS = new Set([0x90, 0x98, 0x9e, 0x9f]); // DCS, SOS, PM, APC

// A control sequence longer than this is malformed: it is still consumed to
// its end but never passed on.
const MAX_SEQUENCE = 256;
// A string sequence is given up once it holds this many characters, so
// unterminated output cannot swallow everything after it.
const MAX_STRING = 65_536;

// Final bytes of the control sequences a terminal view may draw with.
const SCREEN_FINALS = new Set("@ABCDEFGHIJKLMPSTXZ`abdefghlmrsu");
// Two-character escapes a terminal view may use: save and restore the
// cursor, index, next line, reverse index, keypad modes.
const SCREEN_ESCAPES = new Set("78DEM=>");

type State = "ground" | "esc" | "escInter" | "csi" | "str" | "strEsc";

const PLAIN = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/;
// A whole colour sequence at an escape: coloured output is mostly these, and
// taking one in a single match gives what the state machine gives for it.
const WHOLE_SGR = /\x1b\[[0-9;:]*m/y;
// Text and the colour sequences a filter that keeps colours passes as they
// are (no longer than MAX_SEQUENCE), copied as one run.
const KEPT_RUN = /(?:[^\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]+|\x1b\[[0-9;:]{0,253}m)+/y;

export class EscapeFilter {
  private readonly keep: EscapeKeep;
  private state: State = "ground";
  private seq = ""; // the sequence so far, in 7-bit form, while it may be kept
  private seqLength = 0;
  private stringLength = 0;
  private decoder: TextDecoder | null = null;

  constructor(options: EscapeFilterOptions = {}) {
    this.keep = options.keep ?? "text";
  }

  // The filtered text of `chunk`. Bytes are decoded as UTF-8 (a character
  // split across chunks is joined; invalid bytes become U+FFFD).
  push(chunk: string | Uint8Array): string {
    let text: string;
    if (typeof chunk === "string") {
      text = this.flushDecoder() + chunk;
    } else {
      this.decoder ??= new TextDecoder("utf-8");
      text = this.decoder.decode(chunk, { stream: true });
    }
    if (this.state === "ground" && !PLAIN.test(text)) return text;
    // Plain runs between control characters are copied whole, and where
    // colours are kept so are runs of text and colour sequences: a flood of
    // coloured output is mostly these.
    const parts: string[] = [];
    const next = new RegExp(PLAIN.source, "g");
    let i = 0;
    while (i < text.length) {
      if (this.state === "ground") {
        let end: number;
        if (this.keep === "text") {
          next.lastIndex = i;
          const m = next.exec(text);
          end = m ? m.index : text.length;
        } else {
          KEPT_RUN.lastIndex = i;
          end = KEPT_RUN.test(text) ? KEPT_RUN.lastIndex : i;
        }
        if (end > i) parts.push(text.slice(i, end));
        if (end >= text.length) break;
        i = end;
        if (text.charCodeAt(i) === ESC) {
          WHOLE_SGR.lastIndex = i;
          const sgr = WHOLE_SGR.exec(text);
          if (sgr) {
            // The machine keeps a colour sequence unless it keeps text alone
            // or the sequence is longer than a sequence may be.
            if (this.keep !== "text" && sgr[0].length <= MAX_SEQUENCE) parts.push(sgr[0]);
            i += sgr[0].length;
            continue;
          }
        }
      }
      parts.push(this.step(text.charCodeAt(i), text[i]));
      i++;
    }
    return parts.join("");
  }

  // The rest of the output; an unfinished sequence is dropped. The filter
  // can be used again afterwards.
  end(): string {
    const tail = this.flushDecoder();
    const out = tail ? this.push(tail) : "";
    this.state = "ground";
    this.seq = "";
    return out;
  }

  private flushDecoder(): string {
    if (!this.decoder) return "";
    const rest = this.decoder.decode();
    this.decoder = null;
    return rest;
  }

  private begin(state: State, seq: string): string {
    this.state = state;
    this.seq = seq;
    this.seqLength = seq.length;
    this.stringLength = 0;
    return "";
  }

  private ground(c: number, ch: string): string {
    if (c === ESC) return this.begin("esc", "\x1b");
    if (c === C1_CSI) return this.begin("csi", "\x1b[");
    if (c === C1_OSC || C1_STRINGS.has(c)) return this.begin("str", "");
    if (c === 0x09 || c === 0x0a || c === 0x0d) return ch;
    if (this.drawsScreen() && (c === 0x08 || c === BEL)) return ch;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return "";
    return ch;
  }

  // Ends the sequence being read without passing it on and reads `c` as
  // text (a control character or a fresh escape inside a sequence).
  private abort(c: number, ch: string): string {
    this.state = "ground";
    this.seq = "";
    return this.ground(c, ch);
  }

  private step(c: number, ch: string): string {
    switch (this.state) {
      case "ground":
        return this.ground(c, ch);

      case "esc":
        if (c === 0x5b) return this.begin("csi", "\x1b[");
        if (c === 0x5d || c === 0x50 || c === 0x58 || c === 0x5e || c === 0x5f) return this.begin("str", "");
        if (c >= 0x20 && c <= 0x2f) {
          this.state = "escInter";
          this.seq += ch;
          return "";
        }
        if (c >= 0x30 && c <= 0x7e) {
          this.state = "ground";
          const kept = this.drawsScreen() && SCREEN_ESCAPES.has(ch);
          return kept ? `\x1b${ch}` : "";
        }
        if (c === CAN || c === SUB) return this.abort(0, "");
        return this.abort(c, ch);

      case "escInter":
        if (c >= 0x20 && c <= 0x2f) {
          this.seq += ch;
          return "";
        }
        if (c >= 0x30 && c <= 0x7e) {
          // Character-set designations ("ESC ( 0" line drawing) draw nothing
          // by themselves; a terminal view keeps them.
          const seq = this.seq + ch;
          this.state = "ground";
          this.seq = "";
          return this.drawsScreen() && /^\x1b[()][0-9A-Za-z]$/.test(seq) ? seq : "";
        }
        if (c === CAN || c === SUB) return this.abort(0, "");
        return this.abort(c, ch);

      case "csi":
        if (c >= 0x20 && c <= 0x3f) {
          this.seqLength++;
          if (this.seqLength <= MAX_SEQUENCE) this.seq += ch;
          return "";
        }
        if (c >= 0x40 && c <= 0x7e) {
          const kept = this.seqLength < MAX_SEQUENCE && this.keeps(this.seq.slice(2), ch);
          const seq = this.seq + ch;
          this.state = "ground";
          this.seq = "";
          return kept ? seq : "";
        }
        if (c === CAN || c === SUB) return this.abort(0, "");
        return this.abort(c, ch);

      case "str":
        if (c === BEL || c === C1_ST || c === CAN || c === SUB) {
          this.state = "ground";
          return "";
        }
        if (c === ESC) {
          this.state = "strEsc";
          return "";
        }
        if (++this.stringLength >= MAX_STRING) this.state = "ground";
        return "";

      case "strEsc":
        if (c === 0x5c) {
          this.state = "ground";
          return "";
        }
        // Any other escape ends the string and starts afresh.
        this.begin("esc", "\x1b");
        return this.step(c, ch);
    }
  }

  private drawsScreen(): boolean {
    return this.keep === "screen" || this.keep === "terminal";
  }

  private keeps(params: string, final: string): boolean {
    if (this.keep === "text") return false;
    if (this.keep === "terminal" && final === "n" && (params === "6" || params === "?6")) return true;
    const sgr = final === "m" && /^[0-9;:]*$/.test(params);
    if (this.keep === "sgr" || final === "m") return sgr;
    return SCREEN_FINALS.has(final) && /^\??[0-9;:]*$/.test(params);
  }
}

// The whole of `text` through a fresh filter.
export function filterEscapes(text: string, options: EscapeFilterOptions = {}): string {
  const filter = new EscapeFilter(options);
  return filter.push(text) + filter.end();
}
