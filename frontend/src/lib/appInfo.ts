// The application's version as the host reports it ("" without a host).
import { invoke } from "./host";
import { isDesktop } from "./runMode";

export async function appVersion(): Promise<string> {
  if (!isDesktop) return "";
  try {
    return String(await invoke<string>("plugin:app|version"));
  } catch {
    return "";
  }
}
