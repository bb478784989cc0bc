// Custom agents: JSON files in the workspace's ".zem-agents" folder, offered
// as "/<identifier>" commands. A workspace may come from a cloned
// repository, so a file is data: only its name, icon, descriptions and
// prompt are read. Tools it lists are not granted (every run has the
// agent's usual tools behind the usual approvals) and its prompt is added
// to the agent's instructions, never in place of them.
import { pathJoin } from "../../lib/paths";

export const AGENTS_DIR = ".zem-agents";
export const MAX_PROMPT_CHARS = 20_000;
export const DEFAULT_TASK = "Start the agent task based on your system instructions and current workspace context.";
export const WORKSPACE_REQUIRED = "A workspace is required before creating agents.";

export interface CustomAgent {
  identifier: string;
  name: string;
  icon: string;
  description: string;
  whenToUse: string;
  systemPrompt: string;
  allowedTools: string[];
  model: string;
  memory: boolean;
  location: string;
  createdAt: string;
  version: "1.0";
}

export interface AgentsIo {
  readDir(path: string): Promise<Array<{ name: string; isFile: boolean }>>;
  readFile(path: string): Promise<string>;
  writeFile(path: string, content: string): Promise<void>;
  createDir(path: string): Promise<void>;
  deleteEntry(path: string): Promise<void>;
}

export function agentIdentifier(text: unknown): string {
  const id = String(text ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 48)
    .replace(/-+$/, "");
  return id || "custom-agent";
}

const str = (v: unknown, max: number) => (typeof v === "string" ? v.slice(0, max) : "");

// A stored file as an agent, or null when it lacks an identifier or a prompt.
export function parseAgent(text: string): CustomAgent | null {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const prompt = str(r.systemPrompt, MAX_PROMPT_CHARS).trim();
  if (typeof r.identifier !== "string" || !r.identifier.trim() || !prompt) return null;
  const identifier = agentIdentifier(r.identifier);
  return {
    identifier,
    name: str(r.name, 80).trim() || identifier,
    icon: [...str(r.icon, 16)].slice(0, 4).join(""),
    description: str(r.description, 500),
    whenToUse: str(r.whenToUse, 500),
    systemPrompt: prompt,
    // Kept for the file's owner to see; never handed to a run.
    allowedTools: Array.isArray(r.allowedTools) ? r.allowedTools.filter((t): t is string => typeof t === "string").slice(0, 20) : [],
    model: str(r.model, 120) || "auto",
    memory: r.memory !== false,
    location: str(r.location, 40) || "project",
    createdAt: str(r.createdAt, 40),
    version: "1.0",
  };
}

export interface GeneratedConfig {
  identifier: string;
  icon: string;
  description: string;
  whenToUse: string;
  systemPrompt: string;
}

const FIELDS = ["identifier", "icon", "description", "whenToUse", "systemPrompt"] as const;

// The model's reply as a configuration: the JSON object in it, repaired
// when it stops inside a string or before its closing braces.
export function parseGenerated(reply: string, taken: readonly string[], now = Date.now()): GeneratedConfig {
  const start = reply.indexOf("{");
  if (start < 0) throw new Error("The model did not return a JSON configuration.");
  let text = reply.slice(start);
  const end = text.lastIndexOf("}");
  let parsed: Record<string, unknown> | null = null;
  try {
    parsed = JSON.parse(end >= 0 ? text.slice(0, end + 1) : text);
  } catch {
    const quotes = (text.match(/(?<!\\)"/g) ?? []).length;
    if (quotes % 2 === 1) text += '"';
    const open = (text.match(/{/g) ?? []).length - (text.match(/}/g) ?? []).length;
    text += "}".repeat(Math.max(0, open));
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new Error("The model's configuration is not valid JSON.");
    }
  }
  const out: Record<string, string> = {};
  for (const f of FIELDS) {
    const v = parsed?.[f];
    if (typeof v !== "string" || !v.trim()) throw new Error(`Missing field: ${f}`);
    out[f] = v.trim();
  }
  let identifier = agentIdentifier(out.identifier);
  if (taken.includes(identifier)) identifier = `${identifier}-${now.toString(36)}`.slice(0, 60);
  return { identifier, icon: [...out.icon].slice(0, 4).join(""), description: out.description, whenToUse: out.whenToUse, systemPrompt: out.systemPrompt };
}

export type ModelCall = (prompt: string, opts: { model?: string; maxTokens: number; temperature: number }) => Promise<string>;

export class ZemAgentFactory {
  constructor(
    private readonly workspacePath: string,
    private readonly io: AgentsIo,
    private readonly call: ModelCall | null = null,
  ) {}

  private get dir(): string {
    return pathJoin(this.workspacePath, AGENTS_DIR);
  }

  async loadAll(): Promise<CustomAgent[]> {
    if (!this.workspacePath) return [];
    let entries: Array<{ name: string; isFile: boolean }>;
    try {
      entries = await this.io.readDir(this.dir);
    } catch {
      return [];
    }
    const agents: CustomAgent[] = [];
    for (const e of entries.filter((x) => x.isFile && x.name.endsWith(".json")).sort((a, b) => a.name.localeCompare(b.name))) {
      try {
        const a = parseAgent(await this.io.readFile(pathJoin(this.dir, e.name)));
        if (a && !agents.some((x) => x.identifier === a.identifier)) agents.push(a);
      } catch {
        // An unreadable file is not an agent.
      }
    }
    return agents;
  }

  loadExisting(): Promise<CustomAgent[]> {
    return this.loadAll();
  }

  async save(config: Partial<CustomAgent> & { name?: string; systemPrompt: string }): Promise<string> {
    if (!this.workspacePath) throw new Error(WORKSPACE_REQUIRED);
    const identifier = agentIdentifier(config.identifier || config.name);
    const agent = parseAgent(JSON.stringify({ ...config, identifier, createdAt: config.createdAt || new Date().toISOString() }));
    if (!agent) throw new Error("An agent needs a system prompt.");
    await this.io.createDir(this.dir);
    const path = pathJoin(this.dir, `${identifier}.json`);
    await this.io.writeFile(path, `${JSON.stringify(agent, null, 2)}\n`);
    return path;
  }

  async delete(identifier: string): Promise<void> {
    await this.io.deleteEntry(pathJoin(this.dir, `${agentIdentifier(identifier)}.json`));
  }

  async generate(description: string, model = "openai/gpt-oss-120b"): Promise<GeneratedConfig> {
    if (!this.call) throw new Error("No account manager is available to generate an agent.");
    const taken = (await this.loadAll()).map((a) => a.identifier);
    const prompt = [
      "Design a custom coding agent for this description. Reply with one JSON object only, with the string fields",
      '"identifier" (lower-case words joined by "-"), "icon" (one emoji), "description", "whenToUse" and "systemPrompt".',
      taken.length ? `Identifiers already in use: ${taken.join(", ")}.` : "",
      "",
      `Description: ${description}`,
    ]
      .filter((l, i) => l || i > 2)
      .join("\n");
    return parseGenerated(await this.call(prompt, { model, maxTokens: 2_048, temperature: 0.3 }), taken);
  }
}
