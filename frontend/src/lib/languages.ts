// Language of a file by its extension, and the colour dot shown for it.
import { pathExt, pathName } from "./paths";

const LANGS: Record<string, string> = {};
const add = (lang: string, exts: string[]) => exts.forEach((e) => (LANGS[e] = lang));
add("javascript", ["js", "jsx", "mjs", "cjs"]);
add("typescript", ["ts", "tsx"]);
add("python", ["py", "pyw"]);
add("rust", ["rs"]);
add("go", ["go"]);
add("java", ["java"]);
add("kotlin", ["kt"]);
add("cpp", ["cpp", "cc", "cxx"]);
add("c", ["c"]);
add("csharp", ["cs"]);
add("css", ["css"]);
add("scss", ["scss"]);
add("less", ["less"]);
add("html", ["html", "htm", "vue", "svelte"]);
add("json", ["json", "jsonc"]);
add("markdown", ["md", "mdx"]);
add("sql", ["sql"]);
add("shell", ["sh", "bash", "zsh"]);
add("toml", ["toml"]);
add("yaml", ["yml", "yaml"]);
add("xml", ["xml"]);
add("php", ["php"]);
add("ruby", ["rb"]);
add("swift", ["swift"]);
add("dart", ["dart"]);
add("lua", ["lua"]);
add("graphql", ["graphql", "gql"]);
add("dockerfile", ["dockerfile"]);
add("plaintext", ["txt", "env", "gitignore"]);

export const CODE_EXTENSIONS: ReadonlySet<string> = new Set(
  Object.keys(LANGS).filter((ext) => LANGS[ext] !== "plaintext"),
);

export function langFromExt(ext: string): string {
  return LANGS[String(ext ?? "").toLowerCase().replace(/^\./, "")] ?? "plaintext";
}

// "Dockerfile" and ".gitignore" name their language by the whole name.
export function langFromPath(path: string): string {
  const name = pathName(path).toLowerCase();
  if (name === "dockerfile") return "dockerfile";
  if (name.startsWith(".") && !name.slice(1).includes(".")) return langFromExt(name.slice(1));
  return langFromExt(pathExt(path));
}

const COLORS: Record<string, string> = {
  javascript: "#f7df1e",
  typescript: "#3178c6",
  python: "#3572A5",
  rust: "#dea584",
  go: "#00ADD8",
  java: "#b07219",
  cpp: "#f34b7d",
  c: "#555555",
  csharp: "#178600",
  css: "#563d7c",
  html: "#e34c26",
  json: "#292929",
  markdown: "#083fa1",
  sql: "#e38c00",
  shell: "#89e051",
  yaml: "#cb171e",
  toml: "#9c4221",
  ruby: "#701516",
  swift: "#ffac45",
  kotlin: "#A97BFF",
  dart: "#00B4AB",
  graphql: "#e10098",
};

export function langColor(lang: string): string {
  return COLORS[lang] ?? "#888";
}
