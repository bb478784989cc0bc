// The editor's language for a language or extension id; ids it does not
// know pass through, and nothing at all means JavaScript.
const MAP: Record<string, string> = {
  js: "javascript",
  jsx: "javascript",
  ts: "typescript",
  tsx: "typescript",
  json: "json",
  html: "html",
  css: "css",
  scss: "scss",
  less: "less",
  xml: "xml",
  svg: "xml",
  py: "python",
  rs: "rust",
  sh: "shell",
  bash: "shell",
  zsh: "shell",
  md: "markdown",
  sql: "sql",
  yaml: "yaml",
  yml: "yaml",
  cpp: "cpp",
  c: "cpp",
  h: "cpp",
  hpp: "cpp",
  cs: "csharp",
  java: "java",
  go: "go",
  dockerfile: "dockerfile",
};

export function editorLanguage(id: string | undefined): string {
  if (!id) return "javascript";
  const key = id.toLowerCase();
  return MAP[key] ?? key;
}

// Languages the editor has no grammar for show as plain text.
export function knownOr(languageIds: readonly string[], id: string): string {
  return languageIds.includes(id) ? id : "plaintext";
}
