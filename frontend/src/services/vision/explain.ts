// The region explainer: answers a question about a marked area of the
// screen (or, in lesson mode, writes a lesson about it). The order in which
// providers are asked is fixed; each failure falls through to the next and
// only the final outcome is reported.
import type { ActionOutcome, RequestAnswer } from "../../lib/bus";
import { apiBase, geminiApiBase } from "../../lib/config";
import { errorText } from "../../lib/invoke";
import { readText } from "../../lib/storage";
import type { BBox } from "./geometry";
import { checkScreen } from "./gate";
import { findImageMatches, type ImageMatch } from "./imageMatches";
import type { ActiveWindow } from "./privacy";
import type { VisionAsker } from "./provider";
import { isImageSourceQuestion, soundsLikeCodingChange } from "./questions";

export type RegionResultType = "region_explained" | "vision_unavailable" | "agent_dispatched";

export interface RegionResult {
  type: RegionResultType;
  text: string;
  bbox: BBox | null;
  provider?: "connected-vision" | "codex-cli";
  model?: string;
  imageMatches?: ImageMatch[];
}

export interface Turn {
  role: "user" | "assistant";
  text: string;
}

export interface VisionKeys {
  gemini?: string | null;
  openai?: string | null;
  anthropic?: string | null;
  cloudVision?: string | null;
  relayToken?: string | null;
}

export interface ExplainDeps {
  desktop: boolean;
  crop(box: BBox): Promise<{ image: string | null; activeWindow: ActiveWindow | null; blocked?: string }>;
  provider(): VisionAsker | null;
  // The main window's provider, asked from the companion's own windows.
  mainBridge: ((req: { imageBase64: string; mimeType: string; question: string }) => Promise<string>) | null;
  // The command-line coding agent, run isolated and read-only outside any
  // workspace: the screen text in its prompt never meets project files.
  cli(req: { prompt: string; imageBase64: string | null; timeoutMs: number; signal?: AbortSignal }): Promise<string>;
  routed(req: { prompt: string; maxTokens: number; signal?: AbortSignal }): Promise<string>;
  agentModel(req: { prompt: string; maxTokens: number; signal?: AbortSignal }): Promise<string>;
  keys(): Promise<VisionKeys>;
  fetcher: typeof fetch;
  // The coding agent's receiver answers whether it took the change.
  dispatch(detail: Record<string, unknown>): Promise<RequestAnswer<ActionOutcome>>;
}

export interface ExplainOptions {
  bbox?: BBox | null;
  question?: string;
  language?: "te" | "en";
  visual?: boolean;
  selectedCapture?: string | null;
  history?: Turn[] | null;
  replyMode?: "explain" | "draft";
  signal?: AbortSignal;
  // Lesson mode's own brief, given the question, language and conversation.
  lessonPrompt?: (question: string, language: "te" | "en", conversation: string) => string;
  accountManager?: VisionAsker | null;
}

const TEXTS = {
  en: {
    noCrop: "Could not capture the selected area. Please mark it and try again.",
    noCapture: "Screen capture was unavailable. Check screen access/permissions and mark the area again.",
    nobody: "No vision provider responded for the selected area. Check the provider connection or quota and try again.",
    quota: "Codex vision quota was exceeded, and the other vision providers did not respond. Check provider quota or connection.",
    noMatches: "No matching image sources were found.",
    matches: "Matching and similar results (original source not verified):",
  },
  te: {
    noCrop: "ఎంచుకున్న ప్రాంతాన్ని క్యాప్చర్ చేయలేకపోయాను. దయచేసి మళ్లీ మార్క్ చేసి ప్రయత్నించండి.",
    noCapture: "స్క్రీన్ క్యాప్చర్ అందుబాటులో లేదు. స్క్రీన్ అనుమతులు చూసి ప్రాంతాన్ని మళ్లీ మార్క్ చేయండి.",
    nobody: "ఎంచుకున్న ప్రాంతానికి ఏ విజన్ ప్రొవైడర్ స్పందించలేదు. కనెక్షన్ లేదా కోటా చూసి మళ్లీ ప్రయత్నించండి.",
    quota: "Codex విజన్ కోటా అయిపోయింది, ఇతర విజన్ ప్రొవైడర్లు స్పందించలేదు. కోటా లేదా కనెక్షన్ చూడండి.",
    noMatches: "సరిపోలే చిత్ర మూలాలు కనబడలేదు.",
    matches: "సరిపోలే మరియు పోలిన ఫలితాలు (అసలు మూలం ధృవీకరించబడలేదు):",
  },
} as const;

const QUOTA = /quota|usage limit|rate limit|rate-limit|\b429\b/i;

// The conversation of the region explainer, memory only.
const stored: Turn[] = [];

