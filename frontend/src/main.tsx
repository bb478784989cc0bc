import { StrictMode, Suspense, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "./components/core/ErrorBoundary";
import { defaultSsoConfig, startCorvantaSSO, type AccountService } from "./boot/sso";
import { apiBase } from "./lib/config";
import { ssoAccountService, startAccountSession } from "./services/auth";
import { installServiceContributions } from "./services/shell/contributions";
import { applyPanelTransparency } from "./boot/panelTransparency";
import { probeMicPermission } from "./boot/micPermission";
import { startGestureManager } from "./boot/gestures";
import { RootView, chooseRootView, loadRootView, type RootViewId } from "./RootView";

declare global {
  interface Window {
    __zemMicPermission?: string;
    __zemAccountService?: AccountService;
  }
}

function step(fn: () => unknown): void {
  try {
    const r = fn();
    if (r instanceof Promise) r.catch(() => {});
  } catch {
    // Each boot step stands alone.
  }
}

// Before any screen loads: the features plug into the engines below them.
step(() => installServiceContributions());
step(() => startAccountSession());
// Without an account server there is no session to hand over.
step(() => apiBase() && startCorvantaSSO(window.location, window.__zemAccountService ?? ssoAccountService, { ...defaultSsoConfig, apiBase: apiBase() }));
step(() => applyPanelTransparency(window.location.search));
step(async () => {
  const result = await probeMicPermission();
  window.__zemMicPermission = result.permission;
  window.dispatchEvent(new CustomEvent("zemra:mic-permission", { detail: result }));
});
step(() => startGestureManager());

let view: RootViewId = "workspace";
step(() => {
  view = chooseRootView(window.location.search, window.location.pathname);
});

// A view whose chunk cannot load shows the error screen in its place.
function Unloadable({ error }: { error: unknown }): never {
  throw error;
}

step(() => {
  const root = createRoot(document.getElementById("root")!);
  const show = (screen: ReactNode) =>
    root.render(
      <StrictMode>
        <ErrorBoundary>
          <Suspense fallback={<div className="zem-loading">Loading Zemora...</div>}>{screen}</Suspense>
        </ErrorBoundary>
      </StrictMode>,
    );
  return loadRootView(view).then(
    (Root) => show(<RootView view={view} Root={Root} />),
    (error: unknown) => show(<Unloadable error={error} />),
  );
});
