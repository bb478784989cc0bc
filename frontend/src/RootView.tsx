// Chooses the view of this window once, from the address alone: a companion
// panel, the visual lesson, the password-reset page, or the application.
import { Suspense, type ComponentType } from "react";
import { loadChunk } from "./components/core/lazyScreen";
import { WebNotice } from "./components/core/WebNotice";
import { COMPANION_PANELS } from "../shared/windowLabels";
import { gestureHooks } from "./boot/gestures";
import { globalGestureManager } from "./services/companion/gestures";

// Every window recognises the companion's keyboard gestures from load on.
gestureHooks.start = () => globalGestureManager.startListening();

export type RootViewId = (typeof COMPANION_PANELS)[number] | "reset-password" | "workspace";

export function isResetPasswordPath(pathname: string): boolean {
  return /\/reset-password\/?$/.test(pathname);
}

export function chooseRootView(search: string, pathname: string): RootViewId {
  const panel = new URLSearchParams(search).get("panel") ?? "";
  if ((COMPANION_PANELS as readonly string[]).includes(panel)) return panel as RootViewId;
  if (isResetPasswordPath(pathname)) return "reset-password";
  return "workspace";
}

type Screen = { default: ComponentType };

const ROOTS: Record<RootViewId, () => Promise<Screen>> = {
  "elvy-timer": () => import("./components/ELVY/ElvyTimerCorner"),
  "visual-lesson": () => import("./components/ELVY/VisualLesson"),
  "elvy-screen-guide": () => import("./components/ELVY/ElvyScreenGuideOverlay"),
  "elvy-eyes-pinned": () => import("./components/ELVY/ELVYEyes"),
  "elvy-companion-popup": () => import("./components/ELVY/ElvyBottomCompanionPopup"),
  "reset-password": () => import("./components/auth/ResetPasswordPage"),
  workspace: () => import("./components/layout/AppShell"),
};

// The view's chunk is loaded before the first render rather than behind a
// lazy boundary: a boundary that has just shown its fallback holds back the
// content replacing it for a few hundred milliseconds, and the window would
// show its first screen that much later. The page's own splash stands in
// until then.
export async function loadRootView(id: RootViewId): Promise<ComponentType> {
  return (await loadChunk(ROOTS[id])).default;
}

export function RootView({ view, Root }: { view: RootViewId; Root: ComponentType }) {
  return (
    <Suspense fallback={null}>
      <Root />
      {view === "workspace" && <WebNotice />}
    </Suspense>
  );
}
