// MCP servers started as local processes: their tools become agent tools in
// the one shared registry (which the agents hand in: they sit above this
// manager), each behind the user's approval. Servers live as
// long as the page. Environment values (tokens) go to the native side only:
// they are never kept in the server record, shown, or logged, and a
// connection address's user-info is masked wherever a server is shown.
import { mcp, DESKTOP_ONLY } from "../../lib/nativeCommands";
import { errorText } from "../../lib/invoke";
import { isDesktop } from "../../lib/runMode";
import { redactSecrets, rememberSecret } from "../../lib/redact";

export interface McpToolDescription {
  name: string;
  description?: string;
  inputSchema?: unknown;
}

export interface McpServerRecord {
  name: string;
  command: string;
  args: string[];
  connected: boolean;
  error: string | null;
}

export type McpConnectResult = { success: true; toolCount: number; tools: McpToolDescription[] } | { success: false; error: string };

export const MCP_COMMANDS = ["npx", "node", "python", "python3", "py", "uvx"] as const;

export interface McpPreset {
  id: string;
  label: string;
  description: string;
  command: string;
  args: string[];
  argField?: { label: string; placeholder: string };
  env?: Array<{ key: string; label: string; hint: string }>;
}

export const MCP_PRESETS: readonly McpPreset[] = [
  {
    id: "github",
    label: "GitHub MCP",
    description: "Read repos, issues, PRs via AI agent",
    command: "npx",
    args: ["-y", "@modelcontextprotocol/server-github"],
    env: [{ key: "GITHUB_PERSONAL_ACCESS_TOKEN", label: "GitHub Personal Access Token", hint: "Get it from github.com/settings/tokens" }],
  },
  {
    id: "postgres",
    label: "PostgreSQL MCP",
    description: "Query your database via natural language",
    command: "npx",
    args: ["-y", "@modelcontextprotocol/server-postgres"],
    argField: { label: "Postgres connection string", placeholder: "postgresql://user:password@localhost:5432/database" },
  },
  {
    id: "slack",
    label: "Slack MCP",
    description: "Read channels, send messages via AI",
    command: "npx",
    args: ["-y", "@modelcontextprotocol/server-slack"],
    env: [
      { key: "SLACK_BOT_TOKEN", label: "Slack Bot Token", hint: "Get it from api.slack.com/apps" },
      { key: "SLACK_TEAM_ID", label: "Slack Team ID", hint: "Get it from your Slack workspace settings" },
    ],
  },
  {
    id: "brave",
    label: "Brave Search MCP",
    description: "Web search for AI agent via Brave API",
    command: "npx",
    args: ["-y", "@modelcontextprotocol/server-brave-search"],
    env: [{ key: "BRAVE_API_KEY", label: "Brave Search API Key", hint: "Get it from api.search.brave.com/app/keys" }],
  },
];

export const ARGS_JSON_ERROR = "Arguments must be a JSON array of strings.";
export const ARGS_QUOTE_ERROR = "Close the quotation mark in Arguments, or use a JSON array.";

export function parseMcpArguments(text: string): string[] {
  const s = String(text ?? "").trim();
  if (s.startsWith("[")) {
    let v: unknown;
    try {
      v = JSON.parse(s);
    } catch {
      throw new Error(ARGS_JSON_ERROR);
    }
    if (!Array.isArray(v) || v.some((x) => typeof x !== "string")) throw new Error(ARGS_JSON_ERROR);
    return v as string[];
  }
  const out: string[] = [];
  let cur = "";
  let have = false;
  let quote: string | null = null;
  for (const ch of s) {
    if (quote) {
      if (ch === quote) quote = null;
      else cur += ch;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      have = true;
    } else if (/\s/.test(ch)) {
      if (have) out.push(cur);
      cur = "";
      have = false;
    } else {
      cur += ch;
      have = true;
    }
  }
  if (quote) throw new Error(ARGS_QUOTE_ERROR);
  if (have) out.push(cur);
  return out;
}

// "scheme://user:password@host" shows as "scheme://•••@host".
export function maskUserInfo(text: string): string {
  return String(text ?? "").replace(/\b([a-z][a-z0-9+.-]*:\/\/)[^\s/@]+@/gi, "$1•••@");
}

// What a server row shows of its launch line.
export function displayCommand(server: Pick<McpServerRecord, "command" | "args">): string {
  return redactSecrets(maskUserInfo([server.command, ...server.args].join(" ")));
}

function isToolList(v: unknown): v is McpToolDescription[] {
  return Array.isArray(v) && v.every((t) => t && typeof t === "object" && typeof (t as { name?: unknown }).name === "string" && (t as { name: string }).name.trim() !== "");
}

type Native = Pick<typeof mcp, "connect" | "callTool" | "disconnect">;

