import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fakeServer, type Seen } from "../connectors/fakeServer.test-support";
import { createCoreZemConnectorRegistry, type ConnectorContext, type CredentialValue } from "../connectors/index";
import { buildPublishMetadata, readCaptionFields, reEditVariant, styleFromWords } from "./captions";
import { GOOGLE_EXPIRED, GoogleSession, collectGoogleLogins } from "./google";
import { InstagramAdapter, CONNECT_NEEDS_APP, CONNECT_STATE_MISMATCH, defaultInstagramDeps } from "./instagram";
import { PATH_REFUSED, allowPickedPath, resetPathsForTests } from "./paths";
import { burstDecision, gateDecision, parseSlots, peakSlotDecision, pickNextInRotation, pickNextTrack, resultCell, type LogEntry } from "./schedule";
import { createSocialPublishConnectors, defaultPublishingDeps, shortsTitle, type PublishingDeps } from "./steps";

// ---- the fakes: Google (Drive, Sheets, OAuth) and Graph on loopback ----------

let google: Awaited<ReturnType<typeof fakeServer>>;
let graph: Awaited<ReturnType<typeof fakeServer>>;
let validToken = "fresh-token";
let googleRoute: (r: Seen) => { status?: number; body?: unknown } | null = () => null;
let graphRoute: (r: Seen) => { status?: number; body?: unknown } = () => ({ body: {} });

beforeAll(async () => {
  google = await fakeServer((r) => {
    if (r.path === "/token") {
      const f = new URLSearchParams(r.body);
      return f.get("refresh_token") === "good-refresh" ? { body: { access_token: validToken } } : { status: 400, body: { error: "invalid_grant", error_description: "Token has been expired or revoked." } };
    }
    if (r.headers.authorization !== `Bearer ${validToken}`) return { status: 401, body: { error: { message: "Invalid Credentials" } } };
    return googleRoute(r) ?? { body: {} };
  });
  graph = await fakeServer((r) => graphRoute(r));
});
afterAll(async () => {
  await google.close();
  await graph.close();
});
beforeEach(() => {
  google.clear();
  graph.clear();
  validToken = "fresh-token";
  googleRoute = () => null;
  graphRoute = () => ({ body: {} });
  resetPathsForTests();
});

const settings = () => ({
  roots: {
    graph: graph.url,
    drive: `${google.url}/drive/v3`,
    sheets: `${google.url}/v4`,
    youtube: `${google.url}/youtube/v3`,
    oauth: `${google.url}/token`,
    tokeninfo: `${google.url}/tokeninfo`,
  },
});

function ctx(creds: Record<string, CredentialValue>, variables: Record<string, unknown> = {}): ConnectorContext {
  return {
    fetchImpl: fetch,
    variables,
    resolveCredential: (ref) => {
      const r = typeof ref === "string" ? { credentialId: ref } : ref;
      return creds[r.credentialId ?? ""] ?? "";
    },
  };
}

function registry(deps: Partial<PublishingDeps> = {}) {
  return createCoreZemConnectorRegistry({ settings: settings(), extra: (s) => createSocialPublishConnectors(s, { ...defaultPublishingDeps(), sleep: async () => {}, ...deps }) });
}

// ---- schedules --------------------------------------------------------------------

