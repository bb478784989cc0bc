// The social publishing connectors: Drive pickers, the peak-slot gate, the
// desktop edits, the brand check, the Instagram, Facebook and YouTube steps
// and the publish log.
import { publishingSteps } from "../../lib/nativeCommands";
import { redactText } from "../connectors/redact";
import type { ConnectorSettings } from "../connectors/settings";
import { ConnectorError, type Connector, type ConnectorConfig, type ConnectorContext, type ConnectorManifest, type CredentialValue } from "../connectors/types";
import { CARD_STYLES, VIDEO_TYPES, buildPublishMetadata, contactLines, readCaptionFields, reEditVariant, styleFromWords, type PublishMetadata } from "./captions";
import { DRIVE_QUERIES, GoogleSession, PREFERRED, appendSheetRows, collectGoogleLogins, driveFolderId, driveList, readSheetRange, type DriveFile } from "./google";
import { CONNECTED_SERVICES_PLACE } from "../vault/place";
import { cleanupPaths, rememberIssuedPath, usablePath } from "./paths";
import { DEFAULT_SLOTS, burstDecision, gateDecision, parseLogRows, pickNextInRotation, pickNextTrack, resultCell, type LogEntry, type Track } from "./schedule";

export interface PublishingDeps {
  native: typeof publishingSteps;
  sleep: (ms: number) => Promise<void>;
  now: () => Date;
  // The vision question service; null when none is registered.
  visionAsk: ((q: { imageBase64: string; mimeType: string; question: string }) => Promise<string>) | null;
  // The signed-in session's token (for the account-side photo publish).
  accountToken: () => string | null;
}

export const defaultPublishingDeps = (): PublishingDeps => ({
  native: publishingSteps,
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  now: () => new Date(),
  visionAsk: null,
  accountToken: () => null,
});

const RETRY = [429, 500, 502, 503, 504];
const SECRETS = ["accessToken", "refreshToken", "clientSecret", "pageAccessToken", "token"];

function manifest(id: string, name: string, credentialService?: string): ConnectorManifest {
  return { id, name, version: "1.0.0", category: id.split("-")[0], readiness: credentialService ? "credential_required" : "ready", ...(credentialService ? { credentialService } : {}), retryableStatusCodes: RETRY, secretFields: SECRETS };
}

const s = (v: unknown): string => (typeof v === "string" ? v.trim() : typeof v === "number" ? String(v) : "");
const truthy = (v: unknown) => v === true || s(v).toLowerCase() === "true";
const num = (v: unknown, d: number) => (s(v) !== "" && Number.isFinite(Number(v)) ? Number(v) : d);
const digits = (v: unknown) => s(v).replace(/\D/g, "");

// Earlier node results of the run, in order.
function earlierOutputs(context: ConnectorContext): Record<string, unknown>[] {
  const nodes = (context.variables?.nodes ?? {}) as Record<string, unknown>;
  const out: Record<string, unknown>[] = [];
  for (const r of Object.values(nodes)) {
    const v = r && typeof r === "object" ? ((r as Record<string, unknown>).output ?? (r as Record<string, unknown>).data ?? r) : null;
    if (v && typeof v === "object") out.push(v as Record<string, unknown>);
  }
  return out;
}
const firstWith = (context: ConnectorContext, key: string) => earlierOutputs(context).find((o) => o[key] !== undefined && o[key] !== "");
const runMeta = (context: ConnectorContext): Partial<PublishMetadata> => (firstWith(context, "publish")?.publish as Partial<PublishMetadata>) ?? {};

function objectOf(v: unknown): Record<string, unknown> {
  if (v && typeof v === "object" && !Array.isArray(v)) return v as Record<string, unknown>;
  if (typeof v === "string" && v.trim()) {
    try {
      const o = JSON.parse(v) as unknown;
      return o && typeof o === "object" && !Array.isArray(o) ? (o as Record<string, unknown>) : {};
    } catch {
      return {};
    }
  }
  return {};
}

async function credential(context: ConnectorContext, config: ConnectorConfig, service: string): Promise<Record<string, string>> {
  const v: CredentialValue = (await context.resolveCredential?.({ credentialId: s(config.credentialId) || service, service })) ?? null;
  if (typeof v === "string") return v ? { accessToken: v } : {};
  return v ? { ...v } : {};
}

async function googleSession(context: ConnectorContext, config: ConnectorConfig, settings: ConnectorSettings, kind: keyof typeof PREFERRED, credentialId = s(config.credentialId)) {
  return new GoogleSession(await collectGoogleLogins(context, credentialId, PREFERRED[kind]), context, settings);
}

// The wrapper every publishing step runs in.
async function publishStep(config: ConnectorConfig, context: ConnectorContext, run: () => Promise<Record<string, unknown>>) {
  if (s(config.publishAllowed).toLowerCase() === "false" || config.publishAllowed === false) {
    const audit = earlierOutputs(context).find((o) => o.verdict !== undefined && typeof o.note === "string");
    return { ok: true, held: true, error: "", id: "", url: "", status: "held by the brand check", note: s(audit?.note) || "held by the brand check" };
  }
  try {
    return { ok: true, error: "", ...(await run()) };
  } catch (e) {
    const message = redactText(e instanceof Error ? e.message : String(e));
    if (truthy(config.stopOnError)) throw new ConnectorError(message);
    return { ok: false, error: message, id: "", url: "" };
  }
}

// ---- Graph ------------------------------------------------------------------------

