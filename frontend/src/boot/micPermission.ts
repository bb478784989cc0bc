export interface MicPermissionResult {
  permission: "granted" | "denied" | "prompt" | "unavailable" | "unknown";
  message?: string;
}

export async function probeMicPermission(): Promise<MicPermissionResult> {
  if (typeof navigator === "undefined") {
    return { permission: "unavailable", message: "Microphone APIs are unavailable." };
  }
  if (!navigator.permissions?.query) return { permission: "prompt" };
  try {
    const status = await navigator.permissions.query({ name: "microphone" as PermissionName });
    return { permission: status.state as MicPermissionResult["permission"] };
  } catch {
    return { permission: "unknown" };
  }
}
