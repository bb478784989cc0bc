// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { generateCreativeImage, generateIllustration, type ImageAccounts } from "./generation";
import { ensureLocalImageEngine, NOT_LOOPBACK, probeLocalImageEngine, type ImageEngineProbe } from "./localEngines";
import { CREATIVE_SETTINGS_KEY, readCreativeGenerationPreferences } from "./creativeSettings";
import type { Account } from "../providers/types";

const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...new Array(40).fill(7)]);
const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const GIF = new TextEncoder().encode("GIF89a" + "x".repeat(40));

type Row = Partial<Account> & { id: string; provider: string; key: string };
function manager(rows: Row[], mode = "free-first"): ImageAccounts & { failures: string[] } {
  const failures: string[] = [];
  return {
    failures,
    getAll: () => rows.map(({ key: _k, ...a }) => ({ status: "active", ...a }) as Omit<Account, "apiKey">),
    keyOf: (id) => rows.find((r) => r.id === id)?.key,
    getAiProviderMode: () => mode,
    markProviderFailure: (id) => void failures.push(id),
  };
}
const key = (n: string) => `sk-test-${n}-aaaaaaaaaaaaaaaa`;

// A fetch that answers by address; every request is kept.
function fakeNet(routes: Record<string, (init: RequestInit) => Response | Promise<Response>>) {
  const seen: Array<{ url: string; body: unknown; auth?: string }> = [];
  const fetcher = vi.fn(async (url: RequestInfo | URL, init: RequestInit = {}) => {
    const u = String(url);
    seen.push({ url: u, body: init.body ? JSON.parse(String(init.body)) : null, auth: (init.headers as Record<string, string> | undefined)?.authorization });
    const hit = Object.keys(routes).find((prefix) => u.startsWith(prefix));
    if (!hit) throw new TypeError("Load failed");
    return routes[hit]!(init);
  }) as unknown as typeof fetch;
  return { fetcher, seen };
}
const images = (bytes: Uint8Array) => () => Response.json({ data: [{ b64_json: b64(bytes) }] });

beforeEach(() => localStorage.clear());