async function graph(context: ConnectorContext, settings: ConnectorSettings, what: string, path: string, init: { method?: string; form?: Record<string, string> } = {}) {
  const url = `${settings.roots.graph.replace(/\/+$/, "")}/v20.0/${path}`;
  const res = await (context.fetchImpl ?? fetch)(url, {
    method: init.method ?? (init.form ? "POST" : "GET"),
    headers: init.form ? { "Content-Type": "application/x-www-form-urlencoded" } : undefined,
    body: init.form ? new URLSearchParams(init.form).toString() : undefined,
    signal: context.signal,
    redirect: "error",
  });
  const text = await res.text();
  let body: Record<string, unknown> = {};
  try {
    body = text ? (JSON.parse(text) as Record<string, unknown>) : {};
  } catch {
    body = {};
  }
  const err = body.error && typeof body.error === "object" ? (body.error as Record<string, unknown>) : null;
  if (!res.ok || err) throw new Error(redactText(`${what} failed (HTTP ${res.status}): ${s(err?.error_user_msg) || s(err?.message) || "no detail"}`));
  return body;
}

export async function resolveLocationId(context: ConnectorContext, settings: ConnectorSettings, value: unknown, token: string): Promise<string> {
  const v = s(value);
  if (!v) return "";
  if (/^\d{5,}$/.test(v)) return v;
  if (!token) return "";
  try {
    const body = await graph(context, settings, "Location search", `pages/search?${new URLSearchParams({ type: "place", q: v, fields: "id,name,location", limit: "5", access_token: token })}`);
    const first = Array.isArray(body.data) ? (body.data[0] as Record<string, unknown>) : null;
    return s(first?.id);
  } catch {
    return "";
  }
}

export const INSTAGRAM_NOT_CONNECTED = `Instagram is not connected. Connect it in ${CONNECTED_SERVICES_PLACE}.`;
export const INSTAGRAM_ACCOUNT_MISSING = "Instagram Business account ID is missing. Save it with the Instagram credential.";

async function reelByUrl(context: ConnectorContext, settings: ConnectorSettings, deps: PublishingDeps, p: { accountId: string; token: string; videoUrl: string; caption: string; shareToFeed: boolean; locationId: string }) {
  if (!p.accountId) throw new Error(INSTAGRAM_ACCOUNT_MISSING);
  const form: Record<string, string> = { media_type: "REELS", video_url: p.videoUrl, caption: p.caption.slice(0, 2200), share_to_feed: p.shareToFeed ? "true" : "false", access_token: p.token };
  if (p.locationId) form.location_id = p.locationId;
  const container = s((await graph(context, settings, "Instagram reel upload", `${p.accountId}/media`, { form })).id);
  if (!container) throw new Error("Instagram did not return a valid reel container ID. Publishing was not attempted.");
  let code = "";
  for (let i = 0; i < 90; i++) {
    await deps.sleep(5000);
    const st = await graph(context, settings, "Instagram reel status", `${container}?${new URLSearchParams({ fields: "status_code,status", access_token: p.token })}`);
    code = s(st.status_code);
    if (code === "FINISHED") break;
    if (code === "ERROR" || code === "EXPIRED") throw new Error(`Instagram could not process the reel (${code}): ${s(st.status) || "no detail"}`);
  }
  if (code !== "FINISHED") throw new Error(`Instagram was still processing the reel (status ${code || "unknown"}). It was not published.`);
  let id = "";
  try {
    id = s((await graph(context, settings, "Instagram publish", `${p.accountId}/media_publish`, { form: { creation_id: container, access_token: p.token } })).id);
  } catch (e) {
    throw new Error(`Instagram publish could not be confirmed: ${(e as Error).message || "request failed"}. Check Instagram before retrying.`);
  }
  if (!id) throw new Error("Instagram did not return a published media ID. Publication status is unknown; check Instagram before retrying.");
  let url = "";
  try {
    url = s((await graph(context, settings, "Instagram permalink", `${id}?${new URLSearchParams({ fields: "permalink", access_token: p.token })}`)).permalink);
  } catch {
    // The post is out; only its address is unknown.
  }
  return { platform: "instagram", id, url };
}

async function pageToken(context: ConnectorContext, settings: ConnectorSettings, pageId: string, token: string): Promise<{ token: string; name: string }> {
  let body: Record<string, unknown>;
  try {
    body = await graph(context, settings, "Facebook Pages", `me/accounts?${new URLSearchParams({ fields: "id,name,access_token", limit: "100", access_token: token })}`);
  } catch {
    // Already a Page token: it cannot list pages.
    return { token, name: "" };
  }
  const pages = (Array.isArray(body.data) ? body.data : []) as Record<string, unknown>[];
  const page = pages.find((p) => s(p.id) === pageId);
  if (!page) {
    const list = pages.map((p) => `${s(p.name)} (${s(p.id)})`).join(", ") || "none";
    throw new Error(`This Facebook login does not manage Page ${pageId}. Pages it manages: ${list}. Save the right Page ID, or reconnect with an account that manages that Page.`);
  }
  return { token: s(page.access_token) || token, name: s(page.name) };
}

// ---- Drive pickers -----------------------------------------------------------------

const VIDEO_MUSIC_FOLDER = "Audio_Tracks";
const POSTABLE_IMAGES = new Set(["image/jpeg", "image/jpg", "image/png"]);

async function categoriesOf(session: GoogleSession, settings: ConnectorSettings, root: string, config: ConnectorConfig, musicFolder: string) {
  const wanted = s(config.categories)
    .split(",")
    .map((c) => c.trim().toLowerCase())
    .filter(Boolean);
  const folders = (await driveList(session, settings, DRIVE_QUERIES.folders(root), "Listing the Drive folder")).filter(
    (f) => f.name.toLowerCase() !== musicFolder.toLowerCase() && (!wanted.length || wanted.includes(f.name.toLowerCase())),
  );
  if (!folders.length) throw new Error(`No category folders found inside Drive folder ${root}. Create folders like Motivation, Tech, Business there.`);
  return folders;
}

