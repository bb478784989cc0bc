// The addresses this app's pages may reach, and the desktop's own question
// before another one joins them. Only the host asks the user and only the
// user's answer there widens the policy; a page loaded before keeps the
// policy it was served with until it loads again.
import { invoke as hostInvoke } from "./host";
import { isDesktop } from "./runMode";

export type AllowOutcome = { allowed: true; origin: string } | { allowed: false; origin: string };

// The origins "connect-src" admits now; empty outside the desktop app.
export async function reachableOrigins(): Promise<string[]> {
  if (!isDesktop) return [];
  const list = await hostInvoke<unknown>("plugin:policy|origins");
  return Array.isArray(list) ? list.filter((s): s is string => typeof s === "string") : [];
}

// Asks the desktop to let the app reach `origin`; rejects with the host's
// reason for an address it cannot allow.
export async function askToAllowOrigin(origin: string): Promise<AllowOutcome> {
  if (!isDesktop) throw new Error("Allowing an address needs the desktop app.");
  const answer = await hostInvoke<{ allowed?: unknown; origin?: unknown }>("plugin:policy|allow_origin", { origin });
  return { allowed: answer?.allowed === true, origin: typeof answer?.origin === "string" ? answer.origin : origin } as AllowOutcome;
}
