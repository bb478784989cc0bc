// "Use my PC": while a local model account exists and the switch is on, a
// request with no model picked goes to this computer's model and nowhere
// else, so a local failure never turns into a cloud call (or a charge).
import { readText, writeText } from "../../lib/storage";
import { isAbort } from "./errors";
import { LOCAL_ACCOUNT_ID } from "./AccountManager";
import type { RouteOptions } from "./types";
import type { Prompt } from "./adapters";

export const USE_MY_PC_KEY = "zemra.useMyPc";
export const MY_PC_DID_NOT_ANSWER =
  'This PC\'s model did not answer, so nothing was sent to Zemora Cloud and no credits were used. Start the local model, or turn off "Use my PC" in settings to use the cloud.';

export interface CallerOptions {
  signal?: AbortSignal;
  maxTokens?: number;
  model?: string;
  onToken?: (t: string) => void;
  routeOptions?: RouteOptions;
  // Told when the answering account cannot see the request's images.
  onNotice?: (text: string) => void;
}

export interface MyPcCaller {
  call(prompt: Prompt, opts: CallerOptions): Promise<{ result: string }>;
  getAll?(): Array<{ id: string; provider: string; model?: string; status?: string }>;
}

export function useMyPcOn(): boolean {
  return readText(USE_MY_PC_KEY) !== "off";
}

export function setUseMyPc(on: boolean): void {
  writeText(USE_MY_PC_KEY, on ? "on" : "off");
}

// The local model account, the fixed one first.
export function localAccountOf(caller: MyPcCaller): { id: string; model?: string } | null {
  const all = caller.getAll?.() ?? [];
  return all.find((a) => a.id === LOCAL_ACCOUNT_ID) ?? all.find((a) => a.provider === "zem-local") ?? null;
}

// Whether this request goes to this PC: nothing picked and the switch on, or
// the local account's own model picked.
export function usesMyPc(caller: MyPcCaller, model: string | undefined): { id: string } | null {
  const local = localAccountOf(caller);
  if (!local) return null;
  const picked = model && model !== "auto" ? model : undefined;
  if (!picked) return useMyPcOn() ? local : null;
  return picked === local.model ? local : null;
}

// The routed call, or, when "Use my PC" applies, a call that only the local
// accounts may answer.
export async function callPreferringMyPc(
  caller: MyPcCaller,
  prompt: Prompt,
  opts: CallerOptions,
): Promise<{ result: string }> {
  const local = usesMyPc(caller, opts.model);
  if (!local) return caller.call(prompt, opts);
  const others = (caller.getAll?.() ?? []).filter((a) => a.provider !== "zem-local").map((a) => a.id);
  let out: { result: string };
  try {
    out = await caller.call(prompt, {
      ...opts,
      model: undefined,
      routeOptions: { ...(opts.routeOptions ?? {}), lockedAccountId: local.id, routingMode: "manual", noFallback: true, excludeAccountIds: [...(opts.routeOptions?.excludeAccountIds ?? []), ...others] },
    });
  } catch (error) {
    if (isAbort(error) || opts.signal?.aborted) throw error;
    throw new Error(MY_PC_DID_NOT_ANSWER, { cause: error });
  }
  if (!String(out.result ?? "").trim()) throw new Error(MY_PC_DID_NOT_ANSWER);
  return out;
}
