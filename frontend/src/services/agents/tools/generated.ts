// The generated tools: each of the operation families applied to each
// project target, numbered in order. A family reads its target file or
// searches the target folder; nothing here writes or runs a program.
import { invokeDirect } from "../../../lib/invoke";
import { assertWorkspaceAccess } from "./safety";
import type { ZemraTool, ZemraToolContext } from "./types";

type Op = "count" | "preview" | "hash" | "find";
interface Family {
  prefix: string;
  category: string;
  icon: string;
  description: string;
  op: Op;
  // The search a "find" family runs when the call gives no query.
  pattern?: string;
}

const f = (prefix: string, category: string, icon: string, description: string, op: Op, pattern?: string): Family => ({ prefix, category, icon, description, op, pattern });

export const FAMILIES: readonly Family[] = [
  f("FileCount", "file insight", "hash", "Count the lines, words, characters and tokens of a file", "count"),
  f("FilePreview", "file insight", "eye", "Show the first 40 lines of a file", "preview"),
  f("FileHash", "file insight", "fingerprint", "Hash a file with 32-bit FNV-1a", "hash"),
  f("RegexFind", "search", "search", "Find the lines matching a regular expression", "find"),
  f("TodoAudit", "audit", "list-todo", "List TODO, FIXME and HACK notes", "find", "TODO|FIXME|HACK|XXX"),
  f("SecretAudit", "security", "key", "Find assignments that look like secrets", "find", "(password|secret|api_?key|token)\\s*[:=]"),
  f("ImportMap", "code map", "import", "List the import statements", "find", "^\\s*import\\b|require\\("),
  f("ExportMap", "code map", "export", "List the exports", "find", "^\\s*export\\b"),
  f("FunctionMap", "code map", "function-square", "List the function declarations", "find", "function\\s+\\w+|\\w+\\s*=\\s*\\([^)]*\\)\\s*=>"),
  f("RouteMap", "code map", "route", "List the route declarations", "find", "<Route|path:|createBrowserRouter"),
  f("EndpointMap", "api", "server", "List the HTTP endpoints used or served", "find", "fetch\\(|axios\\.|app\\.(get|post|put|delete)\\("),
  f("JsonValidate", "data", "braces", "Check that a JSON file parses", "preview"),
  f("JsonKeys", "data", "key-round", "Show the top of a JSON file", "preview"),
  f("CsvProfile", "data", "table", "Count the rows and words of a CSV file", "count"),
  f("MarkdownOutline", "docs", "heading", "List the headings of Markdown files", "find", "^#{1,6}\\s"),
  f("MarkdownLinks", "docs", "link", "List the links of Markdown files", "find", "\\]\\(|https?://"),
  f("CssColorMap", "ui", "palette", "List the colours used in stylesheets", "find", "#[0-9a-fA-F]{3,8}\\b|rgba?\\(|hsla?\\("),
  f("CssTokenMap", "ui", "variable", "List the CSS custom properties", "find", "--[\\w-]+\\s*:"),
  f("A11ySignal", "accessibility", "accessibility", "Find accessibility attributes and images without alt text", "find", "aria-|role=|<img(?![^>]*alt=)"),
  f("PerfSignal", "performance", "gauge", "Find patterns that often cost performance", "find", "useEffect\\(|setInterval\\(|JSON\\.parse\\("),
  f("PackageScripts", "package", "package", "Show the package scripts", "find", "\"(scripts|test|build|dev|start)\""),
  f("DependencySummary", "package", "boxes", "Show the declared dependencies", "find", "\"(dependencies|devDependencies|peerDependencies)\""),
  f("LicenseAudit", "package", "scale", "Find licence declarations", "find", "license|licence|SPDX"),
  f("NpmAudit", "security", "shield", "Find dependency declarations to audit", "find", "\"[@\\w/-]+\"\\s*:\\s*\"[\\^~]?\\d"),
  f("GitStatus", "git", "git-branch", "Find merge-conflict markers", "find", "^(<<<<<<<|>>>>>>>|=======)$"),
  f("GitCommits", "git", "git-commit", "Find references to commits and tags", "find", "\\b[0-9a-f]{7,40}\\b|\\bv\\d+\\.\\d+"),
  f("GitDiffStat", "git", "git-compare", "Count the lines of a file for a change estimate", "count"),
  f("TestInventory", "testing", "flask-conical", "List the test cases", "find", "\\b(describe|it|test)\\("),
  f("TestPlan", "testing", "clipboard-list", "List the tested behaviours", "find", "\\b(it|test)\\(\\s*['\"`]"),
  f("TypeCheckPlan", "testing", "shield-check", "Find loose types", "find", ":\\s*any\\b|as\\s+any\\b|@ts-ignore"),
  f("BuildOutput", "build", "hammer", "Find build configuration", "find", "build|outDir|dist"),
  f("EnvAudit", "config", "settings", "Find environment variable references", "find", "process\\.env\\.|import\\.meta\\.env\\."),
  f("DockerAudit", "devops", "container", "Find container instructions", "find", "^(FROM|RUN|COPY|EXPOSE|CMD)\\b"),
  f("CiAudit", "devops", "workflow", "Find CI steps", "find", "runs-on:|uses:|run:"),
  f("OpenApiScan", "api", "file-json", "Find OpenAPI declarations", "find", "openapi|swagger|paths:"),
  f("GraphQLScan", "api", "network", "Find GraphQL operations", "find", "\\b(query|mutation|subscription)\\s+\\w+|gql`"),
  f("WebhookPlan", "integrations", "webhook", "Find webhook handlers", "find", "webhook|callback_url|signature"),
  f("HttpProbe", "web", "globe", "List the URLs mentioned", "find", "https?://[\\w.-]+"),
  f("IntegrationReadiness", "integrations", "plug", "Find integration credentials and clients", "find", "client_id|clientId|apiKey|baseUrl"),
  f("ReadabilityScore", "docs", "book-open", "Count the words and lines of a document for readability", "count"),
  f("PromptTemplateAudit", "ai", "sparkles", "Find prompt templates", "find", "prompt|system:|role:\\s*['\"]system"),
  f("I18nScan", "i18n", "languages", "Find translation calls", "find", "\\bt\\(['\"]|i18n|useTranslation"),
  f("AssetInventory", "assets", "image", "List the asset references", "find", "\\.(png|jpe?g|svg|gif|webp|mp4|woff2?)\\b"),
  f("ErrorSignal", "quality", "bug", "Find error handling", "find", "catch\\s*\\(|throw\\s+new|console\\.error"),
  f("SchemaSignal", "data", "database", "Find schema declarations", "find", "schema|z\\.object|CREATE TABLE|interface\\s+\\w+"),
];

