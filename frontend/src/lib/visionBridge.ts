// Screenshot questions from the companion popup and the screen guide,
// answered by the main window, which holds the signed-in provider accounts.
import { VISION_ASKERS, MAIN_WINDOW } from "../../shared/windowLabels";
import { geminiApiBase } from "./config";
import { currentLabel, emitTo, listen } from "./host";
import { errorText } from "./invoke";
import { listenUntilStopped } from "./listenUntilStopped";

export interface VisionRequest {
  imageBase64: string;
  mimeType?: string;
  question: string;
}

interface RequestMessage {
  id: unknown;
  sender: unknown;
  imageBase64: unknown;
  mimeType: unknown;
  question: unknown;
}

interface ResponseMessage {
  id: string;
  text?: string;
  error?: string;
}

// What the responder needs of the account manager: its vision call and the
// connected Gemini route. The account manager installs the real one.
export interface VisionProvider {
  vision(req: Required<VisionRequest>): Promise<string | { text?: string } | null | undefined>;
  geminiRoute(): { apiKey?: string | null; model?: string | null; ownKey?: boolean } | null | undefined;
}

export const MAX_IMAGE_CHARS = 12_000_000;
export const MAX_QUESTION_CHARS = 30_000;
const MIME_TYPES = ["image/jpeg", "image/png"];

export async function askMainWindowVision(
  { imageBase64, mimeType = "image/jpeg", question }: VisionRequest,
  timeoutMs = 20_000,
): Promise<string> {
  const label = currentLabel();
  if (!VISION_ASKERS.includes(label)) throw new Error("Main vision bridge is unavailable in this window.");
  const id = crypto.randomUUID();
  let answer!: (text: string) => void;
  let fail!: (error: unknown) => void;
  const answered = new Promise<string>((resolve, reject) => {
    answer = resolve;
    fail = reject;
  });
  const response = listenUntilStopped<{ payload: ResponseMessage }>(
    (deliver) => listen<ResponseMessage>("elvy:vision:response", deliver),
    ({ payload }) => {
      if (!payload || payload.id !== id) return;
      if (payload.error) fail(new Error(payload.error));
      else answer(payload.text ?? "");
    },
  );
  const timer = setTimeout(() => fail(new Error("Main vision provider timed out.")), timeoutMs);
  // The request goes out only once the answer can be heard, and not at all
  // when the asker gave up first.
  response.ready
    .then((listening) => {
      if (listening) return emitTo(MAIN_WINDOW, "elvy:vision:request", { id, sender: label, imageBase64, mimeType, question });
    })
    .catch(fail);
  try {
    return await answered;
  } finally {
    clearTimeout(timer);
    response.stop();
  }
}

export function validVisionRequest(m: RequestMessage | null | undefined): m is {
  id: string;
  sender: string;
  imageBase64: string;
  mimeType: string;
  question: string;
} {
  if (!m || typeof m !== "object") return false;
  if (typeof m.sender !== "string" || !VISION_ASKERS.includes(m.sender)) return false;
  if (typeof m.id !== "string") return false;
  if (typeof m.imageBase64 !== "string" || !m.imageBase64 || m.imageBase64.length > MAX_IMAGE_CHARS) return false;
  if (typeof m.question !== "string" || m.question.length > MAX_QUESTION_CHARS) return false;
  return typeof m.mimeType === "string" && MIME_TYPES.includes(m.mimeType);
}

function answerText(answer: unknown): string {
  if (typeof answer === "string") return answer.trim();
  if (answer && typeof answer === "object" && typeof (answer as { text?: unknown }).text === "string") {
    return ((answer as { text: string }).text ?? "").trim();
  }
  return "";
}

export async function geminiVision(
  provider: VisionProvider,
  req: Required<VisionRequest>,
  fetcher: typeof fetch = (...a) => fetch(...a),
): Promise<string> {
  const route = provider.geminiRoute();
  if (!route?.apiKey || route.ownKey === false) throw new Error("Gemini vision key is not available.");
  const model = String(route.model ?? "").replace(/^models\//, "");
  const chosen = /^gemini-[a-z0-9.-]+$/.test(model) ? model : "gemini-2.5-flash";
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), 18_000);
  try {
    const res = await fetcher(`${geminiApiBase()}/v1beta/models/${chosen}:generateContent`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "x-goog-api-key": route.apiKey },
      body: JSON.stringify({
        contents: [{ parts: [{ text: req.question }, { inline_data: { mime_type: req.mimeType, data: req.imageBase64 } }] }],
      }),
      signal: controller.signal,
    });
    if (!res.ok) throw new Error(`Gemini vision returned HTTP ${res.status}.`);
    const body = (await res.json()) as { candidates?: Array<{ content?: { parts?: Array<{ text?: string }> } }> };
    const text = (body.candidates?.[0]?.content?.parts ?? []).map((p) => p.text ?? "").join("").trim();
    if (!text) throw new Error("Gemini vision returned no answer.");
    return text;
  } finally {
    clearTimeout(timer);
  }
}

// The answer to one request: {id, text} or {id, error}.
export async function answerVisionRequest(
  provider: VisionProvider,
  req: Required<VisionRequest> & { id: string },
  fetcher?: typeof fetch,
): Promise<ResponseMessage> {
  const ask = { imageBase64: req.imageBase64, mimeType: req.mimeType, question: req.question };
  let text = "";
  let refused = "";
  try {
    text = answerText(await provider.vision(ask));
  } catch (error) {
    text = "";
    refused = errorText(error);
  }
  if (!text) {
    try {
      text = answerText(await geminiVision(provider, ask, fetcher));
    } catch (error) {
      const status = /HTTP (\d{3})/.exec(errorText(error));
      // With no Gemini key to fall back on, the account layer's own reason
      // (no vision-capable account, say) is what the user can act on.
      const noKey = errorText(error) === "Gemini vision key is not available.";
      return {
        id: req.id,
        error: status
          ? `Gemini vision returned HTTP ${status[1]}.`
          : noKey && refused
            ? refused
            : "Connected vision provider failed. Check its connection and quota.",
      };
    }
  }
  if (!text) return { id: req.id, error: "Connected vision provider returned no answer." };
  return { id: req.id, text };
}

export function installMainVisionBridge(provider: VisionProvider): () => void {
  const requests = listenUntilStopped<{ payload: RequestMessage }>(
    (deliver) => listen<RequestMessage>("elvy:vision:request", deliver),
    ({ payload }) => {
      if (!validVisionRequest(payload)) return;
      const sender = payload.sender;
      void answerVisionRequest(provider, payload).then((answer) => {
        if (!requests.stopped) void emitTo(sender, "elvy:vision:response", answer).catch(() => {});
      });
    },
  );
  return () => requests.stop();
}

// Whether this window asks the main window for vision (a companion window).
export function asksMainWindowVision(): boolean {
  return VISION_ASKERS.includes(currentLabel());
}
