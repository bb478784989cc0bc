// A starter project written into a folder, for callers outside the
// engineer (the agent's scaffolding tool): the same blueprints, the same
// one approval of every file, nothing run.
import { isWithin, normalizeLexical, pathJoin } from "../../lib/paths";
import { buildProjectBlueprint } from "./blueprints";
import { detectTemplateType, templateOf, TEMPLATES, understandPrompt } from "./intent";
import { projectFolderName } from "./plan";
import type { EngineerIO } from "./engine";
import { desktopEngineerIO } from "./host";

export type ScaffoldResult = { ok: true; projectRoot: string; files: string[] } | { ok: false; error: string };

// `blueprint` is a template type ("game", "website-static", "dashboard", …),
// a scaffold profile ("game-snake", …) or a few words describing the app.
export async function scaffoldProject(
  { name, blueprint, root }: { name: string; blueprint: string; root: string },
  io: Pick<EngineerIO, "readFile" | "writeFile" | "createDir" | "approve"> = desktopEngineerIO(),
): Promise<ScaffoldResult> {
  const base = normalizeLexical(String(root ?? ""));
  if (!base || base === "." || !base.startsWith("/")) return { ok: false, error: "Choose a workspace folder before Engineer writes files." };
  const known = TEMPLATES.find((t) => t.type === blueprint || t.scaffoldProfile === blueprint);
  const template = known ?? templateOf(detectTemplateType(String(blueprint ?? "")));
  const folder = projectFolderName(name || template.title);
  const projectRoot = pathJoin(base, folder);
  if (!isWithin(base, projectRoot)) return { ok: false, error: `Refusing to generate outside the active workspace: ${projectRoot}` };
  if ((await io.readFile(pathJoin(projectRoot, "package.json")).catch(() => null)) != null) return { ok: false, error: `A project already exists at ${projectRoot}` };
  const intent = { ...understandPrompt(template.title), planItems: template.planItems };
  const bp = buildProjectBlueprint({ projectName: folder, plan: { title: name || template.title, scaffoldProfile: template.scaffoldProfile, intent } });
  const answer = await io.approve({
    surface: "agent",
    tool: "write_file",
    action: "write_file",
    path: projectRoot,
    reason: `Scaffold ${template.title} (${bp.files.length} files).`,
    preview: bp.files.map((f) => f.path).join("\n"),
    args: { root: projectRoot, files: bp.files.map((f) => f.path) },
    ask: true,
  });
  if (!answer.approved) return { ok: false, error: `Engineer wrote nothing: ${answer.reason}` };
  try {
    await io.createDir(projectRoot);
    for (const d of [...new Set(bp.files.map((f) => f.path.split("/").slice(0, -1).join("/")).filter(Boolean))]) await io.createDir(pathJoin(projectRoot, d));
    for (const f of bp.files) await io.writeFile(pathJoin(projectRoot, f.path), f.content);
  } catch (error) {
    return { ok: false, error: error instanceof Error ? error.message : String(error) };
  }
  return { ok: true, projectRoot, files: bp.files.map((f) => f.path) };
}