describe("slots and the gate", () => {
  it("parses the slot table, padding times and dropping invalid ones", () => {
    expect([...parseSlots("Motivation=8:30, 21:00 25:00; Tech=13:00\nbad=99:99; default=18:30")]).toEqual([
      ["motivation", ["08:30", "21:00"]],
      ["tech", ["13:00"]],
      ["default", ["18:30"]],
    ]);
  });

  const at = (hhmm: string) => new Date(`2026-03-02T${hhmm}:00+05:30`);
  it.each([
    ["no default", { category: "Motivation", slots: "Tech=13:00", now: at("10:00") }, "hold", 'No peak slot is set for "Motivation" and there is no default slot.'],
    ["default later", { category: "Motivation", slots: "default=18:30", now: at("10:00") }, "hold", "Not a peak slot for Motivation yet — next at 18:30 (Asia/Kolkata)."],
    ["inside", { category: "Motivation", slots: "Motivation=08:30", now: at("09:29") }, "publish", "Inside the 08:30 slot for Motivation."],
    ["window end", { category: "Motivation", slots: "Motivation=08:30", now: at("09:30") }, "hold", "Not a peak slot for Motivation yet — next at 08:30 tomorrow (Asia/Kolkata)."],
    ["window 0 is a minute", { category: "x", slots: "default=10:00", windowMinutes: 0, now: at("10:00") }, "publish", "Inside the 10:00 slot for x."],
    ["nothing waiting", { ready: "false" }, "hold", "No unpublished video is waiting."],
    ["force", { force: "true", ready: true }, "publish", "Test burst: posting now, ignoring the slot table."],
  ])("%s", (_n, input, branch, reason) => {
    const d = peakSlotDecision({ ready: true, ...input });
    expect([d.branch, d.reason]).toEqual([branch, reason]);
  });

  it("a catch-up run publishes at a missed time and says so", () => {
    const d = gateDecision({ category: "Motivation", slots: "Motivation=08:30", ready: true, times: [at("08:35"), at("10:00")] });
    expect(d.branch).toBe("publish");
    expect(d.reason).toBe("Inside the 08:30 slot for Motivation. (catch-up run: the computer was off at that time)");
  });

  it.each([
    [{}, { active: false, note: "burst off" }],
    [{ until: "2026-01-01T00:00:00Z" }, { active: false, note: "burst window has passed" }],
    [{ until: "2026-03-02T01:00:00Z", lastPublishAt: "2026-03-02T00:05:00Z" }, { active: true, ready: false, note: "test burst: next post in 5 min" }],
    [{ until: "2026-03-02T01:00:00Z", lastPublishAt: "2026-03-01T00:00:00Z" }, { active: true, ready: true, note: "test burst: posting now, 50 min of the window left" }],
  ])("burst %j", (input, out) => expect(burstDecision({ now: new Date("2026-03-02T00:10:00Z"), ...input })).toMatchObject(out));
});

const entry = (fileId: string, timestamp: string, track = ""): LogEntry => ({ timestamp, fileId, fileName: "", category: "", instagram: "", youtube: "", facebook: "", track, round: 0 });

describe("rotation and tracks", () => {
  const now = new Date("2026-03-01T00:00:00Z");
  const clip = (id: string, createdTime: string) => ({ id, name: id, createdTime });
  it("a clip posted 44.5 days ago is not eligible, and the reason names the wait", () => {
    const r = pickNextInRotation([clip("a", "2026-01-01")], [entry("a", new Date(now.getTime() - 44.5 * 86_400_000).toISOString())], { now, minRepeatDays: 45 });
    expect(r).toEqual({ video: null, round: 0, waiting: 1, reason: "every clip was posted recently; the next repeat is due in 1 day(s)" });
  });
  it("prefers the least posted clip, then the oldest", () => {
    const r = pickNextInRotation([clip("a", "2026-01-02"), clip("b", "2026-01-03"), clip("c", "2026-01-01")], [entry("c", "2025-01-01T00:00:00Z")], { now });
    expect([r.video?.id, r.round, r.waiting, r.reason]).toEqual(["a", 1, 2, "first time"]);
    const again = pickNextInRotation([clip("c", "2026-01-01")], [entry("c", "2025-01-01T00:00:00Z")], { now });
    expect([again.round, again.reason]).toEqual([2, "round 2 re-edit"]);
  });
  it("with three tracks and two in the newest rows, the third is chosen; a clip keeps its track", () => {
    const tracks = [
      { id: "1", name: "one.mp3", folder: "" },
      { id: "2", name: "two.mp3", folder: "" },
      { id: "3", name: "three.mp3", folder: "" },
    ];
    const log = [entry("x", "2026-02-01T00:00:00Z", "ONE.mp3"), entry("y", "2026-02-02T00:00:00Z", "two.mp3")];
    expect(pickNextTrack(tracks, log, { seed: "clip" })?.id).toBe("3");
    expect(pickNextTrack(tracks, [], { seed: "same" })).toEqual(pickNextTrack(tracks, [], { seed: "same" }));
  });
  it("prefers a track whose folder names the type", () => {
    const tracks = [
      { id: "1", name: "calm.mp3", folder: "" },
      { id: "2", name: "beat.mp3", folder: "Gym energy" },
    ];
    expect(pickNextTrack(tracks, [], { type: "motivation", seed: "s" })?.id).toBe("2");
  });
});

