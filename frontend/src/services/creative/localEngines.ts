// The local engines of this PC, their health and their start and stop
// through the native engine commands. Every probe round is written to the
// diagnostics journal.
import { localEngines } from "../../lib/nativeCommands";
import { errorText } from "../../lib/invoke";
import { newDiagnosticRunId, recordDiagnostic } from "../session/diagnostics";
import { ensureZemEngine, isZemEngineUrl } from "../localRuntime/localRuntime";

export type EngineId = "voice-desk" | "sd-cpp" | "comfyui" | "ollama" | "llama-cpp";
export type EngineStatus = "online" | "offline" | "unverified";

export interface LocalEngine {
  id: EngineId;
  // The native engine command's id, for the engines it manages.
  engine?: "voice" | "image" | "motion";
  name: string;
  port: number | null;
  url: string;
  pingPath: string;
  category: string;
  required: boolean;
  description: string;
}

export const LOCAL_ENGINES: readonly LocalEngine[] = [
  { id: "voice-desk", engine: "voice", name: "Zem Voice Engine", port: 8010, url: "http://127.0.0.1:8010", pingPath: "/health", category: "audio", required: true, description: "Speech and voice clips for studios and the companion." },
  { id: "sd-cpp", engine: "image", name: "Zem Image Engine", port: 7860, url: "http://127.0.0.1:7860", pingPath: "/sdapi/v1/sd-models", category: "image", required: true, description: "Local image generation." },
  { id: "comfyui", engine: "motion", name: "Zem Motion Engine", port: 8188, url: "http://127.0.0.1:8188", pingPath: "/system_stats", category: "image and video", required: false, description: "Image-to-video motion clips." },
  { id: "ollama", name: "Ollama (your own)", port: 11434, url: "http://127.0.0.1:11434", pingPath: "/api/tags", category: "llm", required: false, description: "A local model server you run yourself." },
  { id: "llama-cpp", name: "Zem Local LLM", port: null, url: "", pingPath: "/health", category: "llm", required: false, description: "The desktop's own model server, on a port it chooses." },
];

export interface EngineState extends LocalEngine {
  online: boolean | null;
  status: EngineStatus;
  latencyMs?: number;
  detail: string;
}

const PROBE_MS = 1_400;
const UNKNOWN_PATH = "/.zemra-unknown-health-check";

type Fetcher = (url: string, init: RequestInit) => Promise<Response>;

function looksRight(id: EngineId, body: unknown): boolean {
  const b = body as Record<string, unknown> | unknown[] | null;
  switch (id) {
    case "voice-desk":
      return !!b && !Array.isArray(b) && (b as Record<string, unknown>).status === "healthy";
    case "sd-cpp":
      return Array.isArray(b) && b.every((x) => !!x && typeof x === "object");
    case "comfyui":
      return !!b && !Array.isArray(b) && !!(b as Record<string, unknown>).system && Array.isArray((b as Record<string, unknown>).devices);
    case "ollama":
      return !!b && !Array.isArray(b) && Array.isArray((b as Record<string, unknown>).models);
    default:
      return false;
  }
}

async function timed(fetcher: Fetcher, url: string, init: RequestInit): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), PROBE_MS);
  try {
    return await fetcher(url, { ...init, cache: "no-store", credentials: "omit", signal: controller.signal });
  } finally {
    clearTimeout(timer);
  }
}

// A readable answer of the right shape is online. An engine that answers
// without CORS headers cannot be read from the page, but a no-cors request
// still tells whether something listens: it is then unverified, never
// offline while it runs.
export async function probeEngine(engine: LocalEngine, fetcher: Fetcher = (u, i) => fetch(u, i)): Promise<EngineState> {
  if (!engine.url) return { ...engine, online: null, status: "unverified", detail: "Start a model in the local model panel to check it." };
  const started = Date.now();
  let readable: Response | null = null;
  try {
    readable = await timed(fetcher, engine.url + engine.pingPath, { method: "GET" });
  } catch {
    readable = null;
  }
  if (!readable) {
    try {
      await timed(fetcher, engine.url + engine.pingPath, { method: "GET", mode: "no-cors" });
      return { ...engine, online: null, status: "unverified", detail: "Answers, but its reply cannot be read here." };
    } catch {
      return { ...engine, online: false, status: "offline", detail: "Not running." };
    }
  }
  const latencyMs = Date.now() - started;
  if (readable.type === "opaque") return { ...engine, online: null, status: "unverified", detail: "Answers, but its reply cannot be read here." };
  if (!readable.ok) return { ...engine, online: null, status: "unverified", detail: `HTTP ${readable.status}` };
  let body: unknown;
  let text = "";
  try {
    text = await readable.text();
    body = JSON.parse(text);
  } catch {
    return { ...engine, online: null, status: "unverified", detail: "The answer is not the engine's." };
  }
  if (!looksRight(engine.id, body)) return { ...engine, online: null, status: "unverified", detail: "The answer is not the engine's." };
  // A server that answers every path alike is not the engine.
  try {
    const other = await timed(fetcher, engine.url + UNKNOWN_PATH, { method: "GET" });
    if (other.ok && (await other.text()) === text) {
      return { ...engine, online: null, status: "unverified", detail: "Every address answers the same." };
    }
  } catch {
    // No answer for a made-up path is what an engine gives.
  }
  return { ...engine, online: true, status: "online", latencyMs, detail: "Ready." };
}

