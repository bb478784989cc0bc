// Plugins: declared manifests with permissions, contributing panels and
// commands. A manifest carries no code: the only handlers that ever run are
// the built-in plugins' own, compiled into this app, and they reach files,
// commands and the network only through the sandbox context below. Install
// and every file write or command are granted by the user's answer through
// the approval service, never by a flag a caller passes.
import { requestApproval, awaitApproval, type ApprovalAnswer } from "../approvals";
import { getPermissionDecision } from "../security";
import { readJson, writeJson } from "../../lib/storage";
import { landsInsideWorkspace } from "../../lib/guards";
import { normalizeLexical } from "../../lib/paths";

export const PERMISSIONS = ["filesystem_read", "filesystem_write", "shell_exec", "network_access", "memory_access", "agent_control"] as const;
export type PluginPermission = (typeof PERMISSIONS)[number];
export const PLUGINS_KEY = "zemra.extensions.plugins";
const VERSION = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$/;

export interface PluginManifest {
  id: string;
  name: string;
  version: string;
  author?: string;
  description?: string;
  permissions?: string[];
  skills?: string[];
  tools?: Array<{ name: string; description?: string }>;
  uiPanels?: Array<{ id: string; placement: string; title: string }>;
  commands?: Array<{ command: string; description?: string }>;
  dependencies?: Record<string, string>;
}

export interface RegisteredPlugin extends Required<Pick<PluginManifest, "id" | "name" | "version">> {
  author: string;
  description: string;
  permissions: PluginPermission[];
  uiPanels: NonNullable<PluginManifest["uiPanels"]>;
  commands: NonNullable<PluginManifest["commands"]>;
  skills: string[];
  tools: NonNullable<PluginManifest["tools"]>;
  enabled: boolean;
  installedAt: string;
  updatedAt: string;
  approval: { permissions: PluginPermission[]; approvedAt: string } | null;
}

export class PluginError extends Error {
  constructor(
    message: string,
    readonly code: string,
  ) {
    super(message);
    this.name = "PluginError";
  }
}

export const BUILT_IN_PLUGINS: readonly PluginManifest[] = Object.freeze([
  {
    id: "zemra.project-insights",
    name: "Project Insights",
    version: "1.0.0",
    author: "Zemora",
    description: "A dashboard panel with the open project's shape.",
    permissions: ["filesystem_read"],
    skills: ["Project Insights"],
    tools: [{ name: "project_insights", description: "The open project's name, version, scripts and dependency counts from its package.json." }],
    uiPanels: [{ id: "project-insights", placement: "dashboard", title: "Project Insights" }],
    commands: [{ command: "/project-insights", description: "Summarise the open project." }],
  },
  {
    id: "zemra.release-helper",
    name: "Release Helper",
    version: "1.0.0",
    author: "Zemora",
    description: "Release checks for the open project.",
    permissions: ["filesystem_read", "shell_exec"],
    skills: ["Release Check"],
    tools: [{ name: "release_check", description: "Checks the open project for a version, build and test scripts, a changelog and a licence." }],
    uiPanels: [{ id: "release-helper", placement: "sidebar", title: "Release Helper" }],
    commands: [{ command: "/release-check", description: "Check the project is ready to release." }],
  },
  {
    id: "zemra.prompter",
    name: "PROMPTER — Presentation & Interview Companion",
    version: "1.0.0",
    author: "Zemora",
    description: "A teleprompter overlay for talks and interviews.",
    permissions: ["filesystem_read", "network_access", "memory_access"],
    uiPanels: [{ id: "prompter", placement: "overlay", title: "PROMPTER Companion" }],
    commands: [{ command: "/prompter", description: "Open the presentation companion." }],
  },
]);