export function clearStoredTurnsForTests(): void {
  stored.length = 0;
}

function remember(question: string, answer: string) {
  stored.push({ role: "user", text: question }, { role: "assistant", text: answer });
  while (stored.length > 40) stored.shift();
}

export function conversationBlock(turns: Turn[]): string {
  if (!turns.length) return "";
  const lines = turns.map((t) => `- ${t.role === "user" ? "User" : "Assistant"}: ${t.text}`);
  return `Conversation so far:\n${lines.join("\n")}`;
}

function timed<T>(work: (signal: AbortSignal) => Promise<T>, ms: number, outer?: AbortSignal): Promise<T> {
  const controller = new AbortController();
  const abort = () => controller.abort();
  outer?.addEventListener("abort", abort, { once: true });
  const timer = setTimeout(abort, ms);
  return new Promise<T>((resolve, reject) => {
    controller.signal.addEventListener("abort", () => reject(new Error(outer?.aborted ? "Cancelled." : "Timed out.")), { once: true });
    work(controller.signal).then(resolve, reject);
  }).finally(() => {
    clearTimeout(timer);
    outer?.removeEventListener("abort", abort);
  });
}

function checkAbort(signal?: AbortSignal) {
  if (signal?.aborted) throw new Error("Cancelled.");
}

function explainPrompt(question: string, title: string, w: number, h: number, language: "te" | "en", conversation: string, imageSource: boolean): string {
  const brief =
    language === "te"
      ? `మీరు Zoda Ri DO, Zemora యొక్క స్క్రీన్ గైడ్ ట్యూటర్ మరియు AI సహచరుడు. "${title}" నుండి కత్తిరించిన ఈ UI భాగాన్ని (${w}x${h}px) పరిశీలించండి. సాధారణ సలహా ఇవ్వకండి. "${title}"లో ఈ బటన్, సెట్టింగ్ లేదా ఎర్రర్ ఏమి చేస్తుందో, వాడుకరి తీసుకోవలసిన తదుపరి అడుగు ఏమిటో సరళమైన తెలుగులో 60 పదాల లోపు చెప్పండి.`
      : `You are Zoda Ri DO, the interactive screen guide tutor and AI companion for Zemora. Inspect this cropped UI element (${w}x${h}px) from "${title}". Do not give generic advice. Explain exactly what this UI control, button, setting or error does in "${title}", and what specific next step the user should take, in under 60 words.`;
  const parts = [`Question: ${question}`, `Active application: ${title}`];
  if (conversation) parts.push(conversation);
  parts.push(brief);
  if (imageSource) parts.push("Describe only visible details. Do not guess the original source or ownership; web matches are shown separately.");
  return parts.join("\n\n");
}

function draftPrompt(question: string, language: "te" | "en", conversation: string): string {
  return [
    "Write a ready-to-paste prompt that meets the user's requirements. The screenshot shows the destination field and the reference data.",
    `Output only the draft, in ${language === "te" ? "Telugu" : "English"}. If the subject cannot be determined from the screenshot, reply exactly "UNREADABLE_MARK".`,
    `Request: ${question}`,
    conversation,
  ]
    .filter(Boolean)
    .join("\n\n");
}

async function geminiDirect(deps: ExplainDeps, key: string, prompt: string, image: string, signal: AbortSignal): Promise<{ text: string; model: string }> {
  let last: unknown = null;
  for (const model of ["gemini-2.5-flash", "gemini-2.0-flash", "gemini-1.5-flash"]) {
    try {
      const res = await timed(
        (s) =>
          deps.fetcher(`${geminiApiBase()}/v1beta/models/${model}:generateContent`, {
            method: "POST",
            headers: { "Content-Type": "application/json", "x-goog-api-key": key },
            body: JSON.stringify({ contents: [{ parts: [{ text: prompt }, { inline_data: { mime_type: "image/jpeg", data: image } }] }] }),
            signal: s,
          }),
        20_000,
        signal,
      );
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      const body = (await res.json()) as { candidates?: Array<{ content?: { parts?: Array<{ text?: string }> } }> };
      const text = (body.candidates?.[0]?.content?.parts ?? []).map((p) => p.text ?? "").join("").trim();
      if (text) return { text, model };
    } catch (e) {
      last = e;
    }
  }
  throw last instanceof Error ? last : new Error("Gemini gave no answer.");
}

