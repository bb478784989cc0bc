// A safety scan of code an agent is about to write. It reads the text line
// by line with fixed, linear patterns and reports what it found; findings
// are shown to the user as plain text beside the approval, never as markup.

export type Severity = "critical" | "high" | "medium";

export interface SafetyFinding {
  severity: Severity;
  rule: string;
  message: string;
  line: number;
  excerpt: string;
}

export interface ScanResult {
  findings: SafetyFinding[];
  severity: Severity | "none";
}

interface Rule {
  severity: Severity;
  rule: string;
  message: string;
  patterns: RegExp[];
}

const RULES: readonly Rule[] = [
  {
    severity: "critical",
    rule: "recursive-delete",
    message: "Deletes a directory tree",
    patterns: [
      /\bshutil\.rmtree\b/,
      /\bfs\.(?:rm|rmSync)\s*\([^)]*recursive\s*:\s*true/,
      /\bfs\.(?:rmdir|rmdirSync)\s*\([^)]*recursive/,
      /\brimraf\b/,
      /\bremove_dir_all\b/,
    ],
  },
  {
    severity: "critical",
    rule: "shell-recursive-delete",
    message: "Runs a recursive delete through the shell",
    patterns: [/(?:^|[\s;&|`("'])rm\s+(?:-[a-zA-Z]*\s+)*-[a-zA-Z]*[rR]/, /\brmdir\s+\/s\b/i, /\bdel\s+\/[sq]\b/i, /\bRemove-Item\b(?=.*-Recurse)(?=.*-Force)/i],
  },
  {
    severity: "critical",
    rule: "disk-operation",
    message: "Formats or partitions a disk",
    patterns: [/\bmkfs(?:\.\w+)?\b/, /\bdiskpart\b/i, /\bformat\s+[a-zA-Z]:/i, /\bdd\s+if=\S+\s+of=\/dev\//],
  },
  {
    severity: "critical",
    rule: "power-control",
    message: "Shuts down or restarts the computer",
    patterns: [/\bshutdown\s+[-/]\w/i, /\breboot\b/, /\bRestart-Computer\b/i, /\bStop-Computer\b/i],
  },
  {
    severity: "critical",
    rule: "credential-read",
    message: "Reads saved credentials or private keys",
    patterns: [/\.ssh\/id_\w*/, /\.aws\/credentials\b/, /\.npmrc\b/, /\bid_rsa\b/, /\.env\.production\b/, /SECRET_KEY\s*=\s*os\.environ/],
  },
  {
    severity: "high",
    rule: "shell-from-code",
    message: "Runs a shell command from inside the code",
    patterns: [/\bos\.system\s*\(/, /\bsubprocess\.(?:call|run|Popen|check_output)\b/, /\bchild_process\b/, /\bexecSync\b/, /\bspawnSync\b/, /\bCommand::new\b/],
  },
  {
    severity: "high",
    rule: "dynamic-eval",
    message: "Executes a string as code",
    patterns: [/(?<![.\w])(?:eval|exec)\s*\(/, /\bnew\s+Function\s*\(/, /(?<![.\w])Function\s*\(\s*["'`]/, /\bcompile\s*\(\s*\w+\s*,/],
  },
  {
    severity: "high",
    rule: "pickle-load",
    message: "Loads a pickle, which can run code as it is read",
    patterns: [/\bpickle\.loads?\s*\(/, /\byaml\.load\s*\((?!.*SafeLoader)/],
  },
  {
    severity: "high",
    rule: "download-and-run",
    message: "Downloads something and runs it",
    patterns: [/\b(?:curl|wget)\b[^|\n]*\|\s*(?:sudo\s+)?(?:ba)?sh\b/, /\biwr\b[^|\n]*\|\s*iex\b/i, /\bInvoke-Expression\b/i],
  },
  {
    severity: "high",
    rule: "outbound-upload",
    message: "Sends local file contents to a remote address",
    patterns: [/\brequests\.(?:post|put)\s*\((?=.*(?:\bopen\s*\(|\bfiles\s*=))/, /\bfetch\s*\(\s*["'`]https?:\/\/(?=.*\bbody\b)(?=.*(?:readFile|readFileSync|\bopen\s*\())/],
  },
  {
    severity: "medium",
    rule: "hardcoded-secret",
    message: "Contains what looks like a real key or token",
    patterns: [/\bsk-[A-Za-z0-9_-]{20,}/, /\bgsk_[A-Za-z0-9]{20,}/, /\bAIza[0-9A-Za-z_-]{30,}/, /\bghp_[A-Za-z0-9]{30,}/, /\bxox[abposr]-[A-Za-z0-9-]{10,}/],
  },
  {
    severity: "medium",
    rule: "tls-verification-off",
    message: "Turns off certificate checking",
    patterns: [/\bverify\s*=\s*False\b/, /\brejectUnauthorized\s*:\s*false\b/, /\bNODE_TLS_REJECT_UNAUTHORIZED\s*=\s*["']?0/, /\bdanger_accept_invalid_certs\s*\(\s*true\s*\)/],
  },
  {
    severity: "medium",
    rule: "world-writable",
    message: "Makes files writable by anyone on the machine",
    patterns: [/\bchmod\s+(?:-R\s+)?0?777\b/, /\bicacls\b.*\/grant\b.*Everyone:\(F\)/i],
  },
];

const RANK: Record<Severity, number> = { critical: 3, high: 2, medium: 1 };
const COMMENT = /^(?:\/\/|#|\*|\/\*|--|;)/;
// Lines past this length are cut before matching: generated or minified
// text is not what this scan is for, and the patterns stay cheap.
const MAX_LINE = 4000;

export function scanCode(code: string, options: { includeComments?: boolean } = {}): ScanResult {
  const findings: SafetyFinding[] = [];
  const lines = String(code ?? "").split(/\r?\n/);
  lines.forEach((raw, index) => {
    const trimmed = raw.trim();
    if (!trimmed) return;
    if (!options.includeComments && COMMENT.test(trimmed)) return;
    const line = raw.slice(0, MAX_LINE);
    for (const rule of RULES) {
      if (rule.patterns.some((p) => p.test(line))) {
        findings.push({ severity: rule.severity, rule: rule.rule, message: rule.message, line: index + 1, excerpt: trimmed.slice(0, 160) });
      }
    }
  });
  let severity: ScanResult["severity"] = "none";
  for (const f of findings) if (severity === "none" || RANK[f.severity] > RANK[severity]) severity = f.severity;
  return { findings, severity };
}

export function describeFindings(findings: readonly SafetyFinding[]): string {
  const first = new Map<string, SafetyFinding>();
  for (const f of findings ?? []) if (!first.has(f.rule)) first.set(f.rule, f);
  return [...first.values()]
    .sort((a, b) => RANK[b.severity] - RANK[a.severity])
    .map((f) => `${f.message} (line ${f.line})`)
    .join("; ");
}

const SCANNABLE = new Set(["js", "jsx", "ts", "tsx", "mjs", "cjs", "py", "rb", "go", "rs", "java", "cs", "php", "sh", "bash", "zsh", "ps1", "bat", "cmd"]);
const LOCK_FILES = new Set(["package-lock.json", "yarn.lock", "pnpm-lock.yaml", "cargo.lock"]);

export function isScannableFile(path: string): boolean {
  const normal = String(path ?? "").replace(/\\/g, "/");
  if (!normal) return false;
  const parts = normal.split("/");
  const name = parts[parts.length - 1].toLowerCase();
  if (parts.includes("node_modules") || LOCK_FILES.has(name) || /\.min\.[^.]+$/.test(name)) return false;
  const dot = name.lastIndexOf(".");
  return dot > 0 && SCANNABLE.has(name.slice(dot + 1));
}
