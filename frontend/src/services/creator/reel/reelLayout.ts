// The reel's brand chrome and the sizes it is laid out by, kept apart from
// the drawing so each can be checked without a canvas.

export interface ReelTheme {
  accent: string;
  dark: string;
  deep: string;
  name: string;
  cta: string;
  website: string;
}

const DARK: [number, number, number] = [8, 12, 20];
const rgb = (c: number[]) => `rgb(${c.map((v) => Math.round(v)).join(",")})`;

export function reelTheme(brand: Record<string, unknown> = {}): ReelTheme {
  const hex = [brand.color, brand.colorTheme].map((v) => String(v ?? "").trim().replace(/^#/, "")).find((v) => /^[0-9a-f]{6}$/i.test(v));
  const accent = hex ? [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) : [16, 185, 129];
  const deep = accent.map((v, i) => v + (DARK[i]! - v) * 0.82);
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  const website = text(brand.website)
    .replace(/^[a-z][a-z0-9+.-]*:\/\//i, "")
    .replace(/\/+$/, "");
  return {
    accent: rgb(accent),
    dark: rgb(DARK),
    deep: rgb(deep),
    name: text(brand.name).slice(0, 40),
    // No button the user did not ask for: only a brand or request that names
    // its call to action gets one.
    cta: (text(brand.cta) || text(brand.ctaText) || "").slice(0, 34),
    website: website.slice(0, 40),
  };
}

// A still whose shape is far from its box is shown whole rather than cut to
// a sliver, unless the camera means to go close.
export function isPackshot(media: { width: number; height: number; still: boolean }, boxW: number, boxH: number, camera?: string): boolean {
  if (!media.still || !media.width || !media.height || !boxW || !boxH) return false;
  if (camera === "detail" || camera === "push-in") return false;
  const ratio = media.width / media.height / (boxW / boxH);
  return ratio > 1.4 || ratio < 1 / 1.4;
}

export function packshotRect(mw: number, mh: number, x: number, y: number, w: number, h: number): { x: number; y: number; w: number; h: number } {
  const scale = Math.min(w / mw, h / mh) * 0.95;
  const dw = mw * scale;
  const dh = mh * scale;
  return { x: x + (w - dw) / 2, y: y + (h - dh) / 2, w: dw, h: dh };
}

export const LOGO_OPACITY = 0.92;

// Top right, 14% of the frame's width, its own shape kept.
export function logoRect(lw: number, lh: number, frameWidth = 1080): { x: number; y: number; w: number; h: number } | null {
  if (!(lw > 0) || !(lh > 0)) return null;
  const w = frameWidth * 0.14;
  return { x: frameWidth - 48 - w, y: 72, w, h: (w * lh) / lw };
}

// The end card's button: below the text, never lower than 16% above the
// bottom, and pulsing gently.
export function ctaButton(textBottom: number, seconds: number, frameHeight = 1920): { top: number; scale: number; websiteY: number } {
  const top = Math.min(frameHeight - frameHeight * 0.16, textBottom + 60);
  return { top, scale: 1 + 0.035 * Math.sin(5 * seconds), websiteY: top + 200 };
}

export const ctaLabel = (theme: ReelTheme) => `${theme.cta} →`;

// The end card's product tile: smaller beside contact details, lower under a
// showcase headline.
export function endCardTile(endCard: string | undefined, frameWidth = 1080, frameHeight = 1920): { side: number; top: number } {
  return {
    side: Math.min(frameWidth * (endCard === "contact" ? 0.48 : 0.74), frameHeight * 0.38),
    top: frameHeight * (endCard === "showcase" ? 0.19 : 0.12),
  };
}

// Where the opening's headline sits: over the top for a headline-first
// opening, low for a photo-first one, else just below the middle.
export function hookTextY(opening: string | undefined, hasSubtitle: boolean, frameHeight = 1920): number {
  if (opening === "headline-first") return frameHeight * 0.26;
  if (opening === "photo-first") return frameHeight * 0.67;
  return frameHeight * (hasSubtitle ? 0.5 : 0.58);
}
