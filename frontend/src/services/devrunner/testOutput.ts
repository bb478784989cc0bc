// What the runner's output says: a clean line for display, a source
// location in a stack line, and the pass/fail counts of a test run. Test
// runners colour their output even when it is piped (Vitest does), so every
// reading works on the text with its escape sequences removed; the same
// filter serves the terminal.
import { filterEscapes } from "../../lib/escapes";

export function cleanLine(text: string): string {
  return filterEscapes(String(text ?? ""), { keep: "text" });
}

export interface SourceLocation {
  file: string;
  line: number;
  column: number;
}

// Node prints the frames of ES modules as file: addresses
// ("at f (file:///home/u/p/a.js:2:9)"); they name the same path.
const LOCATION = /(?:^|[\s(])(?:file:\/\/)?((?:\/?[A-Za-z]:)?[^\s():]+\.(?:jsx?|tsx?|py|rs)):(\d+)(?::(\d+))?/;

export function parseLocation(line: string): SourceLocation | null {
  const m = LOCATION.exec(cleanLine(line));
  if (!m) return null;
  let file = m[1];
  if (/^\/[A-Za-z]:\//.test(file)) file = file.slice(1);
  try {
    file = decodeURIComponent(file);
  } catch {
    // Not percent-encoded after all.
  }
  return { file, line: Number(m[2]), column: m[3] ? Number(m[3]) : 0 };
}

export interface TestSummary {
  passed: number;
  failed: number;
}

// Tried in this order; the first that matches wins. PyTest's form ("<n>
// passed") also matches inside cargo's line, where the failures follow the
// passes, so cargo's is tried before it.
const SUMMARIES: Array<{ re: RegExp; passed: number; failed: number }> = [
  { re: /Tests\s+(?:(\d+)\s+failed\s*\|\s*)?(\d+)\s+passed/i, failed: 1, passed: 2 }, // Vitest
  { re: /Tests:\s+(?:(\d+)\s+failed,\s*)?(\d+)\s+passed/i, failed: 1, passed: 2 }, // Jest
  { re: /test result:\s*\w+\.\s*(\d+)\s+passed;\s*(\d+)\s+failed/i, passed: 1, failed: 2 }, // cargo
  { re: /(?:(\d+)\s+failed,\s*)?(\d+)\s+passed/i, failed: 1, passed: 2 }, // PyTest
];

export function summarizeTestOutput(lines: ReadonlyArray<{ text: string } | string>): TestSummary | null {
  const text = lines.map((l) => cleanLine(typeof l === "string" ? l : l.text)).join("\n");
  for (const s of SUMMARIES) {
    const m = s.re.exec(text);
    if (m) return { passed: Number(m[s.passed] ?? 0), failed: Number(m[s.failed] ?? 0) };
  }
  return null;
}
