// Tool calls read out of a model's reply text. The tagged forms (a
// <tool_call> block, the older <tool>/<args> pair, a bare JSON object, a
// function-call or attribute line) are calls; the natural-language forms
// ("Run: …", "Write a.js:" and a fenced block) are only proposals, marked
// as such, because any text the model quotes — a file it read, a web page —
// can carry them.

export interface ParsedCall {
  tool: string;
  args: Record<string, unknown>;
  // Read from prose rather than a tagged form: shown for approval in every
  // mode, never run on the mode's own say.
  proposal?: boolean;
}

const SNAKE_TO_PASCAL = [
  "enter_plan_mode", "exit_plan_mode", "enter_worktree", "exit_worktree", "task_create", "task_update", "task_stop", "task_get",
  "task_list", "task_output", "team_create", "team_delete", "send_message", "tool_search", "notebook_edit", "mcp_connect", "mcp_call",
  "mcp_list_tools", "schedule_cron", "remote_trigger", "lsp", "rewind", "session", "cost", "design_review", "screenshot", "color_picker",
  "design_tokens", "api_client", "sql_query", "data_analyze", "mock_data", "smart_fix", "code_convert", "suggest", "translate", "git_rudo",
  "auto_import", "snippet", "project_health", "duplicate_finder", "context_builder", "smart_search", "ast_analyze", "dependency_graph",
  "type_infer", "code_metrics", "security_scan", "parallax_gen", "animation_inject", "component_gen", "commit_history", "env_check",
  "ai_review", "image_optimize", "accessibility_check", "locale_extract", "version_bump", "route_map", "api_schema", "regex_explain",
  "log_analyzer", "package_audit", "license_check", "dead_code_scan", "bundle_map", "changelog_draft", "release_notes",
  "feature_flag_audit", "css_audit", "responsive_check", "state_rudo", "error_boundary_audit", "export_conversation",
];

// Words whose PascalCase form is not the plain capitalised word.
const SPECIAL_CASE: Record<string, string> = { mcp: "MCP", lsp: "LSP", api: "API", sql: "SQL", ai: "AI", ast: "AST" };

function pascal(snake: string): string {
  if (snake === "lsp") return "LSP";
  return snake
    .split("_")
    .map((w) => SPECIAL_CASE[w] ?? w.charAt(0).toUpperCase() + w.slice(1))
    .join("");
}

export const TOOL_ALIASES: Readonly<Record<string, string>> = Object.freeze({
  read_file: "Read", read: "Read",
  write_file: "Write", write: "Write",
  edit_file: "Edit", edit: "Edit",
  multi_edit: "MultiEdit", multiedit: "MultiEdit",
  list_files: "Glob", glob: "Glob",
  search_files: "Grep", grep: "Grep",
  run_bash: "Bash", bash: "Bash", run_tests: "Bash",
  run_powershell: "PowerShell", powershell: "PowerShell",
  repl: "REPL", agent: "Agent", swarm: "Swarm",
  structured_output: "StructuredOutput", structured: "StructuredOutput",
  brief: "Brief", fetch_url: "WebFetch", web_search: "WebSearch",
  ...Object.fromEntries(SNAKE_TO_PASCAL.map((s) => [s, pascal(s)])),
});

export function resolveToolName(name: string): string {
  const n = String(name ?? "").trim();
  return TOOL_ALIASES[n] ?? TOOL_ALIASES[n.toLowerCase()] ?? n;
}

const str = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));