describe("image candidates and policy", () => {
  it("with no accounts and provider auto, the free service is the only candidate", async () => {
    const net = fakeNet({ "https://free.example/": () => new Response(PNG, { headers: { "content-type": "image/jpeg" } }) });
    const r = await generateCreativeImage({ prompt: "teak sofa", aspectRatio: "9:16" }, manager([]), { fetcher: net.fetcher, freeImageServiceUrl: "https://free.example" });
    expect([r.success, r.provider, r.model, r.candidatesTried]).toEqual([true, "sovereign-flux", "flux-schnell", 1]);
    const asked = new URL(net.seen[0]!.url);
    expect([asked.pathname, asked.searchParams.get("width"), asked.searchParams.get("height"), asked.searchParams.get("model"), asked.searchParams.get("nologo")]).toEqual(["/teak%20sofa", "720", "1280", "flux", "true"]);
  });

  it.each([
    ["free-only with only an OpenAI key is refused by policy", [{ id: "o", provider: "chatgpt", key: key("o"), baseUrl: "https://openai.example/v1" }], "free-only", /^BLOCKED BY POLICY: Free Only mode is active/],
    ["nothing connected and no service address", [], "free-first", /^NO_IMAGE_PROVIDER: /],
  ])("%s", async (_name, rows, mode, error) => {
    const net = fakeNet({});
    const r = await generateCreativeImage({ prompt: "p" }, manager(rows, mode), { fetcher: net.fetcher });
    expect(r.success).toBe(false);
    expect(r.error).toMatch(error);
    expect(net.seen).toEqual([]);
  });

  it("free-first puts the zero-cost account before the paid one, each at its own address with its own key", async () => {
    const net = fakeNet({ "https://nv.example/": () => Response.json({ artifacts: [{ base64: b64(PNG) }] }), "https://openai.example/": images(PNG) });
    const m = manager([
      { id: "o", provider: "chatgpt", key: key("o"), baseUrl: "https://openai.example/v1" },
      { id: "n", provider: "nvidia", key: key("n"), baseUrl: "https://nv.example/v1" },
    ]);
    const r = await generateCreativeImage({ prompt: "p", aspectRatio: "16:9" }, m, { fetcher: net.fetcher, nvidiaImageUrl: "https://nv.example/genai" });
    expect([r.success, r.provider]).toEqual([true, "nvidia"]);
    expect(net.seen[0]).toEqual({ url: "https://nv.example/genai/flux.2-klein-4b", body: { prompt: "p", mode: "base", cfg_scale: 3.5, width: 1280, height: 720 }, auth: `Bearer ${key("n")}` });
  });

  it("an answer whose bytes start with GIF8 fails the check and the next account serves", async () => {
    const net = fakeNet({ "https://one.example/": images(GIF), "https://two.example/": images(PNG) });
    const m = manager([
      { id: "a", provider: "chatgpt", key: key("a"), baseUrl: "https://one.example/v1" },
      { id: "b", provider: "chatgpt", key: key("b"), baseUrl: "https://two.example/v1" },
    ]);
    const r = await generateCreativeImage({ prompt: "p" }, m, { fetcher: net.fetcher });
    expect([r.success, r.format, r.url]).toEqual([true, "png", `data:image/png;base64,${b64(PNG)}`]);
    expect(r.diagnostics).toEqual(["chatgpt/dall-e-3: The image bytes are not PNG, JPEG or WebP."]);
    expect(net.seen.map((s) => [s.url, s.auth])).toEqual([
      ["https://one.example/v1/images/generations", `Bearer ${key("a")}`],
      ["https://two.example/v1/images/generations", `Bearer ${key("b")}`],
    ]);
    expect(net.seen[0]!.body).toEqual({ model: "dall-e-3", prompt: "p", n: 1, size: "1024x1024", response_format: "b64_json" });
  });

  it.each([
    ["an address that cannot be reached names it", () => Promise.reject(new TypeError("Load failed")), "Could not reach http://127.0.0.1:9 (Load failed)."],
    ["an HTTP error gives the provider and its own words", () => Response.json({ error: { message: "Billing hard limit reached" } }, { status: 400 }), "ChatGPT returned HTTP 400: Billing hard limit reached"],
    ["a 429 marks the account", () => Response.json({ error: { message: "Rate limit" } }, { status: 429 }), "ChatGPT returned HTTP 429: Rate limit"],
  ])("%s", async (_name, answer, cause) => {
    const net = fakeNet({ "http://127.0.0.1:9/": answer as () => Response });
    const m = manager([{ id: "a", provider: "chatgpt", key: key("a"), baseUrl: "http://127.0.0.1:9/v1" }]);
    const r = await generateCreativeImage({ prompt: "p" }, m, { fetcher: net.fetcher });
    expect(r.error).toBe(`All image generation candidates failed. Last error: ${cause}`);
    expect(r.diagnostics).toEqual([`chatgpt/dall-e-3: ${cause}`]);
    expect(m.failures).toEqual(/HTTP (429|400)/.test(cause) ? ["a"] : []);
  });
});

describe("the illustration adapter on the account manager", () => {
  it("draws with the connected account at the adapter's size, reports the failover, and names a provider with nothing usable", async () => {
    const net = fakeNet({ "https://two.example/": images(PNG) });
    const m = manager([
      { id: "a", provider: "chatgpt", key: key("a"), baseUrl: "http://127.0.0.1:9/v1" },
      { id: "b", provider: "chatgpt", key: key("b"), baseUrl: "https://two.example/v1" },
    ]);
    const failovers: unknown[] = [];
    const out = await generateIllustration({ prompt: "a fox", style: "sketch", aspectRatio: "9:16", onFailover: (f) => failovers.push(f) }, m, { fetcher: net.fetcher, managed: null });
    expect([out.url, out.provider, out.model, out.prompt]).toEqual([`data:image/png;base64,${b64(PNG)}`, "chatgpt", "dall-e-3", "a fox — hand-drawn sketch style, pencil linework"]);
    expect(net.seen[1]!.body).toMatchObject({ size: "1024x1536" });
    expect(failovers).toEqual([{ from: "chatgpt", to: "chatgpt", reason: "Could not reach http://127.0.0.1:9 (Load failed)." }]);
    await expect(generateIllustration({ prompt: "a fox", provider: "chatgpt" }, manager([]), { fetcher: net.fetcher, managed: null })).rejects.toThrow("chatgpt has no usable image-generation account/model. Connect an image-capable provider in Settings.");
    await expect(generateIllustration({ prompt: " " }, m)).rejects.toThrow("Illustration prompt is required.");
  });

  it.each([
    ["not signed in", null, /^NO_IMAGE_PROVIDER: /],
    ["a placeholder key on the service", async () => Promise.reject(new Error("Incorrect API key provided: placeholder")), /^Managed image provider is not configured\./],
    ["no image address", async () => ({ ok: true }), /Illustration provider returned no image URL/],
  ])("auto with no accounts and the managed route %s", async (_name, managed, error) => {
    await expect(generateIllustration({ prompt: "p" }, manager([]), { fetcher: fakeNet({}).fetcher, managed })).rejects.toThrow(error);
  });
});

