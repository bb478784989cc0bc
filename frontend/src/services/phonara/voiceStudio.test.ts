import { describe, expect, it, vi } from "vitest";
import {
  CLOUD_NOT_CONNECTED,
  DEFAULT_BRANDING,
  readBranding,
  saveBranding,
  DEFAULT_SETTINGS,
  StudioClient,
  chooseAttribute,
  cloneForm,
  designBody,
  echoLabel,
  exclusiveNote,
  generationError,
  languageCodeOf,
  localBase,
  pitchLabel,
  type StudioDeps,
} from "./voiceStudio";

function client(answer: (url: string, init: RequestInit) => Response | Promise<Response>) {
  const calls: { url: string; init: RequestInit }[] = [];
  const deps: StudioDeps = {
    fetch: async (url, init) => {
      calls.push({ url, init });
      return answer(url, init);
    },
    accountBase: () => "https://account.example/",
    accountToken: () => "tok-9",
  };
  return { c: new StudioClient(deps), calls };
}

describe("generation requests", () => {
  it("a fixed duration of 0 goes as null and null settings stay out of the clone form", () => {
    expect(designBody("t", "Telugu (తెలుగు)", undefined, { gender: "female", age: "" }, DEFAULT_SETTINGS)).toEqual({
      text: "t",
      language: "Telugu (తెలుగు)",
      persona: "te_female_madhuri",
      attributes: { gender: "female" },
      settings: { ...DEFAULT_SETTINGS, duration: null },
    });
    const form = cloneForm("t", "Hindi (हिंदी)", "  ", new Blob(["x"]), { ...DEFAULT_SETTINGS, duration: 0 });
    expect(form.has("duration")).toBe(false);
    expect(form.get("ref_text")).toBe("");
    expect(form.get("num_step")).toBe("32");
    expect(cloneForm("t", "x", "said this", new Blob(["x"]), { ...DEFAULT_SETTINGS, duration: 4.5 }).get("duration")).toBe("4.5");
  });

  it("the local engine gets no token or cookies; the cloud gets the bearer token and no redirects", async () => {
    const { c, calls } = client(() => new Response(new Blob(["RIFF"]), { status: 200 }));
    await c.generate({ engine: "local", localUrl: "http://localhost:8010/" }, { kind: "design", body: designBody("a", "Auto", "p", {}, DEFAULT_SETTINGS) });
    await c.generate({ engine: "cloud", localUrl: "" }, { kind: "design", body: designBody("a", "Auto", "p", {}, DEFAULT_SETTINGS) });
    expect(calls.map((x) => x.url)).toEqual(["http://localhost:8010/api/generate/design", "https://account.example/api/phonara/generate/design"]);
    expect(new Headers(calls[0].init.headers).has("authorization")).toBe(false);
    expect(new Headers(calls[1].init.headers).get("authorization")).toBe("Bearer tok-9");
    for (const x of calls) expect(x.init.credentials).toBe("omit");
    expect(calls[1].init.redirect).toBe("error");
  });

  it("a local address off this computer is refused before anything is sent", async () => {
    const { c, calls } = client(() => new Response("x"));
    await expect(c.generate({ engine: "local", localUrl: "http://192.168.1.20:8010" }, { kind: "design", body: designBody("a", "Auto", "p", {}, DEFAULT_SETTINGS) })).rejects.toThrow(
      "must be on this computer",
    );
    expect(calls).toEqual([]);
  });

  it("an unreachable local engine names its address", async () => {
    const { c } = client(() => Promise.reject(new TypeError("Failed to fetch")));
    await expect(c.generate({ engine: "local", localUrl: "http://localhost:8010" }, { kind: "design", body: designBody("a", "Auto", "p", {}, DEFAULT_SETTINGS) })).rejects.toThrow(
      "Can't reach http://localhost:8010 — make sure the local Phonara backend is running (see setup below).",
    );
  });

  it("an audition that fails falls to the design route and reports its status", async () => {
    const { c, calls } = client((url) => new Response("no", { status: url.endsWith("/api/audition") ? 404 : 500 }));
    await expect(c.audition({ engine: "local", localUrl: "http://localhost:8010" }, { persona_id: "p", language: "te", pitch: 1, speed: 1, echo: 0, text: "x" })).rejects.toThrow(
      "Audition failed: HTTP 500",
    );
    expect(calls.map((x) => new URL(x.url).pathname)).toEqual(["/api/audition", "/api/generate/design"]);
    expect(JSON.parse(String(calls[1].init.body))).toEqual({ text: "x", persona_id: "p", language: "te", settings: { speed: 1, pitch: 1, echo: 0 } });
  });
});