async function readLog(context: ConnectorContext, config: ConnectorConfig, settings: ConnectorSettings, sheet: string): Promise<LogEntry[]> {
  const id = s(config.logSpreadsheetId);
  if (!id) return [];
  const session = await googleSession(context, config, settings, "sheets", s(config.logCredentialId));
  const ids = parseLogRows((await readSheetRange(session, settings, id, `${sheet}!B:B`)).map((r) => ["", ...(Array.isArray(r) ? r : [])]));
  let full: LogEntry[] = [];
  try {
    full = parseLogRows(await readSheetRange(session, settings, id, `${sheet}!A:I`));
  } catch {
    full = [];
  }
  // The posted ids count strictly, even when the full read failed.
  const known = new Set(full.map((e) => e.fileId));
  for (const e of ids) if (!known.has(e.fileId)) full.push(e);
  return full;
}

function evaluationTimes(context: ConnectorContext, now: Date): Date[] {
  const trigger = (context.variables?.trigger ?? {}) as Record<string, unknown>;
  const body = (trigger.body ?? trigger) as Record<string, unknown>;
  const missed = Array.isArray(body?.missedTimes) ? body.missedTimes.map((t) => new Date(String(t))).filter((d) => Number.isFinite(d.getTime())) : [];
  return missed.length ? missed : [now];
}

function nextVideo(settings: ConnectorSettings, deps: PublishingDeps): Connector {
  return {
    manifest: manifest("file-gdrive-next-video", "Google Drive — next unpublished video", "gdrive"),
    async execute(config, context) {
      const root = driveFolderId(s(config.rootFolderId));
      if (!root) throw new Error("Enter the Drive folder ID that holds your category folders");
      const session = await googleSession(context, config, settings, "drive");
      if (!session.logins.length) throw new Error(`Google Drive is not connected. Connect it in ${CONNECTED_SERVICES_PLACE}.`);
      const musicFolder = s(config.musicFolder) || VIDEO_MUSIC_FOLDER;
      const cats = await categoriesOf(session, settings, root, config, musicFolder);
      const clips: (DriveFile & { category: string })[] = [];
      for (const c of cats) for (const f of await driveList(session, settings, DRIVE_QUERIES.videos(c.id), "Listing videos")) clips.push({ ...f, category: c.name });
      const sheet = s(config.logSheet) || "Publish log";
      const log = await readLog(context, config, settings, sheet);
      const now = deps.now();
      const times = evaluationTimes(context, now);
      const slots = s(config.slots) || DEFAULT_SLOTS;
      const timezone = s(config.timezone) || "Asia/Kolkata";
      const windowMinutes = num(config.windowMinutes, 60);
      const lastPublishAt = log.map((e) => e.timestamp).filter((t) => Number.isFinite(Date.parse(t))).sort().pop() ?? null;
      const burst = burstDecision({ until: s(config.testBurstUntil), gapMinutes: num(config.testBurstGapMinutes, 10), lastPublishAt, now });
      const open = new Set(
        burst.active
          ? burst.ready
            ? cats.map((c) => c.name)
            : []
          : cats.filter((c) => times.some((t) => gateDecision({ category: c.name, slots, timeZone: timezone, windowMinutes, ready: true, times: [t] }).branch === "publish")).map((c) => c.name),
      );
      let chosen: (typeof clips)[number] | null = null;
      let round = 1;
      let rotationNote = "";
      let remaining = 0;
      if (truthy(config.reEditRounds)) {
        const r = pickNextInRotation(clips.filter((c) => open.has(c.category)), log, { now, minRepeatDays: num(config.minRepeatDays, 45) });
        chosen = r.video as (typeof clips)[number] | null;
        round = r.round;
        rotationNote = r.reason;
        remaining = r.waiting;
      } else {
        const posted = new Set(log.map((e) => e.fileId));
        const fresh = clips.filter((c) => !posted.has(c.id)).sort((a, b) => (Date.parse(a.createdTime) || 0) - (Date.parse(b.createdTime) || 0));
        chosen = fresh.find((c) => open.has(c.category)) ?? fresh[0] ?? null;
        remaining = chosen ? fresh.length - 1 : 0;
      }
      let track: Track | null = null;
      if (chosen) {
        const music = (await driveList(session, settings, DRIVE_QUERIES.folders(root), "Listing the Drive folder")).find((f) => f.name.toLowerCase() === musicFolder.toLowerCase());
        if (music) {
          const tracks: Track[] = (await driveList(session, settings, DRIVE_QUERIES.audio(music.id), "Listing music")).map((f) => ({ id: f.id, name: f.name, folder: "" }));
          for (const sub of await driveList(session, settings, DRIVE_QUERIES.folders(music.id), "Listing music").catch(() => [])) {
            try {
              for (const f of await driveList(session, settings, DRIVE_QUERIES.audio(sub.id), "Listing music")) tracks.push({ id: f.id, name: f.name, folder: sub.name });
            } catch {
              // A sub-folder that fails to list gives no tracks.
            }
          }
          track = pickNextTrack(tracks, log, { type: styleFromWords(chosen.category) || chosen.category.toLowerCase(), seed: chosen.name || chosen.id });
        }
      }
      return {
        found: !!chosen,
        fileId: chosen?.id ?? "",
        fileName: chosen?.name ?? "",
        category: chosen?.category ?? "",
        createdTime: chosen?.createdTime ?? "",
        musicFileId: track?.id ?? "",
        musicFileName: track?.name ?? "",
        round: truthy(config.reEditRounds) ? round : 1,
        rotationNote,
        burstActive: burst.active,
        burstReady: burst.ready,
        burstNote: burst.note,
        waiting: chosen ? remaining + 1 : 0,
        alreadyPublished: new Set(log.map((e) => e.fileId)).size,
        logSpreadsheetId: s(config.logSpreadsheetId),
        logSheet: sheet,
        slots,
        timezone,
        windowMinutes,
      };
    },
  };
}

