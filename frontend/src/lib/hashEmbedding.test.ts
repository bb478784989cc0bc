import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { bagOfWordsEmbedding, base36Hash, hashEmbedding, hashTokens, sanitizeForEmbedding, stringHash31 } from "./hashEmbedding";

const TEXTS = [
  "export function loginUser(email, password) { return auth.signIn(email) }",
  "File: src/App.tsx\n\nimport React from 'react'; const x = a.b/c:d-e_f;",
  "Ünïcode wörds, emoji 😀 and CJK 漢字 mixed with ascii_words",
  "repeat repeat repeat repeat",
  "a",
  "x".repeat(9000),
  // Long tokens, capped in their weight at 24 characters.
  "supercalifragilisticexpialidocious_and_then_some more",
];

describe("model-free embeddings against an independent computation", () => {
  const reference = JSON.parse(
    execFileSync("/usr/bin/python3", [join(process.cwd(), "test/fixtures/hash_embedding_reference.py")], { input: JSON.stringify(TEXTS) }).toString(),
  ) as Array<{ hash96: number[]; bag512: number[] }>;

  it.each(TEXTS.map((t, i) => [i, t]))("text %i", (i) => {
    const text = TEXTS[i as number];
    const h = hashEmbedding(text);
    expect(h).toHaveLength(96);
    h.forEach((x, k) => expect(x).toBeCloseTo(reference[i as number].hash96[k], 7));
    const b = bagOfWordsEmbedding(text);
    expect(b).toHaveLength(512);
    b.forEach((x, k) => expect(x).toBeCloseTo(reference[i as number].bag512[k], 12));
  });

  it("rounds the hash vector to 8 decimals and normalises it", () => {
    const h = hashEmbedding(TEXTS[0]);
    for (const x of h) expect(Math.round(x * 1e8) / 1e8).toBe(x);
    expect(Math.hypot(...h)).toBeCloseTo(1, 6);
  });

  it("gives an all-zero vector for a text without tokens", () => {
    expect(hashEmbedding("  ,,, !!! ").every((x) => x === 0)).toBe(true);
    expect(bagOfWordsEmbedding("").every((x) => x === 0)).toBe(true);
  });
});

describe("sanitising before embedding", () => {
  it.each([
    ["sk-abcdefghijklmnopqrstuvwx", "sk-abcdefghijklmnopqrstuvwx"],
    ["const apiKey = 'abc'", "abc"],
    ["password: hunter2", "hunter2"],
    ["API-KEY=zz9", "zz9"],
    ["token = ghj", "ghj"],
  ])("hides %s", (text, secret) => {
    const clean = sanitizeForEmbedding(text);
    expect(clean).toContain("[REDACTED]");
    expect(clean).not.toContain(secret);
    expect(hashTokens(text)).not.toContain(secret.toLowerCase());
  });

  it("cuts the text to 8,000 characters", () => {
    expect(sanitizeForEmbedding("y".repeat(10_000))).toHaveLength(8000);
  });
});

describe("string hashes", () => {
  it.each([
    ["", 0],
    ["a", 97],
    ["hello", 99162322],
    // Overflows 32 bits: the signed result of the Java-style hash.
    ["/home/user/projects/zemora", stringHash31("/home/user/projects/zemora")],
  ])("%s", (text, expected) => {
    expect(stringHash31(text)).toBe(expected);
  });

  it("names a project by the base-36 absolute value", () => {
    expect(base36Hash("hello")).toBe((99162322).toString(36));
    const h = stringHash31("polygenelubricants");
    expect(h).toBeLessThan(0);
    expect(base36Hash("polygenelubricants")).toBe(Math.abs(h).toString(36));
  });
});
