// The social publishing steps and the Instagram adapter, bound to the
// page's account session.
import { zemAuth } from "../auth";
import { accountServiceBases } from "../auth/request";
import { openExternal } from "../../lib/windowControls";
import { listen } from "../../lib/events";
import { publishingSteps } from "../../lib/nativeCommands";
import { getRudoCredentialRecord } from "../vault";
import type { ConnectorSettings } from "../connectors/settings";
import { defaultConnectorSettings } from "../connectors/settings";
import { visionProvider } from "../visionProvider";
import { withServiceChecks } from "./checks";
import { InstagramAdapter, defaultInstagramDeps } from "./instagram";
import { createSocialPublishConnectors, defaultPublishingDeps, type PublishingDeps } from "./steps";
import { instagramLogin, NotConnectedError, publishRender, scheduledViews, type PublishDeps, type PublishRequest, type PublishService, type ScheduledView } from "./publishRender";

export function appPublishingDeps(): PublishingDeps {
  return {
    ...defaultPublishingDeps(),
    accountToken: () => (zemAuth.signedIn ? zemAuth.token : null),
    visionAsk: async ({ imageBase64, mimeType, question }) => {
      const reply = await visionProvider.vision({ imageBase64, mimeType, question });
      const text = typeof reply === "string" ? reply : (reply?.text ?? "");
      if (!text) throw new Error("No vision-capable account is connected.");
      return text;
    },
  };
}

// The publishing connectors, in registration order, for a registry of the
// given settings.
export function RUDO_SOCIAL_PUBLISH_CONNECTORS(settings: ConnectorSettings = defaultConnectorSettings()) {
  return withServiceChecks(createSocialPublishConnectors(settings, appPublishingDeps()));
}

export const instagramAdapter = new InstagramAdapter(
  defaultInstagramDeps({
    accountToken: () => (zemAuth.signedIn ? zemAuth.token : null),
    accountBase: () => accountServiceBases()[0] ?? "",
    openBrowser: (url) => void openExternal(url),
  }),
);

export function connectInstagram(options: { appId: string; appSecret: string }) {
  return instagramAdapter.connectInstagram(options);
}

export function instagramConnectSettings() {
  return instagramAdapter.connectSettings();
}

export function isInstagramAvailable(): boolean {
  return instagramAdapter.isInstagramAvailable();
}

// Publishing a render with the connections saved in the vault.
export const appPublishDeps = (): PublishDeps => ({
  native: publishingSteps,
  fields: async (service: PublishService) => (await getRudoCredentialRecord(service))?.fields ?? null,
  listen: (name, handler) => listen(name, handler),
});

export function publishFinishedRender(request: PublishRequest, onStage: (stage: string) => void) {
  return publishRender(request, appPublishDeps(), onStage);
}

async function savedInstagram() {
  const login = instagramLogin((await getRudoCredentialRecord("instagram"))?.fields ?? null);
  if (!login) throw new NotConnectedError("instagram");
  return { igAccessToken: login.accessToken, igUserId: login.accountId, igUsername: login.username };
}

// Schedules a reel for Instagram at `at` (epoch ms); answers the entry's id.
export async function scheduleInstagramReel({ videoPath, caption, at }: { videoPath: string; caption: string; at: number }): Promise<string> {
  const account = await savedInstagram();
  return String(await instagramAdapter.schedulePost({ videoPath, caption, account, scheduledAt: at }));
}

export async function listScheduledPosts(): Promise<ScheduledView[]> {
  return scheduledViews(await instagramAdapter.listScheduled());
}

export async function cancelScheduledPost(id: string): Promise<void> {
  await instagramAdapter.cancelScheduled(id);
}

// A failed post goes out again: a new entry due now, with the connection
// saved today, and the failed one removed once the new one is stored.
export async function retryScheduledPost(post: ScheduledView, now = Date.now()): Promise<string> {
  const id = await scheduleInstagramReel({ videoPath: post.videoPath, caption: post.caption, at: now });
  await instagramAdapter.cancelScheduled(post.id);
  return id;
}

export const SCHEDULE_EVENTS = { fired: "instagram-scheduled-fired", progress: "instagram-publish-progress" } as const;

export * from "./publishRender";
export * from "./captions";
export * from "./schedule";
export type { PublishingDeps } from "./steps";
