// The reel's voice-over: which route speaks first for which language, what
// a failing chain says, and the speech key's request as the provider sees it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fakeServer } from "../connectors/fakeServer.test-support";
import { generateNarration, type SpeechRoute } from "./cloudVideo";
import { ACCOUNT_VOICE_ROUTE, INSECURE_SPEECH_ADDRESS, LOCAL_ONLY_VOICE_ROUTE, LOCAL_VOICE_ROUTE, accountVoiceRoute, localOnlyVoice, speechKeyRoute, studioVoice } from "./narration";

const AUDIO = new Blob([new Uint8Array([82, 73, 70, 70, 1, 2, 3, 4])], { type: "audio/wav" });

// Routes that answer or fail as told, and record who was asked.
function routes(fails: Record<string, string | null>, asked: string[]) {
  const make = (name: string, mode: "byok" | "managed"): SpeechRoute => ({
    name,
    mode,
    speak: async () => {
      asked.push(name);
      const f = fails[name];
      if (f === "empty") return new Blob([]);
      if (f) throw new Error(f);
      return AUDIO;
    },
  });
  return { key: make("key", "byok"), local: make("local", "byok"), managed: make("managed", "managed") };
}

describe("the voice-over chain", () => {
  it.each([
    ["English: the key first", "Teak lasts.", undefined, {}, ["key"], "key", "byok"],
    ["English: key fails, the local engine speaks", "Teak lasts.", "en", { key: "HTTP 401" }, ["key", "local"], "local", "byok"],
    ["English: an empty answer is a failure, then the account service", "Teak lasts.", "en", { key: "HTTP 500", local: "empty" }, ["key", "local", "managed"], "managed", "managed"],
    ["Telugu script: the local engine first", "టేకు సోఫా", undefined, {}, ["local"], "local", "byok"],
    ["Telugu: local fails, then the key", "Teak", "te", { local: "down" }, ["local", "key"], "key", "byok"],
  ] as const)("%s", async (_w, text, language, fails, order, route, mode) => {
    const asked: string[] = [];
    const out = await generateNarration({ text, language }, routes(fails, asked));
    expect(asked).toEqual(order);
    expect([out.route, out.mode, out.audio]).toEqual([route, mode, AUDIO]);
  });

  it("names every route it tried and what to do when none speaks", async () => {
    const asked: string[] = [];
    const chain = routes({ key: "HTTP 401: bad key", local: "Phonara did not return audio.", managed: "empty" }, asked);
    await expect(generateNarration({ text: "Teak lasts." }, chain)).rejects.toThrow(
      "Voice-over could not be generated. Tried: key (HTTP 401: bad key); local (Phonara did not return audio.); managed (empty audio). Connect a speech key in Settings or install the local voice engine.",
    );
    await expect(generateNarration({ text: "  " }, chain)).rejects.toThrow("Narration text is required.");
  });
});

describe("the speech key route", () => {
  const KEY = "sk-live-speech-aaaaaaaaaaaaaaaa";
  let api: Awaited<ReturnType<typeof fakeServer>>;
  let answer: { status?: number; body?: unknown; headers?: Record<string, string> } = {};
  beforeAll(async () => {
    api = await fakeServer(() => answer);
  });
  afterAll(() => api.close());
  const manager = (baseUrl?: string, provider = "chatgpt") => ({ getAll: () => [{ id: "a1", provider, label: "Speech", status: "active", baseUrl }], keyOf: () => KEY });

  it("posts the text, the speech model and the voice to the account's own address with its key", async () => {
    answer = { body: "RIFF-speech", headers: { "content-type": "audio/mpeg" } };
    api.clear();
    const route = speechKeyRoute(manager(`${api.url}/v1/`))!;
    const voice = studioVoice(manager(`${api.url}/v1`), { synthesize: async () => Promise.reject(new Error("not used")), configured: () => false, seconds: async () => 1.5 });
    const spoken = await voice("x".repeat(5000), "en");
    expect(spoken).toMatchObject({ route: "speech key (chatgpt)", seconds: 1.5 });
    expect(await (spoken.audio as Blob).text()).toBe("RIFF-speech");
    expect(api.seen).toHaveLength(1);
    const [req] = api.seen;
    expect([req!.method, req!.path, req!.headers.authorization]).toEqual(["POST", "/v1/audio/speech", `Bearer ${KEY}`]);
    expect(JSON.parse(req!.body)).toEqual({ model: "gpt-4o-mini-tts", input: "x".repeat(4096), voice: "alloy" });
    expect(route.name).toBe("speech key (chatgpt)");
  });

  it.each([
    ["an error status with the provider's words", { status: 401, body: { error: { message: "Incorrect API key" } } }, "HTTP 401: Incorrect API key"],
    ["a 200 that is JSON", { body: { error: "quota" } }, "the answer was not audio"],
  ])("fails on %s", async (_w, a, message) => {
    answer = a;
    await expect(speechKeyRoute(manager(`${api.url}/v1`))!.speak("Teak.", "alloy", "en")).rejects.toThrow(message);
  });

  it("sends no key over plain http to another machine, and has no route without a speech account", async () => {
    api.clear();
    await expect(speechKeyRoute(manager("http://speech.example/v1"))!.speak("Teak.", "alloy", "en")).rejects.toThrow(INSECURE_SPEECH_ADDRESS);
    expect(speechKeyRoute(manager(undefined, "claude"))).toBeNull();
    expect(speechKeyRoute(null)).toBeNull();
  });
});

describe("the other routes", () => {
  it("the account service speaks only for a signed-in user with an address, and a text answer is not a voice", async () => {
    const auth = (blob: Blob, signedIn = true) => ({ signedIn, proxyTts: async () => blob });
    expect(accountVoiceRoute(auth(AUDIO, false), () => true)).toBeNull();
    expect(accountVoiceRoute(auth(AUDIO), () => false)).toBeNull();
    const route = accountVoiceRoute(auth(AUDIO), () => true)!;
    expect([route.name, route.mode, await route.speak("Teak.", "alloy", "en")]).toEqual([ACCOUNT_VOICE_ROUTE, "managed", AUDIO]);
    await expect(accountVoiceRoute(auth(new Blob(["{}"], { type: "application/json" })), () => true)!.speak("Teak.", "alloy", "en")).rejects.toThrow("the answer was not audio");
  });

  it("a run on this computer asks the voice engine alone and names its route", async () => {
    const asked: string[] = [];
    const voice = localOnlyVoice({ synthesize: async (t, l) => (asked.push(`${l}:${t}`), AUDIO), seconds: async () => 2 });
    expect(await voice("Teak.", "te")).toEqual({ audio: AUDIO, seconds: 2, route: LOCAL_ONLY_VOICE_ROUTE });
    expect(asked).toEqual(["te:Teak."]);
    expect(LOCAL_VOICE_ROUTE).toBe("local voice engine");
  });
});
