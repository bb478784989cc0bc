// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeImagePort, BRIDGE_STOP_MARKER_KEY, IMAGE_ADDRESS_RULE, startConnection, stopConnection, type BridgeCommands } from "./bridge";
import { CREATIVE_SETTINGS_EVENT, CREATIVE_SETTINGS_KEY, DEFAULT_CREATIVE_SETTINGS, readCreativeSettings, resetCreativeSettings, saveCreativeSettings } from "./creativeSettings";
import { CREATIVE_HISTORY_KEY, historyLink, historyMediaSrc, listHistory } from "./creativeHistory";
import { LOCAL_ENGINES, probeEngine } from "./localEngines";

beforeEach(() => localStorage.clear());

describe("the creative settings record", () => {
  it.each([
    ["nothing stored", null, {}],
    ["unreadable", "{oops", {}],
    ["an array", "[1,2]", {}],
    ["partial", JSON.stringify({ localImageUrl: "http://127.0.0.1:9000", musicVolume: 10 }), { localImageUrl: "http://127.0.0.1:9000", musicVolume: 10 }],
    ["a field of the wrong type", JSON.stringify({ musicVolume: "loud", saveHistory: "yes", duration: 5 }), {}],
    ["an unknown field", JSON.stringify({ secret: "x", voice: "nova" }), { voice: "nova" }],
  ])("%s", (_what, stored, changed) => {
    if (stored !== null) localStorage.setItem(CREATIVE_SETTINGS_KEY, stored);
    expect(readCreativeSettings()).toEqual({ ...DEFAULT_CREATIVE_SETTINGS, ...changed });
  });

  it("saves the whole record and announces it; reset stores the defaults", () => {
    const heard: unknown[] = [];
    const listen = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(CREATIVE_SETTINGS_EVENT, listen);
    saveCreativeSettings({ ...DEFAULT_CREATIVE_SETTINGS, quality: "high" });
    expect(JSON.parse(localStorage.getItem(CREATIVE_SETTINGS_KEY)!)).toEqual({ ...DEFAULT_CREATIVE_SETTINGS, quality: "high" });
    resetCreativeSettings();
    window.removeEventListener(CREATIVE_SETTINGS_EVENT, listen);
    expect(readCreativeSettings()).toEqual(DEFAULT_CREATIVE_SETTINGS);
    expect(heard).toEqual([{ ...DEFAULT_CREATIVE_SETTINGS, quality: "high" }, DEFAULT_CREATIVE_SETTINGS]);
  });

  it("announces nothing when the record was not stored", () => {
    const heard = vi.fn();
    window.addEventListener(CREATIVE_SETTINGS_EVENT, heard);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(saveCreativeSettings(DEFAULT_CREATIVE_SETTINGS).stored.ok).toBe(false);
    vi.restoreAllMocks();
    window.removeEventListener(CREATIVE_SETTINGS_EVENT, heard);
    expect(heard).not.toHaveBeenCalled();
  });
});

describe("the image engine address the bridge starts on", () => {
  it.each([
    ["http://127.0.0.1:7860", 7860],
    ["http://127.0.0.1:7860/", 7860],
    ["http://127.0.0.1", 80],
    [" http://127.0.0.1:9000 ", 9000],
    ["http://localhost:7860", null],
    ["http://127.0.0.1:7860/sdapi", null],
    ["http://127.0.0.1:7860/?x=1", null],
    ["http://127.0.0.1:7860?", null],
    ["http://127.0.0.1:7860#top", null],
    ["http://user:pw@127.0.0.1:7860", null],
    ["http://user@127.0.0.1:7860", null],
    ["https://127.0.0.1:7860", null],
    ["http://0x7f.0.0.1:7860", null],
    ["http://127.0.0.1:0", null],
    ["http://127.0.0.1:70000", null],
    ["http://192.168.1.20:7860", null],
  ])("%s", (address, port) => {
    expect(bridgeImagePort(address)).toEqual(port === null ? { ok: false, error: IMAGE_ADDRESS_RULE } : { ok: true, port });
  });
});

