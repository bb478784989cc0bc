// Confirmation and file dialogs: the host's dialog operations on the desktop,
// the browser's own where there is no host.
import { invoke as hostInvoke } from "./host";
import { isDesktop } from "./runMode";

export interface ConfirmOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
}

function browserConfirm(message: string): boolean {
  try {
    return typeof window !== "undefined" && typeof window.confirm === "function" ? !!window.confirm(message) : false;
  } catch {
    return false;
  }
}

export async function confirmDialog(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  if (isDesktop) {
    try {
      const answer = await hostInvoke<boolean>("plugin:dialog|message", {
        message,
        title: options.title ?? "Zemora",
        kind: options.kind ?? "warning",
        buttons: "OkCancel",
      });
      return answer === true;
    } catch (error) {
      console.warn("Confirmation dialog unavailable, using the browser's:", error);
    }
  }
  return browserConfirm(message);
}

// The folder picker of the desktop; elsewhere the caller's browser picker.
export async function openNativeFolderDialog(title = "Open Folder"): Promise<string | null> {
  try {
    const picked = await hostInvoke<string | null>("plugin:dialog|open", { title, directory: true, multiple: false });
    return typeof picked === "string" && picked ? picked : null;
  } catch {
    return null;
  }
}

export async function openFileDialog(options: { title?: string; filters?: { name: string; extensions: readonly string[] }[] } = {}): Promise<string | null> {
  if (!isDesktop) return null;
  try {
    const picked = await hostInvoke<string | null>("plugin:dialog|open", {
      title: options.title ?? "Open File",
      directory: false,
      multiple: false,
      ...(options.filters ? { filters: options.filters } : {}),
    });
    return typeof picked === "string" && picked ? picked : null;
  } catch {
    return null;
  }
}

// Where to save a new file; null when the user cancels.
export async function saveFileDialog(defaultPath: string): Promise<string | null> {
  if (!isDesktop) return null;
  try {
    const picked = await hostInvoke<string | null>("plugin:dialog|save", { title: "Save As", defaultPath });
    return typeof picked === "string" && picked ? picked : null;
  } catch {
    return null;
  }
}
