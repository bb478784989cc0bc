// Hands the signed-in session to the paired web application when a page is
// opened with ?sso_client=corvanta&redirect_uri=<allowed target>.

export interface AccountSession {
  token: string | null;
  isGuest: boolean;
}

export interface AccountService {
  current(): AccountSession;
  subscribe(listener: () => void): () => void;
}

export interface SsoConfig {
  // The paired web application's host and the product web site's host.
  appHost: string;
  siteHost: string;
  apiBase: string;
}

export const defaultSsoConfig: SsoConfig = {
  appHost: "app.corvanta.ai",
  siteHost: "zemora.app",
  // The account service has no built-in address: the page's `apiBase`.
  apiBase: "",
};

const PAGE = /^(index\.html|index-stage-[a-z0-9-]+\.html)?$/;

export function isAllowedSsoTarget(raw: string, config: SsoConfig = defaultSsoConfig): boolean {
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return false;
  }
  if (url.protocol !== "https:" || url.username || url.password || url.port) return false;
  if (url.search || url.hash || raw.includes("?") || raw.includes("#")) return false;
  const path = url.pathname;
  if (url.hostname === config.appHost && path.startsWith("/")) return PAGE.test(path.slice(1));
  if (url.hostname === config.siteHost && path.startsWith("/corvanta/")) {
    return PAGE.test(path.slice("/corvanta/".length));
  }
  return false;
}

type Navigate = (target: string) => void;

export function startCorvantaSSO(
  location: Location | URL,
  auth: AccountService | null,
  config: SsoConfig = defaultSsoConfig,
  navigate: Navigate = (t) => window.location.replace(t),
): () => void {
  const params = new URLSearchParams(location.search);
  const target = params.get("redirect_uri") ?? "";
  if (params.get("sso_client") !== "corvanta" || !auth || !config.apiBase || !isAllowedSsoTarget(target, config)) {
    return () => {};
  }
  let stopped = false;
  let pending: string | null = null;
  let done = false;

  const send = async () => {
    if (stopped || done || pending) return;
    const { token, isGuest } = auth.current();
    if (!token || isGuest) return;
    pending = token;
    try {
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), 10_000);
      const res = await fetch(`${config.apiBase}/api/me`, {
        headers: { Authorization: `Bearer ${token}` },
        signal: controller.signal,
      }).finally(() => clearTimeout(timer));
      const body = res.ok ? await res.json().catch(() => null) : null;
      const now = auth.current();
      if (!stopped && body && body.id != null && now.token === token && !now.isGuest) {
        done = true;
        navigate(`${target}#sso_token=${encodeURIComponent(token)}`);
      }
    } catch {
      // Silent: the user stays on the page.
    } finally {
      pending = null;
      const now = auth.current();
      if (!done && !stopped && now.token && now.token !== token) void send();
    }
  };

  const unsubscribe = auth.subscribe(() => void send());
  void send();
  return () => {
    stopped = true;
    unsubscribe();
  };
}
