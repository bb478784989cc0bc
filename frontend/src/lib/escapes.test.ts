import { describe, expect, it } from "vitest";
import { EscapeFilter, filterEscapes, type EscapeKeep } from "./escapes";

const E = "\x1b";

// 256 characters with its introducer and final byte.
const LONGEST_SGR = `${E}[${"1;".repeat(126)}1m`;

// [name, input, text, sgr, screen]
const CASES: ReadonlyArray<[string, string, string, string, string]> = [
  ["plain text", "hello\tworld\r\n", "hello\tworld\r\n", "hello\tworld\r\n", "hello\tworld\r\n"],
  ["colours", `${E}[1;31mred${E}[0m ok`, "red ok", `${E}[1;31mred${E}[0m ok`, `${E}[1;31mred${E}[0m ok`],
  ["256 and true colour", `${E}[38;5;208mo${E}[38:2::1:2:3mx`, "ox", `${E}[38;5;208mo${E}[38:2::1:2:3mx`, `${E}[38;5;208mo${E}[38:2::1:2:3mx`],
  ["cursor and erase", `a${E}[2K${E}[1G${E}[?25lb`, "ab", "ab", `a${E}[2K${E}[1G${E}[?25lb`],
  ["window title (BEL)", `${E}]0;owned${"\x07"}after`, "after", "after", "after"],
  ["clipboard write (ST)", `x${E}]52;c;ZXZpbA==${E}\\y`, "xy", "xy", "xy"],
  ["device-control string", `${E}P+q544e${E}\\z`, "z", "z", "z"],
  ["status report request", `${E}[6n${E}[c${E}[>0c${E}[21tok`, "ok", "ok", "ok"],
  ["private SGR is not SGR", `${E}[?1mq`, "q", "q", "q"],
  ["two-character escapes", `${E}7${E}Ms${E}8${E}c`, "s", "s", `${E}7${E}Ms${E}8`],
  ["charset designation", `${E}(0lq${E}(B`, "lq", "lq", `${E}(0lq${E}(B`],
  ["8-bit introducers", "\u009b31mc\u009d2;t\u009cd", "cd", `${E}[31mcd`, `${E}[31mcd`],
  ["control characters", "a\u0000b\u0007c\bd\u007f", "abcd", "abcd", "ab\u0007c\bd"],
  ["escape cut short by a new one", `${E}[12${E}[32mg`, "g", `${E}[32mg`, `${E}[32mg`],
  ["escape cut short by CAN", `${E}[12\u0018h`, "h", "h", "h"],
  ["line feed inside a sequence", `${E}[1\nx`, "\nx", "\nx", "\nx"],
  ["Telugu and emoji around colour", `తెలుగు ${E}[33m😀${E}[0m`, "తెలుగు 😀", `తెలుగు ${E}[33m😀${E}[0m`, `తెలుగు ${E}[33m😀${E}[0m`],
  ["unfinished at the end", `done${E}[3`, "done", "done", "done"],
  ["colours amid text and line ends", `a${E}[32mb\r\n${E}[0m${E}[1mc\td${E}[m`, "ab\r\nc\td", `a${E}[32mb\r\n${E}[0m${E}[1mc\td${E}[m`, `a${E}[32mb\r\n${E}[0m${E}[1mc\td${E}[m`],
  ["longest colour sequence passed on", `${LONGEST_SGR}k`, "k", `${LONGEST_SGR}k`, `${LONGEST_SGR}k`],
  ["colour sequence one longer", `x${E}[${"1;".repeat(127)}mk`, "xk", "xk", "xk"],
];

const KEEPS: readonly EscapeKeep[] = ["text", "sgr", "screen"];

describe("escape filter over whole texts", () => {
  it.each(CASES)("%s", (_name, input, ...expected) => {
    KEEPS.forEach((keep, i) => expect(filterEscapes(input, { keep })).toBe(expected[i]));
  });
});

function feed(keep: EscapeKeep, chunks: Array<string | Uint8Array>): string {
  const f = new EscapeFilter({ keep });
  return chunks.map((c) => f.push(c)).join("") + f.end();
}

describe("escape filter over chunks", () => {
  const utf8 = new TextEncoder();
  it.each(CASES)("%s: cut at every byte and every code unit", (_name, input) => {
    const bytes = utf8.encode(input);
    for (const keep of KEEPS) {
      const whole = filterEscapes(input, { keep });
      for (let i = 0; i <= bytes.length; i++) {
        expect(feed(keep, [bytes.subarray(0, i), bytes.subarray(i)]), `${keep} at byte ${i}`).toBe(whole);
      }
      for (let i = 0; i <= input.length; i++) {
        expect(feed(keep, [input.slice(0, i), input.slice(i)]), `${keep} at unit ${i}`).toBe(whole);
      }
      expect(feed(keep, [...bytes].map((b) => Uint8Array.of(b))), `${keep} byte by byte`).toBe(whole);
    }
  });

  it("gives up a string sequence that never ends", () => {
    const f = new EscapeFilter();
    expect(f.push(`${E}]0;`)).toBe("");
    expect(f.push("x".repeat(65_534))).toBe("");
    expect(f.push("visible")).toBe("visible");
  });

  it("consumes an overlong control sequence without passing it on", () => {
    const long = `${E}[${"1;".repeat(200)}mafter`;
    expect(filterEscapes(long, { keep: "sgr" })).toBe("after");
  });

  it("can be used again after the end", () => {
    const f = new EscapeFilter();
    f.push(`${E}]0;half`);
    expect(f.end()).toBe("");
    expect(f.push("fresh")).toBe("fresh");
  });
});
