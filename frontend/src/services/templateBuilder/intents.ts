// The fixed vocabulary the builder maps a user's words onto: each category
// names the node types that can do that step. A model may only choose among
// these ids; it can never name a node type of its own.
import { getNodeDefinition } from "../workflows/registry";

export type IntentKind = "trigger" | "action" | "logic";

export interface IntentCategory {
  id: string;
  kind: IntentKind;
  label: string;
  keywords: string[];
  nodes: string[];
  primary: string;
  profileFields: string[];
  stage: number;
  supersedes: string[];
  patterns: RegExp[];
  platformPicks?: boolean;
}

const VIDEO = "(?:videos?|reels?|clips?|shorts?|footage)";

const PATTERNS: Record<string, RegExp[]> = {
  schedule_trigger: [
    /\bevery\s+(?:\d+\s+)?(?:hours?|day|week|month|morning|evening|night|monday|tuesday|wednesday|thursday|friday|saturday|sunday)\b/,
    /\beach\s+(?:day|week|month|morning|monday)\b/,
    /\bat\s+\d{1,2}(?::\d{2})?\s*(?:am|pm)\b/,
  ],
  video_brand_edit: [
    new RegExp(`\\b(?:logo|watermark|end card|contact details|branding|brand)\\b[^.]{0,60}?\\b${VIDEO}\\b`),
    new RegExp(`\\b${VIDEO}\\b[^.]{0,60}?\\b(?:logo|watermark|end card|contact details|branding)\\b`),
  ],
  messaging_team: [/\b(?:notify|alert)\s+(?:the\s+)?(?:\w+\s+)?team\b/],
  email_send: [/\bsend\b.{0,25}?(?:e-mail|email|mail)\b/, /\b(?:e-mail|email|mail)\s+(?:it|them|me|him|her|the)\b/],
  drive_video_source: [
    new RegExp(`\\b(?:google drive|drive folders?|gdrive|drive)\\b.{0,50}?\\b${VIDEO}\\b`),
    new RegExp(`\\b${VIDEO}\\b.{0,50}?\\b(?:from|in|on)\\s+(?:(?:my|the)\\s+)?(?:google drive|gdrive|drive)\\b`),
  ],
};

type Row = [string, IntentKind, string, string, string, { stage?: number; supersedes?: string; profile?: string; picks?: boolean }?];

