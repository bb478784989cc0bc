// Google sign-in in a browser: Google's identity script shows its own
// prompt; when the prompt does not show, the page offers a dialog with the
// button Google renders. Either way the first credential Google hands back
// is the identity token the account service signs in with.
import { googleIdentityScriptUrl, googleWebClientId } from "../../lib/config";

export const SCRIPT_MARK = "data-zem-google-identity";
export const SCRIPT_FAILED = "Google login script failed to load";
export const API_UNAVAILABLE = "Google login is unavailable";
export const NO_CREDENTIAL = "Google did not return a credential";
export const CANCELLED = "Google login cancelled";
export const TIMED_OUT = "Google login timed out";
export const NOT_SET_UP = "Google sign-in is not set up for the web: the web client id (setting googleWebClientId) is empty.";
export const ANSWER_TIMEOUT_MS = 60_000;

// What Google's identity API offers that this page uses.
export interface GoogleCredentialResponse {
  credential?: string;
}

export interface GooglePromptMoment {
  isNotDisplayed?(): boolean;
  isSkippedMoment?(): boolean;
}

export interface GoogleIdConfiguration {
  client_id: string;
  callback(response: GoogleCredentialResponse): void;
  use_fedcm_for_prompt: boolean;
  cancel_on_tap_outside: boolean;
  itp_support: boolean;
}

export interface GoogleButtonOptions {
  theme: "outline";
  size: "large";
  text: "signin_with";
  shape: "rectangular";
  width: number;
}

export interface GoogleIdentityApi {
  initialize(config: GoogleIdConfiguration): void;
  prompt(listener?: (moment: GooglePromptMoment) => void): void;
  renderButton(parent: HTMLElement, options: GoogleButtonOptions): void;
  cancel(): void;
}

// The window as the identity script leaves it, and the slot the sign-in
// screen's "Cancel" calls while a sign-in waits.
export interface GoogleHost {
  google?: { accounts?: { id?: Partial<GoogleIdentityApi> } };
  __elvyOAuthCancel?: () => void;
}

export const BUTTON_OPTIONS: GoogleButtonOptions = { theme: "outline", size: "large", text: "signin_with", shape: "rectangular", width: 240 };

// The dialog shown while Google's own prompt is not: it draws Google's
// button into `parent` (again on each call) and ends the sign-in on cancel.
export interface GoogleButtonPrompt {
  renderButton(parent: HTMLElement): void;
  cancel(): void;
}

export interface GoogleWebDeps {
  clientId(): string;
  scriptUrl(): string;
  doc(): Document;
  win(): GoogleHost;
}

export interface GoogleWebSignIn {
  idToken(): Promise<string>;
  // The dialog to show now (null: none), and a listener for changes.
  current(): GoogleButtonPrompt | null;
  subscribe(listener: () => void): () => void;
}

function identityApi(win: GoogleHost): GoogleIdentityApi | null {
  const id = win.google?.accounts?.id;
  if (!id) return null;
  const ok = (["initialize", "prompt", "renderButton", "cancel"] as const).every((k) => typeof id[k] === "function");
  return ok ? (id as GoogleIdentityApi) : null;
}

function asError(e: unknown, fallback: string): Error {
  return e instanceof Error ? e : new Error(fallback);
}

export function createGoogleWebSignIn(deps: GoogleWebDeps): GoogleWebSignIn {
  // One script element for the page; a failed load is removed and forgotten
  // so the next sign-in tries again.
  let loading: Promise<GoogleIdentityApi> | null = null;
  let prompt: GoogleButtonPrompt | null = null;
  let endCurrent: ((error: Error) => void) | null = null;
  const listeners = new Set<() => void>();

  const setPrompt = (next: GoogleButtonPrompt | null) => {
    if (prompt === next) return;
    prompt = next;
    listeners.forEach((l) => l());
  };

  const load = (): Promise<GoogleIdentityApi> => {
    if (loading) return loading;
    const doc = deps.doc();
    const win = deps.win();
    const ready = identityApi(win);
    if (ready) return (loading = Promise.resolve(ready));
    doc.querySelectorAll(`script[${SCRIPT_MARK}]`).forEach((s) => s.remove());
    const script = doc.createElement("script");
    loading = new Promise<void>((resolve, reject) => {
      script.addEventListener("load", () => resolve(), { once: true });
      script.addEventListener("error", () => reject(new Error(SCRIPT_FAILED)), { once: true });
      script.src = deps.scriptUrl();
      script.async = true;
      script.setAttribute(SCRIPT_MARK, "");
      doc.head.appendChild(script);
    }).then(() => {
      const api = identityApi(win);
      if (!api) throw new Error(API_UNAVAILABLE);
      return api;
    });
    loading.catch(() => {
      script.remove();
      loading = null;
    });
    return loading;
  };

  const idToken = (): Promise<string> => {
    const clientId = String(deps.clientId() ?? "").trim();
    if (!clientId) return Promise.reject(new Error(NOT_SET_UP));
    // A new sign-in replaces one that still waits.
    endCurrent?.(new Error(CANCELLED));
    const win = deps.win();
    return new Promise<string>((resolve, reject) => {
      let done = false;
      let api: GoogleIdentityApi | null = null;
      const end = (error: Error | null, credential = "") => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        if (endCurrent === fail) endCurrent = null;
        if (win.__elvyOAuthCancel === cancel) win.__elvyOAuthCancel = undefined;
        setPrompt(null);
        if (!error) return resolve(credential);
        try {
          api?.cancel();
        } catch (e) {
          console.warn("Closing Google's prompt failed:", asError(e, String(e)).message);
        }
        reject(error);
      };
      const fail = (error: Error) => end(error);
      const cancel = () => end(new Error(CANCELLED));
      const timer = setTimeout(() => end(new Error(TIMED_OUT)), ANSWER_TIMEOUT_MS);
      endCurrent = fail;
      win.__elvyOAuthCancel = cancel;

      const dialog: GoogleButtonPrompt = {
        renderButton(parent) {
          if (done || !api) return;
          parent.replaceChildren();
          try {
            api.renderButton(parent, { ...BUTTON_OPTIONS });
          } catch (e) {
            end(asError(e, API_UNAVAILABLE));
          }
        },
        cancel,
      };

      load().then(
        (loaded) => {
          if (done) return;
          api = loaded;
          try {
            loaded.initialize({
              client_id: clientId,
              // Only the first answer counts; later ones find the sign-in over.
              callback: (response) => {
                const credential = typeof response?.credential === "string" ? response.credential : "";
                end(credential ? null : new Error(NO_CREDENTIAL), credential);
              },
              use_fedcm_for_prompt: false,
              cancel_on_tap_outside: false,
              itp_support: true,
            });
            loaded.prompt((moment) => {
              if (done) return;
              if (moment?.isNotDisplayed?.() || moment?.isSkippedMoment?.()) setPrompt(dialog);
            });
          } catch (e) {
            end(asError(e, API_UNAVAILABLE));
          }
        },
        (e) => end(asError(e, SCRIPT_FAILED)),
      );
    });
  };

  return {
    idToken,
    current: () => prompt,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// The page's own sign-in, with the configured client id and script.
export const googleWebSignIn = createGoogleWebSignIn({
  clientId: googleWebClientId,
  scriptUrl: googleIdentityScriptUrl,
  doc: () => document,
  win: () => window as unknown as GoogleHost,
});
