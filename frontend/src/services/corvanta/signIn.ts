// The unified sign-in page: signs the user in to the account service and
// hands a one-time link token (never the session) to the application that
// opened it.

export interface SignInTarget {
  id: string;
  name: string;
  audience: string;
  buttonText: string;
  // A web application's callback page; empty for the mobile application.
  callback: string;
}

export const CHALLENGE = /^[A-Za-z0-9_-]{43}$/;
export const FOOTER = "Only your sign-in session is returned to the app. Closing this page cancels sign-in.";

export function signInTargets(callbacks: { zemra?: string; extra?: SignInTarget[] } = {}): Record<string, SignInTarget> {
  const out: Record<string, SignInTarget> = {
    corvanta: { id: "corvanta", name: "Corvanta", audience: "elvy-mobile", buttonText: "Open Corvanta", callback: "" },
  };
  if (callbacks.zemra) {
    const z = { name: "Zemora", audience: "zemra", buttonText: "Open Zemora", callback: callbacks.zemra };
    out.code = { id: "code", ...z };
    out.zemra = { id: "zemra", ...z };
  }
  for (const t of callbacks.extra ?? []) out[t.id] = t;
  return out;
}

export function parseSignInQuery(search: string, targets: Record<string, SignInTarget>) {
  const q = new URLSearchParams(search);
  const challenge = q.get("cc") ?? "";
  const wanted = (q.get("target") ?? "").trim().toLowerCase();
  const target = targets[wanted] ?? targets.corvanta;
  return { challenge, valid: CHALLENGE.test(challenge), target, emailFirst: q.get("login") === "zem" };
}

export interface SignInView {
  status: string;
  error: string;
  busy: boolean;
  success: { buttonText: string; links: { label: string; href: string }[] } | null;
  clearPassword: boolean;
}

export interface SignInDeps {
  fetchImpl: typeof fetch;
  apiBase: string;
  navigate: (href: string) => void;
  open: (href: string) => void;
  setTimer: (fn: () => void, ms: number) => void;
  android: boolean;
  render: (view: SignInView) => void;
  timeoutMs?: number;
}

export const TIMED_OUT = "Request timed out. Please retry.";

export function signInController(query: ReturnType<typeof parseSignInQuery>, deps: SignInDeps) {
  let attempt = 0;
  const view: SignInView = { status: "", error: "", busy: false, success: null, clearPassword: false };
  const show = (patch: Partial<SignInView>) => {
    Object.assign(view, patch);
    deps.render({ ...view });
  };
  if (!query.valid) show({ error: `Invalid sign-in request. Please return to ${query.target.name} and try again.` });

  async function post(path: string, body: unknown, token?: string): Promise<Record<string, unknown>> {
    const ctl = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      ctl.abort();
    }, deps.timeoutMs ?? 20_000);
    try {
      const res = await deps.fetchImpl(`${deps.apiBase.replace(/\/+$/, "")}${path}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
        body: JSON.stringify(body),
        cache: "no-store",
        credentials: "omit",
        signal: ctl.signal,
      });
      let data: Record<string, unknown> = {};
      try {
        data = (await res.json()) as Record<string, unknown>;
      } catch {
        data = {};
      }
      if (!res.ok) throw new Error(typeof data.error === "string" && data.error ? data.error : "Authentication failed.");
      return data;
    } catch (e) {
      if (timedOut) throw new Error(TIMED_OUT);
      throw e instanceof Error && e.message ? e : new Error("Authentication failed.");
    } finally {
      clearTimeout(timer);
    }
  }

  async function complete(mine: number, session: Record<string, unknown>) {
    const token = typeof session.token === "string" ? session.token : "";
    if (!token) throw new Error("Authentication failed.");
    const user = (session.user ?? {}) as Record<string, unknown>;
    const email = (typeof user.email === "string" && user.email) || "Zemora user";
    const t = query.target;
    show({ status: `Connecting your account to ${t.name}…`, clearPassword: true });
    const link = await post("/api/core/link-token", { audience: t.audience, challenge: query.challenge }, token);
    if (mine !== attempt) return;
    const linkToken = typeof link.linkToken === "string" ? link.linkToken : typeof link.token === "string" ? link.token : "";
    if (!linkToken) throw new Error("Could not establish link token. Please retry.");
    const enc = encodeURIComponent(linkToken);
    if (t.callback) {
      const href = `${t.callback}#zem_link=${enc}`;
      show({ busy: false, status: `Signed in as ${email}. Opening ${t.name}…`, success: { buttonText: t.buttonText, links: [{ label: t.buttonText, href }] } });
      deps.setTimer(() => mine === attempt && deps.navigate(href), 500);
      return;
    }
    const links = [
      { label: t.buttonText, href: `rerudedi://auth?zem_link=${enc}#zem_link=${enc}` },
      { label: `Open with ${t.name} (zemra://)`, href: `zemra://auth?zem_link=${enc}#zem_link=${enc}` },
    ];
    if (deps.android) links.push({ label: `Open ${t.name} on Android`, href: `intent://auth?zem_link=${enc}#Intent;scheme=elvycode;package=com.zemora.zemra;end` });
    show({ busy: false, status: `Signed in as ${email}. Tap Open ${t.name} below.`, success: { buttonText: t.buttonText, links } });
    deps.open(links[0].href);
  }

  async function run(path: string, body: Record<string, unknown>, status: string) {
    if (!query.valid) return;
    const mine = ++attempt;
    show({ busy: true, error: "", status, success: null, clearPassword: false });
    try {
      const session = await post(path, body);
      if (mine !== attempt) return;
      await complete(mine, session);
    } catch (e) {
      if (mine !== attempt) return;
      show({ busy: false, status: "", error: e instanceof Error ? e.message : "Authentication failed." });
    }
  }

  return {
    view: () => ({ ...view }),
    google: (credential: string) => run("/auth/google", { credential }, "Verifying with Google…"),
    email: (email: string, password: string) => run("/auth/login", { email: email.trim().toLowerCase(), password }, "Signing in with Zemora…"),
    signUp: (email: string, password: string, name: string) => run("/auth/signup", { email: email.trim().toLowerCase(), password, name: name.trim() }, "Creating your unified Zemora account…"),
  };
}
