// The words that travel with a post: the AI step's caption fields, the
// style a clip is given, and the titles, captions and tags of every platform.

export interface VideoType {
  youtubeCategory: string;
  playlist: string;
  hashtags: string[];
  label: string;
}

const vt = (youtubeCategory: string, playlist: string, hashtags: string, label: string): VideoType => ({ youtubeCategory, playlist, hashtags: hashtags.split(","), label });

export const VIDEO_TYPES: Record<string, VideoType> = {
  motivation: vt("22", "Motivation", "motivation,mindset,success,dailymotivation", "Motivation"),
  sales: vt("26", "Offers & Deals", "interiordesign,homedecor,offer,homeinteriors", "Offer"),
  "work-progress": vt("26", "Work in Progress", "workinprogress,interiordesign,construction,homerenovation", "Work in progress"),
  "project-completion": vt("26", "Completed Projects", "projectcompleted,interiordesign,beforeandafter,dreamhome", "Project completed"),
  "design-ideas": vt("26", "Interior Design Ideas", "interiordesignideas,interiordesign,homedecor,homedesign,interiorinspiration", "Design ideas"),
  "modular-kitchen": vt("26", "Modular Kitchens", "modularkitchen,kitchendesign,interiordesign,kitchendecor,modularkitchendesign", "Modular kitchen"),
  tips: vt("26", "Interior Tips", "interiortips,homeimprovement,interiordesign,designtips,homehacks", "Tips"),
  "3d-design": vt("26", "3D Designs", "3ddesign,3drender,interiorrender,interiordesign,3dvisualization", "3D design"),
  "modern-look": vt("26", "Modern Interiors", "moderninterior,minimalinterior,contemporarydesign,interiordesign,modernhome", "Modern look"),
  interior: vt("26", "Interiors", "interiordesign,interiordesigner,homedecor,homeinteriors", "Interiors"),
  none: vt("22", "", "interiordesign,homedecor", ""),
};

export const CARD_STYLES = ["motivation", "sales", "work-progress", "project-completion", "none"];

const STYLE_RULES: [RegExp, string][] = [
  [/modular|kitchen/, "modular-kitchen"],
  [/\btips?\b|hack|guide|how to/, "tips"],
  [/\b3d\b|render|walkthrough|walk through/, "3d-design"],
  [/idea|inspiration|concept|mood board/, "design-ideas"],
  [/modern|contemporary|minimal|\blook\b/, "modern-look"],
  [/complet|handover|hand-over|finished|delivered|done\b/, "project-completion"],
  [/progress|ongoing|work|site|construction|execution/, "work-progress"],
  [/sale|offer|discount|deal|price|launch|booking|business/, "sales"],
  [/motivat|inspir|quote|mindset|success/, "motivation"],
  [/interio|decor|home|furnish/, "interior"],
];

export function styleFromWords(text: string): string {
  const t = String(text ?? "").toLowerCase();
  for (const [re, style] of STYLE_RULES) if (re.test(t)) return style;
  return "";
}

export interface CaptionFields {
  style: string;
  title: string;
  caption: string;
  hashtags: string[];
  captionWithTags: string;
  description: string;
  tags: string[];
}

function parseOutput(output: unknown): { obj: Record<string, unknown> | null; plain: string } {
  if (output && typeof output === "object" && !Array.isArray(output)) {
    const o = output as Record<string, unknown>;
    // An agent's result wraps its text.
    if (typeof o.text === "string" && !("caption" in o) && !("title" in o)) return parseOutput(o.text);
    return { obj: o, plain: "" };
  }
  const text = typeof output === "string" ? output : output == null ? "" : String(output);
  const tryParse = (t: string) => {
    try {
      const v = JSON.parse(t) as unknown;
      return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
    } catch {
      return null;
    }
  };
  const whole = tryParse(text.trim());
  if (whole) return { obj: whole, plain: "" };
  const a = text.indexOf("{");
  const b = text.lastIndexOf("}");
  if (a >= 0 && b > a) {
    const inner = tryParse(text.slice(a, b + 1));
    if (inner) return { obj: inner, plain: "" };
  }
  return { obj: null, plain: text.trim() };
}