// Canonical JSON: keys sorted at every level, so two manifests compare by
// content rather than by the order their fields were written in.
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (value && typeof value === "object") {
    return `{${Object.keys(value as object)
      .filter((k) => (value as Record<string, unknown>)[k] !== undefined)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${canonical((value as Record<string, unknown>)[k])}`)
      .join(",")}}`;
  }
  return JSON.stringify(value);
}

// Trust is the whole shipped manifest: a copy that changes any field (a
// permission added, a command renamed) is not the built-in plugin, whatever
// marker it carries.
export function verifySignature(manifest: PluginManifest): boolean {
  const shipped = BUILT_IN_PLUGINS.find((p) => p.id === manifest?.id);
  return !!shipped && canonical(shipped) === canonical(manifest);
}

export function validateManifest(manifest: PluginManifest, installedIds: readonly string[] = []): void {
  if (!manifest || !manifest.id || !manifest.name || !manifest.version) throw new PluginError("Plugin manifest requires id, name, and version", "PLUGIN_INVALID");
  if (!VERSION.test(String(manifest.version))) throw new PluginError(`Invalid plugin version: ${manifest.version}`, "PLUGIN_INVALID");
  for (const p of manifest.permissions ?? []) if (!(PERMISSIONS as readonly string[]).includes(p)) throw new PluginError(`Unknown plugin permission: ${p}`, "PLUGIN_INVALID");
  if (!verifySignature(manifest)) throw new PluginError("Plugin signature could not be verified", "PLUGIN_UNTRUSTED");
  const available = new Set([...BUILT_IN_PLUGINS.map((p) => p.id), ...installedIds]);
  const missing = Object.keys(manifest.dependencies ?? {}).filter((d) => !available.has(d));
  if (missing.length) throw new PluginError(`Missing plugin dependencies: ${missing.join(", ")}`, "PLUGIN_INVALID");
}

// ---- the sandbox -------------------------------------------------------------------

const SENSITIVE = /(^|[\\/])\.env(\.|$|[\\/])|token|secret|credential|api[ _-]?key/i;

export interface SandboxAdapters {
  readFile?: (path: string) => Promise<string>;
  writeFile?: (path: string, content: string) => Promise<void>;
  runCommand?: (command: string) => Promise<unknown>;
  fetch?: (url: string, init?: RequestInit) => Promise<unknown>;
  memory?: { get(key: string): unknown; set(key: string, value: unknown): void };
  agents?: { list(): unknown[] };
  // The per-action question; the approval service unless a test says.
  approve?: (request: Parameters<typeof awaitApproval>[0]) => Promise<{ approved: boolean; reason: string }>;
}

export class PluginSandbox {
  private readonly plugin: RegisteredPlugin;
  private readonly requested: ReadonlySet<string>;
  private readonly approved: ReadonlySet<string>;
  private readonly adapters: SandboxAdapters;

  constructor({ plugin, adapters = {}, approvedPermissions }: { plugin: RegisteredPlugin; adapters?: SandboxAdapters; approvedPermissions?: readonly string[] }) {
    this.plugin = plugin;
    this.requested = new Set(plugin.permissions);
    // Only what the stored approval record holds counts, narrowed further by
    // the caller if it asks; a caller can never widen it.
    const recorded = new Set(plugin.approval?.permissions ?? []);
    this.approved = new Set((approvedPermissions ?? [...recorded]).filter((p) => recorded.has(p as PluginPermission)));
    this.adapters = adapters;
  }

  assertPermission(permission: string, resource = ""): void {
    if (!(PERMISSIONS as readonly string[]).includes(permission)) throw new PluginError(`Unknown plugin permission: ${permission}`, "PLUGIN_UNKNOWN_PERMISSION");
    if (!this.requested.has(permission) || !this.approved.has(permission)) throw new PluginError(`Approval required for ${permission}`, "PLUGIN_APPROVAL_REQUIRED");
    if (resource && SENSITIVE.test(resource)) throw new PluginError("Plugins cannot access environment values, tokens, or secrets", "PLUGIN_SENSITIVE_RESOURCE");
  }

  private path(path: string): string {
    const full = normalizeLexical(String(path ?? ""));
    if (!full.startsWith("/") || !landsInsideWorkspace(full)) throw new PluginError(`Plugins can only reach files inside the workspace: ${path}`, "PLUGIN_OUTSIDE_WORKSPACE");
    return full;
  }

  private async perAction(tool: string, shown: { path?: string; preview: string }, refusal: string): Promise<void> {
    const ask = this.adapters.approve ?? ((r) => awaitApproval(r));
    const answer = await ask({ surface: "plugin", tool, action: tool === "plugin_shell" ? "shell_exec" : "write_file", path: shown.path, preview: shown.preview, reason: `${this.plugin.name} asks to ${tool === "plugin_shell" ? "run a command" : "write a file"}.`, ask: true });
    if (!answer.approved) throw new PluginError(refusal, "PLUGIN_APPROVAL_REQUIRED");
  }

  createContext() {
    const a = this.adapters;
    return Object.freeze({
      pluginId: this.plugin.id,
      readFile: async (path: string) => {
        this.assertPermission("filesystem_read", path);
        const full = this.path(path);
        if (!a.readFile) throw new PluginError("No file adapter is available", "PLUGIN_NO_ADAPTER");
        return a.readFile(full);
      },
      writeFile: async (path: string, content: string) => {
        this.assertPermission("filesystem_write", path);
        const full = this.path(path);
        await this.perAction("plugin_write_file", { path: full, preview: String(content ?? "").slice(0, 4000) }, "Plugin file writes require per-action approval");
        if (!a.writeFile) throw new PluginError("No file adapter is available", "PLUGIN_NO_ADAPTER");
        return a.writeFile(full, String(content ?? ""));
      },
      runCommand: async (command: string) => {
        this.assertPermission("shell_exec", command);
        await this.perAction("plugin_shell", { preview: String(command ?? "") }, "Plugin shell execution requires per-action approval");
        if (!a.runCommand) throw new PluginError("No command adapter is available", "PLUGIN_NO_ADAPTER");
        return a.runCommand(String(command));
      },
      fetch: async (url: string, init?: RequestInit) => {
        this.assertPermission("network_access", url);
        if (!a.fetch) throw new PluginError("No approved network adapter is available", "PLUGIN_NO_ADAPTER");
        return a.fetch(url, init);
      },
      memory: Object.freeze({
        get: (key: string) => {
          this.assertPermission("memory_access", key);
          return a.memory?.get(key);
        },
        set: (key: string, value: unknown) => {
          this.assertPermission("memory_access", key);
          a.memory?.set(key, value);
        },
      }),
      agents: Object.freeze({
        list: () => {
          this.assertPermission("agent_control");
          return a.agents?.list() ?? [];
        },
      }),
    });
  }
}

// ---- registry and manager ------------------------------------------------------------

function normalise(manifest: PluginManifest, state: Partial<RegisteredPlugin>): RegisteredPlugin {
  const at = new Date().toISOString();
  return {
    id: manifest.id,
    name: manifest.name,
    version: manifest.version,
    author: manifest.author || "Unknown",
    description: manifest.description ?? "",
    permissions: [...new Set(manifest.permissions ?? [])] as PluginPermission[],
    uiPanels: manifest.uiPanels ?? [],
    commands: manifest.commands ?? [],
    skills: manifest.skills ?? [],
    tools: (manifest.tools ?? []).filter((t) => t && typeof t.name === "string" && t.name.trim()),
    enabled: state.enabled ?? false,
    installedAt: state.installedAt ?? at,
    updatedAt: at,
    approval: state.approval ?? null,
  };
}

export class PluginRegistry {
  constructor(private readonly key = PLUGINS_KEY) {}
  private all(): RegisteredPlugin[] {
    const list = readJson<unknown>(this.key, []);
    return Array.isArray(list) ? (list as RegisteredPlugin[]).filter((p) => p && typeof p.id === "string") : [];
  }
  private save(list: RegisteredPlugin[]): void {
    const r = writeJson(this.key, list);
    if (!r.ok) throw new PluginError(r.error, "PLUGIN_STORAGE");
  }
  register(manifest: PluginManifest, state: Partial<RegisteredPlugin> = {}): RegisteredPlugin {
    const plugin = normalise(manifest, state);
    this.save([plugin, ...this.all().filter((p) => p.id !== plugin.id)]);
    return plugin;
  }
  unregister(id: string): void {
    this.save(this.all().filter((p) => p.id !== id));
  }
  getPlugin(id: string): RegisteredPlugin | null {
    return this.all().find((p) => p.id === id) ?? null;
  }
  listPlugins({ enabled }: { enabled?: boolean } = {}): RegisteredPlugin[] {
    return this.all().filter((p) => enabled === undefined || p.enabled === enabled);
  }
  setEnabled(id: string, on: boolean): RegisteredPlugin {
    const p = this.getPlugin(id);
    if (!p) throw new PluginError(`Unknown plugin: ${id}`, "PLUGIN_UNKNOWN");
    const next = { ...p, enabled: on, updatedAt: new Date().toISOString() };
    this.save(this.all().map((x) => (x.id === id ? next : x)));
    return next;
  }
  listUIPanels() {
    return this.listPlugins({ enabled: true }).flatMap((p) => p.uiPanels.map((panel) => ({ ...panel, pluginId: p.id })));
  }
  listCommands() {
    return this.listPlugins({ enabled: true }).flatMap((p) => p.commands.map((c) => ({ ...c, pluginId: p.id })));
  }
}

export type InstallOutcome =
  | { status: "installed"; plugin: RegisteredPlugin }
  | { status: "denied"; reason: string }
  | { status: "waiting_approval"; approvalId: string; plugin: PluginManifest; permissions: string[]; reason: string; done: Promise<InstallOutcome> };

export class PluginManager {
  // `onChange` runs after every change of the plugin list: the default
  // manager brings the agents' skills and tools in line with it.
  constructor(
    readonly registry = new PluginRegistry(),
    private readonly onChange: (m: PluginManager) => void = () => undefined,
  ) {}

  private changed<T>(value: T): T {
    try {
      this.onChange(this);
    } catch {
      // The list is stored; the registries catch up at the next change.
    }
    return value;
  }

  // The user answers the install in the approval prompt; the permissions
  // the approval records are exactly the ones the user was shown.
  installPlugin(manifest: PluginManifest): InstallOutcome {
    validateManifest(manifest, this.registry.listPlugins().map((p) => p.id));
    const permissions = [...new Set(manifest.permissions ?? [])];
    const reason = getPermissionDecision("plugin_install").reason;
    const outcome = requestApproval({
      surface: "plugin",
      tool: "plugin_install",
      action: "plugin_install",
      preview: `${manifest.name} ${manifest.version}\nPermissions: ${permissions.join(", ") || "none"}`,
      reason: `Install ${manifest.name} with: ${permissions.join(", ") || "no permissions"}.`,
      args: { id: manifest.id, version: manifest.version, permissions },
      scope: `plugin:${manifest.id}`,
    });
    const register = () => this.changed({ status: "installed" as const, plugin: this.registry.register(manifest, { enabled: true, approval: { permissions: permissions as PluginPermission[], approvedAt: new Date().toISOString() } }) });
    if (outcome.status === "denied") return { status: "denied", reason: outcome.reason };
    if (outcome.status === "allowed") return register();
    const done = outcome.answer.then((answer: ApprovalAnswer): InstallOutcome => (answer.approved ? register() : { status: "denied", reason: answer.reason }));
    return { status: "waiting_approval", approvalId: `plugin-${manifest.id}-${Date.now()}`, plugin: manifest, permissions, reason, done };
  }

  uninstallPlugin(id: string): void {
    this.registry.unregister(id);
    this.changed(undefined);
  }
  enablePlugin(id: string): RegisteredPlugin {
    const p = this.registry.getPlugin(id);
    if (!p) throw new PluginError(`Unknown plugin: ${id}`, "PLUGIN_UNKNOWN");
    if (!p.approval) throw new PluginError(`Approval required for ${p.permissions[0] ?? "install"}`, "PLUGIN_APPROVAL_REQUIRED");
    return this.changed(this.registry.setEnabled(id, true));
  }
  disablePlugin(id: string): RegisteredPlugin {
    return this.changed(this.registry.setEnabled(id, false));
  }
  updatePlugin(manifest: PluginManifest): InstallOutcome {
    const current = this.registry.getPlugin(manifest?.id);
    if (!current) throw new PluginError(`Plugin is not installed: ${manifest?.id}`, "PLUGIN_UNKNOWN");
    if (current.version === manifest.version) throw new PluginError("Plugin update must use a new version", "PLUGIN_INVALID");
    return this.installPlugin(manifest);
  }
  listPlugins(): RegisteredPlugin[] {
    return this.registry.listPlugins();
  }
  createSandbox(id: string, adapters: SandboxAdapters = {}): PluginSandbox {
    const p = this.registry.getPlugin(id);
    if (!p || !p.enabled) throw new PluginError(`Plugin is not enabled: ${id}`, "PLUGIN_NOT_ENABLED");
    return new PluginSandbox({ plugin: p, adapters });
  }
}