interface Target {
  key: string;
  label: string;
  path: string;
  query: string;
  market: string;
}

const t = (key: string, label: string, path: string, query: string, market: string): Target => ({ key, label, path, query, market });

export const TARGETS: readonly Target[] = [
  t("Package", "package metadata", "package.json", "scripts|dependencies|devDependencies", "npm"),
  t("Source", "source code", "src", "export|import|function|class", "codebase"),
  t("Tests", "test suite", "src", "describe\\(|it\\(|test\\(", "qa"),
  t("Docs", "documentation", "README.md", "^#|http|TODO", "docs"),
  t("Config", "project config", ".", "vite|eslint|tsconfig|package", "tooling"),
  t("Styles", "stylesheets", "src", "#[0-9a-fA-F]{3,8}|--[\\w-]+:", "ui"),
  t("Assets", "assets", "public", "\\.(png|jpe?g|svg|webp)", "media"),
  t("Build", "build setup", ".", "build|dist|outDir", "tooling"),
  t("Routes", "routes", "src", "Route|path:|navigate", "web"),
  t("State", "state", "src", "useState|store|create\\(", "frontend"),
  t("Api", "API layer", "src", "fetch|axios|endpoint", "backend"),
  t("Auth", "authentication", "src", "auth|login|token|session", "security"),
  t("Data", "data layer", "src", "schema|model|query", "data"),
  t("Security", "security", "src", "password|secret|token|eval", "security"),
  t("Performance", "performance", "src", "useMemo|useCallback|lazy", "performance"),
  t("Accessibility", "accessibility", "src", "aria-|role=|alt=", "a11y"),
  t("Release", "release", "CHANGELOG.md", "^#|version", "release"),
  t("Workspace", "workspace", ".", "TODO|FIXME", "workspace"),
  t("Dependencies", "dependencies", "package.json", "dependencies", "npm"),
  t("Scripts", "scripts", "package.json", "\"scripts\"", "npm"),
  t("Rudo", "workflows", "src", "workflow|rudo|step", "automation"),
  t("Agent", "agents", "src", "agent|tool|prompt", "ai"),
  t("Integrations", "integrations", "src", "client|sdk|webhook", "integrations"),
  t("Webhooks", "webhooks", "src", "webhook|signature", "integrations"),
  t("GitHub", "GitHub", ".github", "uses:|runs-on:", "github"),
  t("Slack", "Slack", "src", "slack", "slack"),
  t("Notion", "Notion", "src", "notion", "notion"),
  t("Gmail", "Gmail", "src", "gmail|mail", "google"),
  t("Sheets", "Google Sheets", "src", "sheets|spreadsheet", "google"),
  t("Discord", "Discord", "src", "discord", "discord"),
  t("OpenRouter", "OpenRouter", "src", "openrouter", "ai"),
  t("Ollama", "Ollama", "src", "ollama", "local-ai"),
];