function list(v: unknown, limit: number): string[] {
  const raw = Array.isArray(v) ? v.map((x) => String(x ?? "")) : typeof v === "string" ? v.split(/[,\s]+/) : [];
  return raw.map((x) => x.replace(/#/g, "").trim()).filter(Boolean).slice(0, limit);
}

const str = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export function readCaptionFields(output: unknown, fallbackTitle = ""): CaptionFields {
  const { obj, plain } = parseOutput(output);
  const o = obj ?? {};
  const title = (str(o.title) || str(o.seoTitle) || str(o.youtubeTitle) || fallbackTitle.trim()).slice(0, 100);
  const caption = str(o.caption) || (!obj ? plain : "") || title;
  const hashtags = list(o.hashtags, 30);
  const captionWithTags = hashtags.length ? `${caption}\n\n${hashtags.map((h) => `#${h}`).join(" ")}` : caption;
  const tagList = list(o.tags, 30);
  return { style: str(o.style).toLowerCase(), title, caption, hashtags, captionWithTags, description: str(o.description) || caption, tags: tagList.length ? tagList : hashtags };
}

export const CONTACT_FIELDS = ["contactPhone", "contactWhatsapp", "contactWebsite", "contactEmail", "contactAddress"];

export function contactLines(config: Record<string, unknown>): string[] {
  return CONTACT_FIELDS.map((k) => str(config[k])).filter(Boolean).slice(0, 5);
}

const cleanTag = (t: string) => t.replace(/[^\p{L}\p{N}_]/gu, "");

export interface PublishMetadata {
  style: string;
  title: string;
  youtubeTitle: string;
  youtubeDescription: string;
  instagramCaption: string;
  facebookTitle: string;
  facebookDescription: string;
  tags: string[];
  hashtags: string[];
  youtubeCategory: string;
  playlist: string;
}

export function buildPublishMetadata({
  ai,
  style,
  fileName = "",
  category = "",
  contacts = [],
  watermark = "",
  endText = "",
}: {
  ai: CaptionFields;
  style: string;
  fileName?: string;
  category?: string;
  contacts?: string[];
  watermark?: string;
  endText?: string;
}): PublishMetadata {
  const type = VIDEO_TYPES[style] ?? VIDEO_TYPES.none;
  const handle = watermark.split(/\s+/).find((w) => w.startsWith("@"));
  const brand = handle ? cleanTag(handle.slice(1)) : "";
  const readable = fileName.replace(/\.[^.]+$/, "").replace(/[_-]+/g, " ").trim();
  const looksLikeHash = /^[0-9a-f ]{16,}$/i.test(readable) || /^untitled/i.test(readable);
  const labelled = type.label || category;
  const title =
    ai.title ||
    (labelled && brand ? `${labelled} | ${brand[0].toUpperCase()}${brand.slice(1)}` : "") ||
    (!looksLikeHash && readable ? readable : "") ||
    "New video";
  const hashtags = [...new Set([...ai.hashtags.map(cleanTag), brand, ...type.hashtags].map((h) => h.toLowerCase()).filter(Boolean))];
  const contact = contacts.join(" · ");
  const desc = ai.description || ai.caption;
  const yt = [desc, endText && contact ? `${endText} 👇` : "", contact, hashtags.slice(0, 15).map((h) => `#${h}`).join(" ")].filter(Boolean).join("\n\n").slice(0, 4900);
  const ig = [title, ai.caption && ai.caption !== title ? ai.caption : "", contact ? `📞 ${contact}` : "", hashtags.slice(0, 30).map((h) => `#${h}`).join(" ")].filter(Boolean).join("\n\n").slice(0, 2200);
  const fbDesc = [ai.caption || ai.description, contact, hashtags.slice(0, 10).map((h) => `#${h}`).join(" ")].filter(Boolean).join("\n\n");
  const tags = [...new Set([...ai.tags, ...hashtags, category].map((t) => t.trim()).filter(Boolean))].slice(0, 30);
  return {
    style,
    title,
    youtubeTitle: `${title.slice(0, 92).trim()} #Shorts`,
    youtubeDescription: yt,
    instagramCaption: ig,
    facebookTitle: title.slice(0, 250),
    facebookDescription: fbDesc,
    tags,
    hashtags,
    youtubeCategory: type.youtubeCategory,
    playlist: type.playlist,
  };
}

const TRANSITIONS = ["slide", "fade", "blur", "none"];
const ANGLES = [
  "Open with a question the viewer would actually ask about this space, then answer it.",
  "Lead with the single most practical detail — a measurement, a material, a cost-saving choice.",
  "Write it as a short before/after: what the space lacked, what changed.",
  "Focus on one mistake people make with this kind of space, and what to do instead.",
];

export function reEditVariant(round: number, { style = "", transition = "smooth" }: { style?: string; transition?: string } = {}) {
  const n = Math.floor(Number(round) || 0);
  if (n < 2) return { style, transition, angle: "", label: "" };
  return { style, transition: TRANSITIONS[(n - 1) % 4], angle: ANGLES[(n - 2) % 4], label: `take ${n}` };
}
