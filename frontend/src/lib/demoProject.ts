// The demonstration project of web mode: a small fixed tree in memory under
// "/zemora", with answers for the file, tool and git commands.
import { entryShape, sortEntries, type FsEntry } from "./entries";
import { DEMO_ROOT, isHidden, normPath, pathDir, pathName } from "./paths";

const FILES: Record<string, string> = {
  "src/App.tsx": 'import { Explorer } from "./components/FileExplorer";\n\nexport function App() {\n  return <Explorer />;\n}\n',
  "src/main.tsx": 'import { createRoot } from "react-dom/client";\nimport { App } from "./App";\n\ncreateRoot(document.getElementById("root")!).render(<App />);\n',
  "src/index.css": "body { margin: 0; background: #0d0e0f; color: #e6e6e6; }\n",
  "src/lib/accountManager.ts": "// Keeps the AI provider accounts of the demo.\nexport const accounts: string[] = [];\n",
  "src/lib/fileFunctions.ts": "// File helpers of the demo.\nexport const join = (...p: string[]) => p.join(\"/\");\n",
  "src/components/FileExplorer.tsx": "export function Explorer() {\n  return <nav className=\"explorer\">Files</nav>;\n}\n",
  "src/components/FileExplorer.css": ".explorer { padding: 8px; }\n",
  "src/components/Terminal.tsx": "export function Terminal() {\n  return <pre className=\"terminal\">$</pre>;\n}\n",
  "src/components/Terminal.css": ".terminal { font-family: monospace; }\n",
  "native/src/main.cpp": "int main() { return 0; }\n",
  "native/package.json": '{\n  "name": "zemora-native-demo",\n  "version": "0.1.0"\n}\n',
  "native/config.json": '{\n  "identifier": "app.zemora.demo"\n}\n',
  "package.json":
    '{\n  "name": "zemora-demo",\n  "private": true,\n  "scripts": {\n    "dev": "vite",\n    "build": "vite build",\n    "native:build": "cmake --build build"\n  }\n}\n',
  "vite.config.ts": 'import { defineConfig } from "vite";\n\nexport default defineConfig({});\n',
  "README.md": "# Zemora demo\n\nA small project to try the workspace in a browser.\n",
  ".gitignore": "node_modules\ndist\n",
};

type Node = { dir: true } | { dir: false; text: string };

export class DemoProject {
  private nodes = new Map<string, Node>();
  private times = new Map<string, number>();

  constructor() {
    this.reset();
  }

  reset(): void {
    this.nodes.clear();
    this.nodes.set(DEMO_ROOT, { dir: true });
    for (const [rel, text] of Object.entries(FILES)) this.put(`${DEMO_ROOT}/${rel}`, { dir: false, text });
  }

  private key(path: string): string {
    const p = normPath(path);
    return p.startsWith("/") ? p : normPath(`${DEMO_ROOT}/${p}`);
  }

  private put(path: string, node: Node): void {
    let dir = pathDir(path);
    while (dir && dir !== "/" && !this.nodes.has(dir)) {
      this.nodes.set(dir, { dir: true });
      dir = pathDir(dir);
    }
    this.nodes.set(path, node);
    // A random modification time within the last day.
    this.times.set(path, Date.now() - Math.floor(Math.random() * 86_400_000));
  }

  private children(path: string): string[] {
    return [...this.nodes.keys()].filter((k) => k !== path && pathDir(k) === path);
  }

  readDir(path: string, showHidden = false): FsEntry[] {
    const dir = this.key(path);
    const entries = this.children(dir)
      .filter((p) => showHidden || !isHidden(pathName(p)))
      .map((p) => {
        const node = this.nodes.get(p)!;
        return entryShape({
          path: p,
          is_dir: node.dir,
          size: node.dir ? 0 : node.text.length,
          modified: this.times.get(p),
        });
      });
    return sortEntries(entries);
  }

  readFile(path: string): string {
    const node = this.nodes.get(this.key(path));
    if (!node) {
      throw new Error(
        `File not found: ${path}\nHint: Web mode లో only workspace files accessible. Desktop app లో full file access available.`,
      );
    }
    if (node.dir) throw new Error(`Cannot read: "${path}" is a folder, not a file.`);
    return node.text;
  }

  write(path: string, content: string): null {
    this.put(this.key(path), { dir: false, text: content });
    return null;
  }

  mkdir(path: string): null {
    const k = this.key(path);
    if (!this.nodes.has(k)) this.put(k, { dir: true });
    return null;
  }

  remove(path: string): null {
    const k = this.key(path);
    for (const p of [...this.nodes.keys()]) if (p === k || p.startsWith(`${k}/`)) this.nodes.delete(p);
    return null;
  }

  rename(from: string, to: string): null {
    const src = this.key(from);
    const dst = this.key(to);
    for (const [p, node] of [...this.nodes.entries()]) {
      if (p === src || p.startsWith(`${src}/`)) {
        this.nodes.delete(p);
        this.put(dst + p.slice(src.length), node);
      }
    }
    return null;
  }

  search(root: string, query: string, max = 50): FsEntry[] {
    const base = this.key(root || DEMO_ROOT);
    const q = query.toLowerCase();
    const out: FsEntry[] = [];
    for (const [p, node] of this.nodes) {
      if (out.length >= max) break;
      if (p === base || !p.startsWith(`${base}/`)) continue;
      if (!pathName(p).toLowerCase().includes(q)) continue;
      out.push(entryShape({ path: p, is_dir: node.dir, size: node.dir ? 0 : node.text.length, modified: this.times.get(p) }));
    }
    return out;
  }
}

export const DEMO_TOOLS = [
  { id: "python", label: "Python", command: "python", installed: true, version: "3.12.3", path: "/usr/bin/python3", install_hint: "Download Python from python.org" },
  { id: "node", label: "Node.js", command: "node", installed: true, version: "20.11.1", path: "/usr/bin/node", install_hint: "Download Node.js from nodejs.org" },
  { id: "npm", label: "NPM", command: "npm", installed: true, version: "10.2.4", path: "/usr/bin/npm", install_hint: "npm comes with Node.js from nodejs.org" },
  { id: "git", label: "Git", command: "git", installed: true, version: "2.43.0", path: "/usr/bin/git", install_hint: "Download Git from git-scm.com" },
];

export const DEMO_SCRIPTS = [
  { name: "dev", command: "vite" },
  { name: "build", command: "vite build" },
  { name: "native:build", command: "cmake --build build" },
];

export const DEMO_GIT_STATUS = {
  branch: "main",
  staged: [{ path: "src/App.tsx", status: "M" }],
  unstaged: [
    { path: "src/index.css", status: "M" },
    { path: "README.md", status: "M" },
  ],
  untracked: [{ path: "src/components/Terminal.css", status: "?" }],
  conflicts: [],
  clean: false,
  raw: "## main\nM  src/App.tsx\n M src/index.css\n M README.md\n?? src/components/Terminal.css\n",
};

export const DEMO_GIT_LOG = [
  "a1b2c3d Add the terminal panel",
  "b2c3d4e Explorer lists folders first",
  "c3d4e5f Style sheet for the demo",
  "d4e5f6a First commit",
];

export function demoDiff(path: string): string {
  const name = path || "README.md";
  return `diff --git a/${name} b/${name}\n--- a/${name}\n+++ b/${name}\n@@ -1,2 +1,2 @@\n-# Zemora\n+# Zemora demo\n \n`;
}
