import { describe, expect, it } from "vitest";
import { ALREADY_RUNNING, IMPORT_COMMAND, NOT_PUBLIC, OFFLINE_MESSAGE, checkScraperTarget, getScraperStatus, scraperTargetError, triggerScraperJob, type ScraperDeps } from "./scraper";

function harness(answer: (url: string, init: RequestInit) => Response | Promise<Response>, live = "https://relay.example") {
  const calls: { url: string; init: RequestInit }[] = [];
  const diagnostics: Record<string, unknown>[] = [];
  const deps: ScraperDeps = {
    fetch: async (url, init) => {
      calls.push({ url, init });
      return answer(url, init);
    },
    liveUrl: () => live,
    brand: () => "Acme Furniture",
    diagnostic: (d) => (diagnostics.push({ ...d }), null),
    newRunId: () => "run-1",
  };
  return { deps, calls, diagnostics };
}

describe("the scraper's target address", () => {
  it.each([
    ["https://shop.example.com/sofas", null],
    ["http://93.184.216.34/catalogue", null],
    ["ftp://shop.example.com/", NOT_PUBLIC],
    ["https://user:pw@shop.example.com/", NOT_PUBLIC],
    ["http://localhost:8000/admin", NOT_PUBLIC],
    ["http://127.0.0.1:8900/api/run", NOT_PUBLIC],
    ["http://10.1.2.3/", NOT_PUBLIC],
    ["http://172.20.0.1/", NOT_PUBLIC],
    ["http://192.168.1.1/", NOT_PUBLIC],
    ["http://169.254.169.254/latest/meta-data", NOT_PUBLIC],
    ["http://[::1]:8080/", NOT_PUBLIC],
    ["http://[::ffff:127.0.0.1]/", NOT_PUBLIC],
    ["http://[fd00::1]/", NOT_PUBLIC],
    ["http://router/", NOT_PUBLIC],
    ["http://printer.local/", NOT_PUBLIC],
    ["http://2130706433/", NOT_PUBLIC],
    ["", NOT_PUBLIC],
  ])("%s → %s", (url, error) => expect(scraperTargetError(url)).toBe(error));

  it("a private target never reaches the service", async () => {
    const h = harness(() => Response.json({ ok: true }));
    await expect(triggerScraperJob({ url: "http://192.168.0.10/" }, {}, h.deps)).rejects.toThrow(NOT_PUBLIC);
    await expect(checkScraperTarget("file:///etc/passwd", {}, h.deps)).rejects.toThrow(NOT_PUBLIC);
    expect(h.calls).toEqual([]);
  });
});

describe("scraper requests", () => {
  it.each([
    [5, "5"],
    [undefined, "20"],
    ["12", "12"],
  ])("limit %j is sent as %j, with the configured brand and no credentials", async (limit, sent) => {
    const h = harness(() => Response.json({ job: "j1" }));
    const out = await triggerScraperJob({ url: "https://shop.example.com/", limit }, {}, h.deps);
    expect(JSON.parse(String(h.calls[0].init.body))).toEqual({ url: "https://shop.example.com/", brand: "Acme Furniture", limit: sent, default_category: "", config: "" });
    expect(h.calls[0].url).toBe("http://127.0.0.1:8900/api/run");
    expect(h.calls[0].init.credentials).toBe("omit");
    expect(new Headers(h.calls[0].init.headers).has("authorization")).toBe(false);
    expect(out).toMatchObject({ ok: true, started: true, job: "j1", importCommand: IMPORT_COMMAND, localUrl: "http://127.0.0.1:8900", liveUrl: "https://relay.example" });
  });

  it.each([
    [409, { ok: false, running: true, message: ALREADY_RUNNING }],
    [500, "HTTP 500"],
  ])("a job answered %i", async (status, expected) => {
    const h = harness(() => new Response("{}", { status }));
    const run = triggerScraperJob({ url: "https://shop.example.com/", category: "sofas" }, { useLive: true }, h.deps);
    if (typeof expected === "string") await expect(run).rejects.toThrow(expected);
    else await expect(run).resolves.toEqual(expected);
    expect(h.calls[0].url).toBe("https://relay.example/api/run");
  });

  it.each<[string, (u: string) => Response | Promise<Response>, Record<string, unknown>, Record<string, unknown>]>([
    ["online", () => Response.json({ jobs: 0 }), { ok: true, online: true, jobs: 0 }, { stage: "health", outcome: "connected" }],
    ["HTTP 503", () => new Response("", { status: 503 }), { ok: false, online: false, error: "HTTP 503", message: OFFLINE_MESSAGE }, { stage: "health", outcome: "offline", code: "SCRAPER_UNREACHABLE" }],
    ["network down", () => Promise.reject(new TypeError("Failed to fetch")), { ok: false, error: "Failed to fetch" }, { stage: "health", outcome: "offline" }],
  ])("status check, %s, never throws", async (_what, answer, result, diagnostic) => {
    const h = harness(answer);
    await expect(getScraperStatus({}, h.deps)).resolves.toMatchObject(result);
    expect(h.diagnostics[0]).toMatchObject({ source: "scraper", ...diagnostic });
  });

  it.each<[string, () => Response | Promise<Response>, string[]]>([
    ["checked", () => Response.json({ ok: true }), ["started", "connected"]],
    ["refused by the service", () => Response.json({ ok: false }), ["started", "failed"]],
    ["failing", () => new Response("", { status: 502 }), ["started", "failed"]],
  ])("target check %s records its stages under one run", async (_what, answer, outcomes) => {
    const h = harness(answer);
    await checkScraperTarget("https://shop.example.com/", {}, h.deps).catch(() => null);
    expect(h.diagnostics.map((d) => d.outcome)).toEqual(outcomes);
    expect(new Set(h.diagnostics.map((d) => d.runId))).toEqual(new Set(["run-1"]));
  });
});
