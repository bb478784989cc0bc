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

// Whether the notification was handed to the system.
export async function showOsNotification(n: OsNotification): Promise<boolean> {
  if (!(await osNotificationPermitted())) return false;
  try {
    if (isDesktop) {
      // A page asset ("/logo-512.png") means nothing to the desktop's server.
      const icon = n.icon.startsWith("/") ? "" : n.icon;
      await invoke("plugin:notification|notify", { options: { title: n.title, body: n.body, icon } });
      return true;
    }
    new Notification(n.title, { body: n.body, icon: n.icon });
    return true;
  } catch {
    return false;
  }
}