function peakSlot(deps: PublishingDeps): Connector {
  return {
    manifest: manifest("logic-peak-slot", "Peak-time slot gate"),
    async execute(config, context) {
      const trigger = (context.variables?.trigger ?? {}) as Record<string, unknown>;
      const body = (trigger.body ?? trigger) as Record<string, unknown>;
      const times = evaluationTimes(context, deps.now());
      return gateDecision({
        category: s(config.category),
        slots: s(config.slots) || DEFAULT_SLOTS,
        timeZone: s(config.timezone) || "Asia/Kolkata",
        windowMinutes: num(config.windowMinutes, 60),
        ready: config.ready === undefined ? "true" : config.ready,
        force: config.force,
        times,
        catchUp: truthy(body?.catchUp),
      });
    },
  };
}

// ---- edits ------------------------------------------------------------------------

export const LOGO_INVALID = "The logo must be a Google Drive link, a Drive file ID, or a file path on this computer.";

function driveIdOf(logo: string): string {
  const m = /\/file\/d\/([A-Za-z0-9_-]+)/.exec(logo) ?? /[?&]id=([A-Za-z0-9_-]+)/.exec(logo);
  if (m) return m[1];
  return /^[A-Za-z0-9_-]{15,}$/.test(logo) ? logo : "";
}

async function download(deps: PublishingDeps, session: GoogleSession, fileId: string, fileName: string): Promise<string> {
  const token = session.active?.accessToken ?? session.logins[0]?.accessToken ?? "";
  return rememberIssuedPath(String(await deps.native.driveDownload({ accessToken: token, fileId, fileName })));
}

async function logoPath(deps: PublishingDeps, session: GoogleSession, raw: unknown): Promise<{ path: string; downloaded: boolean }> {
  const logo = s(raw);
  if (!logo) return { path: "", downloaded: false };
  if (logo.startsWith("/")) return { path: usablePath(logo), downloaded: false };
  const id = driveIdOf(logo);
  if (!id) throw new Error(LOGO_INVALID);
  return { path: await download(deps, session, id, "logo.png"), downloaded: true };
}

export function musicModeOf(v: unknown): string {
  const m = s(v).toLowerCase();
  if (["always", "mix", "under"].includes(m)) return "always";
  if (["never", "off", "none"].includes(m)) return "never";
  if (["auto", "silent", "if-silent"].includes(m)) return "silent";
  return "replace";
}

async function touchDrive(session: GoogleSession, settings: ConnectorSettings, fileId: string) {
  await session.call("Reading the Drive file", `${settings.roots.drive.replace(/\/+$/, "")}/files/${encodeURIComponent(fileId)}?fields=id&supportsAllDrives=true`);
}

function autoEdit(settings: ConnectorSettings, deps: PublishingDeps): Connector {
  return {
    manifest: manifest("media-ffmpeg-edit", "Auto-edit video (ffmpeg)", "gdrive"),
    async execute(config, context) {
      const fileId = s(config.driveFileId);
      if (!fileId) throw new Error("The Drive video to edit is missing");
      const session = await googleSession(context, config, settings, "drive");
      await touchDrive(session, settings, fileId);
      const fileName = s(config.driveFileName) || "clip.mp4";
      const sourcePath = await download(deps, session, fileId, fileName);
      const musicPath = s(config.musicFileId) ? await download(deps, session, s(config.musicFileId), s(config.musicFileName) || "track.mp3") : "";
      const logo = await logoPath(deps, session, config.logo);
      const ai = readCaptionFields(config.aiOutput, fileName.replace(/\.[^.]+$/, ""));
      const aiNoFallback = readCaptionFields(config.aiOutput, "");
      const category = s(firstWith(context, "category")?.category);
      const nodeStyle = s(config.style).toLowerCase();
      const aiStyle = ai.style.replace(/\s+/g, "-");
      const style =
        (CARD_STYLES.includes(nodeStyle) && nodeStyle) ||
        styleFromWords(category) ||
        (CARD_STYLES.includes(aiStyle) && aiStyle) ||
        styleFromWords(fileName) ||
        "none";
      const variant = reEditVariant(num(config.round, 0), { style, transition: s(config.transition) || "smooth" });
      const contacts = contactLines(config);
      const out = (await deps.native.videoBrandEdit({
        request: {
          inputPath: sourcePath,
          musicPath,
          musicVolume: num(config.musicVolume, 0.25),
          musicMode: musicModeOf(config.musicMode),
          transition: variant.transition,
          watermark: s(config.watermark),
          title: s(config.title) || ai.title,
          endText: s(config.endText),
          logoPath: logo.path,
          logoPosition: s(config.logoPosition) || "top-right",
          logoSizePercent: num(config.logoSize, 18),
          logoOpacity: num(config.logoOpacity, 0.9),
          contactLines: contacts,
          endCardSeconds: num(config.endCardSeconds, 3.5),
          style,
          accentColor: s(config.accentColor),
        },
      })) as Record<string, unknown>;
      const videoPath = rememberIssuedPath(out?.outputPath);
      const publish = buildPublishMetadata({ ai: aiNoFallback, style, fileName, category, contacts, watermark: s(config.watermark), endText: s(config.endText) });
      return {
        publish,
        videoPath,
        sourcePath,
        musicPath,
        logoPath: logo.downloaded ? logo.path : "",
        logoAdded: !!out?.logoAdded,
        durationSeconds: out?.durationSeconds ?? 0,
        hadAudio: !!out?.hadAudio,
        musicAdded: !!out?.musicAdded,
        brandedText: out?.brandedText ?? "",
        title: publish.title,
        caption: publish.instagramCaption,
        description: publish.youtubeDescription,
        tags: publish.tags,
        ...(variant.angle ? { captionAngle: variant.angle, roundLabel: variant.label } : {}),
      };
    },
  };
}

