// Publishing a finished render from the studio: to Instagram (a reel, or a
// reel that also goes to the feed), a Facebook Page or YouTube, with the
// saved connection of that service, the stages the native side reports on
// the way, and the link of the published post. Scheduling an Instagram
// post and the list of scheduled posts sit beside it.
import type { Unlisten } from "../../lib/events";
import type { publishingSteps } from "../../lib/nativeCommands";
import { buildPublishMetadata, readCaptionFields, styleFromWords } from "./captions";

export type PublishTarget = "instagram-reel" | "instagram-feed" | "facebook" | "youtube";
export type PublishService = "instagram" | "facebook" | "youtube";

export const PUBLISH_TARGETS: ReadonlyArray<{ id: PublishTarget; label: string; service: PublishService }> = [
  { id: "instagram-reel", label: "Instagram reel", service: "instagram" },
  { id: "instagram-feed", label: "Instagram post (the reel also in the feed)", service: "instagram" },
  { id: "facebook", label: "Facebook Page video", service: "facebook" },
  { id: "youtube", label: "YouTube Short", service: "youtube" },
];

// The settings tab where the connections are saved.
export const CONNECTIONS_TAB = "integrations";

const SERVICE_NAMES: Record<PublishService, string> = { instagram: "Instagram", facebook: "Facebook Page", youtube: "YouTube" };
const SERVICE_FIELDS: Record<PublishService, string> = {
  instagram: "access token and account ID",
  facebook: "Page access token and Page ID",
  youtube: "access token",
};

export class NotConnectedError extends Error {
  readonly service: PublishService;
  readonly tab = CONNECTIONS_TAB;
  constructor(service: PublishService) {
    super(`${SERVICE_NAMES[service]} is not connected. Save its ${SERVICE_FIELDS[service]} in Settings → Connected Services Directory, then publish again.`);
    this.name = "NotConnectedError";
    this.service = service;
  }
}

export interface InstagramLogin {
  accessToken: string;
  accountId: string;
  username: string;
}

const field = (fields: Record<string, string> | null | undefined, ...keys: string[]) => {
  for (const k of keys) {
    const v = fields?.[k];
    if (typeof v === "string" && v.trim()) return v.trim();
  }
  return "";
};

// The saved fields of a service as a login, or null when what publishing
// needs is missing.
export function instagramLogin(fields: Record<string, string> | null | undefined): InstagramLogin | null {
  const accessToken = field(fields, "accessToken", "token");
  const accountId = field(fields, "accountId", "igUserId");
  if (!accessToken || !accountId) return null;
  return { accessToken, accountId, username: field(fields, "username", "igUsername") };
}

export function facebookLogin(fields: Record<string, string> | null | undefined) {
  const pageAccessToken = field(fields, "pageAccessToken", "accessToken");
  const pageId = field(fields, "pageId");
  return pageAccessToken && pageId ? { pageAccessToken, pageId } : null;
}

// The refresh token and OAuth client go along when they were saved, so an
// expired access token can be renewed.
export function youtubeLogin(fields: Record<string, string> | null | undefined) {
  const accessToken = field(fields, "accessToken", "token");
  if (!accessToken) return null;
  const renew = { refreshToken: field(fields, "refreshToken"), clientId: field(fields, "clientId"), clientSecret: field(fields, "clientSecret") };
  return renew.refreshToken && renew.clientId && renew.clientSecret ? { accessToken, ...renew } : { accessToken };
}

// The words a publish starts with, from the reel's topic.
export interface PublishText {
  caption: string;
  title: string;
  description: string;
  tags: string[];
}

export function defaultPublishText(topic: string): PublishText {
  const ai = readCaptionFields({ title: topic, caption: topic });
  const meta = buildPublishMetadata({ ai, style: styleFromWords(topic) || "none" });
  return { caption: meta.instagramCaption, title: meta.youtubeTitle, description: meta.youtubeDescription, tags: meta.tags };
}

// What each stage the native side reports reads as.
export const STAGE_TEXT: Record<string, string> = {
  starting: "Opening the upload…",
  "renewing the login": "Renewing the login…",
  uploading: "Uploading the video…",
  processing: "Processing the video…",
  publishing: "Publishing…",
};

export function stageText(stage: string, service: PublishService): string {
  if (stage === "processing") return `${SERVICE_NAMES[service]} is processing the video…`;
  return STAGE_TEXT[stage] ?? stage;
}

export interface PublishedPost {
  platform: string;
  id: string;
  url: string;
}

// A web address that may be opened from the app: http(s) only.
export function openableLink(url: unknown): string {
  if (typeof url !== "string") return "";
  try {
    const u = new URL(url);
    return u.protocol === "https:" || u.protocol === "http:" ? u.href : "";
  } catch {
    return "";
  }
}

// The service answered without naming the post: not shown as published.
export const NO_POST_NAMED = "The service took the upload but named no published post. Check the account before publishing again.";

export interface PublishRequest {
  target: PublishTarget;
  videoPath: string;
  caption: string;
  title: string;
  description: string;
  tags: string[];
  coverMs: number;
  privacy: "public" | "unlisted" | "private";
}

export interface PublishDeps {
  native: Pick<typeof publishingSteps, "instagramReel" | "facebookVideo" | "youtubeUpload">;
  fields: (service: PublishService) => Promise<Record<string, string> | null>;
  listen: (name: string, handler: (e: { payload: unknown }) => void) => Promise<Unlisten>;
}