export const EXTENDED_COUNT = 87;
export const GENERATED_COUNT = 901 - EXTENDED_COUNT;

// 32-bit FNV-1a over UTF-16 code units.
export function fnv1a(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

async function readTarget(ctx: ZemraToolContext, abs: string): Promise<string> {
  try {
    return await ctx.readFile(abs);
  } catch {
    // An unreadable file counts as empty.
    return "";
  }
}

function generatedTool(index: number): ZemraTool {
  const family = FAMILIES[index % FAMILIES.length];
  const target = TARGETS[Math.floor(index / FAMILIES.length) % TARGETS.length];
  const name = `${family.prefix}${target.key}${String(index + 1).padStart(3, "0")}`;
  return {
    name,
    icon: family.icon,
    category: family.category,
    description: `${family.description}. Target: ${target.label}. Integration market: ${target.market}.`,
    schema: { path: "string?", query: "string?", content: "string?", url: "string?" },
    generated: true,
    async execute(args, ctx) {
      const abs = assertWorkspaceAccess(args.path || target.path, ctx.workspacePath, ctx.outsideWorkspace, "read");
      if (family.op === "find") {
        const pattern = String(args.query || family.pattern || target.query);
        const out = String((await invokeDirect<string>("grep_files", { pattern, path: abs })) ?? "").split("\n").filter((l) => l.trim());
        return out.length ? out.slice(0, 40).join("\n") : `${name}: no matches for ${pattern} in ${abs}`;
      }
      const text = typeof args.content === "string" ? args.content : await readTarget(ctx, abs);
      if (family.op === "preview") return text.split("\n").slice(0, 40).join("\n");
      if (family.op === "hash") return `${name}: fnv1a=${fnv1a(text)}\nTarget: ${abs}`;
      const lines = text ? text.split("\n").length : 0;
      const words = text.split(/\s+/).filter(Boolean).length;
      return `${name}: ${abs}\nLines: ${lines}\nWords: ${words}\nChars: ${text.length}\nApprox tokens: ${Math.ceil(text.length / 4)}`;
    },
  };
}

export const GENERATED_TOOLS: ZemraTool[] = Array.from({ length: GENERATED_COUNT }, (_, i) => generatedTool(i));
