// What a scan of a project's root detects: stack, type, package manager and
// suggested commands, from the root's entry names and its package.json.
export interface PackageScript {
  name: string;
  command: string;
}

export interface ProjectMetadata {
  name: string;
  root: string;
  type: "full-stack" | "backend" | "frontend" | "database" | "workspace" | "none";
  stack: string[];
  packageManager: string;
  scripts: PackageScript[];
  hasFrontend: boolean;
  hasBackend: boolean;
  hasDatabase: boolean;
  gitEnabled: boolean;
  hasGit: boolean;
  hasPackageJson: boolean;
  hasVite: boolean;
  hasSQLite: boolean;
  hasReadme: boolean;
  hasEnvExample: boolean;
  suggestedRunCommand: string;
  suggestedBuildCommand: string;
  detectedAt: string;
}

export interface RootEntry {
  name: string;
  isDir: boolean;
}

export interface PackageJson {
  name?: string;
  dependencies?: Record<string, string>;
  devDependencies?: Record<string, string>;
  scripts?: Record<string, string>;
}

// Desktop application frameworks a user's project may be built on: a
// dependency, or the native folder its projects conventionally have.
const DESKTOP_FRAMEWORKS: ReadonlyArray<{ name: string; deps: string[]; folder?: string }> = [
  { name: "Tauri", deps: ["@tauri-apps/api", "@tauri-apps/cli"], folder: "src-tauri" },
  { name: "Electron", deps: ["electron"] },
];
export const DESKTOP_FRAMEWORK_NAMES = DESKTOP_FRAMEWORKS.map((f) => f.name);

function suggested(scripts: PackageScript[], names: string[]): string {
  for (const name of names) {
    const s = scripts.find((x) => x.name === name);
    if (s) return s.command.startsWith(name) ? s.command : `npm run ${name}`;
  }
  return "";
}

export function emptyMetadata(): ProjectMetadata {
  return detectProject("", [], null, []);
}

export function detectProject(
  root: string,
  entries: RootEntry[],
  pkg: PackageJson | null,
  scripts: PackageScript[],
  now: Date = new Date(),
): ProjectMetadata {
  const dirs = new Set(entries.filter((e) => e.isDir).map((e) => e.name));
  const files = new Set(entries.filter((e) => !e.isDir).map((e) => e.name));
  const deps = { ...(pkg?.dependencies ?? {}), ...(pkg?.devDependencies ?? {}) };
  const dep = (name: string) => Object.prototype.hasOwnProperty.call(deps, name);

  const hasGit = dirs.has(".git");
  const viteConfig = files.has("vite.config.js") || files.has("vite.config.ts");
  const hasVite = viteConfig || dep("vite");
  const hasSource = dirs.has("src");
  const hasServer = dirs.has("server");
  const dbFolder = ["database", "db", "prisma", "drizzle"].some((d) => dirs.has(d));
  const hasSQLite = [...files].some((f) => /\.(sqlite|sqlite3|db)$/i.test(f));
  const hasBackend = hasServer || dep("express") || dep("fastify");
  const hasFrontend = hasSource || hasVite || dep("react");
  const hasDatabase = dbFolder || hasSQLite;
  const hasPackageJson = !!pkg || files.has("package.json");

  let packageManager = "";
  if (files.has("pnpm-lock.yaml")) packageManager = "pnpm";
  else if (files.has("yarn.lock")) packageManager = "yarn";
  else if (files.has("bun.lockb")) packageManager = "bun";
  else if (files.has("package-lock.json") || hasPackageJson) packageManager = "npm";

  const stack: string[] = [];
  const add = (name: string, when: boolean) => {
    if (when && !stack.includes(name)) stack.push(name);
  };
  add("React", dep("react") || viteConfig);
  add("Vite", hasVite);
  add(dep("fastify") ? "Fastify" : "Express", dep("express") || dep("fastify") || hasServer);
  for (const f of DESKTOP_FRAMEWORKS) add(f.name, f.deps.some(dep) || (!!f.folder && dirs.has(f.folder)));
  add("Prisma", dep("prisma") || dep("@prisma/client") || dirs.has("prisma"));
  add("Drizzle", dep("drizzle-orm") || dep("drizzle-kit") || dirs.has("drizzle"));
  add("SQLite", hasSQLite);
  add("Tailwind", dep("tailwindcss") || [...files].some((f) => /^tailwind\.config\./.test(f)));

  const type: ProjectMetadata["type"] = !root
    ? "none"
    : hasBackend && hasFrontend
      ? "full-stack"
      : hasBackend
        ? "backend"
        : hasFrontend
          ? "frontend"
          : hasDatabase
            ? "database"
            : "workspace";
  const name = root ? (pkg?.name || root.split("/").filter(Boolean).pop() || "") : "";
  return {
    name,
    root,
    type,
    stack: root ? stack : [],
    packageManager: root ? packageManager : "",
    scripts: root ? scripts : [],
    hasFrontend,
    hasBackend,
    hasDatabase,
    gitEnabled: hasGit,
    hasGit,
    hasPackageJson,
    hasVite,
    hasSQLite,
    hasReadme: [...files].some((f) => /^readme(\.|$)/i.test(f)),
    hasEnvExample: files.has(".env.example"),
    suggestedRunCommand: suggested(scripts, ["dev", "start"]),
    suggestedBuildCommand: suggested(scripts, ["build"]),
    detectedAt: now.toISOString(),
  };
}

// "Workspace detected: React + Vite (Web) app with frontend and backend."
export function describeWorkspaceContext(meta: ProjectMetadata | null | undefined, desktop: boolean): string {
  if (!meta) return "Workspace not scanned yet.";
  const stack = (meta.stack ?? []).filter((s) => desktop || !DESKTOP_FRAMEWORK_NAMES.includes(s));
  let text = `Workspace detected: ${stack.length ? stack.join(" + ") : meta.type}`;
  if (stack.includes("React") || stack.includes("Vite")) text += ` (${desktop ? "Desktop" : "Web"})`;
  text += " app";
  const parts = [meta.hasFrontend && "frontend", meta.hasBackend && "backend", meta.hasDatabase && "database"].filter(Boolean);
  if (parts.length) text += ` with ${parts.join(" and ")}`;
  return `${text}.`;
}