function photoEdit(settings: ConnectorSettings, deps: PublishingDeps): Connector {
  return {
    manifest: manifest("media-photo-post-edit", "Tidy up the photo", "gdrive"),
    async execute(config, context) {
      const fileId = s(config.driveFileId);
      if (!fileId) throw new Error("The Drive photo to edit is missing");
      const session = await googleSession(context, config, settings, "drive");
      await touchDrive(session, settings, fileId);
      const sourcePath = await download(deps, session, fileId, s(config.driveFileName) || "photo.jpg");
      const logo = await logoPath(deps, session, config.logo);
      const out = (await deps.native.imageEdit({
        request: {
          input: sourcePath,
          output: "",
          shape: s(config.shape) || "portrait",
          logo: logo.path,
          logoPosition: s(config.logoPosition) || "top-right",
          logoSizePercent: num(config.logoSize, 18),
          logoOpacity: num(config.logoOpacity, 0.9),
          watermark: s(config.watermark),
          contactLines: contactLines(config),
          accentColor: s(config.accentColor),
        },
      })) as Record<string, unknown>;
      rememberIssuedPath(out?.imagePath);
      return { ...out, sourcePath, logoPath: logo.downloaded ? logo.path : "" };
    },
  };
}

// ---- brand check -------------------------------------------------------------------

export function auditPrompt({ logoAdded, handle, title }: { logoAdded: boolean; handle: string; title: string }): string {
  const expect = [
    ...(logoAdded ? ["- A logo image composited in a corner."] : []),
    ...(handle ? [`- The handle "${handle}" readable as a watermark.`] : []),
    ...(title ? [`- A title card reading "${title}", fully inside the frame.`] : []),
    "- The frame is not blank, black, or a solid colour.",
    "- No text is cut off by the edge of the frame.",
  ];
  return [
    "This is one frame from a vertical reel that is about to be published.",
    "Check it against what the edit was supposed to produce:",
    ...expect,
    "",
    "Reply in exactly this shape and nothing else:",
    "VERDICT: PASS or HOLD",
    "REASON: one short sentence",
    "",
    "Answer HOLD only if something is clearly and visibly wrong — the frame is blank,",
    "the branding is missing, or text is cut off. If you are unsure, or the frame is",
    "simply a plain shot of the subject, answer PASS.",
  ].join("\n");
}

export function readVerdict(reply: string): { verdict: "PASS" | "HOLD" | ""; reason: string } {
  const v = /VERDICT:\s*(PASS|HOLD)/i.exec(reply);
  const r = /REASON:[ \t]*([^\r\n]*)/i.exec(reply);
  const reason = (r?.[1] ?? "").trim().slice(0, 200);
  if (!v) return { verdict: "", reason: "The check did not return a usable verdict." };
  const verdict = v[1].toUpperCase() as "PASS" | "HOLD";
  return { verdict, reason: reason || (verdict === "PASS" ? "Looks right." : "Something looked wrong.") };
}

function brandAudit(deps: PublishingDeps): Connector {
  return {
    manifest: manifest("media-brand-audit", "Brand check (vision)"),
    async execute(config, context) {
      const mode = (s(config.mode) || "off").toLowerCase();
      const frameMs = Math.max(0, Math.round(num(config.frameMs, 1500)));
      const videoPath = s(config.videoPath);
      const base = { mode, frameMs, videoPath };
      if (mode === "off") return { ...base, ran: false, verdict: "", publish: true, note: "" };
      if (!videoPath) return { ...base, ran: false, verdict: "", publish: true, note: "check skipped: no edited clip" };
      const ask = (context.visionAsk as PublishingDeps["visionAsk"]) ?? deps.visionAsk;
      if (!ask) return { ...base, ran: false, verdict: "", publish: true, note: "check skipped: not available here" };
      let reply: string;
      try {
        const frame = (await deps.native.videoFrame({ videoPath: usablePath(videoPath), atMs: frameMs })) as { base64?: string };
        if (!frame?.base64) return { ...base, ran: false, verdict: "", publish: true, note: "check skipped: no frame" };
        const logoAdded = !!firstWith(context, "logoAdded")?.logoAdded;
        reply = await ask({ imageBase64: frame.base64, mimeType: "image/jpeg", question: auditPrompt({ logoAdded, handle: s(config.handle), title: s(config.title) }) });
      } catch (e) {
        return { ...base, ran: false, verdict: "", publish: true, note: `check skipped: ${redactText((e as Error).message ?? String(e)).slice(0, 120)}` };
      }
      const { verdict, reason } = readVerdict(reply);
      if (verdict !== "HOLD") return { ...base, ran: true, verdict: verdict || "PASS", publish: true, note: reason ? `checked: ${reason}` : "checked" };
      if (mode === "block") return { ...base, ran: true, verdict, publish: false, note: `held: ${reason}` };
      return { ...base, ran: true, verdict, publish: true, note: `warning: ${reason}` };
    },
  };
}

