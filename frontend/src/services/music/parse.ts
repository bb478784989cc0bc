// Is this utterance a request for music, and for what? English, romanised
// Telugu and Telugu. A how-to question about music is not a request.

export interface MusicRequest {
  query: string;
  provider: "spotify" | "youtube" | null;
}

const MUSIC_WORDS = /\b(songs?|music|tracks?|paata|paatalu|patalu|pata|geetham|geethalu|bgm|playlist)\b|పాట|పాటలు|సంగీతం|గీతం/i;
const PLAY_VERBS = /\b(play|put on|start|pettu|pettandi|vinipinchu|veyyi|vey|chey|cheyyi|cheyi|cheyandi)\b|పెట్టు|పెట్టండి|వినిపించు|వేయి|ప్లే/i;
const HOW_TO = /\b(how to|how do|how can|how should|why|explain|meaning of|what is|ela|enduku|ante enti)\b|ఎలా|ఎందుకు|అంటే ఏమిటి|అర్థం/i;
// Things that are played but are not music.
const NOT_MUSIC = /\b(game|games|video call|match|cricket|movie trailer|role|part|chess|football|ludo|pubg|minecraft)\b/i;
const SPOTIFY = /\bspotify\b|స్పాటిఫై/i;
const YOUTUBE = /\b(youtube|yt)\b|యూట్యూబ్/i;
const PLAY_START = /^(?:(?:hey|hi|ok|okay)\s+)?(?:(?:elvy|zoda|buddy)\s+)?play\s+\S/i;
const PLAY_END = /\bplay (chey|cheyyi|cheyi|cheyandi)$|ప్లే చేయి$|ప్లే చేయండి$/i;

const FILLERS = [
  /\b(hey|hi|hello|ok|okay)\b/gi,
  /\b(elvy|zoda|buddy|assistant|jarvis|boss)\b/gi,
  /\b(please|pls|plz)\b/gi,
  /\b(can|could|will|would) you\b/gi,
  /\bfor me\b/gi,
  /\b(a|an|the|some|any|few|couple of|one|two|three)\b/gi,
  /\b(play|put on|start|pettu|pettandi|vinipinchu|veyyi|vey|chey|cheyyi|cheyi|cheyandi)\b/gi,
  /\b(on|in|from) (spotify|youtube|yt)\b/gi,
  /\b(spotify|youtube|yt)\b/gi,
  /\b(konchem|oka|naaku|naku|lo|ga)\b/gi,
  /పెట్టు|పెట్టండి|వినిపించు|ప్లే|చేయి|చేయండి|దయచేసి|కొన్ని/g,
];

export function parseMusicRequest(input: string): MusicRequest | null {
  const text = String(input ?? "")
    .replace(/[“”"'‘’`.,!?;:()[\]{}]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  if (!text || text.length > 160) return null;
  if (HOW_TO.test(text)) return null;
  const hasMusic = MUSIC_WORDS.test(text);
  if (!hasMusic && NOT_MUSIC.test(text)) return null;
  const provider = SPOTIFY.test(text) ? "spotify" : YOUTUBE.test(text) ? "youtube" : null;
  const words = text.split(" ").length;
  const isRequest = (hasMusic && (PLAY_VERBS.test(text) || provider !== null)) || PLAY_START.test(text) || PLAY_END.test(text) || (hasMusic && words <= 3);
  if (!isRequest) return null;
  let query = text;
  for (const f of FILLERS) query = query.replace(f, " ");
  query = query.replace(/\s+/g, " ").trim();
  return { query, provider };
}

// "spotify:search:<query>" with every byte but [A-Za-z0-9_.-] percent-encoded
// (the native link check refuses blanks and most punctuation), at most 300
// bytes of encoded query and never half a code point.
export function spotifySearchUri(query: string): string {
  const q = String(query ?? "").trim();
  if (!q) return "spotify:";
  let out = "";
  for (const ch of Array.from(q)) {
    let piece = "";
    for (const b of new TextEncoder().encode(ch)) {
      const c = String.fromCharCode(b);
      piece += /[A-Za-z0-9_.-]/.test(c) ? c : `%${b.toString(16).toUpperCase().padStart(2, "0")}`;
    }
    if (out.length + piece.length > 300) break;
    out += piece;
  }
  return `spotify:search:${out}`;
}