// id, kind, label, keywords, nodes, extras; in the registry's order.
const ROWS: Row[] = [
  ["schedule_trigger", "trigger", "Run on a schedule", "daily|every day|hourly|every hour|weekly|monthly|schedule|cron|peak hour|recurring|automatically each", "trigger-schedule"],
  ["webhook_trigger", "trigger", "Run when a webhook arrives", "webhook|http post|callback|when my app calls|api hit", "trigger-webhook"],
  ["form_trigger", "trigger", "Run when a form is submitted", "form|contact form|typeform|lead form|enquiry|website form|sales form", "trigger-form trigger-zem-sales-form"],
  ["file_trigger", "trigger", "Run when a file arrives", "new file|folder|file drop|watch folder|upload arrives|directory", "trigger-file"],
  ["email_trigger", "trigger", "Run when an email arrives", "new email|email received|inbox|gmail arrives|imap", "trigger-email"],
  ["manual_trigger", "trigger", "Run when I press a button", "manual|on demand|when i click|button|press run", "trigger-manual"],
  ["order_trigger", "trigger", "Run on a new order or payment", "new order|woocommerce|purchase|payment received|phonepe event|checkout", "trigger-woocommerce trigger-phonepe"],
  ["social_trigger", "trigger", "Run on a social event", "instagram comment|new comment|dm received|social mention", "trigger-instagram"],
  ["ai_write_content", "action", "Write content with AI", "caption|write post|blog|content|copy|script|tweet|hashtags|ad copy", "ai-write-content", { stage: 30 }],
  ["ai_write_email", "action", "Write an email with AI", "write email|draft email|reply email|follow up email|personalized email", "ai-write-email"],
  ["ai_extract", "action", "Extract structured data with AI", "extract|pull fields|parse|read the pdf|get details from|structured data", "ai-extract ai-analyze-pdf ai-analyze-image"],
  ["ai_classify", "action", "Classify or score with AI", "classify|categorize|score|lead score|priority|sentiment|screen resume", "ai-classify ai-lead-score ai-sentiment ai-resume-screen"],
  ["ai_summarize", "action", "Summarize with AI", "summarize|summary|digest|meeting notes|tl;dr|brief", "ai-summarize ai-meeting-notes"],
  ["ai_translate", "action", "Translate with AI", "translate|telugu|hindi|language convert|localize", "ai-translate"],
  ["ai_image", "action", "Generate an image with AI", "generate image|ai image|poster|thumbnail|graphic|creative image", "ai-image-gen media-image-generate"],
  ["media_video", "action", "Build or assemble a video", "video|reel|reels|clip|footage|montage|frames|shorts", "media-video media-frame-interpolate media-compare"],
  ["media_image_edit", "action", "Edit an image (logo, overlay, background)", "logo|watermark|overlay|brand the image|background remove|upscale|mask", "media-image-edit media-background media-mask media-upscale", { profile: "logoUrl brandName" }],
  ["video_brand_edit", "action", "Brand a video (logo, watermark, end card, contact details)", "end card|contact details|auto edit|auto-edit|vertical cut|brand the video|video watermark|watermark the video|logo on the video|logo on video", "media-ffmpeg-edit", { stage: 40, supersedes: "media_image_edit media_video" }],
  ["media_audio", "action", "Generate or attach audio", "audio|voiceover|music|sound|narration", "media-audio"],
  ["social_posting", "action", "Post to social media", "instagram|facebook|post it|publish|reel post|linkedin|twitter|x post|youtube|tiktok|social media|status", "social-instagram-reel social-instagram-post social-facebook-post social-facebook-video social-linkedin-post social-twitter-post social-youtube-upload social-tiktok social-buffer", { stage: 50, profile: "brandName website", picks: true }],
  ["messaging_whatsapp", "action", "Send a WhatsApp message", "whatsapp|whats app|wa message|whatsapp status|customer message", "msg-whatsapp-send", { profile: "whatsapp contactPhone brandName" }],
  ["messaging_team", "action", "Notify a team channel", "slack|telegram|discord|teams|notify team|alert channel|internal alert|sales team|support team", "msg-slack-send msg-telegram-send msg-discord-send msg-teams msg-slack-alert"],
  ["messaging_sms", "action", "Send an SMS or push notification", "sms|text message|push notification|otp", "msg-sms msg-push"],
  ["email_send", "action", "Send an email", "send email|gmail|smtp|mail them|email the customer|auto reply|email it|emails it", "email-send-gmail email-send-smtp email-reply email-sendgrid", { profile: "contactEmail brandName" }],
  ["email_marketing", "action", "Run an email campaign or list", "newsletter|mailchimp|subscriber|campaign|drip|sequence", "email-newsletter email-mailchimp crm-email-outreach"],
  ["crm", "action", "Create or update a CRM record", "crm|hubspot|salesforce|pipedrive|zoho|freshsales|lead record|contact record|deal", "crm-hubspot-create crm-hubspot-deal crm-salesforce crm-pipedrive crm-zoho crm-freshsales"],
  ["data_sheets", "action", "Log to a sheet or table", "google sheet|spreadsheet|sheets|airtable|log row|track in sheet|excel", "data-sheets-append data-sheets-read data-sheets-update data-airtable-create data-excel-report"],
  ["data_database", "action", "Read or write a database", "database|sql|postgres|mysql|query rows|table insert", "data-sql-query ai-sql-gen"],
  ["data_notion", "action", "Create or update a Notion page", "notion|wiki page|knowledge base entry", "data-notion-create data-notion-update"],
  ["file_storage", "action", "Save or read a file", "google drive|drive folder|dropbox|s3|upload file|save file|export folder|store the file", "file-gdrive-upload file-gdrive-read file-dropbox file-s3"],
  ["drive_video_source", "action", "Take the next unpublished video from Google Drive", "videos from drive|video from drive|drive videos|unpublished video|category folders|next video", "file-gdrive-next-video", { stage: 10, supersedes: "file_storage file_trigger media_video" }],
  ["publish_log", "action", "Log what was published so nothing is posted twice", "never post twice|not post twice|don't post twice|dont post twice|no duplicates|duplicate post|already posted|already published|publish log|posting log|same video twice|repeat post", "data-publish-log", { stage: 60, supersedes: "data_sheets" }],
  ["document_generate", "action", "Generate a document or report", "pdf|invoice pdf|report|certificate|quotation|csv|brochure", "file-pdf-generate data-csv-generate data-excel-report", { profile: "companyName brandName address contactPhone website" }],
  ["project_tasks", "action", "Create a task or issue", "jira|trello|clickup|asana|linear|task card|create issue|github issue|ticket", "pm-jira-issue pm-trello-card pm-clickup-task pm-asana-task pm-linear pm-github-issue pm-notion-task"],
  ["devops_http", "action", "Call an API or webhook", "api call|rest|http request|call endpoint|send webhook|microservice|render service|ffmpeg service", "dev-http-request dev-webhook-send"],
  ["devops_code", "action", "Run code or a container", "run script|javascript code|python code|custom code|docker", "dev-code-run dev-docker"],
  ["finance_payment", "action", "Collect a payment", "payment link|phonepe|collect money|pay now|upi", "fin-phonepe-link"],
  ["finance_invoice", "action", "Create an invoice or expense report", "invoice|quickbooks|billing|expense report|estimate", "fin-quickbooks fin-expense-report"],
  ["analytics", "action", "Read engagement or analytics data", "analytics|engagement|reach|impressions|performance report|competitor", "social-analytics ai-competitor"],
  ["logic_branch", "logic", "Branch on a condition", "if |only when|condition|otherwise|route|depending on|greater than", "logic-if-else logic-switch"],
  ["logic_loop", "logic", "Repeat for each item", "each|every item|one by one|loop|batch|rotate|round robin|alternate|next unused", "logic-loop logic-filter logic-set-variable"],
  ["peak_slot", "logic", "Publish only at each category's peak posting time", "peak time|peak times|peak hours|peak hour|best time|best time to post|peak slot|prime time|posting time", "logic-peak-slot", { stage: 20 }],
  ["logic_wait", "logic", "Wait or delay", "wait|delay|after 2 days|pause|later", "logic-wait"],
  ["logic_transform", "logic", "Reshape, filter, or aggregate data", "transform|map fields|deduplicate|combine|merge|count|total|group by|format", "logic-transform logic-filter logic-aggregate logic-merge"],
];

