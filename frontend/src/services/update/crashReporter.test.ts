// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CRASH_LOG_KEY,
  MAX_CRASH_LOGS,
  RESEND_AFTER_MS,
  SENT_KEY,
  crashFingerprint,
  reportCrash,
  saveCrashLog,
  type ReportOptions,
} from "./crashReporter";

beforeEach(() => localStorage.clear());

// The crash log as the page keeps it.
const listCrashLogs = () => JSON.parse(localStorage.getItem(CRASH_LOG_KEY) ?? "[]") as Array<Record<string, unknown>>;
afterEach(() => vi.useRealTimers());

const STACK = [
  "TypeError: x is undefined",
  "    at render (zemora://app/assets/index-abc123.js:12:345)",
  "    at C:\\Users\\ana\\app\\src\\Panel.tsx:88:9",
  "    at commit (https://cdn.example/react.js:3:1)",
  "    at later (zemora://app/assets/index-abc123.js:99:1)",
].join("\n");

function fakeFetch(status = 200) {
  const calls: Array<{ url: string; init: RequestInit; body: Record<string, unknown> }> = [];
  const impl = (async (url: string, init: RequestInit) => {
    calls.push({ url, init, body: JSON.parse(String(init.body)) });
    return new Response("{}", { status });
  }) as unknown as typeof fetch;
  return { impl, calls };
}

const opts = (f: typeof fetch, now: number, extra: Partial<ReportOptions> = {}): ReportOptions => ({
  fetch: f,
  now,
  base: "https://api.example",
  context: { version: "2.50.4", platform: "Linux x86_64", desktop: true, surface: "mode:code" },
  ...extra,
});

describe("crash fingerprints", () => {
  it.each([
    ["line numbers", "Failed at line 12", "Failed at line 99", true],
    ["build hashes in addresses", "boom", "boom", true],
    ["different messages", "Cannot read a", "Cannot read b", false],
  ])("%s", (_name, a, b, same) => {
    const stackB = STACK.replace("12:345", "13:1").replace("index-abc123", "index-def456");
    expect(crashFingerprint(a, STACK) === crashFingerprint(b, stackB)).toBe(same);
  });

  it("keeps the message head and the first three stack lines, normalised", () => {
    expect(crashFingerprint("Error 42", STACK)).toBe(
      "Error # | TypeError: x is undefined at render (<url> at <path>",
    );
    expect(crashFingerprint("m".repeat(500), "s\n".repeat(10)).length).toBeLessThanOrEqual(300);
  });
});

describe("crash log", () => {
  it("stores redacted records newest first, at most 50", () => {
    for (let i = 0; i < MAX_CRASH_LOGS + 5; i++) saveCrashLog({ message: `crash ${i}` }, 1_000 + i);
    const logs = listCrashLogs();
    expect(logs).toHaveLength(MAX_CRASH_LOGS);
    expect(logs[0]).toMatchObject({ id: "crash-1054", message: "crash 54", createdAt: new Date(1054).toISOString() });
  });

  it.each([
    ["a provider key", "failed with sk-abcdefghijklmnopqrstuvwx", "failed with [REDACTED]"],
    ["a bearer token", "Authorization failed: Bearer abcdefghijklmnop1234", "Authorization failed: [REDACTED]"],
    ["a password", "login password=hunter2hunter2", "login [REDACTED]"],
    ["an api key", "api key: 0123456789abcdef", "[REDACTED]"],
    ["nothing secret", "Cannot read properties of undefined", "Cannot read properties of undefined"],
  ])("redacts %s before storing", (_name, message, stored) => {
    saveCrashLog({ message, stack: `at x\n${message}` });
    const raw = localStorage.getItem(CRASH_LOG_KEY) ?? "";
    expect(JSON.parse(raw)[0].message).toBe(stored);
    if (stored !== message) expect(raw).not.toContain(message.split(/[ =:]/).pop());
  });

  it("defaults the message", () => {
    expect(saveCrashLog({}, 5).message).toBe("Unknown application error");
  });
});