describe("words of a post", () => {
  it("reads caption JSON out of prose", () => {
    const f = readCaptionFields('Sure! Here it is:\n{"title":"Kitchen tour","caption":"Look","hashtags":"#a, b c","style":"Sales"}\nEnjoy.');
    expect(f).toMatchObject({ title: "Kitchen tour", caption: "Look", hashtags: ["a", "b", "c"], style: "sales", captionWithTags: "Look\n\n#a #b #c", tags: ["a", "b", "c"] });
    expect(readCaptionFields("just words", "fallback")).toMatchObject({ title: "fallback", caption: "just words" });
  });
  it.each([
    ["flash-sale_motivation.mp4", "sales"],
    ["Modular Kitchen reveal", "modular-kitchen"],
    ["site visit", "work-progress"],
    ["handover done", "project-completion"],
    ["random", ""],
  ])("style of %s is %s", (t, s) => expect(styleFromWords(t)).toBe(s));
  it.each([
    ["#Shorts", "New video #Shorts"],
    ["Kitchen tour", "Kitchen tour #Shorts"],
    ["Tour #shorts", "Tour #shorts"],
  ])("YouTube title %s", (t, out) => expect(shortsTitle(t)).toBe(out));
  it("builds titles and captions with the brand and caps", () => {
    const m = buildPublishMetadata({ ai: readCaptionFields("{}"), style: "sales", fileName: "0123456789abcdef0123.mp4", category: "Offers", contacts: ["+91 1", "site.example"], watermark: "by @acme_home", endText: "Call now" });
    expect(m.title).toBe("Offer | Acme_home");
    expect(m.youtubeTitle).toBe("Offer | Acme_home #Shorts");
    expect(m.hashtags.slice(0, 2)).toEqual(["acme_home", "interiordesign"]);
    expect(m.youtubeDescription).toContain("Call now 👇\n\n+91 1 · site.example");
    expect(m.instagramCaption.startsWith("Offer | Acme_home\n\n📞 +91 1 · site.example")).toBe(true);
    const long = buildPublishMetadata({ ai: readCaptionFields({ title: "x".repeat(300), caption: "y".repeat(3000) }), style: "none" });
    expect(long.instagramCaption.length).toBe(2200);
    expect(long.youtubeTitle.length).toBe(92 + " #Shorts".length);
  });
  it("re-edit rounds change the transition and the angle", () => {
    expect(reEditVariant(1, { transition: "smooth" })).toMatchObject({ transition: "smooth", angle: "" });
    expect(reEditVariant(2)).toMatchObject({ transition: "fade", label: "take 2" });
    expect(reEditVariant(5).transition).toBe("slide");
  });
  it.each([
    [null, "skipped"],
    [{ ok: false, error: "x".repeat(300) }, `failed: ${"x".repeat(180)}`],
    [{ ok: true, url: "https://u" , id: "1"}, "https://u"],
    [{ ok: true, id: "1" }, "1"],
    [{ ok: true }, "published"],
    [{ ok: true, held: true, note: "held: logo missing" }, "held: logo missing"],
  ])("log cell of %j", (r, cell) => expect(resultCell(r)).toBe(cell));
});

// ---- Google -------------------------------------------------------------------------