export const INTENT_CATEGORIES: readonly IntentCategory[] = Object.freeze(
  ROWS.map(([id, kind, label, keywords, nodes, extra = {}]) => {
    const list = nodes.split(" ");
    return {
      id,
      kind,
      label,
      keywords: keywords.split("|"),
      nodes: list,
      primary: list[0],
      profileFields: extra.profile ? extra.profile.split(" ") : [],
      stage: extra.stage ?? 55,
      supersedes: extra.supersedes ? extra.supersedes.split(" ") : [],
      patterns: PATTERNS[id] ?? [],
      ...(extra.picks ? { platformPicks: true } : {}),
    };
  }),
);

const BY_ID = new Map(INTENT_CATEGORIES.map((c) => [c.id, c]));
export function intentCategory(id: string): IntentCategory | undefined {
  return BY_ID.get(id);
}

export const PIPELINE_CATEGORIES = new Set(["drive_video_source", "peak_slot", "video_brand_edit", "publish_log"]);

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function normalise(text: string): string {
  return String(text ?? "").toLowerCase().replace(/\s+/g, " ");
}

// A short keyword ("sms", "form") must stand as a word of its own, or
// "smsx" and "platform" would count; a keyword ending in a blank ("if ")
// already carries its own boundary.
function keywordFound(text: string, keyword: string): boolean {
  if (keyword.length <= 4 && !keyword.endsWith(" ")) return new RegExp(`(?:^|[^a-z0-9])${escapeRe(keyword)}(?![a-z0-9])`).test(text);
  return text.includes(keyword);
}

export interface ScoredCategory {
  id: string;
  score: number;
}

export function scoreCategories(text: string): ScoredCategory[] {
  const t = normalise(text);
  if (!/[a-z0-9]/.test(t)) return [];
  const out: ScoredCategory[] = [];
  for (const c of INTENT_CATEGORIES) {
    let score = 0;
    for (const k of c.keywords) if (keywordFound(t, k)) score += 1 + Math.min(3, k.trim().split(" ").length - 1);
    for (const p of c.patterns) if (p.test(t)) score += 3;
    if (score > 0) out.push({ id: c.id, score });
  }
  return out;
}

function dropSuperseded(ids: string[]): string[] {
  const gone = new Set(ids.flatMap((id) => BY_ID.get(id)?.supersedes ?? []));
  return ids.filter((id) => !gone.has(id));
}

