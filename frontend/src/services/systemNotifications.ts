// Notifications of the operating system, shown only with permission.
import { showOsNotification } from "../lib/desktopNotifications";
import { redactSecrets } from "../lib/redact";

export type SystemNotificationType = "info" | "success" | "warn" | "error";

export const ZemNotifications = {
  async send(title: string, body = "", type: SystemNotificationType = "info"): Promise<{ delivered: boolean; type: string }> {
    const delivered = await showOsNotification({
      title: redactSecrets(title || "Zemora Agent"),
      body: redactSecrets(body),
      icon: "/logo-512.png",
    });
    return { delivered, type };
  },
};
