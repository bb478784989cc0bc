// @vitest-environment jsdom
import "fake-indexeddb/auto";
import { createServer, type IncomingMessage, type Server } from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ELVY_CONFIG_KEY } from "../settings/elvyConfig";
import { MUTED_EVENT, VoiceOutput, prepareTeachingSpeech, teachingAttempts, type EngineSynth, type OutputDeps, type Player } from "./speak";
import { DEFAULT_VOICE_SETTINGS, VOICE_SETTINGS_KEY, loadUnifiedVoiceSettings, normaliseVoiceSettings, resolveCanonicalPersonaId, saveUnifiedVoiceSettings, type VoiceSettings } from "./settings";
import { CODE_NOTE, cleanSpeechText, splitForSpeech } from "./speechText";

beforeEach(() => localStorage.clear());

function setup(opts: { engine?: EngineSynth; settings?: Partial<VoiceSettings>; muted?: boolean; systemMuted?: boolean; clipboard?: () => Promise<void>; teluguVoice?: boolean; slowEngineMs?: number } = {}) {
  const played: string[] = [];
  const browser: string[] = [];
  const events: Array<[string, unknown]> = [];
  const player: Player = {
    play: async (audio) => void played.push(`${audio.size}`),
    speakBrowser: async (chunk) => void browser.push(chunk),
    hasBrowserVoice: (lang) => lang !== "te" || !!opts.teluguVoice,
    muted: () => !!opts.muted,
  };
  const deps: Partial<OutputDeps> = {
    player,
    clipboard: opts.clipboard ?? (async () => {}),
    settings: () => ({ ...DEFAULT_VOICE_SETTINGS, ...opts.settings }),
    secret: async () => null,
    engine: () => opts.engine ?? (async () => new Blob([new Uint8Array(400)])),
    fetch: (async () => new Response("no", { status: 500 })) as typeof fetch,
    systemMuted: async () => !!opts.systemMuted,
  };
  for (const name of [MUTED_EVENT, "elvy:tts:start", "elvy:tts:end"]) window.addEventListener(name, (e) => events.push([name, (e as CustomEvent).detail]));
  return { out: new VoiceOutput(deps), played, browser, events };
}

describe("the speak order", () => {
  it.each([
    ["the local engine answers", async () => new Blob([new Uint8Array(400)]), ["sovereign"], "sovereign"],
    ["the engine is not available yet", async () => Promise.reject(new Error("not available")), ["sovereign", "browser"], "browser"],
    ["the engine answers 150 bytes", async () => new Blob([new Uint8Array(150)]), ["sovereign", "browser"], "browser"],
  ] as const)("%s", async (_what, engine, tried, route) => {
    const { out } = setup({ engine, settings: { language: "en" } });
    const r = await out.speak("Hello there.");
    expect(out.lastRoutes.map((x) => x.route)).toEqual(tried);
    expect(r.route).toBe(route);
  });

  it("keeps Google and ElevenLabs out of the order without a key", () => {
    const { out } = setup();
    const s = (e: VoiceSettings["voiceEngine"], keys = false) => ({ ...DEFAULT_VOICE_SETTINGS, voiceEngine: e, googleTTSKeySet: keys, elevenLabsKeySet: keys });
    expect(out.routesFor(s("google"))).toEqual(["browser"]);
    expect(out.routesFor(s("google", true))).toEqual(["google", "browser"]);
    expect(out.routesFor(s("elevenlabs", true))).toEqual(["elevenlabs", "browser"]);
    expect(out.routesFor(s("browser", true))).toEqual(["browser"]);
  });

  it("sends Telugu without a Telugu browser voice through the engine", async () => {
    const { out, played, browser } = setup({ settings: { voiceEngine: "browser" } });
    await out.speak("Hello. నమస్కారం బాస్.");
    expect(browser).toEqual(["Hello."]);
    expect(played).toEqual(["400"]);
  });

  it("lets only the second of two quick replies be heard", async () => {
    let release!: () => void;
    const slow: EngineSynth = () => new Promise((ok) => (release = () => ok(new Blob([new Uint8Array(400)]))));
    const { out, played } = setup({ engine: slow, settings: { language: "en" } });
    const first = out.speak("First answer.");
    const second = out.speak("Second answer.");
    // The engine is asked once the desktop's sound was read.
    await vi.waitFor(() => expect(release).toBeTypeOf("function"));
    release();
    const [a, b] = await Promise.all([first, second]);
    expect(a.spoken).toBe(false);
    expect(b.spoken).toBe(true);
    expect(played.length).toBe(1);
    expect(window.__elvySpeaking).toBe(false);
  });

  it.each([
    ["the clipboard took it", async () => {}, true],
    ["the clipboard refused", async () => Promise.reject(new Error("denied")), false],
  ])("muted speakers: the notice says the answer is on the clipboard only when %s", async (_what, clipboard, onClipboard) => {
    const { out, events, played } = setup({ muted: true, clipboard });
    const r = await out.speak("The answer is 42.");
    expect(r).toMatchObject({ muted: true, spoken: false });
    expect(played).toEqual([]);
    expect(events.find(([n]) => n === MUTED_EVENT)?.[1]).toEqual({ answer: "The answer is 42.", audio: null, onClipboard });
  });

  it("a muted desktop, with the page's own player not muted, sends the answer to the clipboard", async () => {
    const { out, events, played } = setup({ systemMuted: true });
    expect(await out.speak("The answer is 42.")).toMatchObject({ muted: true, spoken: false });
    expect(played).toEqual([]);
    expect(events.find(([n]) => n === MUTED_EVENT)?.[1]).toEqual({ answer: "The answer is 42.", audio: null, onClipboard: true });
  });
});