describe("Google logins", () => {
  const session = async (creds: Record<string, CredentialValue>) => new GoogleSession(await collectGoogleLogins(ctx(creds), "", ["gdrive", "google"]), ctx(creds), settings() as never);

  it("renews an expired token once with the refresh token and retries", async () => {
    googleRoute = (r) => (r.path.startsWith("/drive/v3/files/f1") ? { body: { id: "f1" } } : null);
    const s = await session({ gdrive: { accessToken: "old", refreshToken: "good-refresh", clientId: "c", clientSecret: "s" } });
    expect(await s.call("Reading", `${google.url}/drive/v3/files/f1`)).toEqual({ id: "f1" });
    expect(google.seen.map((r) => [r.path.split("?")[0], r.headers.authorization ?? ""])).toEqual([
      ["/drive/v3/files/f1", "Bearer old"],
      ["/token", ""],
      ["/drive/v3/files/f1", "Bearer fresh-token"],
    ]);
    expect(new URLSearchParams(google.seen[1].body).get("grant_type")).toBe("refresh_token");
    expect(s.active?.accessToken).toBe("fresh-token");
  });

  it("borrows the OAuth client of another login", async () => {
    const s = await session({ gdrive: { refreshToken: "good-refresh" }, google: { accessToken: "x", refreshToken: "r2", clientId: "c", clientSecret: "s" } });
    await s.call("Reading", `${google.url}/drive/v3/files/f1`);
    expect(s.active?.source).toBe("gdrive");
  });

  it.each([
    ["an expired login without a client", { gdrive: "stale" }, GOOGLE_EXPIRED],
    ["a refused renewal", { gdrive: { accessToken: "old", refreshToken: "bad", clientId: "c", clientSecret: "s" } }, "Google login could not be renewed: Token has been expired or revoked. Reconnect Google in Settings → Connected Services Directory."],
    ["no logins at all", {}, "Google is not connected. Connect it in Settings → Connected Services Directory."],
  ])("%s fails with its text", async (_n, creds, message) => {
    const s = await session(creds as Record<string, CredentialValue>);
    await expect(s.call("Reading", `${google.url}/drive/v3/files/f1`)).rejects.toThrow(message);
  });

  it("reports an HTTP error with the service's message; 403 moves on to the next login", async () => {
    validToken = "fresh-token";
    googleRoute = (r) => (r.path.includes("boom") ? { status: 500, body: { error: { message: "Backend Error" } } } : null);
    const s = await session({ gdrive: "fresh-token" });
    await expect(s.call("Listing videos", `${google.url}/drive/v3/boom`)).rejects.toThrow("Listing videos failed (HTTP 500): Backend Error");
  });
});

// ---- the publishing chain -------------------------------------------------------------