describe("the local image engine", () => {
  it("refuses a machine of the local network before any request", async () => {
    const net = fakeNet({});
    expect(await probeLocalImageEngine("http://192.168.1.20:7860", net.fetcher as never)).toEqual({ available: false, engine: "none", models: [], message: NOT_LOOPBACK });
    const r = await generateCreativeImage({ prompt: "p", provider: "local-sd", localImageUrl: "http://192.168.1.20:7860" }, null, { fetcher: net.fetcher });
    expect([r.success, r.error]).toEqual([false, NOT_LOOPBACK]);
    expect(net.seen).toEqual([]);
  });

  it("tells an SD server from the motion engine", async () => {
    const sd = fakeNet({ "http://127.0.0.1:7860/sdapi/v1/sd-models": () => Response.json([{ model_name: "base" }]) });
    expect(await probeLocalImageEngine(undefined, sd.fetcher as never)).toMatchObject({ available: true, engine: "sd-webui", models: ["base"] });
    const motion = fakeNet({ "http://127.0.0.1:7860/system_stats": () => Response.json({ system: {}, devices: [] }) });
    expect(await probeLocalImageEngine(undefined, motion.fetcher as never)).toMatchObject({ available: false, engine: "comfyui", message: "The Zem Motion Engine is online, but images need the Zem Image Engine." });
  });

  const offline: ImageEngineProbe = { available: false, engine: "none", models: [], message: "The Zem Image Engine is unavailable." };
  const online: ImageEngineProbe = { available: true, engine: "sd-webui", models: [], message: "Ready." };
  it.each([
    ["offline at the default address: started, then found on a later probe", "http://127.0.0.1:7860", [offline, offline, online], null, ["image"], true, 3],
    ["the native side cannot start it: its reason, no waiting", "http://127.0.0.1:7860", [offline], "The Zem Image Engine is not set up on this PC.", ["image"], false, 1],
    ["an address that is not the engine Zemora runs is not started", "http://127.0.0.1:7861", [offline], null, [], false, 1],
    ["never comes up: four more probes", "http://localhost:7860", [offline, offline, offline, offline, offline], null, ["image"], false, 5],
  ])("%s", async (_name, url, answers, refusal, started, available, probes) => {
    const ensured: string[] = [];
    let n = 0;
    const out = await ensureLocalImageEngine(url, {
      probe: async () => answers[Math.min(n++, answers.length - 1)]!,
      ensure: async (id) => {
        ensured.push(id);
        if (refusal) throw new Error(refusal);
      },
      sleep: async () => {},
    });
    expect([out.available, ensured, n]).toEqual([available, started, probes]);
    if (refusal) expect(out.message).toBe(`The Zem Image Engine is unavailable. ${refusal}`);
  });
});

describe("creative preferences", () => {
  it.each([
    ["nothing stored", null, { imageProvider: "auto", localImageEngine: "sd-cpp", localImageUrl: "http://127.0.0.1:7860", useLocalFirst: true }],
    ["unreadable", "{not json", { imageProvider: "auto", localImageEngine: "sd-cpp", localImageUrl: "http://127.0.0.1:7860", useLocalFirst: true }],
    ["the user's choice", JSON.stringify({ imageProvider: "local-sd", useLocalFirst: false, localImageUrl: "http://localhost:7870" }), { imageProvider: "local-sd", localImageEngine: "sd-cpp", localImageUrl: "http://localhost:7870", useLocalFirst: false }],
  ])("%s", (_name, stored, prefs) => {
    if (stored !== null) localStorage.setItem(CREATIVE_SETTINGS_KEY, stored);
    expect(readCreativeGenerationPreferences()).toEqual(prefs);
  });
});
