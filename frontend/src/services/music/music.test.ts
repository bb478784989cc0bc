import { describe, expect, it, vi } from "vitest";
import { parseMusicRequest, spotifySearchUri } from "./parse";
import { playMusic, type MusicInvoke } from "./play";
import { createMediaPlaybackWatch } from "./watch";

describe("recognising music requests", () => {
  it.each([
    ["how to play guitar songs", null],
    ["what is the meaning of this song", null],
    ["songs", { query: "songs", provider: null }],
    ["play chey", { query: "", provider: null }],
    ["play Naatu Naatu on Spotify please", { query: "Naatu Naatu", provider: "spotify" }],
    ["hey elvy play arijit singh", { query: "arijit singh", provider: null }],
    ["telugu songs pettu", { query: "telugu songs", provider: null }],
    ["put on some lofi music on youtube", { query: "lofi music", provider: "youtube" }],
    ["let us play a game of chess", null],
    ["I think the weather is nice today", null],
    ["x".repeat(161) + " songs", null],
  ])("%s", (text, want) => {
    expect(parseMusicRequest(text)).toEqual(want);
  });
});

describe("the Spotify search link", () => {
  it.each([
    ["naatu naatu", "spotify:search:naatu%20naatu"],
    ["AC/DC: T.N.T", "spotify:search:AC%2FDC%3A%20T.N.T"],
    ["పాట", "spotify:search:%E0%B0%AA%E0%B0%BE%E0%B0%9F"],
    ["", "spotify:"],
  ])("%s", (q, want) => expect(spotifySearchUri(q)).toBe(want));
  it("stops at 300 encoded bytes without splitting a character", () => {
    const uri = spotifySearchUri("ప".repeat(40));
    const encoded = uri.slice("spotify:search:".length);
    expect(encoded.length).toBeLessThanOrEqual(300);
    expect(encoded.length % 9).toBe(0);
  });
});

function media(script: Record<string, (args?: Record<string, unknown>) => unknown>) {
  const calls: string[] = [];
  const invoke: MusicInvoke = async (cmd, args) => {
    calls.push(args ? `${cmd} ${JSON.stringify(args)}` : cmd);
    const f = script[cmd];
    if (!f) throw new Error(`Command ${cmd} not found`);
    return f(args);
  };
  return { calls, invoke };
}

const noWait = async () => undefined;

describe("playing music", () => {
  it("a video id that is not one opens the search page and plays nothing", async () => {
    const m = media({ companion_youtube_first_video: () => "abc", companion_open_media_url: () => null, companion_media_get: () => null });
    const r = await playMusic({ query: "melody", provider: "youtube", desktop: true, invoke: m.invoke, openUrl: vi.fn(), wait: noWait });
    expect(r).toEqual({ played: false, message: "Searched YouTube for 'melody'; pick a song there.", url: "https://www.youtube.com/results?search_query=melody" });
  });
  it("counts Spotify as playing only when its media session says so", async () => {
    let reads = 0;
    const m = media({
      companion_open_media_url: () => null,
      companion_media_action: () => null,
      companion_media_get: () => (++reads < 3 ? { available: true, sourceAppId: "spotify", title: "Naatu Naatu", playing: false } : { available: true, sourceAppId: "spotify", title: "Naatu Naatu", playing: true }),
    });
    const r = await playMusic({ query: "naatu naatu", provider: "spotify", desktop: true, invoke: m.invoke, openUrl: vi.fn(), wait: noWait });
    expect(r?.played).toBe(true);
    expect(r?.message).toBe("Searched 'naatu naatu' on Spotify; playing: Naatu Naatu.");
    expect(m.calls[0]).toBe('companion_open_media_url {"url":"spotify:search:naatu%20naatu"}');
    expect(m.calls.filter((c) => c.startsWith("companion_media_action"))).toHaveLength(2);
  });
  it("the user moving on while playback is checked gives no result", async () => {
    let live = true;
    const m = media({ companion_youtube_first_video: () => "dQw4w9WgXcQ", companion_open_media_url: () => null, companion_media_get: () => ({ available: true, playing: false }) });
    const r = await playMusic({ query: "x", provider: "youtube", desktop: true, invoke: m.invoke, openUrl: vi.fn(), isCurrent: () => live, wait: async () => void (live = false) });
    expect(r).toBeNull();
  });
  it("nothing opens until the user confirms, and a refusal plays nothing", async () => {
    const m = media({});
    const openUrl = vi.fn();
    const r = await playMusic({ query: "x", provider: "youtube", desktop: true, invoke: m.invoke, openUrl, confirm: async () => false });
    expect(r).toEqual({ played: false, message: "Okay, no music was played." });
    expect(m.calls).toEqual([]);
    expect(openUrl).not.toHaveBeenCalled();
  });
  it("in a browser opens the web page and claims nothing", async () => {
    const openUrl = vi.fn();
    const r = await playMusic({ query: "", provider: null, desktop: false, invoke: media({}).invoke, openUrl });
    expect(r).toMatchObject({ played: false, message: "Opened YouTube for 'songs'." });
    expect(openUrl).toHaveBeenCalledWith("https://www.youtube.com/results?search_query=latest%20telugu%20hit%20songs");
  });
});

describe("the media playback watch", () => {
  it("asks once per 1,500 ms and shares a question in flight", async () => {
    let t = 0;
    const invoke = vi.fn(async () => true);
    const w = createMediaPlaybackWatch({ invoke, enabled: true, now: () => t });
    await Promise.all([w.refresh(), w.refresh()]);
    t = 1_499;
    await w.refresh();
    expect(invoke).toHaveBeenCalledTimes(1);
    t = 1_500;
    await w.refresh();
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(w.isPlaying()).toBe(true);
  });
  it.each([
    ["Command companion_media_playing not found", true],
    ["Not allowed by ACL", true],
    ["D-Bus timeout", false],
  ])("an error %s turns the watch off for good: %s", async (message, off) => {
    let t = 0;
    const invoke = vi.fn(async () => Promise.reject(message));
    const w = createMediaPlaybackWatch({ invoke, enabled: true, now: () => t });
    expect(await w.refresh()).toBe(false);
    t += 5_000;
    await w.refresh();
    expect(invoke).toHaveBeenCalledTimes(off ? 1 : 2);
  });
  it("outside the desktop answers false without asking", async () => {
    const invoke = vi.fn(async () => true);
    const w = createMediaPlaybackWatch({ invoke, enabled: false });
    w.start();
    expect(await w.refresh()).toBe(false);
    expect(invoke).not.toHaveBeenCalled();
    w.stop();
  });
});
