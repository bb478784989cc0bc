// Imports run one way: lib ← services ← store ← components. Only the
// native-command layer touches the host's injected objects.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve, dirname } from "node:path";
import { describe, expect, it } from "vitest";

const ROOT = join(process.cwd(), "src");
const LAYERS = ["lib", "services", "store", "components"] as const;

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return files(p);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [p] : [];
  });
}

function layerOf(path: string): number {
  const top = relative(ROOT, path).split("/")[0];
  return LAYERS.indexOf(top as (typeof LAYERS)[number]);
}

describe("layering", () => {
  const all = files(ROOT);
  it("finds the layers", () => {
    for (const layer of LAYERS) expect(all.some((f) => relative(ROOT, f).startsWith(`${layer}/`))).toBe(true);
  });

  it("no module imports a layer above its own", () => {
    const wrong: string[] = [];
    for (const file of all) {
      const own = layerOf(file);
      if (own < 0) continue;
      for (const m of readFileSync(file, "utf8").matchAll(/(?:from|import)\s*\(?\s*["'](\.[^"']+)["']/g)) {
        const target = resolve(dirname(file), m[1]);
        const layer = layerOf(target);
        if (layer > own) wrong.push(`${relative(ROOT, file)} → ${m[1]}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it("only the native-command layer reaches the host", () => {
    const outside = all.filter((f) => {
      const rel = relative(ROOT, f);
      if (rel.startsWith("lib/") || rel.startsWith("boot/") || rel === "RootView.tsx") return false;
      const text = readFileSync(f, "utf8");
      return /__ZEMORA_INTERNALS__|__ZEMORA__|lib\/host["']/.test(text);
    });
    expect(outside.map((f) => relative(ROOT, f))).toEqual([]);
  });
});