describe("error texts", () => {
  it.each<["local" | "cloud", Response, string]>([
    ["local", new Response("CUDA out of memory", { status: 500 }), "CUDA out of memory"],
    ["local", new Response("", { status: 502 }), "Local backend error (HTTP 502)"],
    ["cloud", new Response("{}", { status: 503 }), CLOUD_NOT_CONNECTED],
    ["cloud", Response.json({ code: "PHONARA_NOT_CONFIGURED" }, { status: 400 }), CLOUD_NOT_CONNECTED],
    ["cloud", Response.json({ error: "Out of credits" }, { status: 402 }), "Out of credits"],
    ["cloud", Response.json({ detail: "Text too long" }, { status: 422 }), "Text too long"],
    ["cloud", new Response("", { status: 500, statusText: "Internal Server Error" }), "Internal Server Error"],
    ["cloud", new Response("", { status: 500 }), "Generation failed"],
  ])("%s %#", async (engine, res, text) => {
    expect(await generationError(engine, res)).toBe(text);
  });
});

describe("controls", () => {
  it.each([
    ["Telugu (తెలుగు)", "te"],
    ["Hindi (हिंदी)", "hi"],
    ["English (Indian)", "en"],
    ["Auto", "en"],
  ])("%s is %s", (label, code) => expect(languageCodeOf(label)).toBe(code));

  it.each([
    [1, "Normal (1.00×)"],
    [1.25, "+1.25×"],
    [0.8, "0.80×"],
  ])("pitch %d reads %s", (p, text) => expect(pitchLabel(p)).toBe(text));

  it.each([
    [0, "0% (Crisp Dry)"],
    [0.3, "30% (Studio Reverb)"],
    [0.45, "45% (Cinematic Room)"],
  ])("echo %d reads %s", (e, text) => expect(echoLabel(e)).toBe(text));

  it("choosing an English accent clears a chosen Chinese dialect", () => {
    const next = chooseAttribute({ chinese_dialect: "Cantonese", gender: "male" }, "english_accent", "Indian");
    expect(next).toEqual({ chinese_dialect: "", english_accent: "Indian", gender: "male" });
    expect(exclusiveNote(next)).toContain("Chinese dialect is disabled");
  });

  it.each([
    ["http://localhost:8010/", "http://localhost:8010"],
    ["http://127.0.0.1:9000/base/", "http://127.0.0.1:9000/base"],
    ["http://evil.example:8010", null],
    ["http://user:pw@localhost:8010", null],
    ["file:///etc/passwd", null],
  ])("local address %s → %s", (url, base) => expect(localBase(url)).toBe(base));
});

// The engine's name as the studio keeps it: trimmed, and a blank one gives
// the default back, read the same way the next time the studio opens.
describe("the engine's name", () => {
  it.each([
    ["  Ravi's Voice  ", "Ravi's Voice"],
    ["   ", DEFAULT_BRANDING],
  ])("%j is kept as %j", (name, kept) => {
    const store = new Map<string, string>();
    vi.stubGlobal("localStorage", { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v), removeItem: (k: string) => void store.delete(k) });
    try {
      expect(saveBranding(name)).toBe(kept);
      expect(readBranding()).toBe(kept);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
