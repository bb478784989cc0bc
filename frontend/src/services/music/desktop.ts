// The media commands of this program and the browser opener, shared by the
// music shelf, the companion's spoken and typed requests and the hold flow.
import { systemWidgets } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { safeHref } from "../../lib/safeUrls";
import { openExternal } from "../../lib/windowControls";
import { parseMusicRequest, type MusicRequest } from "./parse";
import { playMusic, type MusicInvoke, type PlayResult } from "./play";

const WRAPPERS = {
  companion_media_get: systemWidgets.mediaGet,
  companion_media_action: systemWidgets.mediaAction,
  companion_open_media_url: systemWidgets.openMediaUrl,
  companion_youtube_first_video: systemWidgets.youtubeFirstVideo,
} as const;

export const musicInvoke: MusicInvoke = (command, args) => WRAPPERS[command](args ?? {});

// Only web addresses leave through the browser opener.
export function openMusicInBrowser(url: string): void {
  const href = safeHref(url);
  if (href && /^https?:/i.test(href)) openExternal(href);
}

export interface PlayAsk {
  telugu: boolean;
  isCurrent: () => boolean;
}

export function playMusicRequest(request: MusicRequest, o: PlayAsk): Promise<PlayResult | null> {
  return playMusic({ query: request.query, provider: request.provider, desktop: isDesktop, invoke: musicInvoke, openUrl: openMusicInBrowser, isCurrent: o.isCurrent, telugu: o.telugu });
}

// A spoken or typed music request played through the media commands; null
// when the text asks for no music or the user moved on meanwhile.
export async function playRequestedMusic(text: string, o: PlayAsk): Promise<PlayResult | null> {
  const request = parseMusicRequest(text);
  return request ? playMusicRequest(request, o) : null;
}
