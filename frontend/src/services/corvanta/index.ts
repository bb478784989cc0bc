// The bridge workers as the application shell starts them on the desktop.
import { listen } from "../../lib/events";
import { invokeDirect } from "../../lib/invoke";
import { listenUntilStopped } from "../../lib/listenUntilStopped";
import { readText } from "../../lib/storage";
import { awaitApproval } from "../approvals";
import type { ZemAuth } from "../auth/zemAuth";
import { zemAuth } from "../auth";
import { accountManager } from "../providers/AccountManager";
import { instagramAdapter } from "../publishing";
import {
  NO_PIPELINE,
  PAIRING_EVENT,
  instagramTick,
  pairingTick,
  reelTick,
  watchCorvantaWork as watchWith,
  type CreatorPipeline,
  type CreatorPipelineLoader,
  type Invoke,
  type WorkerAuth,
  superviseCorvantaWorkers,
  reelDiagnostics,
} from "./workers";
import { postCorvantaDiagnostic, recordDiagnostic } from "../session/diagnostics";

export * from "./workers";
export { corvantaTransferClient, snapshotToProject, readRenderedFile, findImportedDraft } from "./transfer";

function timers() {
  return {
    setInterval: (fn: () => void, ms: number) => setInterval(fn, ms),
    clearInterval: (h: unknown) => clearInterval(h as ReturnType<typeof setInterval>),
  };
}

function nativeListen(event: string, handler: () => void): () => void {
  const l = listenUntilStopped<unknown>((h) => listen(event, h), () => handler());
  return () => l.stop();
}

export function watchCorvantaWork(run: () => unknown, options: { interval?: number } = {}): () => void {
  return watchWith(run, options, { listen: nativeListen, ...timers() });
}

export function workerAuth(auth: ZemAuth): WorkerAuth {
  return {
    token: () => auth.token,
    signedIn: () => auth.signedIn,
    guest: () => auth.guest,
    onChange: (l) => auth.on(() => l()),
  };
}

function report(text: string): void {
  try {
    window.dispatchEvent(new CustomEvent(PAIRING_EVENT, { detail: text }));
  } catch {
    // No window.
  }
}

// The pairing question goes through the one approval service: only the
// user, in the interface, can answer it.
async function askUser(question: string): Promise<boolean> {
  const out = await awaitApproval({ surface: "companion", tool: "corvanta_pair", action: "corvanta_pair", preview: question, reason: question, args: {}, ask: true });
  return out.approved;
}

export function startCorvantaPairingWorker(auth: ZemAuth, invoke: Invoke): () => void {
  const tick = pairingTick({ invoke, auth: workerAuth(auth), ask: askUser, readSetting: readText, report });
  let stopped = false;
  // A sign-in change that was already on its way when the worker stopped
  // must not start the bridge again.
  const run = () => (stopped ? undefined : tick());
  const stopWatch = watchCorvantaWork(run);
  const off = auth.on(() => void run());
  return () => {
    stopped = true;
    stopWatch();
    off();
  };
}

interface ManagerLike {
  getAll(): { id: string; provider?: string; userId?: string; igUserId?: string }[];
  keyOf(id: string): string | undefined;
}

export function startCorvantaInstagramWorker(manager: ManagerLike, auth: ZemAuth, invoke: Invoke): () => void {
  let stopped = false;
  const work = instagramTick({
    invoke,
    auth: workerAuth(auth),
    managerAccounts: () =>
      manager
        .getAll()
        .filter((a) => String(a.provider ?? "").toLowerCase() === "instagram")
        .map((a) => ({ userId: a.igUserId ?? a.userId, accessToken: manager.keyOf(a.id) })),
    cloudCredentials: async () => {
      const reply = (await auth.resolveCredential("instagram", { reveal: true }).catch(() => null)) as Record<string, unknown> | null;
      const list = Array.isArray(reply?.credentials) ? reply.credentials : reply?.credential ? [reply.credential] : reply?.fields ? [reply] : [];
      return list.map((c) => {
        const fields = ((c as Record<string, unknown>)?.fields ?? c) as Record<string, unknown>;
        return Object.fromEntries(Object.entries(fields ?? {}).map(([k, v]) => [k, typeof v === "string" ? v : ""]));
      });
    },
    adapter: instagramAdapter,
  });
  const tick = () => (stopped ? Promise.resolve() : work());
  void tick();
  const { setInterval: every, clearInterval: stop } = timers();
  const timer = every(() => void tick(), 3000);
  const off = nativeListen("corvanta:work-available", () => void tick());
  return () => {
    stopped = true;
    stop(timer);
    off();
  };
}

let pipeline: CreatorPipeline | null = null;
let loadPipeline: CreatorPipelineLoader | null = null;

// A pipeline set here replaces the creator studio's own (tests, or a studio
// with other engines); null goes back to the studio's.
export function setCorvantaCreatorPipeline(next: CreatorPipeline | null): void {
  pipeline = next;
}

// The creator studio's bridge pipeline, loaded with the first job so the
// worker's start costs nothing when no browser is paired. The studio sits
// above the bridge: the shell hands its loader in.
async function creatorPipeline(): Promise<CreatorPipeline> {
  if (pipeline) return pipeline;
  if (!loadPipeline) return NO_PIPELINE;
  try {
    const loaded = await loadPipeline();
    return (pipeline ??= loaded);
  } catch {
    return NO_PIPELINE;
  }
}

export function startCorvantaReelWorker(_manager: unknown, invoke: Invoke): () => void {
  const diagnostic = reelDiagnostics({
    record: (d) => recordDiagnostic(d),
    post: postCorvantaDiagnostic,
    signedIn: () => zemAuth.signedIn,
  });
  const worker = reelTick({ invoke, pipeline: { ensureEngines: async (k) => (await creatorPipeline()).ensureEngines(k), run: async (r, s, a) => (await creatorPipeline()).run(r, s, a) }, diagnostic, ...timers() });
  const stopWatch = watchCorvantaWork(worker.tick);
  return () => {
    stopWatch();
    worker.abort();
  };
}

// All three, as the shell starts them on the desktop once the account
// manager has initialised; the returned function stops them.
export function startCorvantaWorkers(manager: ManagerLike, auth: ZemAuth, invoke: Invoke): () => void {
  const stops = [startCorvantaPairingWorker(auth, invoke), startCorvantaReelWorker(manager, invoke), startCorvantaInstagramWorker(manager, auth, invoke)];
  return () => stops.forEach((s) => s());
}

// What the shell services start on the desktop: the three workers over the
// page's one account manager and session, running only while signed in.
export function startCorvantaShellWorkers(creatorPipelineLoader: CreatorPipelineLoader): () => void {
  loadPipeline = creatorPipelineLoader;
  return superviseCorvantaWorkers({
    auth: workerAuth(zemAuth),
    ready: () => accountManager().init(),
    start: () => startCorvantaWorkers(accountManager(), zemAuth, invokeDirect),
    stopBridge: () => invokeDirect("creative_bridge_stop"),
  });
}
