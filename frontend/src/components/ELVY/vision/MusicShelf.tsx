// The notch's music shelf: the desktop's current media session with its
// controls, and a search that starts music in Spotify or on YouTube once
// the user has confirmed it. What it reports is what the media session
// shows, never what was only asked for.
import { useRef, useState } from "react";
import { systemWidgets } from "../../../lib/nativeCommands";
import { isDesktop } from "../../../lib/runMode";
import { safeMediaSrc } from "../../../lib/safeUrls";
import { awaitApproval } from "../../../services/approvals";
import { musicInvoke, openMusicInBrowser as openInBrowser } from "../../../services/music/desktop";
import { playMusic, spotifyWebSearch, youtubeSearch } from "../../../services/music/play";
import type { MediaSession } from "../useCompanionActivity";

const CONTROL_FAILED = "Your player could not apply that control. Try it in the music app.";

const BRANDS: Array<[RegExp, string, string]> = [
  [/spotify/i, "Spotify", "#1db954"],
  [/instagram/i, "Instagram", "#e1306c"],
  [/youtube/i, "YouTube", "#ff0033"],
  [/netflix/i, "Netflix", "#e50914"],
  [/chrom/i, "Chrome media", "#4285f4"],
  [/edge/i, "Edge media", "#0078d7"],
];

export function mediaBrand(source: string | undefined): { name: string; colour: string } {
  const hit = BRANDS.find(([re]) => re.test(String(source ?? "")));
  return hit ? { name: hit[1], colour: hit[2] } : { name: "Windows Media", colour: "#8d909a" };
}

export function MusicShelf({ media, refresh }: { media: MediaSession | null; refresh: () => Promise<void> }) {
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [query, setQuery] = useState("");
  const [provider, setProvider] = useState<"spotify" | "youtube">("spotify");
  const [status, setStatus] = useState("");
  const request = useRef(0);
  const act = async (action: string) => {
    if (busy) return;
    setBusy(true);
    try {
      await systemWidgets.mediaAction({ action });
      setError("");
    } catch {
      setError(CONTROL_FAILED);
    } finally {
      await refresh().catch(() => undefined);
      setBusy(false);
    }
  };
  const play = async () => {
    const id = ++request.current;
    setStatus("Waiting for your go-ahead…");
    const q = query.trim();
    const r = await playMusic({
      query: q,
      provider,
      desktop: isDesktop,
      invoke: musicInvoke,
      openUrl: openInBrowser,
      isCurrent: () => id === request.current,
      confirm: async () => {
        const where = provider === "spotify" ? "Spotify" : "YouTube";
        const a = await awaitApproval({ surface: "companion", tool: "play_music", action: "play_music", preview: `Play ${q ? `'${q}'` : "music"} on ${where}`, reason: "Start music from the music shelf.", ask: true });
        if (a.approved && id === request.current) setStatus("Starting…");
        return a.approved;
      },
    }).catch((e: unknown) => ({ played: false, message: e instanceof Error ? e.message : String(e) }));
    if (!r || id !== request.current) return;
    setStatus(r.message);
    await refresh().catch(() => undefined);
  };
  const art = safeMediaSrc(media?.artwork ?? null);
  const brand = mediaBrand(media?.sourceAppId);
  return (
    <div className="elvy-card elvy-surface" data-elvy-surface="music" style={{ width: 480 }}>
      <strong>Music</strong>
      {media ? (
        <div className="elvy-row" style={{ marginTop: 8 }} data-media-card>
          {art && <img src={art} alt="" width={64} height={64} style={{ borderRadius: 10 }} />}
          <div style={{ flex: 1 }}>
            <div data-media-title>{media.title || "Unknown title"}</div>
            <div className="elvy-muted">{media.artist}</div>
            <div style={{ color: brand.colour }} data-media-source>
              {brand.name}
            </div>
          </div>
          <button type="button" className="elvy-btn" disabled={busy || !media.previous} onClick={() => void act("previous")} aria-label="Previous">
            ⏮
          </button>
          <button type="button" className="elvy-btn" disabled={busy || !media.playPause} onClick={() => void act("playPause")} aria-label={media.playing ? "Pause" : "Play"}>
            {media.playing ? "⏸" : "▶"}
          </button>
          <button type="button" className="elvy-btn" disabled={busy || !media.next} onClick={() => void act("next")} aria-label="Next">
            ⏭
          </button>
        </div>
      ) : (
        <div style={{ marginTop: 8 }}>
          <div className="elvy-row">
            <button type="button" className="elvy-btn" onClick={() => openInBrowser(spotifyWebSearch(""))}>
              Open Spotify
            </button>
            <button type="button" className="elvy-btn" onClick={() => openInBrowser(youtubeSearch("latest telugu hit songs"))}>
              Open YouTube
            </button>
          </div>
          <p className="elvy-muted">Choose music in the app. Playback controls follow its actual status.</p>
        </div>
      )}
      <form
        className="elvy-row"
        style={{ marginTop: 8 }}
        onSubmit={(e) => {
          e.preventDefault();
          void play();
        }}
      >
        <input aria-label="Song or artist" placeholder="Song or artist" value={query} onChange={(e) => setQuery(e.target.value)} style={{ flex: 1 }} />
        <select aria-label="Where to play" value={provider} onChange={(e) => setProvider(e.target.value === "youtube" ? "youtube" : "spotify")}>
          <option value="spotify">Spotify</option>
          <option value="youtube">YouTube</option>
        </select>
        <button type="submit" className="elvy-btn">
          Play
        </button>
      </form>
      {status && (
        <div role="status" data-music-status>
          {status}
        </div>
      )}
      {error && (
        <div className="elvy-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