// Aliases resolved and the argument names models commonly use mapped to
// the ones the tools read.
export function normalizeCall(raw: { tool: string; args?: unknown; proposal?: boolean }): ParsedCall {
  const given = str(raw.tool).trim();
  const tool = resolveToolName(given);
  const args: Record<string, unknown> = raw.args && typeof raw.args === "object" && !Array.isArray(raw.args) ? { ...(raw.args as Record<string, unknown>) } : {};
  if (given.toLowerCase() === "run_tests") {
    const pattern = str(args.testPattern);
    const call: ParsedCall = { tool: "Bash", args: { command: pattern ? `npm test -- ${pattern}` : "npm test", ...(args.cwd ? { cwd: args.cwd } : {}) } };
    return raw.proposal ? { ...call, proposal: true } : call;
  }
  if ((tool === "Bash" || tool === "Terminal" || tool === "PowerShell") && !args.command) {
    const from = ["cmd", "script", "input", "exec", "raw"].find((k) => typeof args[k] === "string" && args[k]);
    if (from) args.command = args[from];
  }
  if ((tool === "Write" || tool === "Read") && !args.path) {
    const from = ["file", "filepath", "file_path", "filePath"].find((k) => typeof args[k] === "string" && args[k]);
    if (from) args.path = args[from];
  }
  if (tool === "Write" && args.content === undefined && typeof args.text === "string") args.content = args.text;
  return raw.proposal ? { tool, args, proposal: true } : { tool, args };
}

// The JSON object that starts at `start` ("{"), braces balanced outside
// strings; null when it never closes.
function balancedObject(text: string, start: number): string | null {
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === "{") depth++;
    else if (c === "}" && --depth === 0) return text.slice(start, i + 1);
  }
  return null;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function fromObject(value: unknown): ParsedCall | null {
  const o = value as { tool?: unknown; name?: unknown; args?: unknown; arguments?: unknown; input?: unknown };
  if (!o || typeof o !== "object") return null;
  const tool = str(o.tool ?? o.name).trim();
  if (!tool) return null;
  let args = o.args ?? o.arguments ?? o.input;
  if (typeof args === "string") args = parseJson(args) ?? {};
  return normalizeCall({ tool, args });
}

function tagged(text: string): ParsedCall[] {
  const out: ParsedCall[] = [];
  for (const m of text.matchAll(/<tool_call>([\s\S]*?)<\/tool_call>/g)) {
    const body = m[1].trim().replace(/^```(?:json)?\s*|\s*```$/g, "");
    const at = body.indexOf("{");
    const json = at >= 0 ? balancedObject(body, at) : null;
    const call = json ? fromObject(parseJson(json)) : null;
    if (call) out.push(call);
  }
  return out;
}

function olderTagged(text: string): ParsedCall[] {
  const out: ParsedCall[] = [];
  for (const m of text.matchAll(/<tool>\s*([\w.-]+)\s*<\/tool>\s*<args>([\s\S]*?)<\/args>/g)) {
    const args = parseJson(m[2].trim());
    if (args !== undefined) out.push(normalizeCall({ tool: m[1], args }));
  }
  return out;
}

function bareJson(text: string): ParsedCall[] {
  const key = /"tool"\s*:/.exec(text);
  if (!key) return [];
  // The innermost object that holds the key: walk back to each "{" before it.
  for (let at = text.lastIndexOf("{", key.index); at >= 0; at = text.lastIndexOf("{", at - 1)) {
    const json = balancedObject(text, at);
    if (json && at + json.length > key.index) {
      const call = fromObject(parseJson(json));
      if (call) return [call];
    }
    if (at === 0) break;
  }
  return [];
}

const JSON_STRING = '"(?:[^"\\\\]|\\\\.)*"';
const decode = (quoted: string) => {
  const v = parseJson(quoted);
  return typeof v === "string" ? v : quoted.slice(1, -1);
};