export function serviceOf(target: PublishTarget): PublishService {
  return PUBLISH_TARGETS.find((t) => t.id === target)?.service ?? "instagram";
}

function postOf(answer: unknown, platform: string): PublishedPost {
  const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return { platform: text(a.platform) || platform, id: text(a.id), url: text(a.url) };
}

// Publishes one render. Resolves only with a post the service named (its
// id or its link); `onStage` hears each stage of this service's publish.
export async function publishRender(req: PublishRequest, deps: PublishDeps, onStage: (stage: string) => void): Promise<PublishedPost> {
  const service = serviceOf(req.target);
  const fields = await deps.fields(service);
  let call: () => Promise<unknown>;
  if (service === "instagram") {
    const login = instagramLogin(fields);
    if (!login) throw new NotConnectedError("instagram");
    call = () =>
      deps.native.instagramReel({
        request: {
          accessToken: login.accessToken,
          accountId: login.accountId,
          videoPath: req.videoPath,
          caption: req.caption,
          shareToFeed: req.target === "instagram-feed",
          thumbOffsetMs: Math.max(0, Math.round(req.coverMs)),
        },
      });
  } else if (service === "facebook") {
    const login = facebookLogin(fields);
    if (!login) throw new NotConnectedError("facebook");
    call = () => deps.native.facebookVideo({ request: { ...login, videoPath: req.videoPath, title: req.title, description: req.description } });
  } else {
    const login = youtubeLogin(fields);
    if (!login) throw new NotConnectedError("youtube");
    call = () =>
      deps.native.youtubeUpload({
        request: { ...login, videoPath: req.videoPath, title: req.title, description: req.description, tags: req.tags, privacy: req.privacy },
      });
  }
  let unlisten: Unlisten | null = null;
  try {
    unlisten = await deps
      .listen("publish-progress", (e) => {
        const p = (e.payload ?? {}) as { platform?: unknown; stage?: unknown };
        if (p.platform === service && typeof p.stage === "string") onStage(p.stage);
      })
      .catch(() => null);
    const post = postOf(await call(), service);
    if (!post.id && !post.url) throw new Error(NO_POST_NAMED);
    return post;
  } finally {
    unlisten?.();
  }
}

// ---- scheduled posts ----------------------------------------------------

export type ScheduledStatus = "pending" | "publishing" | "success" | "error";

// A scheduled post as the screen shows it: the tokens stay out.
export interface ScheduledView {
  id: string;
  videoPath: string;
  caption: string;
  username: string;
  scheduledAtMs: number;
  status: ScheduledStatus | string;
  result: string | null;
}

export function scheduledViews(list: unknown): ScheduledView[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((e): e is Record<string, unknown> => !!e && typeof e === "object" && typeof (e as { id?: unknown }).id === "string")
    .map((e) => ({
      id: String(e.id),
      videoPath: typeof e.videoPath === "string" ? e.videoPath : "",
      caption: typeof e.caption === "string" ? e.caption : "",
      username: typeof e.igUsername === "string" ? e.igUsername : "",
      scheduledAtMs: typeof e.scheduledAtMs === "number" ? e.scheduledAtMs : 0,
      status: typeof e.status === "string" ? e.status : "",
      result: typeof e.resultMessage === "string" ? e.resultMessage : null,
    }));
}

// What a scheduled post's row says about its outcome.
export function scheduledOutcome(v: ScheduledView): { text: string; link: string } {
  if (v.status === "pending") return { text: "Waiting for its time", link: "" };
  if (v.status === "publishing") return { text: "Publishing now…", link: "" };
  if (v.status === "success") {
    const link = openableLink(v.result);
    return { text: link ? "Published" : `Published (media id ${v.result ?? ""})`, link };
  }
  if (v.status === "error") return { text: `Failed: ${v.result || "no reason was given"}`, link: "" };
  return { text: `Unknown state “${v.status}”`, link: "" };
}

// The local time an <input type="datetime-local"> shows, for an instant.
export function localInputValue(ms: number): string {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}

// An instant from such a value; NaN when it cannot be read.
export function parseLocalInput(value: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(value.trim());
  if (!m) return Number.NaN;
  const [, y, mo, d, h, mi, s] = m.map(Number);
  const date = new Date(y, mo - 1, d, h, mi, Number.isFinite(s) ? s : 0);
  return date.getMonth() === mo - 1 && date.getDate() === d ? date.getTime() : Number.NaN;
}

// ---- the reel list ------------------------------------------------------

export interface RenderedReel {
  id: string;
  path: string;
  topic: string;
  ts: number;
}

// The finished reels among the studio's history entries, newest first, one
// row per saved file.
export function renderedReels(entries: ReadonlyArray<{ id: string; type: string; prompt: string; parameters?: Record<string, unknown>; ts: number }>): RenderedReel[] {
  const seen = new Set<string>();
  const out: RenderedReel[] = [];
  for (const e of [...entries].sort((a, b) => b.ts - a.ts)) {
    const path = e.parameters?.outputPath;
    if (e.type !== "video" || typeof path !== "string" || !path || seen.has(path)) continue;
    seen.add(path);
    const topic = typeof e.parameters?.topic === "string" && e.parameters.topic ? e.parameters.topic : e.prompt;
    out.push({ id: e.id, path, topic, ts: e.ts });
  }
  return out;
}
