// Chooses the view of this window once, from the address alone: a companion
// panel, the visual lesson, the password-reset page, or the application.
import { Suspense } from "react";
import { lazyScreen } from "./components/core/lazyScreen";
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

const ROOTS = {
  "elvy-timer": lazyScreen(() => import("./components/ELVY/ElvyTimerCorner")),
  "visual-lesson": lazyScreen(() => import("./components/ELVY/VisualLesson")),
  "elvy-screen-guide": lazyScreen(() => import("./components/ELVY/ElvyScreenGuideOverlay")),
  "elvy-eyes-pinned": lazyScreen(() => import("./components/ELVY/ELVYEyes")),
  "elvy-companion-popup": lazyScreen(() => import("./components/ELVY/ElvyBottomCompanionPopup")),
  "reset-password": lazyScreen(() => import("./components/auth/ResetPasswordPage")),
  workspace: lazyScreen(() => import("./components/layout/AppShell")),
};

export function RootView({ view }: { view: string }) {
  const id = (view in ROOTS ? view : "workspace") as RootViewId;
  const Root = ROOTS[id];
  return (
    <Suspense fallback={null}>
      <Root />
      {id === "workspace" && <WebNotice />}
    </Suspense>
  );
}