function functionCalls(text: string): ParsedCall[] {
  const out: ParsedCall[] = [];
  const arg = `\\s*(${JSON_STRING}|[^,()"\\s]+)\\s*`;
  const unq = (s: string) => (s.startsWith('"') ? decode(s) : s);
  for (const m of text.matchAll(new RegExp(`\\bEdit\\(${arg},\\s*(${JSON_STRING})\\s*,\\s*(${JSON_STRING})\\s*\\)`, "g"))) {
    out.push(normalizeCall({ tool: "Edit", args: { path: unq(m[1]), old_string: decode(m[2]), new_string: decode(m[3]) } }));
  }
  for (const m of text.matchAll(new RegExp(`\\bWrite\\(${arg},\\s*(${JSON_STRING})\\s*\\)`, "g"))) {
    out.push(normalizeCall({ tool: "Write", args: { path: unq(m[1]), content: decode(m[2]) } }));
  }
  for (const m of text.matchAll(new RegExp(`\\bBash\\(\\s*(${JSON_STRING})\\s*\\)`, "g"))) {
    out.push(normalizeCall({ tool: "Bash", args: { command: decode(m[1]) } }));
  }
  return out;
}

const ATTRIBUTE_TOOLS = ["Edit", "EditLine", "Write", "Bash", "Read", "MultiEdit"];

function attributeCalls(text: string): ParsedCall[] {
  const out: ParsedCall[] = [];
  const value = `(${JSON_STRING}|'[^']*'|[^\\s"']+)`;
  for (const line of text.split("\n")) {
    const m = new RegExp(`^\\s*(${ATTRIBUTE_TOOLS.join("|")})((?:\\s+[A-Za-z_]+=${value})+)\\s*$`).exec(line);
    if (!m) continue;
    const args: Record<string, unknown> = {};
    for (const a of m[2].matchAll(new RegExp(`([A-Za-z_]+)=${value}`, "g"))) {
      const raw = a[2];
      if (raw.startsWith('"')) args[a[1]] = decode(raw);
      else if (raw.startsWith("'")) args[a[1]] = raw.slice(1, -1);
      else args[a[1]] = /^-?\d+(\.\d+)?$/.test(raw) ? Number(raw) : raw;
    }
    if (!args.path && !args.command) continue;
    let tool = m[1];
    if (tool === "Edit" && args.line_number !== undefined && args.new_content !== undefined && args.old_string === undefined) tool = "EditLine";
    out.push(normalizeCall({ tool, args }));
  }
  return out;
}

function naturalLanguage(text: string): ParsedCall[] {
  const out: ParsedCall[] = [];
  const write = /^\s*(?:\*\*)?(?:Write|Create|Save|Update)\s+`?([\w./-]+\.[A-Za-z0-9]{1,10})`?\s*:?(?:\*\*)?\s*:?\s*\n```[^\n]*\n([\s\S]*?)\n```/gm;
  for (const m of text.matchAll(write)) out.push(normalizeCall({ tool: "Write", args: { path: m[1], content: `${m[2]}\n` }, proposal: true }));
  for (const m of text.matchAll(/^\s*(?:\*\*)?(?:Bash|Run)(?:\*\*)?:(?:\*\*)?\s*`?([^`\n]+?)`?\s*$/gm)) {
    out.push(normalizeCall({ tool: "Bash", args: { command: m[1].trim() }, proposal: true }));
  }
  const edit = new RegExp(`^\\s*Edit\\s+([\\w./-]+\\.[A-Za-z0-9]{1,10}):\\s*(${JSON_STRING})\\s*(?:→|->)\\s*(${JSON_STRING})`, "gm");
  for (const m of text.matchAll(edit)) {
    out.push(normalizeCall({ tool: "Edit", args: { path: m[1], old_string: decode(m[2]), new_string: decode(m[3]) }, proposal: true }));
  }
  return out;
}

const FORMS = [tagged, olderTagged, bareJson, functionCalls, attributeCalls, naturalLanguage];

// The first form that yields any call wins.
export function parseToolCalls(text: string): ParsedCall[] {
  const reply = String(text ?? "");
  for (const form of FORMS) {
    const calls = form(reply);
    if (calls.length) return calls;
  }
  return [];
}

// What the user reads of a reply: the tagged blocks taken out.
export function visibleText(text: string): string {
  return String(text ?? "")
    .replace(/<tool_call>[\s\S]*?<\/tool_call>/g, "")
    .replace(/<tool>[\s\S]*?<\/args>/g, "")
    .trim();
}
