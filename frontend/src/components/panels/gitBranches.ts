// Branches of the workspace's repository through the native tool runner's
// git: the list with the current one, switching, and creating one.
import { gitStatus, runToolCommand } from "../../lib/fileFunctions";
import { summarizeGit } from "../../services/workspace/gitSummary";
import { useShell } from "../../store/shellStore";

export interface Branches {
  current: string;
  all: string[];
}

type Run = (root: string, tool: string, args: string[]) => Promise<{ success: boolean; stdout: string; stderr: string; code: number | null }>;
const native: Run = (root, tool, args) => runToolCommand(root, tool, args, 30);

// A name git takes as a branch: no option look-alike, no spaces or
// characters git refuses, no "..", no ending in "/" or ".lock".
export function branchNameProblem(name: string): string | null {
  if (!name) return "Type a branch name.";
  if (name.startsWith("-")) return "A branch name cannot start with \"-\".";
  if (/[\s~^:?*[\\\x00-\x1f\x7f]/.test(name) || name.includes("..") || name.includes("@{") || name.endsWith("/") || name.endsWith(".lock") || name.endsWith(".") || name.startsWith("/") || name.includes("//"))
    return `"${name}" is not a valid branch name.`;
  return null;
}

const failure = (r: { stderr: string; stdout: string; code: number | null }) => new Error((r.stderr || r.stdout).trim() || `git exited with code ${r.code ?? -1}`);

export async function listBranches(root: string, run: Run = native): Promise<Branches> {
  const r = await run(root, "git", ["branch", "--format=%(HEAD) %(refname:short)"]);
  if (!r.success) throw failure(r);
  let current = "";
  const all: string[] = [];
  for (const line of r.stdout.split("\n")) {
    if (!line.trim()) continue;
    const name = line.slice(2).trim();
    if (line.startsWith("*")) current = name;
    all.push(name);
  }
  return { current, all };
}

export async function switchBranch(root: string, name: string, create: boolean, run: Run = native): Promise<void> {
  const problem = branchNameProblem(name);
  if (problem) throw new Error(problem);
  const r = await run(root, "git", create ? ["switch", "-c", name] : ["switch", name]);
  if (!r.success) throw failure(r);
  // The explorer, the open files and the status bar follow the new branch.
  window.dispatchEvent(new CustomEvent("zem:fs_change", { detail: { command: "git_switch", path: root } }));
  try {
    useShell.getState().setGit({ root, ...summarizeGit(await gitStatus(root)) });
  } catch {
    // The next poll reads it.
  }
}
