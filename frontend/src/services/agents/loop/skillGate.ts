// What a skill's tool list lets one run do. A tool outside the list is
// refused before any approval mode is asked, so no mode and no answer of the
// user's can widen it. A skill whose list holds no tool that edits files is
// read-only: its shell may inspect and run checks, never change files.
import { isReadOnlyTool } from "../tools/approvalModes";
import { resolveToolName, type ParsedCall } from "../tools/parse";

const SHELLS: ReadonlySet<string> = new Set(["Bash", "PowerShell", "RunCommand", "Shell", "Terminal"]);

// The set a run keeps to: the skill's tools (aliases resolved), narrowed
// to what the run that started it may use. null: no restriction.
export function allowedToolSet(tools: readonly string[] | undefined, inherited: ReadonlySet<string> | null = null): Set<string> | null {
  const own = tools?.length ? new Set(tools.map(resolveToolName)) : null;
  if (!inherited) return own;
  return new Set(own ? [...own].filter((t) => inherited.has(t)) : inherited);
}

// Read-only: every allowed tool only reads, or is a shell held to reading.
export function isReadOnlyRun(allowed: ReadonlySet<string> | null): boolean {
  return !!allowed && [...allowed].every((t) => isReadOnlyTool(t) || SHELLS.has(t));
}

// Words of a shell command that change files, each with why.
const WRITING_VERBS: Readonly<Record<string, string>> = {
  rm: "deletes files",
  rmdir: "deletes folders",
  unlink: "deletes files",
  shred: "destroys files",
  mv: "moves files",
  cp: "copies files",
  touch: "creates files",
  mkdir: "creates folders",
  ln: "creates links",
  chmod: "changes file modes",
  chown: "changes file owners",
  truncate: "truncates files",
  install: "installs files",
  patch: "patches files",
  "remove-item": "deletes files",
  "set-content": "writes files",
  "add-content": "writes files",
  "new-item": "creates files",
  "out-file": "writes files",
  "copy-item": "copies files",
  "move-item": "moves files",
};
const GIT_WRITES = /^(add|commit|push|pull|reset|checkout|switch|restore|merge|rebase|stash|apply|am|cherry-pick|revert|tag|clean|rm|mv|init|clone|worktree)$/;
const PACKAGE_WRITES = /^(install|i|ci|add|remove|rm|uninstall|un|update|upgrade|up|publish|version|init|link|unlink|dedupe|prune)$/;
const PREFIXES = new Set(["sudo", "env", "nohup", "time", "command", "exec", "xargs", "nice", "timeout", "builtin"]);

// The command with its quoted strings blanked, so a ">" or "rm" inside
// quotes is read as data.
function unquoted(command: string): string {
  return command.replace(/'[^']*'|"(?:\\.|[^"\\])*"/g, "''");
}

// Why the command would change files (a phrase that follows "it"), or
// null when it only reads.
export function shellWrites(command: string): string | null {
  const text = unquoted(String(command ?? ""));
  for (const m of text.matchAll(/(?:^|[^<>&])(?:\d*|&)(>>?)(?!&)\s*([^\s;&|]*)/g)) {
    const to = m[2];
    if (to !== "/dev/null") return `redirects output into ${to || "a file"}`;
  }
  if (/\btee\b(?!\s+\/dev\/null)/.test(text)) return "writes through tee";
  if (/\bsed\b[^;&|]*\s-(?:[a-zA-Z]*i|-in-place)\b/.test(text)) return "edits files in place";
  if (/\bperl\b[^;&|]*\s-[a-zA-Z]*i/.test(text)) return "edits files in place";
  if (/\bdd\b[^;&|]*\bof=/.test(text)) return "writes with dd";
  if (/\s-delete\b/.test(text) || /\s-exec(?:dir)?\s+(?:rm|mv|cp|chmod|chown|touch)\b/.test(text)) return "changes files through find";
  if (/\s--(?:write|fix)\b/.test(text)) return "rewrites files (--write/--fix)";
  for (const part of text.split(/&&|\|\||[;|&\n()`]|\$\(/)) {
    const words = part.trim().split(/\s+/).filter(Boolean);
    while (words.length && (PREFIXES.has(words[0]) || /^[A-Za-z_][A-Za-z0-9_]*=/.test(words[0]) || (words[0].startsWith("-") && words.length > 1))) words.shift();
    const verb = (words[0] ?? "").toLowerCase().replace(/^.*\//, "");
    if (!verb) continue;
    if (WRITING_VERBS[verb]) return `runs ${verb}, which ${WRITING_VERBS[verb]}`;
    const sub = (words.slice(1).find((w) => !w.startsWith("-")) ?? "").toLowerCase();
    if (verb === "git" && GIT_WRITES.test(sub)) return `runs git ${sub}, which changes the repository`;
    if (/^(npm|pnpm|yarn|bun|pip|pip3|cargo|gem|composer)$/.test(verb) && PACKAGE_WRITES.test(sub)) return `runs ${verb} ${sub}, which changes the installed packages`;
  }
  return null;
}

// Why this call is refused under the run's tool list, or null when it may
// go on to the approval mode.
export function skillRefusal(call: ParsedCall, allowed: ReadonlySet<string> | null): string | null {
  if (!allowed) return null;
  const list = [...allowed].join(", ") || "none";
  if (!allowed.has(call.tool)) {
    return `Tool "${call.tool}" is not permitted for this skill (allowed: ${list}). Try a different approach using only the allowed tools.`;
  }
  if (SHELLS.has(call.tool) && isReadOnlyRun(allowed)) {
    const command = String(call.args.command ?? "");
    const why = shellWrites(command);
    if (why) return `This skill is read-only (allowed: ${list}): "${command.slice(0, 120)}" was not run because it ${why}. Use commands that only inspect or report.`;
  }
  return null;
}
