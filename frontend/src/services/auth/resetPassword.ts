// Setting a new password from the link of a reset e-mail. The request goes
// to the account service itself, never to a development server on this
// machine: the link's token is as good as the password.
import { API_BASE_SETTING, productUrl } from "../../lib/productApi";
import { accountServiceBases, isLoopbackBase } from "./request";

export const MISSING_TOKEN = "This reset link is missing its security token.";
export const RESET_DONE = "Password updated successfully. You can now sign in to Zemora Code.";

export function resetTokenFrom(search: string): string {
  return (new URLSearchParams(search).get("token") ?? "").trim();
}

// What is wrong with the form before anything is sent, or null.
export function resetProblem(token: string, password: string, confirm: string): string | null {
  if (!token) return MISSING_TOKEN;
  if (password.length < 10) return "Use at least 10 characters.";
  if (password !== confirm) return "Passwords do not match.";
  return null;
}

export interface ResetDeps {
  fetch: typeof fetch;
  bases: () => string[];
}

const defaultDeps: ResetDeps = { fetch: (...a) => fetch(...a), bases: () => accountServiceBases() };

export async function resetPassword(token: string, newPassword: string, deps: ResetDeps = defaultDeps): Promise<void> {
  const base = deps.bases().find((b) => !isLoopbackBase(b));
  if (!base) throw new Error(`Password reset needs the Zemora server's address (setting ${API_BASE_SETTING}); it is not sent to a development server.`);
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), 15_000);
  let res: Response;
  try {
    res = await deps.fetch(productUrl("/auth/reset-password", base.replace(/\/+$/, "")), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ token, newPassword }),
      signal: ctl.signal,
      credentials: "omit",
      redirect: "error",
    });
  } catch {
    throw new Error("Password reset failed.");
  } finally {
    clearTimeout(timer);
  }
  if (res.ok) return;
  const reply = (await res.json().catch(() => null)) as { error?: unknown } | null;
  throw new Error(typeof reply?.error === "string" && reply.error ? reply.error : "Password reset failed.");
}
