// The native command declarations (src/ipc/commands.def), read so the
// front end's wrapper key lists can be held against them. A line the reader
// does not understand is an error, never skipped: a silently shorter list
// would let a wrong wrapper pass.
export const SUBSYSTEMS = [
  "Shell",
  "Tools",
  "Workspace",
  "Agents",
  "Companion",
  "Desktop",
  "LocalAi",
  "Media",
  "Publishing",
  "Bridge",
] as const;

export interface DeclaredCommand {
  name: string;
  subsystem: (typeof SUBSYSTEMS)[number];
  mode: "Sync" | "Async";
  states: string[];
  // Argument key → whether the command requires it.
  keys: Map<string, boolean>;
  line: number;
}

const DECLARATION = /^ZEM_COMMAND\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*,\s*([A-Za-z]+)\s*,\s*(Sync|Async)\s*,\s*"([^"]*)"\s*,\s*"([^"]*)"\s*\)$/;
const TYPE_NAME = /^[A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*$/;
const KEY = /^([A-Za-z_][A-Za-z0-9_]*)(\??)$/;

export function parseCommandDeclarations(text: string): Map<string, DeclaredCommand> {
  const out = new Map<string, DeclaredCommand>();
  const lines = text.split(/\r?\n/);
  lines.forEach((raw, i) => {
    const line = i + 1;
    const code = raw.replace(/\/\/.*$/, "").trim();
    // Blank, comment-only and preprocessor lines declare nothing.
    if (!code || code.startsWith("#")) return;
    const fail = (why: string): never => {
      throw new Error(`commands.def line ${line}: ${why}: ${raw.trim()}`);
    };
    const m = DECLARATION.exec(code) ?? fail("not a ZEM_COMMAND(name, Subsystem, Sync|Async, \"states\", \"keys\") line");
    const [, name, subsystem, mode, states, keys] = m;
    if (!(SUBSYSTEMS as readonly string[]).includes(subsystem)) fail(`unknown subsystem ${subsystem}`);
    if (out.has(name)) fail(`${name} is declared again (first on line ${out.get(name)!.line})`);
    const stateList = states.split(/\s+/).filter(Boolean);
    for (const s of stateList) if (!TYPE_NAME.test(s)) fail(`state "${s}" is not a type name`);
    const keyMap = new Map<string, boolean>();
    for (const k of keys.split(/\s+/).filter(Boolean)) {
      const km = KEY.exec(k) ?? fail(`key "${k}" is not an identifier with an optional trailing ?`);
      if (keyMap.has(km[1])) fail(`key ${km[1]} is listed twice`);
      keyMap.set(km[1], km[2] !== "?");
    }
    out.set(name, {
      name,
      subsystem: subsystem as DeclaredCommand["subsystem"],
      mode: mode as DeclaredCommand["mode"],
      states: stateList,
      keys: keyMap,
      line,
    });
  });
  if (out.size === 0) throw new Error("commands.def declares no command");
  return out;
}

export interface WrapperDefinition {
  name: string;
  keys: readonly string[];
  module: string;
}

// One line per disagreement between a wrapper and its command's declaration.
export function wrapperDisagreements(wrappers: readonly WrapperDefinition[], declared: Map<string, DeclaredCommand>): string[] {
  const out: string[] = [];
  for (const w of wrappers) {
    const d = declared.get(w.name);
    const who = `${w.name} (${w.module})`;
    if (!d) {
      out.push(`${who}: no such command is declared`);
      continue;
    }
    for (const k of w.keys) if (!d.keys.has(k)) out.push(`${who}: sends ${k}, which the command does not read`);
    for (const [k, required] of d.keys) if (required && !w.keys.includes(k)) out.push(`${who}: never sends ${k}, which the command requires`);
  }
  return out;
}
