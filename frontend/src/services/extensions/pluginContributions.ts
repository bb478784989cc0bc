// What enabled plugins add to the agents: their skills to the skill list and
// their tools to the tool registry. A tool runs only a handler compiled into
// this app, and the handler gets nothing but the plugin's sandbox context,
// so it can do only what the user approved for that plugin.
import { readFile } from "../../lib/fileFunctions";
import { pathJoin } from "../../lib/paths";
import { setPluginSkills, skillId, type Skill } from "../agents/skillRegistry";
import { defaultToolRegistry, type RiskLevel, type ToolRegistry } from "../agents/toolRegistry";
import { PLUGINS_KEY, PluginManager, type PluginSandbox, type RegisteredPlugin } from "./plugins";

export type SandboxContext = ReturnType<PluginSandbox["createContext"]>;
export type PluginToolHandler = (args: Record<string, unknown>, ctx: SandboxContext & { rootPath: string }) => Promise<unknown>;

// A missing file is an answer; a refusal of the sandbox is not, and must
// reach the caller as the refusal it is.
const refused = (e: unknown) => (e as { name?: string })?.name === "PluginError";
const readIn = async (ctx: SandboxContext & { rootPath: string }, rel: string): Promise<string | null> => {
  try {
    return await ctx.readFile(pathJoin(ctx.rootPath, rel));
  } catch (e) {
    if (refused(e)) throw e;
    return null;
  }
};
const readJsonIn = async (ctx: SandboxContext & { rootPath: string }, rel: string): Promise<Record<string, unknown> | null> => {
  const text = await readIn(ctx, rel);
  try {
    const v = text === null ? null : JSON.parse(text);
    return v && typeof v === "object" ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
};
const exists = async (ctx: SandboxContext & { rootPath: string }, rel: string) => (await readIn(ctx, rel)) !== null;
const needRoot = (ctx: { rootPath: string }) => {
  if (!ctx.rootPath) throw new Error("Open a workspace folder first.");
};

// The handlers of the shipped plugins' tools, by plugin and tool name.
export const PLUGIN_TOOL_HANDLERS: Readonly<Record<string, Readonly<Record<string, PluginToolHandler>>>> = {
  "zemra.project-insights": {
    project_insights: async (_args, ctx) => {
      needRoot(ctx);
      const pkg = await readJsonIn(ctx, "package.json");
      const count = (v: unknown) => (v && typeof v === "object" ? Object.keys(v).length : 0);
      return {
        name: typeof pkg?.name === "string" ? pkg.name : null,
        version: typeof pkg?.version === "string" ? pkg.version : null,
        scripts: pkg?.scripts && typeof pkg.scripts === "object" ? Object.keys(pkg.scripts as object) : [],
        dependencies: count(pkg?.dependencies),
        devDependencies: count(pkg?.devDependencies),
        readme: await exists(ctx, "README.md"),
      };
    },
  },
  "zemra.release-helper": {
    release_check: async (_args, ctx) => {
      needRoot(ctx);
      const pkg = await readJsonIn(ctx, "package.json");
      const problems: string[] = [];
      if (!pkg) problems.push("package.json is missing or not valid JSON.");
      else {
        if (typeof pkg.version !== "string" || !/^\d+\.\d+\.\d+/.test(pkg.version)) problems.push("package.json has no semantic version.");
        const scripts = (pkg.scripts ?? {}) as Record<string, unknown>;
        for (const s of ["build", "test"]) if (typeof scripts[s] !== "string") problems.push(`package.json has no "${s}" script.`);
      }
      if (!(await exists(ctx, "CHANGELOG.md"))) problems.push("CHANGELOG.md is missing.");
      if (!(await exists(ctx, "LICENSE")) && !(await exists(ctx, "LICENSE.md"))) problems.push("No LICENSE file.");
      return { ready: problems.length === 0, problems };
    },
  },
};

function riskOf(p: RegisteredPlugin): RiskLevel {
  if (p.permissions.includes("shell_exec")) return "high";
  if (p.permissions.includes("filesystem_write") || p.permissions.includes("network_access")) return "medium";
  return "low";
}

export const pluginToolName = (pluginId: string, tool: string) => `plugin:${pluginId}:${tool}`;

const registered = new Map<string, string[]>();

// Brings the registries in line with the plugin list: an enabled, approved
// plugin's skills and handled tools are in; anything else is out.
export function syncPluginContributions(
  manager: PluginManager,
  { tools = defaultToolRegistry, handlers = PLUGIN_TOOL_HANDLERS, read = readFile }: { tools?: ToolRegistry; handlers?: typeof PLUGIN_TOOL_HANDLERS; read?: (path: string) => Promise<string> } = {},
): void {
  const live = new Set<string>();
  for (const p of manager.listPlugins()) {
    if (!p.enabled || !p.approval) continue;
    live.add(p.id);
    const own = handlers[p.id] ?? {};
    const names: string[] = [];
    // Records stored before plugins had tools carry none.
    for (const t of p.tools ?? []) {
      const handler = own[t.name];
      if (!handler) continue;
      const name = pluginToolName(p.id, t.name);
      names.push(name);
      tools.registerTool({
        name,
        label: `${p.name}: ${t.name}`,
        description: t.description ?? "",
        category: "plugin",
        riskLevel: riskOf(p),
        requiresApproval: riskOf(p) !== "low",
        // The sandbox is made at each call: a plugin disabled since then
        // refuses, and its permissions are those approved now.
        handler: (args, ctx) => {
          const sandbox = manager.createSandbox(p.id, { readFile: read });
          return handler(args, { ...sandbox.createContext(), rootPath: String(ctx.rootPath ?? "") });
        },
      });
    }
    for (const old of registered.get(p.id) ?? []) if (!names.includes(old)) tools.unregisterTool(old);
    registered.set(p.id, names);
    const skills: Skill[] = p.skills.map((name) => ({
      id: skillId(name),
      name,
      description: `${name} (from the ${p.name} plugin)`,
      command: `/${skillId(name).replace(/_/g, "-")}`,
      tools: names,
    }));
    setPluginSkills(p.id, skills);
  }
  for (const [id, names] of registered) {
    if (live.has(id)) continue;
    for (const n of names) tools.unregisterTool(n);
    registered.delete(id);
    setPluginSkills(id, []);
  }
}

// Runs one of an enabled plugin's own tools for the user (its panel, its
// command) through the same sandbox the agents' calls get.
export async function runPluginTool(
  pluginId: string,
  tool: string,
  rootPath: string,
  { manager = defaultPluginManager, handlers = PLUGIN_TOOL_HANDLERS, read = readFile }: { manager?: PluginManager; handlers?: typeof PLUGIN_TOOL_HANDLERS; read?: (path: string) => Promise<string> } = {},
): Promise<unknown> {
  const handler = handlers[pluginId]?.[tool];
  if (!handler) throw new Error(`${pluginId} has no tool named ${tool}`);
  const sandbox = manager.createSandbox(pluginId, { readFile: read });
  return handler({}, { ...sandbox.createContext(), rootPath });
}

// Told after every change of the page's plugin list, and when another
// window changed it.
const listeners = new Set<() => void>();
export function onPluginsChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
const pluginsChanged = () => listeners.forEach((l) => l());
if (typeof window !== "undefined") {
  window.addEventListener("storage", (e) => {
    if (e.key !== PLUGINS_KEY && e.key !== null) return;
    try {
      syncPluginContributions(defaultPluginManager);
    } catch {
      // An unreadable plugin list contributes nothing.
    }
    pluginsChanged();
  });
}

// The page's plugin manager: every change of its list brings the agents'
// skills and tools in line with it.
export const defaultPluginManager = new PluginManager(undefined, (m) => {
  try {
    syncPluginContributions(m);
  } finally {
    pluginsChanged();
  }
});
// What was enabled before this page loaded is in the registries from the start.
try {
  syncPluginContributions(defaultPluginManager);
} catch {
  // An unreadable plugin list contributes nothing.
}