describe("speech text", () => {
  it.each([
    ["```js\nconst a = 1;\n```", CODE_NOTE],
    ["**Bold** and _soft_ see [docs](https://x.y)", "Bold and soft see docs"],
    ["Visit https://example.com now", "Visit లింక్ now"],
    ["# Title\n- one\n- two", "Title. one. two"],
    ["a / b", "a, b"],
    ["Wait... what", "Wait. what"],
  ])("%j → %j", (raw, spoken) => {
    expect(cleanSpeechText(raw)).toBe(spoken);
  });

  it("cuts long sentences at words, never above the limit", () => {
    const long = `${"word ".repeat(100)}end.`;
    const parts = splitForSpeech(`Short one. ${long}`);
    expect(parts[0]).toBe("Short one.");
    expect(parts.every((p) => p.length <= 180)).toBe(true);
    expect(parts.join(" ").replace(/\s+/g, " ")).toBe(`Short one. ${long}`.replace(/\s+/g, " ").trim());
  });
});

describe("voice settings", () => {
  it.each([
    [{ speed: 9, pitch: -1, volume: 2, echo: 0.5 }, { speed: 2, pitch: 0.5, volume: 1, echo: 0.5 }],
    [{ speed: "fast", pitch: null, volume: "", echo: undefined }, { speed: 1, pitch: 1, volume: 0.95, echo: 0 }],
    [{ voiceEngine: "robot", personaId: "Aditya" }, { voiceEngine: "sovereign", personaId: "te_male_aditya" }],
  ])("%j is kept within bounds", (stored, expected) => {
    expect(normaliseVoiceSettings(stored)).toMatchObject(expected);
  });

  it("derives from the companion configuration, mirrors back and never stores a key", () => {
    localStorage.setItem(ELVY_CONFIG_KEY, JSON.stringify({ useSovereignVoice: false, useGoogleTTS: true, rate: 1.3, wakeListenerVersion: 3 }));
    expect(loadUnifiedVoiceSettings()).toMatchObject({ voiceEngine: "google", speed: 1.3 });
    saveUnifiedVoiceSettings({ voiceEngine: "browser", speed: 0.8, ...({ googleTTSKey: "secret-google-key" } as object) });
    expect(localStorage.getItem(VOICE_SETTINGS_KEY)).not.toContain("secret-google-key");
    expect(JSON.parse(localStorage.getItem(ELVY_CONFIG_KEY)!)).toMatchObject({ rate: 0.8, useGoogleTTS: false });
    expect(localStorage.getItem("zemra.phonara.speed")).toBe("0.8");
    expect(resolveCanonicalPersonaId("nobody")).toBe("te_female_madhuri");
  });
});

describe("lesson narration", () => {
  it.each([
    ["the local engine with the language's own voice", { voiceEngine: "sovereign", personaId: "te_female_madhuri" }, "te-IN", ["sovereign:te_female_madhuri:", "browser:te_female_madhuri:"]],
    ["ElevenLabs, then the local engine, then the browser", { voiceEngine: "elevenlabs", personaId: "te_male_vikram" }, "te-IN", ["elevenlabs:te_male_vikram:", "sovereign:te_female_madhuri:", "browser:te_male_vikram:"]],
    ["a named browser voice is dropped for the last try", { voiceEngine: "browser", voiceName: "Lekha", voiceGender: "male" }, "hi-IN", ["sovereign:hi_male_rohit:Lekha", "browser:te_female_madhuri:"]],
  ] as const)("%s", (_what, over, lang, expected) => {
    const s = { ...DEFAULT_VOICE_SETTINGS, ...over } as VoiceSettings;
    expect(teachingAttempts(s, lang).map((a) => `${a.route}:${a.settings.personaId}:${a.settings.voiceName}`)).toEqual(expected);
  });
});

