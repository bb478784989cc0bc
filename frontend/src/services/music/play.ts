// Starting music and saying only what really happened: playback counts as
// started when the desktop's media session says so, never because a page
// was opened. When the user moves on (isCurrent turns false) nothing is
// reported.
import { spotifySearchUri } from "./parse";

export interface MediaRecord {
  available?: boolean;
  sourceAppId?: string;
  title?: string;
  artist?: string;
  playing?: boolean;
}

export type MusicInvoke = (command: "companion_media_get" | "companion_media_action" | "companion_open_media_url" | "companion_youtube_first_video", args?: Record<string, unknown>) => Promise<unknown>;

export interface PlayResult {
  played: boolean;
  message: string;
  url?: string;
}

export interface PlayOptions {
  query: string;
  provider: "spotify" | "youtube" | null;
  desktop: boolean;
  invoke: MusicInvoke;
  openUrl: (url: string) => void;
  isCurrent?: () => boolean;
  wait?: (ms: number) => Promise<void>;
  telugu?: boolean;
  // Asked before anything opens or plays; false ends the request unplayed.
  confirm?: (what: { query: string; provider: "spotify" | "youtube" | null }) => Promise<boolean>;
}

export const DEFAULT_QUERY = "latest telugu hit songs";
const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;

const enc = encodeURIComponent;
export const spotifyWebSearch = (q: string) => (q ? `https://open.spotify.com/search/${enc(q)}` : "https://open.spotify.com/");
export const youtubeSearch = (q: string) => `https://www.youtube.com/results?search_query=${enc(q)}`;
export const youtubeWatch = (id: string) => `https://www.youtube.com/watch?v=${id}`;

const M = (te: boolean) => ({
  openedSpotifyWeb: (q: string) => (te ? `Spotify lo '${q || "music"}' open chesanu; akkada play nokkandi.` : `Opened Spotify for '${q || "music"}'; press play there.`),
  openedYoutubeWeb: (q: string) => (te ? `YouTube lo '${q || "songs"}' open chesanu.` : `Opened YouTube for '${q || "songs"}'.`),
  alreadyPlaying: (t: string) => (te ? `Music ippatike play avutondi (${t}).` : `Music is already playing (${t}).`),
  playingNow: (t: string) => (te ? `Music play avutondi (${t}).` : `Playing music (${t}).`),
  notResumed: te ? "Player ki play pampanu, kani playback start avvaledu." : "I asked the player to play, but playback did not start.",
  spotifyPlaying: (q: string, t: string) => (q ? (te ? `Spotify lo '${q}' vethikanu; play avutondi: ${t}.` : `Searched '${q}' on Spotify; playing: ${t}.`) : te ? `Spotify play avutondi: ${t}.` : `Spotify is playing: ${t}.`),
  spotifyNotPlaying: (q: string) => (te ? `Spotify lo '${q || "music"}' open chesanu, kani playback inka start avvaledu; akkada play nokkandi.` : `Opened '${q || "music"}' in Spotify, but playback has not started; press play there.`),
  ytSearch: (q: string) => (te ? `YouTube lo '${q}' vethikanu; akkada oka paata enchukondi.` : `Searched YouTube for '${q}'; pick a song there.`),
  ytPlaying: (q: string, t: string) => (te ? `'${q}' play avutondi: ${t}.` : `Playing '${q}': ${t}.`),
  ytOpened: (q: string) => (te ? `YouTube lo '${q}' open chesanu.` : `Opened '${q}' on YouTube.`),
  declined: te ? "Sare, music play cheyyaledu." : "Okay, no music was played.",
});

const delay = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

async function session(invoke: MusicInvoke): Promise<MediaRecord | null> {
  try {
    const m = (await invoke("companion_media_get")) as MediaRecord | null;
    return m && m.available !== false ? m : null;
  } catch {
    return null;
  }
}

const isSpotify = (m: MediaRecord | null) => !!m && /spotify/i.test(String(m.sourceAppId ?? ""));
const isYoutube = (m: MediaRecord | null) => !!m && /youtube|chrom|firefox|edge|brave/i.test(`${m.sourceAppId ?? ""} ${m.title ?? ""}`);

// Opens a link in its desktop application (the native side admits only
// Spotify and the video site), else in the browser.
async function openLink(o: Pick<PlayOptions, "invoke">, url: string): Promise<boolean> {
  try {
    await o.invoke("companion_open_media_url", { url });
    return true;
  } catch {
    return false;
  }
}

export async function playMusic(o: PlayOptions): Promise<PlayResult | null> {
  const t = M(!!o.telugu);
  const wait = o.wait ?? delay;
  const current = o.isCurrent ?? (() => true);
  const query = String(o.query ?? "").trim();
  if (o.confirm) {
    const ok = await o.confirm({ query, provider: o.provider });
    if (!current()) return null;
    if (!ok) return { played: false, message: t.declined };
  }
  if (!o.desktop) {
    if (o.provider === "spotify") {
      const url = spotifyWebSearch(query);
      o.openUrl(url);
      return { played: false, message: t.openedSpotifyWeb(query), url };
    }
    const url = youtubeSearch(query || DEFAULT_QUERY);
    o.openUrl(url);
    return { played: false, message: t.openedYoutubeWeb(query), url };
  }
  // Nothing named: resume what the desktop has, when it belongs to the
  // provider asked for.
  if (!query) {
    const m = await session(o.invoke);
    const fits = m && (!o.provider || (o.provider === "spotify" ? isSpotify(m) : isYoutube(m)));
    if (m && fits) {
      if (m.playing) return { played: true, message: t.alreadyPlaying(m.title || m.sourceAppId || "") };
      await o.invoke("companion_media_action", { action: "play" }).catch(() => undefined);
      for (let i = 0; i < 4; i++) {
        await wait(700);
        if (!current()) return null;
        const s = await session(o.invoke);
        if (s?.playing) return { played: true, message: t.playingNow(s.title || s.sourceAppId || "") };
      }
      return { played: false, message: t.notResumed };
    }
  }
  if (o.provider === "spotify") {
    const uri = spotifySearchUri(query);
    if (await openLink(o, uri)) {
      for (let i = 0; i < 12; i++) {
        await wait(700);
        if (!current()) return null;
        const s = await session(o.invoke);
        if (isSpotify(s)) {
          if (s?.playing) return { played: true, message: t.spotifyPlaying(query, s.title || "") , url: uri };
          await o.invoke("companion_media_action", { action: "play" }).catch(() => undefined);
        }
      }
      return { played: false, message: t.spotifyNotPlaying(query), url: uri };
    }
    if (!current()) return null;
    const url = spotifyWebSearch(query);
    o.openUrl(url);
    return { played: false, message: t.openedSpotifyWeb(query), url };
  }
  const q = query || DEFAULT_QUERY;
  let id = "";
  try {
    id = String((await o.invoke("companion_youtube_first_video", { query: q })) ?? "");
  } catch {
    // No id: the search page below.
    id = "";
  }
  if (!current()) return null;
  if (!VIDEO_ID.test(id)) {
    const url = youtubeSearch(q);
    if (!(await openLink(o, url))) o.openUrl(url);
    return { played: false, message: t.ytSearch(q), url };
  }
  const url = youtubeWatch(id);
  if (!(await openLink(o, url))) o.openUrl(url);
  for (let i = 0; i < 10; i++) {
    await wait(700);
    if (!current()) return null;
    const s = await session(o.invoke);
    if (s?.playing) return { played: true, message: t.ytPlaying(q, s.title || ""), url };
  }
  return { played: false, message: t.ytOpened(q), url };
}
