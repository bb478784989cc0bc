// The tools agents may call, and the gates in front of them. A call that
// needs the user's approval is shown through the one approval service and
// runs only once the user approved it there (or a standing "allow always"
// covers it); an `approved` flag in a call's own arguments or context is
// dropped, since a model can write that.
import {
  cancelApproval,
  requestApproval,
  stripApprovalClaims,
  type ApprovalAnswer,
} from "../approvals";
import { getPermissionDecision } from "../security";
import { evaluateArithmetic, NUMERIC_ONLY } from "../../lib/arithmetic";
import { calculateTable } from "../../lib/tables";
import { createUnifiedDiff, summarizeDiff } from "../../lib/unifiedDiff";
import { errorText } from "../../lib/invoke";
import { normalizeLexical, resolveIn } from "../../lib/paths";
import { redactSecrets } from "../../lib/redact";
import { auditLog } from "../session/auditLog";
import { zemMCPManager } from "../mcp/mcpManager";
import { describeFindings, isScannableFile, scanCode } from "./scanCode";
import { executeDesktopActionTool, furnitureScraperTool, screenGuideTool } from "./tools/desktopTools";
import { createShellAdapter, createWorkspaceAdapter, searchOpenFiles, type OpenFile, type SearchMatch, type ShellAdapter, type WorkspaceAdapter } from "./adapters";

export type RiskLevel = "low" | "medium" | "high" | "critical";

// What a handler is told about the approval; only the registry sets it.
export interface Approval {
  readonly approved: boolean;
  readonly doubleConfirmed: boolean;
}

export interface ToolContext {
  workspace?: WorkspaceAdapter;
  shell?: ShellAdapter;
  rootPath?: string;
  openedFiles?: OpenFile[];
  currentFilePath?: string;
  selectedCode?: string;
  readFile?: (path: string) => Promise<string>;
  searchCode?: (query: string, max: number) => Promise<SearchMatch[]>;
  openUrl?: (url: string) => void;
  approval: Approval;
  [key: string]: unknown;
}

export type ToolHandler = (args: Record<string, unknown>, context: ToolContext) => unknown | Promise<unknown>;

export interface ToolDefinition {
  name: string;
  label?: string;
  description?: string;
  category?: string;
  riskLevel?: RiskLevel;
  requiresApproval?: boolean;
  handler: ToolHandler;
  inputSchema?: unknown;
}

export type Tool = Required<Omit<ToolDefinition, "inputSchema">> & { inputSchema?: unknown };

export type ToolEnvelope =
  | { status: "ok"; tool: string; result: unknown }
  | { status: "error"; tool: string; error: string }
  | { status: "approval_required"; tool: string; approvalId: string; riskLevel: RiskLevel; preview: unknown; reason: string; message: string }
  | { status: "blocked"; tool: string; riskLevel: RiskLevel; preview: unknown; reason: string; message: string }
  | { status: "rejected"; tool: string; approvalId: string; reason: string; rejectedAt: string };

export const APPROVAL_NOT_FOUND = "approveToolCall: approval not found or already processed";
export const APPROVAL_ID_REQUIRED = "approveToolCall requires a valid approvalId";
export const REJECT_NOT_FOUND = "rejectToolCall: approval not found or already processed";
export const REJECT_ID_REQUIRED = "rejectToolCall requires a valid approvalId";

const NOT_APPROVED: Approval = Object.freeze({ approved: false, doubleConfirmed: false });

function str(value: unknown): string {
  return typeof value === "string" ? value : value == null ? "" : String(value);
}

function previewText(preview: unknown): string {
  if (!preview || typeof preview !== "object") return str(preview);
  const p = preview as { diff?: string; command?: string; type?: string; text?: string };
  if (typeof p.diff === "string") return p.diff;
  if (typeof p.command === "string") return p.command;
  if (p.type === "desktop" && typeof p.text === "string") return p.text;
  try {
    return JSON.stringify(preview, null, 2);
  } catch {
    return "";
  }
}

