// What a turn made: the code blocks of the model's answers (snippets, which
// can be opened in the sandboxed preview or saved and opened in the
// editor), and the Markdown artifacts (plans, reports) kept in the
// artifacts folder and recorded per project.
import { readJson, readText, removeKey, writeJson, writeText } from "../../lib/storage";
import { pathJoin } from "../../lib/paths";

export const MAX_RECORDS = 50;
export const ARTIFACT_EVENT = "zemra:artifact-changed";

export type ArtifactType = "plan" | "walkthrough" | "report" | "media" | "doc";

export interface ArtifactRecord {
  name: string;
  path: string;
  size: number;
  location: string;
  mtime: number;
  type: ArtifactType;
}

export interface Snippet {
  lang: string;
  code: string;
  // A file name for the editor: "snippet-<n>.<ext>".
  name: string;
}

const EXT: Record<string, string> = { javascript: "js", js: "js", typescript: "ts", ts: "ts", tsx: "tsx", jsx: "jsx", python: "py", py: "py", html: "html", css: "css", json: "json", bash: "sh", sh: "sh", shell: "sh", rust: "rs", go: "go", sql: "sql", yaml: "yml", yml: "yml", md: "md", markdown: "md" };

export function extractSnippets(text: string, start = 1): Snippet[] {
  const out: Snippet[] = [];
  const re = /```([\w+-]*)[^\n]*\n([\s\S]*?)```/g;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    const lang = m[1].toLowerCase();
    if (!m[2].trim()) continue;
    out.push({ lang, code: m[2], name: `snippet-${start + out.length}.${EXT[lang] ?? "txt"}` });
  }
  return out;
}

// Shown in the sandboxed frame: HTML as it is; CSS or JavaScript alone as a page around it.
export function previewHtml(s: Snippet): string | null {
  if (s.lang === "html" || /^\s*<(!doctype|html|body|div|svg|main|section)\b/i.test(s.code)) return s.code;
  if (s.lang === "svg") return s.code;
  return null;
}

export function artifactType(name: string): ArtifactType {
  const n = name.toLowerCase();
  if (/plan/.test(n)) return "plan";
  if (/walkthrough/.test(n)) return "walkthrough";
  if (/report|audit/.test(n)) return "report";
  if (/\.(png|jpe?g|gif|webp|svg|bmp)$/.test(n)) return "media";
  return "doc";
}

// "plan_<slug>": the first 36 characters, other characters dropped, blanks as "_".
export function titleSlug(prompt: string, fallback = "Draft_Plan"): string {
  const s = String(prompt ?? "")
    .slice(0, 36)
    .replace(/[^A-Za-z0-9 ]/g, "")
    .trim()
    .replace(/\s+/g, "_");
  return s || fallback;
}

export const projectKey = (root: string) => String(root ?? "").replace(/[^A-Za-z0-9_-]/g, "_") || "default";

export interface ArtifactIo {
  createDir(path: string): Promise<void>;
  writeFile(path: string, content: string): Promise<void>;
}

export class ArtifactManager {
  constructor(
    private readonly io: ArtifactIo,
    private readonly home: () => string = () => "",
  ) {}

  getDefaultDocumentsDir(): string {
    const h = this.home();
    return h ? pathJoin(h, "Documents/Zemra/artifacts") : "Documents/Zemra/artifacts";
  }

  resolveArtifactsDir(projectRoot: string): string {
    const own = readText(`zemra_artifact_dir_${projectKey(projectRoot)}`);
    if (own) return own;
    const global = readText("zemra_global_artifact_dir");
    if (global) return global;
    return projectRoot ? pathJoin(projectRoot, ".zemra/artifacts") : this.getDefaultDocumentsDir();
  }

  setCustomArtifactsDir(projectRoot: string, dir: string): void {
    writeText(`zemra_artifact_dir_${projectKey(projectRoot)}`, dir);
  }

  resetArtifactsDir(projectRoot: string): void {
    removeKey(`zemra_artifact_dir_${projectKey(projectRoot)}`);
  }

  setGlobalArtifactsDir(dir: string): void {
    writeText("zemra_global_artifact_dir", dir);
  }

  async ensureArtifactsDir(projectRoot: string): Promise<string> {
    const dir = this.resolveArtifactsDir(projectRoot);
    await this.io.createDir(dir);
    return dir;
  }

  listArtifacts(projectRoot: string): ArtifactRecord[] {
    const list = readJson<ArtifactRecord[]>(`zemra_recorded_artifacts_${projectKey(projectRoot)}`, []);
    return Array.isArray(list) ? list : [];
  }

  // A file that cannot be written is still recorded: the record says where it was meant to go.
  async saveArtifact(projectRoot: string, a: { title: string; content: string; type?: ArtifactType; ext?: string }): Promise<{ path: string; name: string; written: boolean }> {
    const dir = this.resolveArtifactsDir(projectRoot);
    const name = `${a.title.replace(/[^A-Za-z0-9_-]+/g, "_") || "artifact"}${a.ext ?? ".md"}`;
    const path = pathJoin(dir, name);
    let written = true;
    try {
      await this.io.createDir(dir);
      await this.io.writeFile(path, a.content);
    } catch {
      written = false;
    }
    const record: ArtifactRecord = { name, path, size: new TextEncoder().encode(a.content).length, location: dir, mtime: Date.now(), type: a.type ?? artifactType(name) };
    const list = [record, ...this.listArtifacts(projectRoot).filter((r) => r.path !== path)].slice(0, MAX_RECORDS);
    writeJson(`zemra_recorded_artifacts_${projectKey(projectRoot)}`, list);
    try {
      window.dispatchEvent(new CustomEvent(ARTIFACT_EVENT, { detail: { type: "artifact", workspacePath: projectRoot, path, ts: record.mtime } }));
    } catch {
      // No window outside the page.
    }
    return { path, name, written };
  }
}
