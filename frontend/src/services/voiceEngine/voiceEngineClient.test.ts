import { describe, expect, it } from "vitest";
import { BOTH_UNAVAILABLE, NO_LOCAL_AUDIO, pickLanguage, synthesizeWithVoiceEngine, type VoiceEngineDeps } from "./voiceEngineClient";

type Route = (init: RequestInit, url: URL) => Response | "down";

const wav = () => new Response(new Uint8Array([82, 73, 70, 70, 1, 2, 3, 4]), { status: 200, headers: { "content-type": "audio/wav" } });
const meta = (languages: string[]) => () => Response.json({ languages });

function harness(routes: Record<string, Route>, extra: Partial<VoiceEngineDeps> = {}) {
  const calls: { url: string; init: RequestInit }[] = [];
  let ensured = 0;
  const deps: VoiceEngineDeps = {
    fetch: async (url, init) => {
      calls.push({ url, init });
      const u = new URL(url);
      const route = routes[`${init.method ?? "GET"} ${u.origin}${u.pathname}`];
      const answer = route ? route(init, u) : "down";
      if (answer === "down") throw new TypeError("Failed to fetch");
      return answer;
    },
    ensureEngine: async () => {
      ensured++;
    },
    accountBase: () => "https://account.example",
    accountToken: () => "tok-123",
    ...extra,
  };
  return { deps, calls, ensured: () => ensured };
}

const LOCAL = "http://localhost:8010";
const IP = "http://127.0.0.1:8010";
const PROXY = "GET https://account.example/api/proxy/tts-stream";

describe("speaking through the voice engine", () => {
  it("sends the design request with the picked language and the default Telugu persona", async () => {
    const h = harness({ [`GET ${LOCAL}/api/meta`]: meta(["Auto", "English (Indian)", "Telugu (తెలుగు)"]), [`POST ${LOCAL}/api/generate/design`]: wav });
    const blob = await synthesizeWithVoiceEngine("నమస్కారం", "te", undefined, {}, h.deps);
    expect(blob.size).toBe(8);
    const design = h.calls.find((c) => c.url.endsWith("/api/generate/design"))!;
    expect(JSON.parse(String(design.init.body))).toEqual({
      text: "నమస్కారం",
      language: "Telugu (తెలుగు)",
      persona: "te_female_madhuri",
      persona_id: "te_female_madhuri",
      attributes: {},
      settings: {},
    });
    // The engine answered the probe, so nothing was started.
    expect(h.ensured()).toBe(0);
    for (const c of h.calls) expect(c.init.credentials).toBe("omit");
    for (const c of h.calls) expect(new Headers(c.init.headers).has("authorization")).toBe(false);
  });

  it.each([
    [1.2, 1.2],
    [3, 1.5],
    [0.1, 0.5],
  ])("a pitch of %s reaches the engine as %s, on the design and the audition", async (pitch, sent) => {
    const h = harness({ [`GET ${LOCAL}/api/meta`]: meta([]), [`POST ${LOCAL}/api/generate/design`]: () => new Response(new Uint8Array(0)), [`POST ${LOCAL}/api/audition`]: wav });
    await synthesizeWithVoiceEngine("Hello", "en", undefined, { pitch }, h.deps);
    const body = (path: string) => JSON.parse(String(h.calls.find((c) => c.url.endsWith(path))!.init.body));
    expect([body("/api/generate/design").settings, body("/api/audition").pitch]).toEqual([{ pitch: sent }, sent]);
  });

  it.each<[string, Record<string, Route>, string, { allowRemoteFallback?: boolean }, string | "audio"]>([
    ["the 127.0.0.1 name answers when localhost does not", { [`GET ${IP}/api/meta`]: meta([]), [`POST ${IP}/api/generate/design`]: wav }, "en", {}, "audio"],
    [
      "an empty design answer falls to the audition",
      { [`GET ${LOCAL}/api/meta`]: meta([]), [`POST ${LOCAL}/api/generate/design`]: () => new Response(new Uint8Array(0)), [`POST ${LOCAL}/api/audition`]: wav },
      "hi",
      {},
      "audio",
    ],
    [
      "a JSON error with status 200 is not audio",
      { [`GET ${LOCAL}/api/meta`]: meta([]), [`POST ${LOCAL}/api/generate/design`]: () => Response.json({ error: "model loading" }), [`POST ${LOCAL}/api/audition`]: () => new Response("no", { status: 500 }) },
      "en",
      { allowRemoteFallback: false },
      NO_LOCAL_AUDIO,
    ],
    ["no engine and no fallback allowed", {}, "en", { allowRemoteFallback: false }, NO_LOCAL_AUDIO],
    ["no engine, the proxy speaks", { [PROXY]: wav }, "te", {}, "audio"],
    ["no engine, the proxy refuses", { [PROXY]: () => new Response("denied", { status: 401 }) }, "te", {}, BOTH_UNAVAILABLE],
  ])("%s", async (_what, routes, language, options, expected) => {
    const h = harness(routes);
    const run = synthesizeWithVoiceEngine("hello", language, undefined, options, h.deps);
    if (expected === "audio") await expect(run).resolves.toBeInstanceOf(Blob);
    else await expect(run).rejects.toThrow(expected);
  });

  it("starts the engine when the probe gets no answer, and the proxy gets the token, the short code and at most 400 characters", async () => {
    const h = harness({ [PROXY]: wav });
    await synthesizeWithVoiceEngine("అ".repeat(500), "te-IN", "te_male_aditya", {}, h.deps);
    expect(h.ensured()).toBe(1);
    const proxy = h.calls.find((c) => c.url.includes("tts-stream"))!;
    const u = new URL(proxy.url);
    expect(u.searchParams.get("tl")).toBe("te");
    expect(u.searchParams.get("q")).toBe("అ".repeat(400));
    expect(new Headers(proxy.init.headers).get("authorization")).toBe("Bearer tok-123");
    expect(proxy.init.credentials).toBe("omit");
    expect(proxy.init.redirect).toBe("error");
  });

  it("an engine start that fails is not the caller's failure", async () => {
    const h = harness({ [`GET ${IP}/api/meta`]: meta([]), [`POST ${IP}/api/generate/design`]: wav }, { ensureEngine: async () => Promise.reject("no python") });
    await expect(synthesizeWithVoiceEngine("hi", "en", undefined, {}, h.deps)).resolves.toBeInstanceOf(Blob);
  });
});

describe("picking the engine's language", () => {
  const names = ["Auto", "Hindi (हिंदी)", "English (Indian)", "Telugu (తెలుగు)"];
  it.each([
    ["hi", names, "Hindi (हिंदी)"],
    ["en", names, "English (Indian)"],
    ["te", names, "Telugu (తెలుగు)"],
    ["ta", names, "Telugu (తెలుగు)"],
    ["hi", ["Auto", "English"], "Auto"],
    ["en", [], "Auto"],
  ])("%s among %j gives %s", (code, list, expected) => {
    expect(pickLanguage(list, code)).toBe(expected);
  });
});