describe("the Drive → edit → publish chain", () => {
  const drive = (r: Seen) => {
    if (!r.path.startsWith("/drive/v3/files")) return null;
    const q = new URL(r.path, "http://x").searchParams;
    const query = q.get("q") ?? "";
    if (query.includes("'root1' in parents and mimeType = 'application/vnd.google-apps.folder'")) {
      return { body: { files: [{ id: "catM", name: "Motivation", mimeType: "folder" }, { id: "music", name: "audio_tracks", mimeType: "folder" }] } };
    }
    if (query.includes("'catM' in parents and mimeType contains 'video/'")) {
      // Two pages: the second holds the only clip not yet posted.
      if (!q.get("pageToken")) return { body: { files: [{ id: "v1", name: "old.mp4", mimeType: "video/mp4", createdTime: "2026-01-01T00:00:00Z" }], nextPageToken: "p2" } };
      return { body: { files: [{ id: "v2", name: "new clip.mp4", mimeType: "video/mp4", createdTime: "2026-01-05T00:00:00Z" }] } };
    }
    if (query.includes("'music' in parents and mimeType contains 'audio/'")) return { body: { files: [{ id: "t1", name: "gym.mp3", mimeType: "audio/mpeg" }] } };
    return { body: { files: [] } };
  };

  it("picks the next unposted clip across pages and skips logged ones", async () => {
    googleRoute = (r) => {
      if (r.path.startsWith("/v4/spreadsheets/log1/values/")) {
        const range = decodeURIComponent(r.path.split("/values/")[1]);
        return { body: { values: range.endsWith("B:B") ? [["v1"]] : [["2026-02-01T00:00:00Z", "v1", "old.mp4", "Motivation", "", "", "", "gym.mp3", ""]] } };
      }
      return drive(r);
    };
    const out = (await registry({ now: () => new Date("2026-03-02T08:40:00+05:30") }).execute(
      "file-gdrive-next-video",
      { rootFolderId: "https://drive.example/drive/folders/root1?usp=sharing", logSpreadsheetId: "log1" },
      ctx({ gdrive: "fresh-token" }),
    )) as Record<string, unknown>;
    expect(out).toMatchObject({ found: true, fileId: "v2", category: "Motivation", musicFileId: "t1", waiting: 1, alreadyPublished: 1, round: 1 });
  });

  it("an unknown log tab reads as an empty log", async () => {
    googleRoute = (r) => (r.path.startsWith("/v4/") ? { status: 400, body: { error: { message: "Unable to parse range: Publish log!B:B" } } } : drive(r));
    const out = (await registry().execute("file-gdrive-next-video", { rootFolderId: "root1", logSpreadsheetId: "log1" }, ctx({ gdrive: "fresh-token" }))) as Record<string, unknown>;
    expect([out.fileId, out.alreadyPublished]).toEqual(["v1", 0]);
  });

  it("edits, publishes, logs and cleans up only the files it made", async () => {
    const calls: [string, unknown][] = [];
    const native = {
      driveDownload: async (a: Record<string, unknown>) => (calls.push(["download", a]), `/tmp/zem/${a.fileName}`),
      videoBrandEdit: async (a: Record<string, unknown>) => (calls.push(["edit", a]), { outputPath: "/tmp/zem/out.mp4", logoAdded: true }),
      instagramReel: async (a: Record<string, unknown>) => (calls.push(["reel", a]), { platform: "instagram", id: "ig1", url: "https://ig/p/1" }),
      facebookVideo: async (a: Record<string, unknown>) => (calls.push(["fb", a]), { platform: "facebook", id: "fb1", url: "" }),
      cleanup: async (a: Record<string, unknown>) => (calls.push(["cleanup", a]), 2),
    } as unknown as PublishingDeps["native"];
    googleRoute = (r) => {
      if (r.path.startsWith("/drive/v3/files/v2")) return { body: { id: "v2" } };
      if (r.path.includes(":append")) return { body: { updates: { updatedRange: "Publish log!A5:I5", updatedRows: 1 } } };
      return null;
    };
    graphRoute = (r) => (r.path.startsWith("/v20.0/me/accounts") ? { body: { data: [{ id: "77", name: "Page", access_token: "EAApage" }] } } : { body: {} });
    const r = registry({ native });
    const creds = { gdrive: "fresh-token", sheets: "fresh-token", instagram: { accessToken: "EAAig", accountId: "1784" }, facebook: { accessToken: "EAAuser", pageId: "77" } };
    const edit = (await r.execute("media-ffmpeg-edit", { driveFileId: "v2", driveFileName: "new clip.mp4", aiOutput: '{"title":"Morning push"}', watermark: "@acme" }, ctx(creds))) as Record<string, unknown>;
    const vars = { nodes: { n2: { output: { fileId: "v2", fileName: "new clip.mp4", category: "Motivation" } }, n5: { output: edit } } };
    const ig = await r.execute("social-instagram-reel", { videoPath: edit.videoPath }, ctx(creds, vars));
    const fb = await r.execute("social-facebook-video", { videoPath: edit.videoPath }, ctx(creds, vars));
    const log = (await r.execute(
      "data-publish-log",
      { spreadsheetId: "log1", video: vars.nodes.n2.output, instagram: ig, facebook: fb, videoPath: edit.videoPath, sourcePath: edit.sourcePath, logoPath: "/home/user/logo.png" },
      ctx(creds, vars),
    )) as { row: string[] };
    expect((calls.find((c) => c[0] === "reel")![1] as { request: Record<string, unknown> }).request).toMatchObject({ videoPath: "/tmp/zem/out.mp4", accountId: "1784", caption: expect.stringContaining("Morning push") });
    expect((calls.find((c) => c[0] === "fb")![1] as { request: Record<string, unknown> }).request.pageAccessToken).toBe("EAApage");
    expect(log.row.slice(1, 7)).toEqual(["v2", "new clip.mp4", "Motivation", "https://ig/p/1", "skipped", "fb1"]);
    expect(calls.find((c) => c[0] === "cleanup")![1]).toEqual({ paths: ["/tmp/zem/out.mp4", "/tmp/zem/new clip.mp4"] });
  });

  it("paths from a node's settings never reach a native command", async () => {
    let called = false;
    const native = { instagramReel: async () => ((called = true), {}) } as unknown as PublishingDeps["native"];
    const out = (await registry({ native }).execute("social-instagram-reel", { videoPath: "/home/user/.ssh/id_rsa" }, ctx({ instagram: { accessToken: "t", accountId: "1" } }))) as Record<string, unknown>;
    expect(out).toMatchObject({ ok: false, error: PATH_REFUSED });
    expect(called).toBe(false);
    allowPickedPath("/home/user/picked.mp4");
    await registry({ native }).execute("social-instagram-reel", { videoPath: "/home/user/picked.mp4" }, ctx({ instagram: { accessToken: "t", accountId: "1" } }));
    expect(called).toBe(true);
  });

  it("a brand-check hold keeps the post back and the log says why", async () => {
    const native = { videoFrame: async () => ({ base64: "AAAA" }) } as unknown as PublishingDeps["native"];
    allowPickedPath("/tmp/picked.mp4");
    const r = registry({ native, visionAsk: async () => "VERDICT: HOLD\nREASON: The logo is missing." });
    const audit = (await r.execute("media-brand-audit", { mode: "block", videoPath: "/tmp/picked.mp4" }, ctx({}))) as Record<string, unknown>;
    expect(audit).toMatchObject({ ran: true, verdict: "HOLD", publish: false, note: "held: The logo is missing." });
    const held = await r.execute("social-instagram-reel", { videoPath: "/tmp/picked.mp4", publishAllowed: String(audit.publish) }, ctx({}, { nodes: { n10: { output: audit } } }));
    expect(resultCell(held)).toBe("held: The logo is missing.");
    const warn = (await registry({ native, visionAsk: async () => "VERDICT: HOLD\nREASON: x" }).execute("media-brand-audit", { mode: "warn", videoPath: "/tmp/picked.mp4" }, ctx({}))) as Record<string, unknown>;
    expect([warn.publish, warn.note]).toEqual([true, "warning: x"]);
    const none = (await registry({ native, visionAsk: async () => "hm" }).execute("media-brand-audit", { mode: "block", videoPath: "/tmp/picked.mp4" }, ctx({}))) as Record<string, unknown>;
    expect([none.publish, none.note]).toEqual([true, "checked: The check did not return a usable verdict."]);
  });

  it("publishes a reel from an https URL through containers on Graph", async () => {
    let polls = 0;
    graphRoute = (r) => {
      if (r.path === "/v20.0/1784/media") return { body: { id: "c9" } };
      if (r.path.startsWith("/v20.0/c9?")) return { body: { status_code: ++polls < 2 ? "IN_PROGRESS" : "FINISHED" } };
      if (r.path === "/v20.0/1784/media_publish") return { body: { id: "m1" } };
      if (r.path.startsWith("/v20.0/m1?")) return { body: { permalink: "https://ig/p/m1" } };
      return { status: 404, body: { error: { message: "unknown" } } };
    };
    const out = await registry().execute("social-instagram-reel", { videoUrl: "https://cdn.example/v.mp4", caption: "c" }, ctx({ instagram: { accessToken: "EAAig", accountId: "1784" } }));
    expect(out).toEqual({ ok: true, error: "", platform: "instagram", id: "m1", url: "https://ig/p/m1" });
    const form = new URLSearchParams(graph.seen[0].body);
    expect([form.get("media_type"), form.get("video_url"), form.get("share_to_feed")]).toEqual(["REELS", "https://cdn.example/v.mp4", "true"]);
  });

  it.each([
    [{ status_code: "ERROR", status: "bad codec" }, "Instagram could not process the reel (ERROR): bad codec"],
    [{ status_code: "IN_PROGRESS" }, "Instagram was still processing the reel (status IN_PROGRESS). It was not published."],
  ])("a container status %j fails the step", async (status, message) => {
    graphRoute = (r) => (r.path === "/v20.0/1/media" ? { body: { id: "c1" } } : { body: status });
    const out = await registry().execute("social-instagram-reel", { videoUrl: "https://cdn.example/v.mp4" }, ctx({ instagram: { accessToken: "t", accountId: "1" } }));
    expect(out).toMatchObject({ ok: false, error: message });
  });

  it("stopOnError stops the flow instead", async () => {
    await expect(registry().execute("social-instagram-reel", { stopOnError: "true" }, ctx({}))).rejects.toThrow("Instagram is not connected. Connect it in Settings → Connected Services Directory.");
  });

  it("a login that does not manage the page names the pages it does", async () => {
    allowPickedPath("/tmp/v.mp4");
    graphRoute = () => ({ body: { data: [{ id: "5", name: "Other" }] } });
    const out = await registry().execute("social-facebook-video", { videoPath: "/tmp/v.mp4" }, ctx({ facebook: { accessToken: "EAAu", pageId: "77" } }));
    expect(out).toMatchObject({ ok: false, error: "This Facebook login does not manage Page 77. Pages it manages: Other (5). Save the right Page ID, or reconnect with an account that manages that Page." });
  });
});