// ---- publishing --------------------------------------------------------------------

function instagramReel(settings: ConnectorSettings, deps: PublishingDeps): Connector {
  return {
    manifest: manifest("social-instagram-reel", "Instagram — publish Reel", "instagram"),
    execute: (config, context) =>
      publishStep(config, context, async () => {
        const c = await credential(context, config, "instagram");
        if (!Object.values(c).some(Boolean)) throw new Error(INSTAGRAM_NOT_CONNECTED);
        const token = s(c.accessToken) || s(c.token);
        const accountId = digits(s(config.accountId) || s(c.accountId) || s(c.businessAccountId));
        const videoPath = s(config.videoPath);
        const videoUrl = s(config.videoUrl);
        const isHttps = /^https:\/\//i.test(videoUrl);
        if (!videoPath && !isHttps) throw new Error("Give the reel a public https video URL or an edited video file.");
        const caption = s(config.caption) || s(runMeta(context).instagramCaption);
        const locationId = await resolveLocationId(context, settings, config.location, token);
        const shareToFeed = !(config.shareToFeed === false || s(config.shareToFeed).toLowerCase() === "false");
        if (videoPath) {
          return (await deps.native.instagramReel({
            request: { accessToken: token, accountId, videoPath: usablePath(videoPath), caption, locationId, shareToFeed, thumbOffsetMs: Math.max(0, Math.round(num(config.coverFrameMs, 1500))) },
          })) as Record<string, unknown>;
        }
        return reelByUrl(context, settings, deps, { accountId, token, videoUrl, caption, shareToFeed, locationId });
      }),
  };
}

function instagramPhoto(settings: ConnectorSettings, deps: PublishingDeps): Connector {
  return {
    manifest: manifest("social-instagram-photo", "Instagram - publish photo", "instagram"),
    execute: (config, context) =>
      publishStep(config, context, async () => {
        const c = await credential(context, config, "instagram");
        if (!Object.values(c).some(Boolean)) throw new Error(INSTAGRAM_NOT_CONNECTED);
        const imagePath = s(config.imagePath);
        if (!imagePath) throw new Error("No edited photo to publish.");
        const token = s(c.accessToken) || s(c.pageAccessToken);
        const accountId = digits(s(config.accountId) || s(c.accountId) || s(c.businessAccountId));
        if (!accountId) throw new Error(INSTAGRAM_ACCOUNT_MISSING);
        const locationId = await resolveLocationId(context, settings, config.location, token);
        // The account token is the session's own; a node cannot supply one.
        const zemToken = deps.accountToken() ?? "";
        return (await deps.native.instagramPhoto({
          request: { accessToken: token, accountId, imagePath: usablePath(imagePath), zemToken, caption: s(config.caption) || s(runMeta(context).instagramCaption), locationId },
        })) as Record<string, unknown>;
      }),
  };
}

function facebook(kind: "video" | "photo", settings: ConnectorSettings, deps: PublishingDeps): Connector {
  const id = kind === "video" ? "social-facebook-video" : "social-facebook-photo";
  return {
    manifest: manifest(id, kind === "video" ? "Facebook Page — publish video" : "Facebook Page - publish photo", "facebook"),
    execute: (config, context) =>
      publishStep(config, context, async () => {
        const c = await credential(context, config, "facebook");
        if (!Object.values(c).some(Boolean)) throw new Error(`Facebook Page is not connected. Connect it in ${CONNECTED_SERVICES_PLACE}.`);
        const path = s(kind === "video" ? config.videoPath : config.imagePath);
        if (!path) throw new Error(kind === "video" ? "No edited video to publish." : "No edited photo to publish.");
        const pageId = digits(s(config.pageId) || s(c.pageId));
        if (!pageId) throw new Error("Facebook Page ID is missing. Save it with the Facebook credential.");
        const saved = s(c.pageAccessToken) || s(c.accessToken);
        if (!saved) throw new Error(`Facebook Page is not connected. Connect it in ${CONNECTED_SERVICES_PLACE}.`);
        const page = await pageToken(context, settings, pageId, saved);
        const place = await resolveLocationId(context, settings, config.location, page.token);
        const meta = runMeta(context);
        if (kind === "video") {
          return (await deps.native.facebookVideo({
            request: { pageAccessToken: page.token, pageId, place, videoPath: usablePath(path), title: s(config.title) || s(meta.facebookTitle), description: s(config.description) || s(meta.facebookDescription) },
          })) as Record<string, unknown>;
        }
        return (await deps.native.facebookPhoto({
          request: { pageAccessToken: page.token, pageId, imagePath: usablePath(path), message: s(config.message) || s(meta.facebookDescription), place },
        })) as Record<string, unknown>;
      }),
  };
}

// ---- YouTube -------------------------------------------------------------------------

const SCOPE_ROOT = "https://www.googleapis.com/auth/";
const hasScope = (scopes: string[], names: string[]) => names.some((n) => scopes.includes(SCOPE_ROOT + n));
const yes = (v: unknown, d: boolean) => {
  const t = s(v).toLowerCase();
  if (v === undefined || t === "" || t === "auto") return d;
  return v === true || t === "yes" || t === "true";
};
const SYNTHETIC = /\b(ai|generated|sora|veo|runway|kling|pika|midjourney)\b|\bgen-?\d+/i;