describe("lesson narration keeps its place", () => {
  it("resumes from the interrupted sentence, and play() lasts through the pause", async () => {
    const spoken: string[] = [];
    let gate: (() => void) | null = null;
    const engine: EngineSynth = (r) =>
      new Promise((ok, no) => {
        spoken.push(r.text);
        gate = () => ok(new Blob([new Uint8Array(400)]));
        r.signal?.addEventListener("abort", () => no(new Error("Stopped.")));
      });
    const { out } = setup({ engine, settings: { language: "en", personaId: "en_in_female_neerja", voiceEngine: "sovereign" } });
    const narration = await prepareTeachingSpeech("One is first. Two is second. Three is third.", "en-IN", out, () => ({ ...DEFAULT_VOICE_SETTINGS, language: "en", voiceEngine: "sovereign", personaId: "en_in_female_neerja" }));
    let ended = false;
    const playing = narration.play().then(() => (ended = true));
    await vi.waitFor(() => expect(spoken).toEqual(["One is first."]));
    gate!();
    await vi.waitFor(() => expect(spoken).toEqual(["One is first.", "Two is second."]));
    narration.pause();
    await new Promise((r) => setTimeout(r, 20));
    expect(ended).toBe(false);
    narration.resume();
    await vi.waitFor(() => expect(spoken).toEqual(["One is first.", "Two is second.", "Two is second."]));
    gate!();
    await vi.waitFor(() => expect(spoken.at(-1)).toBe("Three is third."));
    gate!();
    await playing;
    expect(narration.currentTime).toBe(narration.duration);
  });
});

// Google and ElevenLabs on loopback: the key travels in a header, never in
// the address, and the returned audio is what plays.
describe("cloud voices against loopback services", () => {
  let server: Server;
  let base = "";
  const seen: Array<{ url: string; headers: IncomingMessage["headers"]; body: string }> = [];
  beforeAll(async () => {
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        seen.push({ url: req.url ?? "", headers: req.headers, body });
        if (req.url === "/v1/text:synthesize") {
          if (req.headers["x-goog-api-key"] !== "google-test-key-123") return void res.writeHead(403).end("{}");
          res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ audioContent: Buffer.alloc(600, 7).toString("base64") }));
        } else if (req.url?.startsWith("/v1/text-to-speech/")) {
          if (req.headers["xi-api-key"] !== "eleven-test-key-456") return void res.writeHead(401).end("no");
          res.writeHead(200, { "Content-Type": "audio/mpeg" }).end(Buffer.alloc(900, 3));
        } else res.writeHead(404).end();
      });
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));
  beforeEach(() => (seen.length = 0));

  function cloud(engine: "google" | "elevenlabs", keys: Record<string, string | null>) {
    const played: number[] = [];
    const out = new VoiceOutput({
      player: { play: async (a) => void played.push(a.size), speakBrowser: async () => {}, hasBrowserVoice: () => true, muted: () => false },
      clipboard: async () => {},
      settings: () => ({ ...DEFAULT_VOICE_SETTINGS, voiceEngine: engine, language: "en", googleTTSKeySet: true, elevenLabsKeySet: true, customVoiceId: engine === "elevenlabs" ? "voice-custom" : "" }),
      secret: async (k) => keys[k] ?? null,
      engine: () => async () => Promise.reject(new Error("no engine")),
      fetch: (...a) => fetch(...a),
      bases: { google: base, elevenlabs: `${base}/` },
    });
    return { out, played };
  }

  it.each([
    ["google", { googleTTSKey: "google-test-key-123" }, "/v1/text:synthesize", "x-goog-api-key", 600],
    ["elevenlabs", { elevenLabsKey: "eleven-test-key-456" }, "/v1/text-to-speech/voice-custom", "xi-api-key", 900],
  ] as const)("%s speaks with the user's key in a header", async (engine, keys, path, header, bytes) => {
    const { out, played } = cloud(engine, keys);
    const r = await out.speak("Hello from the cloud.");
    expect(r.route).toBe(engine);
    expect(played).toEqual([bytes]);
    expect(seen.map((x) => x.url)).toEqual([path]);
    const key = Object.values(keys)[0]!;
    expect(seen[0].headers[header]).toBe(key);
    expect(seen[0].url).not.toContain(key);
    expect(seen[0].body).toContain("Hello from the cloud.");
  });

  it.each([
    ["google", { googleTTSKey: "wrong-key-000000" }],
    ["elevenlabs", { elevenLabsKey: "wrong-key-000000" }],
  ] as const)("%s refusing the key falls through to the browser voice", async (engine, keys) => {
    const { out } = cloud(engine, keys);
    const r = await out.speak("Hello.");
    expect(out.lastRoutes.map((x) => `${x.route}:${x.ok}`)).toEqual([`${engine}:false`, "browser:true"]);
    expect(r.route).toBe("browser");
    expect(out.lastRoutes[0].error).not.toContain("wrong-key");
  });
});
