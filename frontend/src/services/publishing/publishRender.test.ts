import { describe, expect, it } from "vitest";
import { facebookLogin, instagramLogin, openableLink, parseLocalInput, localInputValue, renderedReels, scheduledOutcome, scheduledViews, stageText, youtubeLogin, type ScheduledView } from "./publishRender";

describe("saved connections as logins", () => {
  it.each([
    [{ accessToken: " tok ", accountId: "178" }, { accessToken: "tok", accountId: "178", username: "" }],
    [{ accessToken: "tok", accountId: "  " }, null],
    [{ accountId: "178" }, null],
    [null, null],
    [{ token: "tok", igUserId: "178", igUsername: "studio" }, { accessToken: "tok", accountId: "178", username: "studio" }],
  ])("instagram %j", (fields, login) => expect(instagramLogin(fields as Record<string, string> | null)).toEqual(login));

  it.each([
    [{ pageAccessToken: "p", pageId: "12" }, { pageAccessToken: "p", pageId: "12" }],
    [{ pageAccessToken: "p" }, null],
  ])("facebook %j", (fields, login) => expect(facebookLogin(fields)).toEqual(login));

  it.each([
    [{ accessToken: "ya29" }, { accessToken: "ya29" }],
    [{ refreshToken: "r" }, null],
    [
      { accessToken: "ya29", refreshToken: "r", clientId: "c", clientSecret: "s", channelId: "UC1" },
      { accessToken: "ya29", refreshToken: "r", clientId: "c", clientSecret: "s" },
    ],
    [{ accessToken: "ya29", refreshToken: "r", clientId: "c" }, { accessToken: "ya29" }],
  ])("youtube %j", (fields, login) => expect(youtubeLogin(fields)).toEqual(login));
});

describe("links that may be opened", () => {
  it.each([
    ["https://www.instagram.com/reel/Cabc/", "https://www.instagram.com/reel/Cabc/"],
    ["http://127.0.0.1:4000/p/1", "http://127.0.0.1:4000/p/1"],
    ["javascript:alert(1)", ""],
    ["file:///etc/passwd", ""],
    ["18000000000000009", ""],
    [42, ""],
  ])("%s", (url, link) => expect(openableLink(url)).toBe(link));
});

describe("a scheduled post's row", () => {
  const row = (status: string, result: string | null): ScheduledView => ({ id: "ig_1", videoPath: "/v/a.mp4", caption: "", username: "", scheduledAtMs: 0, status, result });
  it.each([
    ["pending", null, { text: "Waiting for its time", link: "" }],
    ["publishing", null, { text: "Publishing now…", link: "" }],
    ["success", "https://www.instagram.com/reel/C1/", { text: "Published", link: "https://www.instagram.com/reel/C1/" }],
    ["success", "1800009", { text: "Published (media id 1800009)", link: "" }],
    ["error", "Instagram container failed (HTTP 400): Invalid token", { text: "Failed: Instagram container failed (HTTP 400): Invalid token", link: "" }],
    ["error", null, { text: "Failed: no reason was given", link: "" }],
    ["Pending", null, { text: "Unknown state “Pending”", link: "" }],
  ])("%s %s", (status, result, outcome) => expect(scheduledOutcome(row(status, result))).toEqual(outcome));

  it("keeps the tokens of the stored entries out of the view", () => {
    const views = scheduledViews([
      { id: "ig_1_abcdef", videoPath: "/v/a.mp4", caption: "c", accessToken: "secret-a", zemToken: "secret-z", igUserId: "178", igUsername: "studio", scheduledAtMs: 5, status: "pending", resultMessage: null },
      { caption: "no id" },
      null,
    ]);
    expect(views).toEqual([{ id: "ig_1_abcdef", videoPath: "/v/a.mp4", caption: "c", username: "studio", scheduledAtMs: 5, status: "pending", result: null }]);
    expect(JSON.stringify(views)).not.toMatch(/secret/);
  });
});