async function openaiDirect(deps: ExplainDeps, key: string, prompt: string, image: string, maxTokens: number, signal: AbortSignal): Promise<string> {
  const res = await timed(
    (s) =>
      deps.fetcher("https://api.openai.com/v1/chat/completions", {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${key}` },
        body: JSON.stringify({
          model: "gpt-4o-mini",
          max_tokens: maxTokens,
          messages: [{ role: "user", content: [{ type: "text", text: prompt }, { type: "image_url", image_url: { url: `data:image/jpeg;base64,${image}` } }] }],
        }),
        signal: s,
      }),
    20_000,
    signal,
  );
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const body = (await res.json()) as { choices?: Array<{ message?: { content?: string } }> };
  return String(body.choices?.[0]?.message?.content ?? "").trim();
}

async function anthropicDirect(deps: ExplainDeps, key: string, prompt: string, image: string, maxTokens: number, signal: AbortSignal): Promise<string> {
  const res = await timed(
    (s) =>
      deps.fetcher("https://api.anthropic.com/v1/messages", {
        method: "POST",
        headers: { "Content-Type": "application/json", "x-api-key": key, "anthropic-version": "2023-06-01", "anthropic-dangerous-direct-browser-access": "true" },
        body: JSON.stringify({
          model: "claude-3-5-sonnet-20241022",
          max_tokens: maxTokens,
          messages: [{ role: "user", content: [{ type: "image", source: { type: "base64", media_type: "image/jpeg", data: image } }, { type: "text", text: prompt }] }],
        }),
        signal: s,
      }),
    20_000,
    signal,
  );
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const body = (await res.json()) as { content?: Array<{ text?: string }> };
  return (body.content ?? []).map((c) => c.text ?? "").join("").trim();
}

async function relay(deps: ExplainDeps, token: string | null | undefined, prompt: string, image: string, box: BBox | null, signal: AbortSignal): Promise<string> {
  const base = apiBase();
  if (!base) throw new Error("No account service is configured.");
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await timed((s) => deps.fetcher(`${base}/api/proxy/relay`, { method: "POST", headers, body: JSON.stringify({ prompt, imageBase64: image, bbox: box }), signal: s }), 20_000, signal);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const body = (await res.json()) as { text?: string; reply?: string };
  return String(body.text ?? body.reply ?? "").trim();
}

export async function explainSpatialRegion(options: ExplainOptions, deps: ExplainDeps): Promise<RegionResult> {
  const language = options.language === "te" ? "te" : "en";
  const T = TEXTS[language];
  const question = String(options.question ?? "").trim() || "Explain this region";
  const box = options.bbox ?? null;
  const visual = !!options.visual;
  const signal = options.signal;
  const history = options.history ?? null;
  let image = options.selectedCapture || null;
  let activeWindow: ActiveWindow | null = null;

  // 1. The crop.
  if (!image && box && deps.desktop) {
    const shot = await deps.crop(box);
    if (shot.blocked) return { type: "vision_unavailable", text: shot.blocked, bbox: box };
    image = shot.image;
    activeWindow = shot.activeWindow;
  }
  if (box && !image) return { type: "vision_unavailable", text: T.noCrop, bbox: box };
  checkAbort(signal);
  // A crop handed in by the caller is checked against the focused window
  // like any other frame before it goes anywhere.
  if (image && deps.desktop) {
    const check = await checkScreen();
    if (!check.ok) return { type: "vision_unavailable", text: check.reason, bbox: box };
    activeWindow = activeWindow ?? check.activeWindow;
  }
  const title = String(activeWindow?.title ?? "").trim() || "Desktop Interface";
  const keys = await deps.keys().catch((): VisionKeys => ({}));

  // 2. Image sources.
  const imageSource = isImageSourceQuestion(question);
  let matches: ImageMatch[] | null = null;
  let matchError = "";
  if (imageSource && image) {
    try {
      matches = await timed((s) => findImageMatches({ imageBase64: image, apiKey: keys.cloudVision ?? keys.gemini ?? null, signal: s, fetcher: deps.fetcher }), 20_000, signal);
    } catch (e) {
      matchError = errorText(e);
    }
  }

  // 3. A change to code goes to the coding agent.
  if (!history && !visual && soundsLikeCodingChange(question) && box) {
    const w = Math.round(box.width);
    const h = Math.round(box.height);
    // Claimed only when the coding agent's side took it.
    const answer = await deps.dispatch({ action: "spatial_code_edit", question, bbox: box, activeWindow, croppedImage: image });
    if (answer.taken && answer.finished && answer.result?.ok) {
      const text =
        language === "te"
          ? `ఈ ప్రాంతానికి (${w}×${h}px, ${title}) కోడింగ్ ఏజెంట్‌ను కేటాయించాను. ${answer.result.message ?? ""}`.trim()
          : `Assigned the coding agent to this region (${w}×${h}px, ${title}). ${answer.result.message ?? ""}`.trim();
      return { type: "agent_dispatched", text, bbox: box };
    }
    const why = !answer.taken ? "nothing took the request" : !answer.finished ? "no answer came back" : answer.result && !answer.result.ok ? answer.result.error : "it was not taken";
    return { type: "vision_unavailable", text: `The coding agent did not get this change (${why}); nothing was changed.`, bbox: box };
  }

  // 4. The prompt.
  const conversation = conversationBlock(history ?? stored.slice(-6));
  const w = Math.round(box?.width ?? 0);
  const h = Math.round(box?.height ?? 0);
  let prompt: string;
  if (options.replyMode === "draft") prompt = draftPrompt(question, language, conversation);
  else if (visual && options.lessonPrompt) prompt = `${options.lessonPrompt(question, language, conversation)}\n\nCurrent user request (highest priority): ${question}`;
  else prompt = explainPrompt(question, title, w, h, language, conversation, imageSource);
  const maxTokens = visual ? 8_000 : 200;

  const finish = (text: string, extra: Partial<RegionResult> = {}): RegionResult => {
    if (!history) remember(question, text);
    let out = text;
    if (matches || matchError) {
      let tail: string;
      if (matchError) tail = matchError;
      else if (!matches?.length) tail = T.noMatches;
      else tail = [T.matches, ...matches.slice(0, 3).map((m, i) => `${i + 1}. ${m.title}: ${m.url}`)].join("\n");
      out = `${text}\n\n${tail}`;
    }
    return { type: "region_explained", text: out, bbox: box, ...(matches ? { imageMatches: matches } : {}), ...extra };
  };
  const attempt = async (fn: () => Promise<string>): Promise<string> => {
    checkAbort(signal);
    try {
      return String((await fn()) ?? "").trim();
    } catch (e) {
      if (signal?.aborted) throw e;
      return "";
    }
  };

  // 5. Lessons by the command-line agent, when the user chose it.
  if (visual && readText("zem.holdit.visual.model") === "gpt-6-astra") {
    const text = await attempt(() => deps.cli({ prompt, imageBase64: image, timeoutMs: 180_000, signal }));
    if (text) return finish(text, { provider: "codex-cli", model: "gpt-6-astra" });
  }

  let quotaHit = false;
  if (image) {
    // 6. The registered provider, the main window's, the command-line agent.
    const provider = deps.provider() ?? options.accountManager ?? null;
    let text = "";
    if (provider) text = await attempt(() => timed(() => provider.visionAsk({ imageBase64: image, mimeType: "image/jpeg", question: prompt }), 20_000, signal));
    if (!text && !deps.provider() && deps.desktop && deps.mainBridge) {
      const bridge = deps.mainBridge;
      text = await attempt(() => bridge({ imageBase64: image, mimeType: "image/jpeg", question: prompt }));
    }
    if (text) return finish(text, { provider: "connected-vision" });
    if (deps.desktop) {
      checkAbort(signal);
      try {
        text = String((await deps.cli({ prompt, imageBase64: image, timeoutMs: 60_000, signal })) ?? "").trim();
      } catch (e) {
        if (signal?.aborted) throw e;
        if (QUOTA.test(errorText(e))) quotaHit = true;
      }
      if (text) return finish(text, { provider: "codex-cli" });
    }
  } else if (visual) {
    // 7. A lesson without a marked area needs no image.
    let text = await attempt(() => deps.routed({ prompt, maxTokens: 8_000, signal }));
    if (!text) text = await attempt(() => deps.agentModel({ prompt, maxTokens: 8_000, signal }));
    if (text) return finish(text);
    return { type: "vision_unavailable", text: T.nobody, bbox: box };
  } else {
    // 8.
    return { type: "vision_unavailable", text: T.noCapture, bbox: box };
  }

  // 9. Direct calls with the user's own keys, then the account service.
  const ctl = new AbortController();
  const inner = signal ?? ctl.signal;
  if (keys.gemini && keys.gemini.length > 10) {
    try {
      const r = await geminiDirect(deps, keys.gemini, prompt, image, inner);
      return finish(r.text, { provider: "connected-vision", model: r.model });
    } catch {
      checkAbort(signal);
    }
  }
  if (keys.openai && keys.openai.length > 10) {
    const text = await attempt(() => openaiDirect(deps, keys.openai as string, prompt, image as string, maxTokens, inner));
    if (text) return finish(text, { provider: "connected-vision", model: "gpt-4o-mini" });
  }
  if (keys.anthropic && keys.anthropic.length > 10) {
    const text = await attempt(() => anthropicDirect(deps, keys.anthropic as string, prompt, image as string, maxTokens, inner));
    if (text) return finish(text, { provider: "connected-vision", model: "claude-3-5-sonnet-20241022" });
  }
  const relayed = await attempt(() => relay(deps, keys.relayToken, prompt, image as string, box, inner));
  if (relayed) return finish(relayed);

  // 10.
  return { type: "vision_unavailable", text: quotaHit ? T.quota : T.nobody, bbox: box };
}