describe("reportCrash", () => {
  const crash = { message: "TypeError at line 12", stack: STACK, componentStack: "\n    in Panel\n    in Shell" };

  it("sends each distinct crash once a day", async () => {
    const f = fakeFetch();
    const t0 = 10_000_000;
    expect(await reportCrash(crash, opts(f.impl, t0))).toBe("sent");
    expect(await reportCrash({ ...crash, message: "TypeError at line 97" }, opts(f.impl, t0 + 1000))).toBe("duplicate");
    expect(await reportCrash({ ...crash, message: "Another" }, opts(f.impl, t0 + 2000))).toBe("sent");
    expect(await reportCrash(crash, opts(f.impl, t0 + RESEND_AFTER_MS))).toBe("sent");
    expect(f.calls).toHaveLength(3);
    expect(f.calls[0].url).toBe("https://api.example/api/crash/report");
    expect(f.calls[0].init.method).toBe("POST");
    expect((f.calls[0].init.headers as Record<string, string>)["Content-Type"]).toBe("application/json");
    const sent = JSON.parse(localStorage.getItem(SENT_KEY) ?? "[]");
    expect(sent[0].id).toBe(crashFingerprint(crash.message, crash.stack));
  });

  it("builds the report field by field within its limits", async () => {
    const f = fakeFetch();
    const long = { message: "m".repeat(900), stack: Array.from({ length: 40 }, (_, i) => `line ${i}`).join("\n"), componentStack: "c\n".repeat(30), extra: "not sent" };
    await reportCrash(long, opts(f.impl, 1));
    const body = f.calls[0].body;
    expect(Object.keys(body).sort()).toEqual(["at", "componentStack", "desktop", "fingerprint", "message", "platform", "stack", "surface", "version"]);
    expect((body.message as string).length).toBe(500);
    expect((body.stack as string).split("\n")).toHaveLength(20);
    expect((body.componentStack as string).split("\n")).toHaveLength(10);
    expect(body).toMatchObject({ version: "2.50.4", platform: "Linux x86_64", desktop: true, surface: "mode:code", at: new Date(1).toISOString() });
    await reportCrash({ message: "" }, opts(f.impl, 2, { context: {} }));
    expect(f.calls[1].body).toMatchObject({ message: "Unknown application error", version: "unknown", platform: "unknown", desktop: false, surface: "" });
  });

  it.each([
    ["a bearer token", "at fetch (Bearer abcdefghijklmnopqrstu)", "at fetch ([redacted])"],
    ["a signed web token", "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abcdefghijk", "token [redacted]"],
    ["a GitHub token", "push ghp_abcdefghijklmnopqrstuvwxyz0123", "push [redacted]"],
    ["a Google key", "maps AIzaSyA-abcdefghijklmnopqrstuvwx", "maps [redacted]"],
    ["a Hugging Face token", "hub hf_abcdefghijklmnopqrstuvwxyz", "hub [redacted]"],
  ])("sends %s as [redacted]", async (_name, line, sentLine) => {
    const f = fakeFetch();
    await reportCrash({ message: "x", stack: `Error\n${line}` }, opts(f.impl, 1));
    expect(f.calls[0].body.stack).toBe(`Error\n${sentLine}`);
  });

  it.each([
    ["disabled", { enabled: false }],
    ["no crash", {}],
  ])("answers disabled when %s", async (name, extra) => {
    const f = fakeFetch();
    expect(await reportCrash(name === "no crash" ? null : crash, opts(f.impl, 1, extra))).toBe("disabled");
    expect(f.calls).toHaveLength(0);
  });

  it.each([
    ["a server error", () => Promise.resolve(new Response("", { status: 500 }))],
    ["a network failure", () => Promise.reject(new TypeError("Failed to fetch"))],
  ])("answers failed on %s and remembers nothing", async (_name, impl) => {
    expect(await reportCrash(crash, opts(impl as unknown as typeof fetch, 1))).toBe("failed");
    expect(localStorage.getItem(SENT_KEY)).toBeNull();
    expect(await reportCrash(crash, opts(fakeFetch().impl, 2))).toBe("sent");
  });

  it("gives up after 8 s and may try again later", async () => {
    vi.useFakeTimers();
    const hanging = ((_url: string, init: RequestInit) =>
      new Promise((_resolve, reject) => init.signal?.addEventListener("abort", () => reject(new Error("aborted"))))) as unknown as typeof fetch;
    let outcome = "pending";
    void reportCrash(crash, opts(hanging, 1)).then((o) => (outcome = o));
    await vi.advanceTimersByTimeAsync(7_999);
    expect(outcome).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBe("failed");
    expect(await reportCrash(crash, opts(fakeFetch().impl, 3))).toBe("sent");
  });

  it("a storage that refuses writes loses only the memory of what was sent", async () => {
    const storage = { getItem: () => "not json", setItem: () => { throw new Error("QuotaExceededError"); } };
    const f = fakeFetch();
    expect(await reportCrash(crash, opts(f.impl, 1, { storage }))).toBe("sent");
    expect(await reportCrash(crash, opts(f.impl, 2, { storage }))).toBe("sent");
  });
});
