// Notifications of the operating system: the host's notification plug-in on
// the desktop, the browser's Notification interface elsewhere. Both show
// only with permission.
import { invoke } from "./host";
import { isDesktop } from "./runMode";

export interface OsNotification {
  title: string;
  body: string;
  icon: string;
}

function browserPermission(): NotificationPermission | "unsupported" {
  try {
    return typeof Notification === "undefined" ? "unsupported" : Notification.permission;
  } catch {
    return "unsupported";
  }
}

export async function osNotificationPermitted(): Promise<boolean> {
  if (isDesktop) {
    try {
      return (await invoke<boolean>("plugin:notification|is_permission_granted")) === true;
    } catch {
      return false;
    }
  }
  return browserPermission() === "granted";
}

export const NO_NOTIFICATION_SERVICE =
  "No notification service is running on this desktop, so system notifications cannot be shown.";

// Whether the notification was handed to the system, and why not.
export async function sendOsNotification(n: OsNotification): Promise<{ delivered: boolean; reason?: string }> {
  if (!(await osNotificationPermitted())) return { delivered: false, reason: "System notifications are not permitted." };
  try {
    if (isDesktop) {
      // A page asset ("/logo-512.png") means nothing to the desktop's server.
      const icon = n.icon.startsWith("/") ? "" : n.icon;
      await invoke("plugin:notification|notify", { options: { title: n.title, body: n.body, icon } });
      return { delivered: true };
    }
    new Notification(n.title, { body: n.body, icon: n.icon });
    return { delivered: true };
  } catch (error) {
    const text = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
    if (/notification service/i.test(text)) return { delivered: false, reason: NO_NOTIFICATION_SERVICE };
    return { delivered: false, reason: `System notification failed: ${text}` };
  }
}

