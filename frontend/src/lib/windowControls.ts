// The current window's operations. Failures are swallowed: a window that
// cannot be dragged or maximised must never bother the user.
import { currentLabel, invoke as hostInvoke } from "./host";
import { isDesktop } from "./runMode";
import { isFurtherMainWindow, newMainWindowLabel } from "../../shared/windowLabels";

function op(name: string, args: Record<string, unknown> = {}): Promise<void> {
  if (!isDesktop) return Promise.resolve();
  return hostInvoke(`plugin:window|${name}`, args).then(
    () => undefined,
    () => undefined,
  );
}

export const windowControls = {
  minimize: () => op("minimize"),
  toggleMaximize: () => op("toggle_maximize"),
  close: () => op("close"),
  startDragging: () => op("start_dragging"),
  label: () => currentLabel() || "main",
};

// A main window the user opened after the first: it shows a workspace of
// its own, and the program's background work stays with the first.
export function isFurtherWindow(): boolean {
  return isFurtherMainWindow(currentLabel());
}

// A further main window; on the desktop a new web view, in a browser a tab.
// Resolves with the output line to show; rejects with the host's error.
export async function openNewMainWindow(): Promise<string> {
  if (isDesktop) {
    await hostInvoke("plugin:webview|create_webview_window", {
      label: newMainWindowLabel(),
      url: "/",
      title: "Zemora",
    });
    return "Opened new Zemora Code window";
  }
  window.open(window.location.href, "_blank", "noopener");
  return "Opened Zemora Code in a browser tab";
}

export function openExternal(url: string): void {
  void openExternalChecked(url).catch(() => {});
}

// The same, for a caller that says whether the link opened.
export async function openExternalChecked(url: string): Promise<void> {
  if (isDesktop) {
    await hostInvoke("plugin:shell|open", { path: url });
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