describe("the time field", () => {
  it.each([
    ["2026-12-17T21:30", new Date(2026, 11, 17, 21, 30).getTime()],
    ["2026-12-17T21:30:15", new Date(2026, 11, 17, 21, 30, 15).getTime()],
    ["2026-02-30T10:00", Number.NaN],
    ["tomorrow", Number.NaN],
    ["", Number.NaN],
  ])("%s", (value, ms) => expect(parseLocalInput(value)).toBe(ms));

  it("reads back what it shows, to the minute", () => {
    const at = new Date(2027, 0, 3, 7, 5, 42).getTime();
    expect(parseLocalInput(localInputValue(at))).toBe(new Date(2027, 0, 3, 7, 5).getTime());
  });
});

describe("stages", () => {
  it.each([
    ["uploading", "instagram", "Uploading the video…"],
    ["processing", "instagram", "Instagram is processing the video…"],
    ["publishing", "facebook", "Publishing…"],
    ["starting", "youtube", "Opening the upload…"],
    ["something-new", "youtube", "something-new"],
  ] as const)("%s on %s", (stage, service, text) => expect(stageText(stage, service)).toBe(text));
});

describe("the reel list", () => {
  it("lists each saved reel once, newest first, with its topic", () => {
    const reels = renderedReels([
      { id: "a", type: "video", prompt: "make a reel about sofas", parameters: { outputPath: "/v/sofas-1.mp4", topic: "sofas" }, ts: 1 },
      { id: "b", type: "image", prompt: "a chair", parameters: { outputPath: "/v/chair.png" }, ts: 5 },
      { id: "c", type: "video", prompt: "make a reel about lamps", parameters: { outputPath: "/v/lamps.mp4" }, ts: 3 },
      { id: "d", type: "video", prompt: "again", parameters: { outputPath: "/v/lamps.mp4" }, ts: 2 },
      { id: "e", type: "video", prompt: "preview only", parameters: {}, ts: 9 },
    ]);
    expect(reels).toEqual([
      { id: "c", path: "/v/lamps.mp4", topic: "make a reel about lamps", ts: 3 },
      { id: "a", path: "/v/sofas-1.mp4", topic: "sofas", ts: 1 },
    ]);
  });
});

describe("the relay publishes", () => {
  it.each([
    ["", "tok", "Publishing through the Zemora account service needs the account server address (setting apiBase)."],
    ["http://127.0.0.1:9", null, "Sign in to Zemora before publishing."],
  ])("with address %j and token %j", async (base, token, message) => {
    const { InstagramAdapter, defaultInstagramDeps } = await import("./instagram");
    const calls: unknown[] = [];
    const native = new Proxy({}, { get: () => async (a: unknown) => calls.push(a) }) as never;
    const adapter = new InstagramAdapter(defaultInstagramDeps({ desktop: true, native, accountBase: () => base, accountToken: () => token }));
    expect(() => adapter.publishNow({ videoPath: "/v/a.mp4", account: { igAccessToken: "ig", igUserId: "1" } })).toThrow(message);
    expect(() => adapter.publishImageNow({ imagePath: "/v/a.jpg", account: { igAccessToken: "ig", igUserId: "1" } })).toThrow(message);
    expect(calls).toEqual([]);
  });
});

describe("scheduling", () => {
  it.each([
    [null, ""],
    ["zem-session", "zem-session"],
  ])("with the account token %j hands the scheduler %j", async (token, sent) => {
    const { InstagramAdapter, defaultInstagramDeps } = await import("./instagram");
    const calls: Array<Record<string, unknown>> = [];
    const native = { schedulePost: async (a: Record<string, unknown>) => (calls.push(a), "ig_1_abcdef") } as never;
    const adapter = new InstagramAdapter(defaultInstagramDeps({ desktop: true, native, accountToken: () => token }));
    await adapter.schedulePost({ videoPath: "/v/a.mp4", caption: "c", account: { igAccessToken: "ig-tok", igUserId: "178" }, scheduledAt: 1_800_000_000_000 });
    expect(calls).toEqual([{ zemToken: sent, videoPath: "/v/a.mp4", caption: "c", accessToken: "ig-tok", igUserId: "178", igUsername: "", scheduledAtMs: 1_800_000_000_000 }]);
  });
});