export function shortsTitle(title: string): string {
  const t = title.trim();
  if (!t || /^#shorts$/i.test(t)) return "New video #Shorts";
  return /#shorts/i.test(t) ? t : `${t} #Shorts`;
}

function youtube(settings: ConnectorSettings, deps: PublishingDeps): Connector {
  return {
    manifest: manifest("social-youtube-upload", "YouTube — upload Short", "youtube"),
    execute: (config, context) =>
      publishStep(config, context, async () => {
        const session = await googleSession(context, config, settings, "youtube");
        if (!session.logins.length) throw new Error(`YouTube is not connected. Connect it in ${CONNECTED_SERVICES_PLACE}.`);
        const videoPath = s(config.videoPath);
        if (!videoPath) throw new Error("No edited video to publish.");
        // Each login's scopes, renewing an expired token once.
        const uploads: { session: GoogleSession; scopes: string[] }[] = [];
        let reason = "";
        for (const login of session.logins) {
          const one = new GoogleSession([login], context, settings);
          try {
            const info = await one.call<{ scope?: string }>("Token check", `${settings.roots.tokeninfo}?${new URLSearchParams({ access_token: login.accessToken || "x" })}`);
            const scopes = s(info.scope).split(/\s+/).filter(Boolean);
            if (hasScope(scopes, ["youtube", "youtube.upload", "youtube.force-ssl"])) uploads.push({ session: one, scopes });
            else reason = "the saved Google login was not given YouTube upload permission";
          } catch (e) {
            reason = (e as Error).message;
          }
        }
        if (!uploads.length) throw new Error(`YouTube upload is not possible: ${reason || "no Google login is saved"}. Reconnect Google with the youtube.upload permission.`);
        const channel = s(config.channelId) || session.logins.find((l) => l.channelId)?.channelId || "";
        let chosen = uploads[0];
        if (channel) {
          const seen: string[] = [];
          let lackedRead = false;
          let match: (typeof uploads)[number] | null = null;
          for (const u of uploads) {
            if (!hasScope(u.scopes, ["youtube", "youtube.readonly", "youtube.force-ssl"])) {
              lackedRead = true;
              continue;
            }
            try {
              const body = await u.session.call<{ items?: { id: string; snippet?: { title?: string } }[] }>("Reading the channel", `${settings.roots.youtube.replace(/\/+$/, "")}/channels?part=snippet&mine=true`);
              const item = body.items?.[0];
              if (item?.id === channel) {
                match = u;
                break;
              }
              if (item) seen.push(`"${item.snippet?.title || item.id}" (${item.id})`);
            } catch {
              // Counts as unread.
            }
          }
          if (!match) {
            if (seen.length) throw new Error(`Not uploaded: your saved Google login posts to ${seen.join(", ")}, not channel ${channel}. Reconnect Google and pick that channel in Google's account chooser.`);
            if (lackedRead) throw new Error(`Not uploaded: to make sure the video goes to channel ${channel}, the Google login needs the youtube.readonly permission as well as youtube.upload. Reconnect Google with both.`);
            throw new Error("Not uploaded: could not read which YouTube channel the saved Google login belongs to.");
          }
          chosen = match;
        }
        const meta = runMeta(context);
        const title = shortsTitle(s(config.title) || s(meta.youtubeTitle) || s(meta.title));
        const firstFile = s(firstWith(context, "fileName")?.fileName);
        const synthetic = s(config.aiContent).toLowerCase() === "yes" ? true : s(config.aiContent).toLowerCase() === "no" ? false : SYNTHETIC.test(`${s(meta.title)} ${firstFile}`);
        const tags = Array.isArray(config.tags) ? config.tags.map(String) : s(config.tags) ? s(config.tags).split(",").map((t) => t.trim()).filter(Boolean) : (meta.tags ?? []);
        const category = s(config.categoryId) && s(config.categoryId) !== "auto" ? s(config.categoryId) : s(meta.youtubeCategory) || "22";
        const token = chosen.session.logins[0].accessToken;
        const out = (await deps.native.youtubeUpload({
          request: {
            accessToken: token,
            videoPath: usablePath(videoPath),
            title,
            description: s(config.description) || s(meta.youtubeDescription),
            tags,
            privacy: s(config.privacy) || "public",
            publishAt: s(config.publishAt),
            categoryId: category,
            madeForKids: yes(config.madeForKids, false),
            containsSyntheticMedia: synthetic,
            paidProductPlacement: yes(config.paidPromotion, false),
            defaultLanguage: s(config.language),
            recordingDate: s(firstWith(context, "createdTime")?.createdTime),
            notifySubscribers: !(config.notifySubscribers === false || s(config.notifySubscribers).toLowerCase() === "no"),
          },
        })) as Record<string, unknown>;
        const playlist = s(config.playlist) || s(meta.playlist);
        let playlistWarning = "";
        if (playlist && playlist.toLowerCase() !== "none" && s(out?.id)) {
          if (!chosen.scopes.some((sc) => sc.endsWith("youtube") || sc.endsWith("youtube.force-ssl"))) {
            playlistWarning = `Not added to playlist "${playlist}": reconnect YouTube with the youtube.force-ssl permission to manage playlists.`;
          } else {
            try {
              const root = settings.roots.youtube.replace(/\/+$/, "");
              const lists = await chosen.session.call<{ items?: { id: string; snippet?: { title?: string } }[] }>("Listing playlists", `${root}/playlists?part=snippet&mine=true&maxResults=50`);
              let pid = lists.items?.find((p) => (p.snippet?.title ?? "").toLowerCase() === playlist.toLowerCase())?.id ?? "";
              if (!pid) pid = s((await chosen.session.call("Creating the playlist", `${root}/playlists?part=snippet,status`, { body: { snippet: { title: playlist }, status: { privacyStatus: "public" } } })).id);
              await chosen.session.call("Adding to the playlist", `${root}/playlistItems?part=snippet`, { body: { snippet: { playlistId: pid, resourceId: { kind: "youtube#video", videoId: s(out.id) } } } });
            } catch (e) {
              playlistWarning = `Uploaded, but not added to playlist "${playlist}": ${(e as Error).message}`;
            }
          }
        }
        return { ...out, playlist, playlistWarning, containsSyntheticMedia: synthetic };
      }),
  };
}

// ---- sheets and the log ----------------------------------------------------------------

function cellOf(v: unknown): unknown {
  if (v == null) return "";
  return typeof v === "object" ? JSON.stringify(v) : v;
}

function sheetsAppend(settings: ConnectorSettings): Connector {
  return {
    manifest: manifest("data-sheets-append", "Google Sheets — append row", "sheets"),
    async execute(config, context) {
      const id = s(config.spreadsheetId);
      if (!id) throw new Error("Enter the Spreadsheet ID");
      let v: unknown = config.values ?? "";
      if (typeof v === "string") {
        try {
          v = JSON.parse(v);
        } catch {
          // One cell of text.
        }
      }
      let rows: unknown[][];
      if (Array.isArray(v) && v.length && v.every(Array.isArray)) rows = v as unknown[][];
      else if (Array.isArray(v)) rows = [v];
      else if (v && typeof v === "object") rows = [Object.values(v as object)];
      else rows = [[v]];
      const range = s(config.range) || "Sheet1";
      const session = await googleSession(context, config, settings, "sheets");
      return appendSheetRows(session, settings, id, range.includes("!") ? range : `${range}!A:Z`, rows.map((r) => r.map(cellOf)));
    },
  };
}

function publishLog(settings: ConnectorSettings, deps: PublishingDeps): Connector {
  return {
    manifest: manifest("data-publish-log", "Publish log row", "sheets"),
    async execute(config, context) {
      const id = s(config.spreadsheetId);
      if (!id) throw new Error("Enter the Spreadsheet ID for the publish log");
      const video = objectOf(config.video);
      const part = (k: string) => (config[k] === undefined || config[k] === "" ? null : objectOf(config[k]));
      const row = [
        deps.now().toISOString(),
        s(video.fileId),
        s(video.fileName),
        s(video.category),
        resultCell(part("instagram")),
        resultCell(part("youtube")),
        resultCell(part("facebook")),
        s(config.track) || s(video.musicFileName),
        (() => {
          const r = num(config.round, num(video.round, 0));
          return r ? String(r) : "";
        })(),
      ];
      const session = await googleSession(context, config, settings, "sheets");
      const out = await appendSheetRows(session, settings, id, `${s(config.sheet) || "Publish log"}!A:I`, [row]);
      const paths = cleanupPaths([config.videoPath, config.sourcePath, config.musicPath, config.logoPath]);
      if (paths.length) {
        try {
          await deps.native.cleanup({ paths });
        } catch {
          // Leftover files in the temporary folder never fail the log.
        }
      }
      return { row, ...out };
    },
  };
}

function nextImage(settings: ConnectorSettings): Connector {
  return {
    manifest: manifest("file-gdrive-next-image", "Google Drive - next unposted photo", "gdrive"),
    async execute(config, context) {
      const root = driveFolderId(s(config.rootFolderId));
      if (!root) throw new Error("Enter the Drive folder ID that holds your category folders");
      const session = await googleSession(context, config, settings, "drive");
      if (!session.logins.length) throw new Error(`Google Drive is not connected. Connect it in ${CONNECTED_SERVICES_PLACE}.`);
      const cats = await categoriesOf(session, settings, root, config, s(config.musicFolder) || VIDEO_MUSIC_FOLDER);
      const photos: (DriveFile & { category: string })[] = [];
      let skippedUnsupported = 0;
      for (const c of cats)
        for (const f of await driveList(session, settings, DRIVE_QUERIES.images(c.id), "Listing photos")) {
          if (POSTABLE_IMAGES.has(f.mimeType.toLowerCase())) photos.push({ ...f, category: c.name });
          else skippedUnsupported++;
        }
      const sheet = s(config.logSheet) || "Photo log";
      const log = await readLog(context, config, settings, sheet);
      const posted = new Set(log.map((e) => e.fileId));
      const fresh = photos.filter((p) => !posted.has(p.id)).sort((a, b) => (Date.parse(a.createdTime) || 0) - (Date.parse(b.createdTime) || 0));
      const chosen = fresh[0] ?? null;
      return {
        found: !!chosen,
        fileId: chosen?.id ?? "",
        fileName: chosen?.name ?? "",
        category: chosen?.category ?? "",
        createdTime: chosen?.createdTime ?? "",
        waiting: fresh.length,
        skippedUnsupported,
        alreadyPublished: posted.size,
        logSpreadsheetId: s(config.logSpreadsheetId),
        logSheet: sheet,
      };
    },
  };
}

export function createSocialPublishConnectors(settings: ConnectorSettings, deps: PublishingDeps = defaultPublishingDeps()): Connector[] {
  return [
    nextVideo(settings, deps),
    peakSlot(deps),
    autoEdit(settings, deps),
    brandAudit(deps),
    instagramReel(settings, deps),
    youtube(settings, deps),
    facebook("video", settings, deps),
    sheetsAppend(settings),
    publishLog(settings, deps),
    nextImage(settings),
    photoEdit(settings, deps),
    instagramPhoto(settings, deps),
    facebook("photo", settings, deps),
  ];
}

export { VIDEO_TYPES };