// ---- built-in handlers ----------------------------------------------------------

function workspaceOf(context: ToolContext): WorkspaceAdapter | null {
  if (context.workspace) return context.workspace;
  return null;
}

async function readFileTool(args: Record<string, unknown>, context: ToolContext) {
  const path = str(args.path || args.filePath);
  if (!path) throw new Error("read_file requires args.path");
  const workspace = workspaceOf(context);
  if (workspace) return workspace.readFile(path);
  if (context.readFile) return { path, content: await context.readFile(path) };
  const open = (context.openedFiles ?? []).find((f) => f.path === path || f.path.replace(/\\/g, "/").endsWith(`/${path}`));
  if (open) return { path, content: open.content };
  if (context.selectedCode && context.currentFilePath === path) return { path, content: context.selectedCode };
  return { path, content: "", simulated: true, message: "read_file needs a workspace file adapter." };
}

async function writeFileTool(args: Record<string, unknown>, context: ToolContext) {
  const path = str(args.path || args.filePath);
  const content = str(args.content);
  if (!path) throw new Error("write_file requires args.path");
  const workspace = workspaceOf(context) ?? createWorkspaceAdapter(context);
  const scan = isScannableFile(path) ? scanCode(content) : { findings: [], severity: "none" as const };
  if (!context.approval.approved) {
    const old = await workspace.readFile(path).catch(() => ({ content: "", simulated: true }));
    const diff = createUnifiedDiff(old.simulated ? "" : old.content, content, path);
    const found = describeFindings(scan.findings);
    const safety = { severity: scan.severity, findings: scan.findings };
    return {
      status: "approval_required",
      path,
      reason: found ? `Writing files requires approval. This one contains: ${found}` : "Writing files requires approval.",
      safety,
      preview: { type: "diff", path, diff, summary: summarizeDiff(diff), safety },
    };
  }
  if (scan.findings.length) {
    auditLog("tool:write_file:flagged", { resource: path, result: scan.severity, meta: { findings: scan.findings.map((f) => `${f.rule}@${f.line}`) } });
  }
  const snapshotId = str(args.snapshotId) || (await workspace.createSnapshot(path));
  const written = await workspace.writeFile(path, content, context.approval);
  if (written.status !== "ok") throw new Error(written.message);
  const back = await workspace.readFile(path);
  const verifiedBytes = back.simulated ? 0 : back.content.length;
  // Same length is not the same file: compare what came back.
  return { snapshotId, verified: !back.simulated && back.content === content, verifiedBytes, ...written };
}

async function searchCodeTool(args: Record<string, unknown>, context: ToolContext) {
  const query = str(args.query || args.pattern);
  const workspace = workspaceOf(context);
  if (workspace) return workspace.searchCode(query, Number(args.max) || 50);
  if (context.searchCode) return { matches: await context.searchCode(query, Number(args.max) || 50) };
  if (context.openedFiles?.length) return { matches: searchOpenFiles(context.openedFiles, query) };
  if (context.selectedCode && context.selectedCode.toLowerCase().includes(query.toLowerCase())) {
    return { matches: [{ path: context.currentFilePath ?? "", preview: context.selectedCode.slice(0, 220) }] };
  }
  return { matches: [], simulated: true, message: "search_code needs a workspace search adapter." };
}

async function shellTool(args: Record<string, unknown>, context: ToolContext) {
  const command = str(args.command || args.cmd);
  const shell = context.shell ?? createShellAdapter(context);
  const answer = await shell.runCommand(command, context.approval);
  if (answer.status === "ok" || answer.status === "approval_required" || answer.status === "blocked") return answer;
  throw new Error(answer.stderr || `Command failed with exit code ${answer.exitCode}`);
}

function calculatorTool(args: Record<string, unknown>) {
  const expression = str(args.expression ?? args.query);
  const value = evaluateArithmetic(expression);
  if (!value.ok) throw new Error(value.error === NUMERIC_ONLY ? NUMERIC_ONLY : value.error);
  return { expression, result: value.value };
}

