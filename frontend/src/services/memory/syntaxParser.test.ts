import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { getBranchCount, getExports, getFunctions, getImports, languageOf, parseFile, setSyntaxAssetsForTests, type GrammarName } from "./syntaxParser";

const modules = join(process.cwd(), "node_modules");
const loaded: string[] = [];

beforeAll(() => {
  setSyntaxAssetsForTests({
    runtime: async () => join(modules, "web-tree-sitter/tree-sitter.wasm"),
    grammar: async (name) => {
      loaded.push(name);
      return new Uint8Array(readFileSync(join(modules, `tree-sitter-wasms/out/tree-sitter-${name}.wasm`)));
    },
  });
});

const JS = `import React from "react";
import { api } from './api';
export function App() { if (a) { for (const x of xs) {} } return null }
export const useThing = () => { try {} catch (e) {} };
class Box { open() { while (x) {} } }
export { Box };
`;
const TS = `import type { A } from "./types";
export default class Store {}
export function load(id: string): Promise<A> { switch (id) { default: return get(id) } }
const handler = async (e: Event) => { if (e) return; };
`;
const TSX = `import { useState } from "react";
export function Counter() { const [n, setN] = useState(0); return <button onClick={() => setN(n + 1)}>{n}</button>; }
`;
const PY = `import os
from pathlib import Path
def public(a):
    if a:
        return 1
    elif a > 2:
        return 2
    for x in a:
        pass
def _private():
    try:
        pass
    except Exception:
        pass
class Thing:
    def method(self):
        while True:
            break
`;
const RS = `use std::collections::HashMap;
use crate::model::{User, Role};
pub fn run(x: i32) -> i32 { if x > 0 { for i in 0..x {} } match x { 0 => 1, _ => 2 } }
fn helper() { loop { break; } }
pub struct Config;
`;
const GO = `package main
import (
  "fmt"
  str "strings"
)
func Exported() { if true { for {} } }
func internal() { switch x { } }
type Server struct{}
func (s *Server) Serve() {}
`;
const JAVA = `import java.util.List;
import static java.lang.Math.max;
public class Shop {
  public int total(List<Integer> xs) { int t = 0; for (int x : xs) { if (x > 0) t += x; } return t; }
  private void hidden() { try { } catch (Exception e) { } }
}
`;

describe("parseFile on the real grammars", () => {
  it.each([
    ["src/App.jsx", JS, "javascript", "javascript", ["react", "./api"], ["App", "useThing", "Box"], ["App", "useThing", "open"], 4],
    ["src/store.ts", TS, "typescript", "typescript", ["./types"], ["Store", "load"], ["load", "handler"], 2],
    ["src/Counter.tsx", TSX, "typescript", "tsx", ["react"], ["Counter"], ["Counter"], 0],
    ["tool.py", PY, "python", "python", ["os", "pathlib"], ["public", "Thing"], ["public", "_private", "method"], 5],
    ["src/lib.rs", RS, "rust", "rust", ["std::collections::HashMap", "crate::model::{User, Role}"], ["run", "Config"], ["run", "helper"], 5],
    ["main.go", GO, "go", "go", ["fmt", "strings"], ["Exported", "Server", "Serve"], ["Exported", "internal", "Serve"], 3],
    ["Shop.java", JAVA, "java", "java", ["java.util.List", "java.lang.Math.max"], ["Shop", "total"], ["total", "hidden"], 3],
  ] as const)("%s", async (path, source, lang, grammar, imports, exports, functions, branches) => {
    const parsed = await parseFile(path, source);
    expect(parsed).not.toBeNull();
    expect(parsed!.lang).toBe(lang);
    expect(parsed!.language).toBe(grammar);
    expect(parsed!.tree.rootNode.hasError).toBe(false);
    expect(getImports(parsed)).toEqual(imports);
    expect(getExports(parsed)).toEqual(exports);
    expect(getFunctions(parsed).map((f) => f.name)).toEqual(functions);
    expect(getBranchCount(parsed)).toBe(branches);
  });

  it("parses every shipped grammar, each loaded once", async () => {
    const samples: Array<[string, string]> = [
      ["a.sh", "echo hi | grep h"], ["a.c", "int main(){return 0;}"], ["a.cs", "class A {}"], ["a.cpp", "int f(){return 1;}"],
      ["a.css", "a { color: red }"], ["a.dart", "void main() {}"], ["a.html", "<p>hi</p>"], ["a.kt", "fun main() {}"],
      ["a.lua", "local x = 1"], ["a.php", "<?php echo 1;"], ["a.rb", "def f; end"], ["a.swift", "let x = 1"],
      ["b.js", "let a = 1"], ["c.js", "let b = 2"],
    ];
    // All at once: a grammar asked for twice at the same time loads once.
    const results = await Promise.all(samples.map(([path, source]) => parseFile(path, source)));
    for (const [i, [path]] of samples.entries()) {
      const parsed = results[i];
      expect(parsed, path).not.toBeNull();
      expect(parsed!.tree.rootNode.childCount, path).toBeGreaterThan(0);
      // No queries for these languages: empty answers, not errors.
      if (!/\.js$/.test(path)) expect(getFunctions(parsed)).toEqual([]);
    }
    const counts = loaded.reduce<Record<string, number>>((m, n) => ((m[n] = (m[n] ?? 0) + 1), m), {});
    expect(Object.values(counts).every((n) => n === 1)).toBe(true);
    expect(Object.keys(counts).sort()).toEqual(
      ["bash", "c", "c_sharp", "cpp", "css", "dart", "go", "html", "java", "javascript", "kotlin", "lua", "php", "python", "ruby", "rust", "swift", "tsx", "typescript"].sort(),
    );
  }, 120_000);

  it.each([
    ["notes.txt", "plain text"],
    ["Makefile", "all:\n\techo"],
    ["broken.unknownext", "x"],
  ])("gives null for %s", async (path, source) => {
    expect(await parseFile(path, source)).toBeNull();
  });

  it("gives null, never throws, when a grammar cannot load", async () => {
    setSyntaxAssetsForTests({ runtime: async () => join(modules, "web-tree-sitter/tree-sitter.wasm"), grammar: async () => new Uint8Array([0, 1, 2]) });
    expect(await parseFile("x.ts", "let a")).toBeNull();
    expect(getImports(null)).toEqual([]);
  });
});

describe("languageOf", () => {
  it.each([
    ["a/b/c.tsx", "typescript", "tsx"],
    ["x.mjs", "javascript", "javascript"],
    ["x.cs", "csharp", "c_sharp"],
    ["run.zsh", "shell", "bash"],
    ["LIB.RS", "rust", "rust"],
  ] as Array<[string, string, GrammarName]>)("%s", (path, lang, grammar) => {
    expect(languageOf(path)).toEqual({ lang, grammar });
  });
});
