// The social publishing steps and the Instagram adapter, bound to the
// page's account session.
import { zemAuth } from "../auth";
import { openExternal } from "../../lib/windowControls";
import type { ConnectorSettings } from "../connectors/settings";
import { defaultConnectorSettings } from "../connectors/settings";
import { visionProvider } from "../visionProvider";
import { withServiceChecks } from "./checks";
import { InstagramAdapter, defaultInstagramDeps } from "./instagram";
import { createSocialPublishConnectors, defaultPublishingDeps, type PublishingDeps } from "./steps";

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

export * from "./captions";
export * from "./schedule";
export type { PublishingDeps } from "./steps";
