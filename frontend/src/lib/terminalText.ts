// Text that goes into a terminal from outside the keyboard, and the shell
// profiles the terminal panel offers.

// Text from elsewhere (the chat, the agent) typed onto a shell line: every
// control character goes, so nothing in it can end the line, start an
// escape sequence or leave the bracketed paste early. Line breaks and tabs
// become spaces; the text is one command line.
export function stripControls(text: string): string {
  return String(text ?? "")
    .replace(/[\r\n\t]+/g, " ")
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, "")
    .trim();
}

// The text as a paste: shells with bracketed paste take it as typed text
// and never run it by themselves.
export function pasteText(text: string, bracketed: boolean): string {
  const clean = stripControls(text);
  return bracketed ? `\x1b[200~${clean}\x1b[201~` : clean;
}

export interface ShellProfile {
  id: string;
  label: string;
  // The shell plug-in's scope record.
  scoped: string;
  args: string[];
}

export const DESKTOP_PROFILES: readonly ShellProfile[] = [
  { id: "bash", label: "bash", scoped: "run-bash", args: ["--login"] },
  { id: "zsh", label: "zsh", scoped: "run-zsh", args: ["--login"] },
  { id: "sh", label: "sh", scoped: "run-sh", args: [] },
];

// The login shell when it is one of the profiles, else the first.
export function defaultProfile(profiles: readonly ShellProfile[], loginRecord: string | null): ShellProfile {
  return profiles.find((p) => p.scoped === loginRecord) ?? profiles[0];
}

// The line editor of line mode: what a key does to the line being typed.
export type LineKey =
  | { kind: "insert"; text: string; echo: string }
  | { kind: "erase"; echo: string }
  | { kind: "run" }
  | { kind: "abandon" }
  | { kind: "history"; step: 1 | -1 }
  | { kind: "ignore" };

export function lineKey(data: string, line: string): LineKey {
  if (data === "\r") return { kind: "run" };
  if (data === "\x03") return { kind: "abandon" };
  if (data === "\x7f" || data === "\b") return line ? { kind: "erase", echo: "\b \b" } : { kind: "ignore" };
  if (data === "\x1b[A") return { kind: "history", step: 1 };
  if (data === "\x1b[B") return { kind: "history", step: -1 };
  // Typed or pasted text: printable characters only.
  const text = data.replace(/\x1b\[20[01]~/g, "").replace(/[\u0000-\u001f\u007f-\u009f]/g, "");
  if (!text || data.startsWith("\x1b") && !data.startsWith("\x1b[200~")) return { kind: "ignore" };
  return { kind: "insert", text, echo: text };
}