export function diagnosticOutcome(state: Pick<EngineState, "status">): "connected" | "offline" | "progress" {
  return state.status === "online" ? "connected" : state.status === "offline" ? "offline" : "progress";
}

export async function probeAllEngines(fetcher?: Fetcher, engines: readonly LocalEngine[] = LOCAL_ENGINES): Promise<EngineState[]> {
  const runId = newDiagnosticRunId();
  return Promise.all(
    engines.map(async (engine) => {
      const state = await probeEngine(engine, fetcher);
      recordDiagnostic({ source: "engines", runId, stage: `health-${engine.id}`, outcome: diagnosticOutcome(state) });
      return state;
    }),
  );
}

// Start or stop one managed engine; a failure comes back as its text.
export async function setEngineRunning(engine: LocalEngine, run: boolean): Promise<string | null> {
  if (!engine.engine) return "This engine is not started by Zemora.";
  try {
    if (run) await localEngines.ensure({ id: engine.engine });
    else await localEngines.stop({ id: engine.engine });
    return null;
  } catch (error) {
    return errorText(error) || (run ? "The engine did not start." : "The engine did not stop.");
  }
}

export function statusText(state: Pick<EngineState, "status" | "latencyMs">, checking = false): string {
  if (checking) return "Checking…";
  if (state.status === "online") return state.latencyMs != null ? `Online (${state.latencyMs}ms)` : "Online";
  return state.status === "unverified" ? "Unverified" : "Offline";
}

// ---- the local image engine ----

export const NOT_LOOPBACK = "Local image URL must use a loopback address.";
export const DEFAULT_IMAGE_ENGINE_URL = "http://127.0.0.1:7860";
export const IMAGE_ENGINE_UNAVAILABLE = "The Zem Image Engine is unavailable.";
export const MOTION_NOT_IMAGES = "The Zem Motion Engine is online, but images need the Zem Image Engine.";

// An engine address on this machine only: http(s), a loopback host, no
// credentials. Anything else is refused before a request leaves the page.
export function loopbackBase(address: string): string {
  let u: URL;
  try {
    u = new URL(address);
  } catch {
    throw new Error(NOT_LOOPBACK);
  }
  if (!/^https?:$/.test(u.protocol) || u.username || u.password || !["localhost", "127.0.0.1", "[::1]"].includes(u.hostname)) throw new Error(NOT_LOOPBACK);
  return `${u.protocol}//${u.host}`;
}

export interface ImageEngineProbe {
  available: boolean;
  engine: "sd-webui" | "comfyui" | "none";
  models: string[];
  message: string;
}

async function readJson(fetcher: Fetcher, url: string, ms: number): Promise<unknown> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), ms);
  try {
    const res = await fetcher(url, { method: "GET", cache: "no-store", credentials: "omit", signal: controller.signal });
    if (!res.ok) return null;
    return await res.json().catch(() => null);
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// What answers at the image engine's address: an SD-style server (its
// model list), the motion engine (which cannot make stills), or nothing.
export async function probeLocalImageEngine(url = DEFAULT_IMAGE_ENGINE_URL, fetcher: Fetcher = (u, i) => fetch(u, i)): Promise<ImageEngineProbe> {
  let base: string;
  try {
    base = loopbackBase(url);
  } catch (error) {
    return { available: false, engine: "none", models: [], message: errorText(error) };
  }
  const models = await readJson(fetcher, `${base}/sdapi/v1/sd-models`, 2_500);
  if (Array.isArray(models) && models.every((m) => !!m && typeof m === "object")) {
    const names = models.map((m) => String((m as { model_name?: unknown; title?: unknown }).model_name ?? (m as { title?: unknown }).title ?? "")).filter(Boolean);
    return { available: true, engine: "sd-webui", models: names, message: "Ready." };
  }
  const stats = (await readJson(fetcher, `${base}/system_stats`, 2_500)) as { system?: unknown; devices?: unknown } | null;
  if (stats && stats.system && Array.isArray(stats.devices)) return { available: false, engine: "comfyui", models: [], message: MOTION_NOT_IMAGES };
  return { available: false, engine: "none", models: [], message: IMAGE_ENGINE_UNAVAILABLE };
}

export interface EnsureImageEngineDeps {
  probe?: (url: string) => Promise<ImageEngineProbe>;
  ensure?: (id: string) => Promise<unknown>;
  sleep?: (ms: number) => Promise<void>;
}

// Before the local image engine is used: probe it; when the address is the
// engine Zemora runs and nothing answers, ask the native side to start it
// and probe again, up to four times 2.5 s apart. A start the native side
// refuses ends the wait at once with its reason.
export async function ensureLocalImageEngine(url = DEFAULT_IMAGE_ENGINE_URL, d: EnsureImageEngineDeps = {}): Promise<ImageEngineProbe> {
  const probe = d.probe ?? ((u: string) => probeLocalImageEngine(u));
  const first = await probe(url);
  if (first.available || first.engine === "comfyui" || first.message === NOT_LOOPBACK || !isZemEngineUrl(url, "image")) return first;
  try {
    await (d.ensure ?? ensureZemEngine)("image");
  } catch (error) {
    return { ...first, message: `${IMAGE_ENGINE_UNAVAILABLE} ${errorText(error)}`.trim() };
  }
  const sleep = d.sleep ?? ((ms: number) => new Promise<void>((ok) => setTimeout(ok, ms)));
  let last = first;
  for (let i = 0; i < 4; i++) {
    await sleep(2_500);
    last = await probe(url);
    if (last.available) return last;
  }
  return last;
}