function withScheme(url: string): string {
  return /^[a-z][a-z0-9+.-]*:/i.test(url) ? url : `https://${url}`;
}

function openWebsiteTool(args: Record<string, unknown>, context: ToolContext) {
  const url = withScheme(str(args.url || args.website).trim());
  if (!/^https?:\/\//i.test(url)) throw new Error("open_website only opens http and https addresses");
  if (context.openUrl) context.openUrl(url);
  else window.open(url, "_blank", "noopener,noreferrer");
  return { opened: true, url };
}

function systemStatsTool() {
  const n = typeof navigator !== "undefined" ? navigator : ({} as Navigator);
  return {
    at: new Date().toISOString(),
    userAgent: n.userAgent,
    platform: n.platform,
    language: n.language,
    hardwareConcurrency: n.hardwareConcurrency,
    deviceMemory: (n as Navigator & { deviceMemory?: number }).deviceMemory,
    online: n.onLine,
  };
}

const BUILT_INS: ToolDefinition[] = [
  { name: "read_file", label: "Read File", description: "Reads a workspace file.", category: "filesystem", handler: readFileTool },
  {
    name: "write_file",
    label: "Write File",
    description: "Writes a workspace file after a previewed, scanned approval.",
    category: "filesystem",
    riskLevel: "high",
    requiresApproval: true,
    handler: writeFileTool,
  },
  { name: "search_code", label: "Search Code", description: "Searches the workspace.", category: "code", handler: searchCodeTool },
  {
    name: "shell_exec",
    label: "Shell Command",
    description: "Runs a command in the workspace folder after approval.",
    category: "system",
    riskLevel: "high",
    requiresApproval: true,
    handler: shellTool,
  },
  {
    name: "browser_search_stub",
    label: "Browser Search",
    description: "Gives the address of a web search for a query.",
    category: "web",
    handler: (args) => {
      const query = str(args.query);
      return { query, url: `https://duckduckgo.com/?q=${encodeURIComponent(query)}`, simulated: true };
    },
  },
  { name: "system_stats", label: "System Stats", description: "What this page knows about the device.", category: "system", handler: systemStatsTool },
  { name: "open_website", label: "Open Website", description: "Opens a web address.", category: "web", riskLevel: "medium", handler: openWebsiteTool },
  { name: "calculator", label: "Calculator", description: "Evaluates an arithmetic expression.", category: "utility", handler: calculatorTool },
  {
    name: "calculate_table",
    label: "Spreadsheet & Table Calculator",
    description: "Aggregates a column of CSV, TSV or JSON rows.",
    category: "utility",
    handler: (args) => calculateTable(args),
  },
  {
    name: "create_sub_agent",
    label: "Create Sub-Agent",
    description: "Plans a sub-agent for a task.",
    category: "agent",
    riskLevel: "medium",
    handler: (args) => ({ id: str(args.id) || `sub-agent-${Date.now()}`, role: str(args.role) || "assistant", task: str(args.task), status: "planned" }),
  },
  {
    name: "furniture_scraper",
    label: "Furniture Scraper",
    description: "Drives the catalogue scraper service: open_ui, check, status or scrape a public http(s) address.",
    category: "web",
    handler: furnitureScraperTool,
  },
  {
    name: "screen_guide",
    label: "Screen Guide",
    description: "Opens the companion's screen guide and shows a target box on the screen.",
    category: "desktop",
    handler: (args) => screenGuideTool(args),
  },
  {
    name: "execute_desktop_action",
    label: "Execute Desktop Action",
    description: "Performs the screen guide's current step (click, double-click or type) after the user approves it.",
    category: "desktop",
    riskLevel: "high",
    requiresApproval: true,
    handler: executeDesktopActionTool,
  },
];

// ---- the registry ------------------------------------------------------------------

interface Waiting {
  tool: string;
  context: ToolContext;
  answer: Promise<ApprovalAnswer>;
}

function clean(context: Record<string, unknown> | undefined): Record<string, unknown> {
  const rest = stripApprovalClaims(context ?? {}) as Record<string, unknown>;
  delete rest.approval;
  return rest;
}

export class ToolRegistry {
  private readonly tools = new Map<string, Tool>();
  private readonly waiting = new Map<string, Waiting>();
  private readonly baseContext: Record<string, unknown>;

  constructor(options: { context?: Record<string, unknown>; builtIns?: boolean } = {}) {
    this.baseContext = clean(options.context);
    if (options.builtIns !== false) for (const t of BUILT_INS) this.registerTool(t);
  }

  registerTool(definition: ToolDefinition): Tool {
    const name = str(definition?.name).trim();
    if (!name) throw new Error("Tool requires a name");
    if (typeof definition.handler !== "function") throw new Error(`Tool ${name} requires a handler`);
    const tool: Tool = {
      name,
      label: definition.label || name,
      description: definition.description || "",
      category: definition.category || "general",
      riskLevel: definition.riskLevel || "low",
      requiresApproval: definition.requiresApproval === true,
      handler: definition.handler,
      ...(definition.inputSchema !== undefined ? { inputSchema: definition.inputSchema } : {}),
    };
    this.tools.set(name, tool);
    return tool;
  }

  listTools(): Array<Omit<Tool, "handler">> {
    return [...this.tools.values()].map(({ handler: _h, ...rest }) => rest);
  }

  getTool(name: string): Tool | null {
    return this.tools.get(name) ?? null;
  }

  unregisterTool(name: string): boolean {
    return this.tools.delete(name);
  }

  private audit(tool: Tool, args: Record<string, unknown>, status: string, policy: { action: string; riskLevel: string }) {
    const resource = str(args.command || args.cmd || args.path || args.filePath || args.url || args.website);
    auditLog(`ai-core:${tool.name}`, { resource: redactSecrets(resource), result: status, meta: { policyAction: policy.action, risk: policy.riskLevel } });
  }

  private context(extra: Record<string, unknown> | undefined, approval: Approval): ToolContext {
    const merged = { ...this.baseContext, ...clean(extra) } as Record<string, unknown>;
    if (!merged.workspace) merged.workspace = createWorkspaceAdapter(merged as never);
    return { ...merged, approval } as ToolContext;
  }

  private async run(tool: Tool, args: Record<string, unknown>, context: ToolContext): Promise<ToolEnvelope> {
    try {
      return { status: "ok", tool: tool.name, result: await tool.handler(args, context) };
    } catch (error) {
      return { status: "error", tool: tool.name, error: errorText(error) };
    }
  }

  async executeTool(name: string, rawArgs: Record<string, unknown> = {}, rawContext?: Record<string, unknown>): Promise<ToolEnvelope> {
    const tool = this.tools.get(name);
    if (!tool) return { status: "error", tool: name, error: `Unknown tool: ${name}` };
    const args = stripApprovalClaims(rawArgs ?? {}) as Record<string, unknown>;
    const command = str(args.command || args.cmd) || undefined;
    const path = str(args.path || args.filePath) || undefined;
    const policy = getPermissionDecision(tool.name, { command, destructive: tool.riskLevel === "critical", isAgent: true });
    const label = tool.label;
    const finish = (envelope: ToolEnvelope) => {
      this.audit(tool, args, envelope.status, policy);
      return envelope;
    };

    let preview: unknown = undefined;
    let reason = "";
    if (tool.requiresApproval || policy.requiresApproval) {
      if (tool.category !== "mcp") {
        try {
          const shown = (await tool.handler(args, this.context(rawContext, NOT_APPROVED))) as Record<string, unknown> | null;
          if (shown && shown.status === "blocked") {
            const why = str(shown.stderr) || str(shown.reason) || "Tool call blocked by policy.";
            return finish({ status: "blocked", tool: name, riskLevel: tool.riskLevel, preview: shown.preview ?? shown, reason: why, message: why });
          }
          preview = shown?.preview ?? shown;
          reason = str(shown?.reason) || str((shown?.preview as { reason?: string } | undefined)?.reason);
        } catch (error) {
          reason = errorText(error);
        }
      }
    }
    const riskLevel: RiskLevel = policy.riskLevel === "critical" ? "critical" : tool.riskLevel;
    const outcome = requestApproval({
      surface: "agent",
      tool: name,
      path: path && this.absolute(path, rawContext),
      command,
      preview: preview === undefined ? JSON.stringify(args, null, 2) : previewText(preview),
      reason: reason || `${label} requires approval before execution.`,
      args,
      details: { destructive: tool.riskLevel === "critical" },
      ask: tool.requiresApproval,
    });
    if (outcome.status === "denied") {
      return finish({ status: "blocked", tool: name, riskLevel, preview, reason: outcome.reason, message: outcome.reason });
    }
    if (outcome.status === "allowed") {
      const approved = outcome.decision.requiresApproval || tool.requiresApproval;
      return finish(await this.run(tool, { ...outcome.call.args }, this.context(rawContext, { approved, doubleConfirmed: false })));
    }
    this.waiting.set(outcome.id, { tool: name, context: this.context(rawContext, NOT_APPROVED), answer: outcome.answer });
    return finish({
      status: "approval_required",
      tool: name,
      approvalId: outcome.id,
      riskLevel,
      preview,
      reason: reason || policy.reason || `${label} requires approval before execution.`,
      message: `${label} requires approval before execution.`,
    });
  }

  // The approval is shown, and the policy judged, on the path the write
  // will land on.
  private absolute(path: string, context: Record<string, unknown> | undefined): string {
    const root = str(context?.rootPath || context?.workspaceRoot || context?.projectRoot || this.baseContext.rootPath);
    return normalizeLexical(resolveIn(root, path.replace(/\\/g, "/")));
  }

  // Waits for the user's answer in the interface and, when approved, runs
  // the call exactly as it was shown. The wait is forgotten whatever the
  // tool then does.
  async approveToolCall(approvalId: string): Promise<ToolEnvelope & { approvalId: string; approvedAt?: string }> {
    if (!approvalId || typeof approvalId !== "string") throw new Error(APPROVAL_ID_REQUIRED);
    const waiting = this.waiting.get(approvalId);
    if (!waiting) throw new Error(APPROVAL_NOT_FOUND);
    const answer = await waiting.answer;
    this.waiting.delete(approvalId);
    const tool = this.tools.get(waiting.tool);
    if (!answer.approved) return { status: "rejected", tool: waiting.tool, approvalId, reason: answer.reason, rejectedAt: new Date().toISOString() };
    if (!tool) return { status: "error", tool: waiting.tool, error: `Unknown tool: ${waiting.tool}`, approvalId };
    const context = { ...waiting.context, approval: { approved: true, doubleConfirmed: answer.secondConfirmation } };
    const envelope = await this.run(tool, { ...answer.call.args }, context);
    this.audit(tool, answer.call.args, envelope.status, { action: answer.call.action, riskLevel: tool.riskLevel });
    return { ...envelope, approvalId, approvedAt: new Date().toISOString() };
  }

  // Withdraws a waiting call; anyone may refuse a call, only the user may
  // approve one.
  rejectToolCall(approvalId: string, reason = "Rejected by user"): ToolEnvelope {
    if (!approvalId || typeof approvalId !== "string") throw new Error(REJECT_ID_REQUIRED);
    const waiting = this.waiting.get(approvalId);
    if (!waiting) throw new Error(REJECT_NOT_FOUND);
    this.waiting.delete(approvalId);
    cancelApproval(approvalId, reason);
    return { status: "rejected", tool: waiting.tool, approvalId, reason, rejectedAt: new Date().toISOString() };
  }

  isWaiting(approvalId: string): boolean {
    return this.waiting.has(approvalId);
  }
}

// The one registry every surface shares (agents, the companion, MCP tools).
export const defaultToolRegistry = new ToolRegistry();
// The page's MCP servers list their tools here.
zemMCPManager.attachToolRegistry(defaultToolRegistry);