function commands(over: Partial<BridgeCommands> = {}): BridgeCommands & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    info: async () => (calls.push("info"), null),
    start: async (port) => (calls.push(`start ${port}`), { port: 41000, token: "tok-secret" }),
    stop: async () => (calls.push("stop"), null),
    revoke: async () => (calls.push("revoke"), null),
    ...over,
  };
}

describe("starting and stopping the connection", () => {
  const settings = { localImageEngine: "sd-cpp", localImageUrl: "http://127.0.0.1" };

  it("refuses before any command when the engine is off or the address is wrong", async () => {
    for (const [s, message] of [
      [{ ...settings, localImageEngine: "none" }, "Enable the local image engine first."],
      [{ ...settings, localImageUrl: "http://localhost:7860" }, IMAGE_ADDRESS_RULE],
    ] as const) {
      const c = commands();
      await expect(startConnection(s, c)).rejects.toThrow(message);
      expect(c.calls).toEqual([]);
    }
  });

  it("starts on port 80 without a port, removes the stop marker, and uses a running bridge's code", async () => {
    localStorage.setItem(BRIDGE_STOP_MARKER_KEY, "true");
    const c = commands();
    expect(await startConnection(settings, c)).toBe("tok-secret");
    expect(c.calls).toEqual(["info", "start 80"]);
    expect(localStorage.getItem(BRIDGE_STOP_MARKER_KEY)).toBeNull();
    const running = commands({ info: async () => ({ port: 41000, token: "running" }) });
    expect(await startConnection(settings, running)).toBe("running");
    expect(running.calls).toEqual([]);
  });

  it("keeps the stop marker even when the native stop fails", async () => {
    await expect(stopConnection(commands({ stop: async () => Promise.reject("Bridge state unavailable") }))).rejects.toThrow("Bridge state unavailable");
    expect(localStorage.getItem(BRIDGE_STOP_MARKER_KEY)).toBe("true");
  });
});

describe("history media from providers", () => {
  it.each([
    ["javascript:alert(1)", null, null],
    ["data:text/html,<script>1</script>", null, null],
    ["https://cdn.example/a.png", null, "https://cdn.example/a.png"],
    ["http://127.0.0.1:7860/out.png", "http://127.0.0.1:7860/out.png", "http://127.0.0.1:7860/out.png"],
    ["data:image/png;base64,iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo=", null],
    ["mailto:x@example.com", null, null],
  ])("%s", (mediaUrl, src, link) => {
    expect(historyMediaSrc({ mediaUrl })).toBe(src);
    expect(historyLink({ mediaUrl })).toBe(link);
  });

  it("reads a damaged list without failing and keeps the cap", () => {
    localStorage.setItem(CREATIVE_HISTORY_KEY, JSON.stringify([null, "x", { prompt: 5, type: "hologram", ts: 1 }, ...Array(120).fill({ prompt: "p" })]));
    const list = listHistory();
    expect(list.length).toBeLessThanOrEqual(100);
    expect(list[0]).toMatchObject({ type: "image", prompt: "", model: "Rudadozi DI" });
  });
});

describe("engine probes", () => {
  const image = LOCAL_ENGINES.find((e) => e.id === "sd-cpp")!;
  const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200 });
  it.each([
    ["a readable engine answer", async (url: string) => (url.endsWith("sd-models") ? json([{ title: "m" }]) : new Response("", { status: 404 })), "online"],
    ["a server that answers every path alike", async () => json([{ title: "m" }]), "unverified"],
    ["the wrong shape", async () => json({ models: [] }), "unverified"],
    // Without CORS headers the readable request fails, the no-cors one reaches it.
    ["an engine without CORS headers", async (_u: string, init: RequestInit) => (init.mode === "no-cors" ? new Response(null, { status: 200 }) : Promise.reject(new TypeError("cors"))), "unverified"],
    ["nothing listening", async () => Promise.reject(new TypeError("refused")), "offline"],
  ])("%s", async (_what, fetcher, status) => {
    expect((await probeEngine(image, fetcher as never)).status).toBe(status);
  });
});