export function classifyDeterministic(text: string, { minScore = 1 }: { minScore?: number } = {}): string[] {
  const kept = scoreCategories(text).filter((s) => s.score >= minScore);
  const gone = new Set(kept.flatMap((s) => BY_ID.get(s.id)?.supersedes ?? []));
  return kept
    .filter((s) => !gone.has(s.id))
    .sort((a, b) => b.score - a.score || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
    .map((s) => s.id);
}

export interface Routing {
  ids: string[];
  trigger: string | null;
  actions: string[];
  source: "deterministic" | "llm" | "deterministic+llm";
  deterministic: string[];
  llm: string[];
  rejected: string[];
}

export type ModelCall = (prompt: string) => Promise<string>;

export function classifierPrompt(goal: string): string {
  return [
    "Classify the automation request into the categories below.",
    "Return ONLY a JSON array of category ids, most relevant first.",
    "Use ids from this list exactly. Never invent an id. Return [] if none apply.",
    "",
    "Categories:",
    ...INTENT_CATEGORIES.map((c) => `- ${c.id} (${c.kind}): ${c.label}`),
    "",
    `Request: ${goal}`,
    "",
    'Example answer: ["schedule_trigger", "ai_write_content", "social_posting"]',
  ].join("\n");
}

export async function routeIntent(goal: string, { classifier }: { classifier?: ModelCall | null } = {}): Promise<Routing> {
  const deterministic = classifyDeterministic(goal);
  const ids = [...deterministic];
  const llm: string[] = [];
  const rejected: string[] = [];
  if (classifier) {
    try {
      const answer = String(await classifier(classifierPrompt(goal)));
      const match = /\[[\s\S]*?\]/.exec(answer);
      const parsed: unknown = match ? JSON.parse(match[0]) : null;
      if (Array.isArray(parsed)) {
        for (const raw of parsed) {
          const id = String(raw);
          if (!BY_ID.has(id)) {
            rejected.push(id);
            continue;
          }
          llm.push(id);
          if (!ids.includes(id)) ids.push(id);
        }
      }
    } catch {
      // The keywords stand on their own.
    }
  }
  const final = dropSuperseded(ids);
  const trigger = final.find((id) => BY_ID.get(id)?.kind === "trigger") ?? null;
  const llmAdded = llm.some((id) => !deterministic.includes(id));
  const source = !llm.length ? "deterministic" : deterministic.length && llmAdded ? "deterministic+llm" : deterministic.length ? "deterministic" : "llm";
  return { ids: final, trigger, actions: final.filter((id) => id !== trigger), source, deterministic, llm, rejected };
}

// ---- choosing node types -----------------------------------------------------------------

const PICKS: Array<{ words: RegExp; node: string; photo?: string }> = [
  { words: /\b(?:instagram|insta)\b/, node: "social-instagram-reel", photo: "social-instagram-post" },
  { words: /\b(?:youtube|yt shorts?)\b/, node: "social-youtube-upload" },
  { words: /\b(?:facebook|fb)\b/, node: "social-facebook-video", photo: "social-facebook-post" },
  { words: /\blinkedin\b/, node: "social-linkedin-post" },
  { words: /\b(?:twitter|x post|tweet)\b/, node: "social-twitter-post" },
  { words: /\btiktok\b/, node: "social-tiktok" },
];
const PHOTO_WORDS = /\b(?:photos?|images?|pictures?|posters?|carousel)\b/;
const VIDEO_WORD = new RegExp(`\\b${VIDEO}\\b`);

function tokensOf(text: string): string[] {
  return String(text ?? "").toLowerCase().split(/[^a-z0-9]+/).filter((t) => t.length > 2);
}

// The nodes one category contributes for the user's text: one per named
// platform for the posting category (in the order named), else one node.
export function chooseNodes(categoryId: string, preference: string): string[] {
  const c = BY_ID.get(categoryId);
  if (!c) return [];
  const text = normalise(preference);
  if (c.platformPicks) {
    const photo = PHOTO_WORDS.test(text) && !VIDEO_WORD.test(text);
    const named = PICKS.map((p) => ({ p, at: text.search(p.words) }))
      .filter((x) => x.at >= 0)
      .sort((a, b) => a.at - b.at)
      .map(({ p }) => (photo && p.photo ? p.photo : p.node));
    if (named.length) return [...new Set(named)];
  }
  const existing = c.nodes.filter((n) => getNodeDefinition(n));
  const fallback = existing.includes(c.primary) ? c.primary : existing[0];
  if (!fallback) return [];
  const words = new Set(tokensOf(text));
  let best = fallback;
  let bestScore = 0;
  for (const id of existing) {
    const def = getNodeDefinition(id)!;
    const own = new Set([...tokensOf(def.name), ...tokensOf(def.desc), ...tokensOf(id)]);
    let score = 0;
    for (const t of own) if (words.has(t)) score += t.length;
    if (score > bestScore) {
      best = id;
      bestScore = score;
    }
  }
  return [best];
}
