// Writing approved proposals: each file waits for the user in the shared
// approval prompt with its diff, and is written only when approved. The
// proposal's path must stay inside the project folder.
import { writeFile } from "../../lib/fileFunctions";
import { awaitApproval } from "../approvals";
import type { FileProposal } from "./projectBuilder";

export interface ApplyOutcome {
  path: string;
  status: "written" | "denied" | "failed";
  message: string;
}

export const NO_PROJECT_FOLDER = "Open a project folder first: the files are written inside it.";

export function isSafeRelativePath(path: string): boolean {
  const p = String(path ?? "");
  return !!p && !p.startsWith("/") && !p.includes("\\") && !/^[a-z]:/i.test(p) && p.split("/").every((seg) => seg && seg !== "." && seg !== "..");
}

export async function applyApprovedProposals(
  proposals: FileProposal[],
  root: string,
  deps: { approve?: typeof awaitApproval; write?: (path: string, content: string) => Promise<void> } = {},
): Promise<ApplyOutcome[]> {
  const base = String(root ?? "").replace(/\/+$/, "");
  if (!base) throw new Error(NO_PROJECT_FOLDER);
  const approve = deps.approve ?? awaitApproval;
  const write = deps.write ?? writeFile;
  const out: ApplyOutcome[] = [];
  for (const p of proposals) {
    if (!isSafeRelativePath(p.path)) {
      out.push({ path: p.path, status: "failed", message: `Refused to write outside the project folder: ${p.path}` });
      continue;
    }
    const target = `${base}/${p.path}`;
    const answer = await approve({ surface: "agent", tool: "write_file", path: target, preview: p.preview.diff, reason: `Project builder: ${p.preview.summary}`, args: { path: target }, ask: true });
    if (!answer.approved) {
      out.push({ path: p.path, status: "denied", message: answer.reason });
      continue;
    }
    try {
      await write(target, p.content);
      out.push({ path: p.path, status: "written", message: `Wrote ${target}` });
    } catch (error) {
      out.push({ path: p.path, status: "failed", message: (error as Error)?.message || String(error) });
    }
  }
  return out;
}
