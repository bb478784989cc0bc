// Addresses the front end talks to. Each is a setting: a page (or a test) may
// set `window.__ZEMORA_CONFIG__` before the entry runs, a build may set the
// VITE_ZEMORA_* variables, and otherwise the product defaults apply. The
// account service and Google have no built-in address: without one the
// sign-in screen says so and the app is used locally.
export interface RuntimeConfig {
  apiBase?: string;
  // Tried after `apiBase` when that points at a loopback development server.
  apiFallbackBase?: string;
  // Google's OAuth authorization page and the web client id of web mode.
  googleAuthEndpoint?: string;
  googleWebClientId?: string;
  // The script that installs Google's identity API for the web sign-in (the
  // page's policy must admit it too).
  googleIdentityScriptUrl?: string;
  // The linked trading desk's address.
  tradedeskUrl?: string;
  geminiApiBase?: string;
  // The GitHub API the connected GitHub account is read from.
  githubApiBase?: string;
  // The model repository the local model catalogue downloads from.
  modelHubBase?: string;
  webSearchBase?: string;
  pairedAppUrl?: string;
  // The update manifest and the download page of web mode; no built-in value
  // (without them the web build checks for nothing and offers no download).
  updateManifestUrl?: string;
  updateDownloadUrl?: string;
  // The realtime speech socket of live mode, the page where a user makes a
  // Gemini key, and the image annotation service of the image-source search.
  geminiLiveUrl?: string;
  geminiKeyPage?: string;
  cloudVisionBase?: string;
  // The flow persistence server that publishes and activates workflows; no
  // built-in address (without one flows stay on this computer).
  flowServerBase?: string;
}

declare global {
  interface Window {
    __ZEMORA_CONFIG__?: RuntimeConfig;
  }
}

const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};

const DEFAULTS: Required<RuntimeConfig> = {
  apiBase: env.VITE_ZEMORA_API_BASE || "",
  apiFallbackBase: env.VITE_ZEMORA_API_FALLBACK_BASE || "",
  googleAuthEndpoint: env.VITE_ZEMORA_GOOGLE_AUTH_ENDPOINT || "",
  googleWebClientId: env.VITE_ZEMORA_GOOGLE_WEB_CLIENT_ID || "",
  googleIdentityScriptUrl: env.VITE_ZEMORA_GOOGLE_IDENTITY_SCRIPT_URL || "https://accounts.google.com/gsi/client",
  tradedeskUrl: env.VITE_ZEMORA_TRADEDESK_URL || "",
  geminiApiBase: env.VITE_ZEMORA_GEMINI_API_BASE || "https://generativelanguage.googleapis.com",
  githubApiBase: env.VITE_ZEMORA_GITHUB_API_BASE || "https://api.github.com",
  modelHubBase: env.VITE_ZEMORA_MODEL_HUB_BASE || "https://huggingface.co",
  webSearchBase: env.VITE_ZEMORA_WEB_SEARCH_BASE || "https://duckduckgo.com/?q=",
  pairedAppUrl: env.VITE_ZEMORA_PAIRED_APP_URL || "https://app.corvanta.ai/",
  updateManifestUrl: env.VITE_ZEMORA_UPDATE_MANIFEST_URL || "",
  updateDownloadUrl: env.VITE_ZEMORA_UPDATE_DOWNLOAD_URL || "",
  geminiLiveUrl:
    env.VITE_ZEMORA_GEMINI_LIVE_URL ||
    "wss://generativelanguage.googleapis.com/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent",
  geminiKeyPage: env.VITE_ZEMORA_GEMINI_KEY_PAGE || "https://aistudio.google.com/app/apikey",
  cloudVisionBase: env.VITE_ZEMORA_CLOUD_VISION_BASE || "https://vision.googleapis.com",
  flowServerBase: env.VITE_ZEMORA_FLOW_SERVER_BASE || "",
};

function setting(key: keyof RuntimeConfig): string {
  const override = typeof window !== "undefined" ? window.__ZEMORA_CONFIG__?.[key] : undefined;
  return typeof override === "string" && override ? override : DEFAULTS[key];
}

// The flow server's base address without a trailing slash ("" when unset).
export function flowServerBase(): string {
  return setting("flowServerBase").replace(/\/+$/, "");
}

// The product API's base address without a trailing slash ("" when unset).
export function apiBase(): string {
  return setting("apiBase").replace(/\/+$/, "");
}

export function apiFallbackBase(): string {
  return setting("apiFallbackBase").replace(/\/+$/, "");
}

export function googleAuthEndpoint(): string {
  return setting("googleAuthEndpoint");
}

export function googleWebClientId(): string {
  return setting("googleWebClientId");
}

export function googleIdentityScriptUrl(): string {
  return setting("googleIdentityScriptUrl");
}

export function tradedeskUrl(): string {
  return setting("tradedeskUrl").replace(/\/+$/, "");
}

export function geminiApiBase(): string {
  return setting("geminiApiBase").replace(/\/+$/, "");
}

export function webSearchUrl(query: string): string {
  return setting("webSearchBase") + encodeURIComponent(query);
}

export function pairedAppUrl(): string {
  return setting("pairedAppUrl");
}

export function updateManifestUrl(): string {
  return setting("updateManifestUrl");
}

export function updateDownloadUrl(): string {
  return setting("updateDownloadUrl");
}

export function geminiLiveUrl(): string {
  return setting("geminiLiveUrl");
}

export function geminiKeyPage(): string {
  return setting("geminiKeyPage");
}

export function cloudVisionBase(): string {
  return setting("cloudVisionBase").replace(/\/+$/, "");
}

export function githubApiBase(): string {
  return setting("githubApiBase").replace(/\/+$/, "");
}

export function modelHubBase(): string {
  return setting("modelHubBase").replace(/\/+$/, "");
}
