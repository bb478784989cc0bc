// The control center's opener, mounted once in the shell: it listens from the
// first render and loads the screen itself when it is first opened.
import { Suspense, useEffect, useState } from "react";
import { ErrorBoundary } from "../core/ErrorBoundary";
import { lazyScreen } from "../core/lazyScreen";
import { OPEN_CONTROL_CENTER_EVENT } from "./openControlCenter";

const ControlCenter = lazyScreen<{ onClose: () => void }>(() => import("./ControlCenter").then((m) => ({ default: m.ControlCenter })));

export function ControlCenterHost() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const show = () => setOpen(true);
    window.addEventListener(OPEN_CONTROL_CENTER_EVENT, show);
    return () => window.removeEventListener(OPEN_CONTROL_CENTER_EVENT, show);
  }, []);
  if (!open) return null;
  return (
    <ErrorBoundary surface="control-center">
      <Suspense fallback={<div className="zem-overlay-backdrop" aria-busy="true" />}>
        <ControlCenter onClose={() => setOpen(false)} />
      </Suspense>
    </ErrorBoundary>
  );
}
