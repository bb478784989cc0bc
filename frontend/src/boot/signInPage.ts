// The sign-in pages' script: the form, the Google button, and the
// controller that talks to the account service. The unified page and the
// product's own page differ only in the target chosen without a `target`
// and in their heading texts.
import { apiBase, googleWebClientId } from "../lib/config";
import { FOOTER, parseSignInQuery, signInController, signInTargets, type SignInTarget, type SignInView } from "../services/corvanta/signIn";

const GOOGLE_LIBRARY = "https://accounts.google.com/gsi/client";

declare global {
  interface Window {
    google?: { accounts?: { id?: { initialize(o: unknown): void; renderButton(el: HTMLElement, o: unknown): void } } };
  }
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, attrs: Record<string, string> = {}, text = ""): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text) e.textContent = text;
  return e;
}

function loadGoogle(timeoutMs = 15_000): Promise<void> {
  return new Promise((ok, fail) => {
    if (window.google?.accounts?.id) return ok();
    const s = el("script", { src: GOOGLE_LIBRARY, async: "" });
    const timer = setTimeout(() => fail(new Error("Google services timed out.")), timeoutMs);
    s.onload = () => {
      clearTimeout(timer);
      if (window.google?.accounts?.id) ok();
      else fail(new Error("Google library unavailable."));
    };
    s.onerror = () => {
      clearTimeout(timer);
      fail(new Error("Could not load Google sign-in."));
    };
    document.head.append(s);
  });
}

export interface SignInPageOptions {
  badge: string;
  // The target without a `target` (or with an unknown one); the unified
  // page's default when absent.
  fallback?: (targets: Record<string, SignInTarget>) => SignInTarget;
  subtitle?: (target: SignInTarget) => string;
}

export function mountSignInPage(options: SignInPageOptions): void {
  const targets = signInTargets({ zemra: (window.__ZEMORA_CONFIG__ as Record<string, string> | undefined)?.zemraSignInCallback ?? "" });
  const parsed = parseSignInQuery(location.search, targets);
  const wanted = (new URLSearchParams(location.search).get("target") ?? "").trim().toLowerCase();
  const query = options.fallback && !targets[wanted] ? { ...parsed, target: options.fallback(targets) } : parsed;
  document.title = `Sign in to ${query.target.name}`;
  const root = el("main", { "aria-label": "Sign in" });
  root.append(el("span", { class: "badge" }, options.badge), el("h1", {}, `Sign in to ${query.target.name}`));
  const subtitle = options.subtitle?.(query.target);
  if (subtitle) root.append(el("p", { class: "subtitle" }, subtitle));
  const status = el("p", { role: "status", "aria-live": "polite" });
  const error = el("p", { role: "alert" });
  const googleBox = el("div", { id: "google-button" });
  const form = el("form", { "aria-label": "Email sign-in" });
  const email = el("input", { type: "email", name: "email", autocomplete: "username", "aria-label": "Email" });
  const password = el("input", { type: "password", name: "password", autocomplete: "current-password", "aria-label": "Password" });
  const name = el("input", { type: "text", name: "name", autocomplete: "name", "aria-label": "Full name", hidden: "" });
  const submit = el("button", { type: "submit" }, "Sign in");
  const mode = el("button", { type: "button" }, "Create an account");
  form.append(email, password, name, submit, mode);
  const success = el("section", { "aria-label": "Signed in", hidden: "" });
  const another = el("button", { type: "button" }, "Use another account");
  another.onclick = () => location.reload();
  root.append(googleBox, form, status, error, success, another, el("footer", {}, FOOTER));
  document.body.append(root);

  let creating = false;
  mode.onclick = () => {
    creating = !creating;
    name.hidden = !creating;
    submit.textContent = creating ? "Create account" : "Sign in";
    mode.textContent = creating ? "I already have an account" : "Create an account";
  };
  const render = (v: SignInView) => {
    status.textContent = v.status;
    error.textContent = v.error;
    submit.disabled = v.busy || !query.valid;
    if (v.clearPassword) password.value = "";
    success.replaceChildren();
    success.hidden = !v.success;
    for (const l of v.success?.links ?? []) success.append(el("a", { href: l.href }, l.label));
  };
  const ctl = signInController(query, {
    fetchImpl: (...a) => fetch(...a),
    apiBase: apiBase(),
    navigate: (href) => location.replace(href),
    open: (href) => void (location.href = href),
    setTimer: (fn, ms) => void setTimeout(fn, ms),
    android: /android/i.test(navigator.userAgent),
    render,
  });
  render(ctl.view());
  form.onsubmit = (e) => {
    e.preventDefault();
    if (creating) void ctl.signUp(email.value, password.value, name.value);
    else void ctl.email(email.value, password.value);
  };
  if (query.emailFirst) email.focus();
  const clientId = googleWebClientId();
  const startGoogle = () =>
    loadGoogle().then(
      () => {
        window.google!.accounts!.id!.initialize({ client_id: clientId, auto_select: false, ux_mode: "popup", callback: (r: { credential?: string }) => r.credential && void ctl.google(r.credential) });
        window.google!.accounts!.id!.renderButton(googleBox, { type: "standard" });
      },
      (e: Error) => {
        googleBox.replaceChildren(el("p", {}, e.message));
        const retry = el("button", { type: "button" }, "Retry");
        retry.onclick = () => void startGoogle();
        googleBox.append(retry);
      },
    );
  if (clientId && query.valid) void startGoogle();
}