// What the manager needs of the agents' tool registry.
export interface McpToolSink {
  listTools(): ReadonlyArray<{ name: string; category: string }>;
  registerTool(tool: {
    name: string;
    label: string;
    description: string;
    category: "mcp";
    riskLevel: "medium";
    requiresApproval: true;
    inputSchema?: unknown;
    handler: (args: Record<string, unknown>) => Promise<unknown>;
  }): unknown;
  unregisterTool(name: string): unknown;
}

export class ZemMCPManager {
  private readonly servers = new Map<string, McpServerRecord>();
  private readonly tools = new Map<string, McpToolDescription & { server: string }>();
  private readonly listeners = new Set<() => void>();

  constructor(
    private registry: McpToolSink | null = null,
    private readonly native: Native = mcp,
    private readonly desktop: boolean = isDesktop,
  ) {}

  // The registry the listed tools go to; those listed so far go at once.
  attachToolRegistry(registry: McpToolSink): void {
    this.registry = registry;
    this.syncRegistry();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed() {
    this.syncRegistry();
    for (const l of [...this.listeners]) l();
  }

  private dropTools(server: string) {
    for (const [key, t] of this.tools) if (t.server === server) this.tools.delete(key);
  }

  async connect(rawName: string, { command, args = [], env }: { command: string; args?: string[]; env?: Record<string, string> }): Promise<McpConnectResult> {
    const name = String(rawName ?? "").trim();
    if (!name) return { success: false, error: "MCP server name is required." };
    if (!String(command ?? "").trim()) return { success: false, error: "A launch command (npx, node, python, uvx...) is required." };
    if (!this.desktop) return { success: false, error: DESKTOP_ONLY.mcp };
    // Anything that may be a credential is hidden from every log and notice.
    for (const v of Object.values(env ?? {})) rememberSecret(v);
    for (const a of args) if (maskUserInfo(a) !== a) rememberSecret(a);
    const record: McpServerRecord = { name, command, args: [...args], connected: false, error: null };
    try {
      const listed = await this.native.connect<unknown>({ name, command, args, ...(env && Object.keys(env).length ? { env } : {}) });
      if (!isToolList(listed)) throw new Error("MCP server returned an invalid tool list. Reconnect after updating the server.");
      this.dropTools(name);
      for (const t of listed) this.tools.set(`${name}:${t.name}`, { ...t, server: name });
      this.servers.set(name, { ...record, connected: true });
      this.changed();
      return { success: true, toolCount: listed.length, tools: listed };
    } catch (error) {
      const text = redactSecrets(maskUserInfo(errorText(error)));
      // An earlier process of this name would keep running unlisted.
      await this.native.disconnect({ name }).catch(() => undefined);
      this.dropTools(name);
      this.servers.set(name, { ...record, error: text });
      this.changed();
      return { success: false, error: text };
    }
  }

  // Every "mcp" tool of the registry is replaced by the tools listed now.
  syncRegistry(): void {
    const registry = this.registry;
    if (!registry) return;
    for (const t of registry.listTools()) if (t.category === "mcp") registry.unregisterTool(t.name);
    for (const [key, t] of this.tools) {
      registry.registerTool({
        name: `mcp_${t.server}_${t.name}`,
        label: t.name,
        description: t.description || `MCP tool ${t.name} from ${t.server}`,
        category: "mcp",
        riskLevel: "medium",
        requiresApproval: true,
        ...(t.inputSchema !== undefined ? { inputSchema: t.inputSchema } : {}),
        handler: (args) => this.callTool(key, args),
      });
    }
  }

  async callTool(key: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const at = key.indexOf(":");
    const server = at < 0 ? "" : key.slice(0, at);
    const tool = at < 0 ? "" : key.slice(at + 1);
    if (!server || !tool) throw new Error(`Invalid MCP tool name: ${key}`);
    if (!this.servers.get(server)?.connected || !this.tools.has(key)) throw new Error(`MCP tool ${key} is unavailable. Reconnect the server first.`);
    return this.native.callTool({ server, tool, args });
  }

  getToolList(): Array<{ name: string; mcpName: string; server: string; desc: string; inputSchema: unknown }> {
    return [...this.tools.values()].map((t) => ({
      name: `mcp_${t.server}_${t.name}`,
      mcpName: t.name,
      server: t.server,
      desc: t.description || `MCP tool ${t.name} from ${t.server}`,
      inputSchema: t.inputSchema ?? null,
    }));
  }

  async disconnect(name: string): Promise<void> {
    try {
      await this.native.disconnect({ name });
    } catch {
      // The process is gone either way.
    }
    this.servers.delete(name);
    this.dropTools(name);
    this.changed();
  }

  listServers(): McpServerRecord[] {
    return [...this.servers.values()].map((s) => ({ ...s, args: [...s.args] }));
  }
}

export const zemMCPManager = new ZemMCPManager();
