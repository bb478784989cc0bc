// The imports, exports, functions and branches of a source file, for the
// analysis tools.

// By patterns, for any JavaScript-like text.
export function codeShape(code: string) {
  const imports = [...code.matchAll(/^\s*import\s+[^;\n]*?from\s+["']([^"']+)["']|require\(\s*["']([^"']+)["']\s*\)/gm)].map((m) => m[1] ?? m[2]);
  const exports = [...code.matchAll(/^\s*export\s+(?:default\s+)?(?:async\s+)?(?:function|class|const|let|var|interface|type)\s+([A-Za-z_$][\w$]*)/gm)].map((m) => m[1]);
  const functions = [...code.matchAll(/\bfunction\s+([A-Za-z_$][\w$]*)|(?:const|let)\s+([A-Za-z_$][\w$]*)\s*=\s*(?:async\s*)?(?:\([^)]*\)|[A-Za-z_$][\w$]*)\s*=>/g)].map((m) => m[1] ?? m[2]);
  const branches = (code.match(/\b(if|for|while|case|catch)\b|\?\?|&&|\|\||\?(?=[^.:])/g) ?? []).length;
  return { imports, exports, functions, branches };
}

// The shape of a file from the syntax parser where a grammar with queries
// covers its language, else from the patterns above. The parser loads when
// first asked for, so the agent's tools do not carry it into the page.
export async function parsedShape(path: string, code: string): Promise<ReturnType<typeof codeShape> & { parser?: string }> {
  const syntax = await import("../../memory/syntaxParser");
  const parsed = path ? await syntax.parseFile(path, code) : null;
  if (!parsed) return codeShape(code);
  try {
    if (!syntax.hasQueries(parsed)) return codeShape(code);
    return {
      imports: syntax.getImports(parsed),
      exports: syntax.getExports(parsed),
      functions: syntax.getFunctions(parsed).map((f) => f.name),
      branches: syntax.getBranchCount(parsed),
      parser: parsed.language,
    };
  } finally {
    parsed.tree.delete();
  }
}