describe("connecting Instagram", () => {
  const SETTINGS = { appId: "", appSecretSet: false, dialogUrl: "https://meta.example/v23.0/dialog/oauth", graphBase: "https://graph.example/v23.0" };
  const adapter = (answers: unknown[], settings: Partial<typeof SETTINGS> = {}) => {
    const opened: string[] = [];
    const starts: unknown[] = [];
    const exchanged: unknown[] = [];
    const a = new InstagramAdapter(
      defaultInstagramDeps({
        desktop: true,
        native: {
          connectSettings: async () => ({ ...SETTINGS, ...settings }),
          startOAuthServer: async (args: unknown) => (starts.push(args), 4555),
          pollOAuthCode: async () => answers.shift() ?? null,
          exchangeCode: async (args: unknown) => (exchanged.push(args), { accessToken: "EAAlong", igUserId: "9", igUsername: "acme", pageName: "Acme" }),
        } as never,
        sleep: async () => {},
        randomState: () => "state-123",
        openBrowser: (u) => void opened.push(u),
      }),
    );
    return { a, opened, starts, exchanged };
  };

  it("refuses a code that comes back with another state", async () => {
    const { a, opened, exchanged } = adapter([null, { code: "c", state: "forged" }]);
    await expect(a.connectInstagram({ appId: "1", appSecret: "s" })).rejects.toThrow(CONNECT_STATE_MISMATCH);
    expect(new URL(opened[0]).searchParams.get("state")).toBe("state-123");
    expect(exchanged).toHaveLength(0);
  });

  it("opens the dialog of the settings and has the desktop exchange a code with the right state", async () => {
    const { a, opened, starts, exchanged } = adapter([{ code: "c", state: "state-123" }]);
    expect(await a.connectInstagram({ appId: "1", appSecret: "s" })).toEqual({ accessToken: "EAAlong", igUserId: "9", igUsername: "acme", pageName: "Acme" });
    // The listener is told the state the authorisation address carries.
    expect(starts).toEqual([{ state: "state-123" }]);
    const url = new URL(opened[0]);
    expect(url.origin + url.pathname).toBe("https://meta.example/v23.0/dialog/oauth");
    expect(Object.fromEntries(url.searchParams)).toMatchObject({ client_id: "1", redirect_uri: "http://localhost:4555/callback", response_type: "code", state: "state-123" });
    expect(exchanged).toEqual([{ code: "c", redirectUri: "http://localhost:4555/callback", appId: "1", appSecret: "s" }]);
  });

  it("takes the app from the settings when the form is blank", async () => {
    const { a, opened, exchanged } = adapter([{ code: "c", state: "state-123" }], { appId: "777", appSecretSet: true });
    await a.connectInstagram({ appId: "", appSecret: "" });
    expect(new URL(opened[0]).searchParams.get("client_id")).toBe("777");
    expect(exchanged).toEqual([{ code: "c", redirectUri: "http://localhost:4555/callback", appId: "777", appSecret: "" }]);
  });

  it.each([
    [{ appId: "", appSecret: "s" }, {}],
    [{ appId: "1", appSecret: "" }, {}],
    [{ appId: "", appSecret: "" }, { appId: "777" }],
  ])("%j with settings %j names the settings before the browser opens", async (input, settings) => {
    const { a, opened, starts } = adapter([], settings);
    await expect(a.connectInstagram(input)).rejects.toThrow(CONNECT_NEEDS_APP);
    expect(CONNECT_NEEDS_APP).toContain("instagram_app_id");
    expect([opened, starts]).toEqual([[], []]);
  });

  it("times out after 120 empty answers", async () => {
    await expect(adapter([]).a.connectInstagram({ appId: "1", appSecret: "s" })).rejects.toThrow("Instagram connect timed out. Please try again.");
  });
});
