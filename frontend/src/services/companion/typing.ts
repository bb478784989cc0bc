// The one way the companion puts model text into another application's
// field. A terminal never receives it (a line of model text there is a
// command); the window that had the focus when the user asked is always
// named, so the native side refuses when the focus moved; Enter is pressed
// only after the paste went through and the same window is still in front.
import { errorText } from "../../lib/invoke";
import { companion, companionPopup } from "../../lib/nativeCommands";

export interface FocusedWindow {
  windowId: string;
  title: string;
  is_terminal?: boolean;
  active?: boolean;
  [key: string]: unknown;
}

export const REFUSED_TERMINAL = "The focused window is a terminal: the text stays in the chat.";
export const NO_TARGET = "No focused application window to type into.";
export const FOCUS_MOVED = "The window changed before the draft could be pasted.";

// Terminal programs of Linux desktops whose titles do not say "terminal".
const TERMINAL_TITLES = /\b(terminal|konsole|xterm|urxvt|rxvt|tilix|terminator|alacritty|kitty|wezterm|foot|st-256color|guake|yakuake|tmux|powershell|cmd\.exe|bash|zsh|fish)\b/i;
// A shell prompt in the title ("user@host: ~/src").
const PROMPT_TITLE = /^[\w.-]+@[\w.-]+:\s*[~/]/;

export function isTerminalWindow(w: Pick<FocusedWindow, "title" | "is_terminal"> | null | undefined): boolean {
  if (!w) return false;
  if (w.is_terminal === true) return true;
  const title = String(w.title ?? "");
  return TERMINAL_TITLES.test(title) || PROMPT_TITLE.test(title);
}

export function windowKey(w: Pick<FocusedWindow, "windowId" | "title">): string {
  return `${w.windowId}|${w.title}`;
}

export interface TypingDeps {
  activeWindow: () => Promise<unknown>;
  insert: (args: { text: string; usePaste: true; expectedWindow: string; markCenter?: [number, number] }) => Promise<unknown>;
  pressEnter: () => Promise<unknown>;
}

const nativeDeps: TypingDeps = {
  activeWindow: () => companionPopup.activeWindowInfo(),
  insert: (args) => companionPopup.insertTextUnicode(args),
  pressEnter: () => companion.pressHotkey({ keys: "enter" }),
};

export function asFocusedWindow(value: unknown): FocusedWindow | null {
  const w = value as FocusedWindow | null;
  if (!w || typeof w !== "object" || w.active === false) return null;
  if (typeof w.windowId !== "string" || !w.windowId || typeof w.title !== "string") return null;
  return w;
}

export async function readFocusedWindow(deps: Pick<TypingDeps, "activeWindow"> = nativeDeps): Promise<FocusedWindow | null> {
  try {
    return asFocusedWindow(await deps.activeWindow());
  } catch {
    return null;
  }
}

export interface TypeOptions {
  // The window focused when the user asked; read now when not given.
  target?: FocusedWindow | null;
  markCenter?: [number, number];
  pressEnter?: boolean;
}

export type TypeResult = { ok: true; window: FocusedWindow; pressedEnter: boolean } | { ok: false; error: string };

export async function typeIntoFocusedField(text: string, options: TypeOptions = {}, deps: TypingDeps = nativeDeps): Promise<TypeResult> {
  const value = String(text ?? "");
  if (!value.trim()) return { ok: false, error: "Nothing to type." };
  const target = options.target === undefined ? await readFocusedWindow(deps) : options.target;
  if (!target) return { ok: false, error: NO_TARGET };
  if (isTerminalWindow(target)) return { ok: false, error: REFUSED_TERMINAL };
  const expectedWindow = windowKey(target);
  try {
    await deps.insert({ text: value, usePaste: true, expectedWindow, ...(options.markCenter ? { markCenter: options.markCenter } : {}) });
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
  if (!options.pressEnter) return { ok: true, window: target, pressedEnter: false };
  const now = await readFocusedWindow(deps);
  if (!now || windowKey(now) !== expectedWindow || isTerminalWindow(now)) return { ok: false, error: FOCUS_MOVED };
  try {
    await deps.pressEnter();
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
  return { ok: true, window: target, pressedEnter: true };
}
