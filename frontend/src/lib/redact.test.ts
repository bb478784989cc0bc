import { describe, expect, it } from "vitest";
import { isSecretField, redactSecrets, redactValue, rememberSecret } from "./redact";

describe("credential shapes in texts", () => {
  it.each([
    ["key sk-abcdefghijkl0123 failed", "key [redacted] failed"],
    ["sk-ant-api03-AbCdEfGhIjKlMnOp", "[redacted]"],
    ["Authorization: Bearer abc.def.ghi-123", "[redacted]"],
    ["got Bearer abcdefghijkl back", "got [redacted] back"],
    ["x-api-key: 0123456789abcdef", "[redacted]"],
    ["token=abcd1234&page=2", "[redacted]&page=2"],
    ["https://h.test/cb?access_token=abcd1234&x=1", "https://h.test/cb?[redacted]&x=1"],
    ['{"password": "hunter22"}', '{"[redacted]"}'],
    ["api key: k-123456", "[redacted]"],
    ["client_secret=GOCSPX-abcdef", "[redacted]"],
    ["signing key=3f2b1c4d5e6f4a7b8c9d0e1f2a3b4c5d", "signing [redacted]"],
    ["AIzaSyA-1234567890abcdefghij_klm", "[redacted]"],
    ["ya29.a0AfH6SMBx1234567890abcdefgh", "[redacted]"],
    ["pushed with ghp_0123456789abcdefghijABCD", "pushed with [redacted]"],
    ["github_pat_11ABCDEFG0123456789_abcdef", "[redacted]"],
    ["hf_AbCdEfGhIjKlMnOpQrStUv", "[redacted]"],
    ["gsk_AbCdEfGhIjKlMnOpQrStUv", "[redacted]"],
    ["nvapi-AbCdEfGhIjKlMnOpQrStUv", "[redacted]"],
    ["bot 123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw0 on", "bot [redacted] on"],
    ["jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.c2lnbmF0dXJlLXZhbHVl end", "jwt [redacted] end"],
    ["clone https://me:s3cr3tpass@git.example.test/r.git", "clone https://me:[redacted]@git.example.test/r.git"],
  ])("%s", (text, out) => expect(redactSecrets(text)).toBe(out));

  it.each([
    "ordinary words stay as they are",
    "skip-this-word is not a key",
    "the token count was 512",
    "see https://example.test/docs/api-key-setup",
    "version 2.50.4 of the app",
  ])("leaves %j alone", (text) => expect(redactSecrets(text)).toBe(text));

  it("uses the marker it is given, literally", () => {
    expect(redactSecrets("Bearer abcdefghijkl", "[REDACTED]")).toBe("[REDACTED]");
    expect(redactSecrets("https://u:passw0rd1@h.test/", "$1$&")).toBe("https://u:$1$&@h.test/");
  });

  it("hides a value the secure store handled, whatever its shape", () => {
    rememberSecret("correct horse battery");
    rememberSecret("short");
    expect(redactSecrets("said correct horse battery twice")).toBe("said [redacted] twice");
    expect(redactSecrets("a short word")).toBe("a short word");
  });

  it("stays linear on long runs of word characters", () => {
    const long = "a-".repeat(50_000);
    const started = Date.now();
    expect(redactSecrets(long)).toBe(long);
    expect(Date.now() - started).toBeLessThan(2_000);
  });
});

describe("secret fields in records", () => {
  it.each([
    ["apiKey", true],
    ["api_key", true],
    ["x-api-key", true],
    ["githubToken", true],
    ["refresh_token", true],
    ["Authorization", true],
    ["set-cookie", true],
    ["credentials", true],
    ["privateKey", true],
    ["client_secret", true],
    ["passwd", true],
    ["name", false],
    ["keyboard", false],
    ["path", false],
  ])("%s → %s", (name, secret) => expect(isSecretField(name)).toBe(secret));

  it("hides secret fields whole and filters every text, without changing the input", () => {
    const error = new Error("failed with Bearer abcdefghijkl");
    const input = {
      provider: "openai",
      apiKey: "plain-but-secret",
      headers: { Authorization: "Basic dXNlcjpwYXNz", accept: "json" },
      usage: { prompt_tokens: 12, hasToken: true },
      password: "",
      log: ["ok", "token: abcdefgh"],
      error,
    };
    const out = redactValue(input);
    expect(out).toEqual({
      provider: "openai",
      apiKey: "[redacted]",
      headers: { Authorization: "[redacted]", accept: "json" },
      usage: { prompt_tokens: 12, hasToken: true },
      password: "",
      log: ["ok", "[redacted]"],
      error: expect.stringMatching(/^Error: failed with \[redacted\]/),
    });
    expect(input.apiKey).toBe("plain-but-secret");
  });

  it("ends a cycle in the marker", () => {
    const a: Record<string, unknown> = { name: "a" };
    a.self = a;
    expect(redactValue(a, "[REDACTED]")).toEqual({ name: "a", self: "[REDACTED]" });
  });
});
