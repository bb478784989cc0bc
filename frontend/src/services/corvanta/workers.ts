// The background workers behind the loopback bridge a paired Corvanta
// browser talks to: pairing (asks the user through the approval service),
// reel renders, and Instagram publishing. The bridge only queues work; the
// jobs' fields are data, never commands.
import { REDACTED } from "../../lib/redact";

export type Invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

export interface WorkerAuth {
  token(): string | null;
  signedIn(): boolean;
  guest(): boolean;
  onChange(listener: () => void): () => void;
}

export const PAIRING_EVENT = "zemra:corvanta-pairing-status";
export const BRIDGE_DISABLED_KEY = "zemra_corvanta_bridge_disabled";
export const CREATIVE_SETTINGS_KEY = "zemra_creative_ai_settings_v1";
export const PAIRING_QUESTION =
  "Allow this Corvanta browser, signed in to your Zemora account, to use this PC's creative engines? You can revoke it in Rudadozi DI settings.";

const message = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

// The bridge starts only beside a plain image engine on this machine.
export function loopbackImagePort(address: string): number | null {
  let u: URL;
  try {
    u = new URL(address);
  } catch {
    return null;
  }
  if (u.protocol !== "http:" || u.hostname !== "127.0.0.1" || u.username || u.password || (u.pathname !== "/" && u.pathname !== "") || u.search || u.hash) return null;
  if (address.includes("?") || address.includes("#")) return null;
  return u.port ? Number(u.port) : 80;
}

export interface PairingDeps {
  invoke: Invoke;
  auth: WorkerAuth;
  ask: (question: string) => Promise<boolean>;
  readSetting: (key: string) => string | null;
  report: (text: string) => void;
}

export function pairingTick(deps: PairingDeps) {
  let wasSignedIn = false;
  let busy = false;
  const handled = new Set<string>();
  return async function tick(): Promise<void> {
    if (busy) return;
    busy = true;
    try {
      const signedIn = deps.auth.signedIn() && !deps.auth.guest();
      // Signed out, the bridge stays down: a paired browser would queue
      // work for an account that is no longer here.
      if (!signedIn) {
        const was = wasSignedIn;
        wasSignedIn = false;
        if (was) await deps.invoke("creative_bridge_stop");
        return;
      }
      wasSignedIn = true;
      if (deps.readSetting(BRIDGE_DISABLED_KEY) === "true") return;
      const info = (await deps.invoke<{ running?: boolean } | null>("creative_bridge_info")) ?? {};
      if (!info.running) {
        let address = "http://127.0.0.1:7860";
        try {
          const raw = deps.readSetting(CREATIVE_SETTINGS_KEY);
          const v = raw ? (JSON.parse(raw) as { localImageUrl?: unknown }).localImageUrl : undefined;
          if (typeof v === "string" && v.trim()) address = v.trim();
        } catch {
          // Unreadable settings: the default address.
        }
        const port = loopbackImagePort(address);
        if (port == null) return;
        await deps.invoke("creative_bridge_start", { imagePort: port });
      }
      const token = deps.auth.token() ?? "";
      const pending = await deps.invoke<{ requestId?: string } | null>("creative_pair_pending", { desktopToken: token });
      const id = typeof pending?.requestId === "string" ? pending.requestId : "";
      if (!id || handled.has(id)) return;
      handled.add(id);
      const approve = await deps.ask(PAIRING_QUESTION);
      await deps.invoke("creative_pair_decide", { requestId: id, desktopToken: token, approve });
      deps.report(approve ? "Browser approved. Corvanta is connecting." : "Browser connection declined.");
    } catch (e) {
      deps.report(`Corvanta pairing: ${message(e)}`);
    } finally {
      busy = false;
    }
  };
}

// ---- Instagram ------------------------------------------------------------------

export interface InstagramPublisher {
  publishNow(p: { videoPath: string; caption: string; account: { igAccessToken: string; igUserId: string } }): Promise<unknown>;
  publishImageNow(p: { imagePath: string; caption: string; account: { igAccessToken: string; igUserId: string } }): Promise<unknown>;
}

export interface InstagramWorkerDeps {
  invoke: Invoke;
  auth: WorkerAuth;
  // The provider account manager's connected Instagram accounts.
  managerAccounts: () => { userId?: string; accessToken?: string }[];
  // The account service's Instagram credentials, values revealed.
  cloudCredentials: () => Promise<Record<string, string>[]>;
  adapter: InstagramPublisher;
}

export const TWO_ACCOUNTS = "More than one Instagram account is connected; select the account in Zemora before publishing.";
export const TWO_CREDENTIALS = "Multiple Instagram tool credentials found; select one account in Zemora Accounts.";
export const NO_ACCOUNT = "Connect an eligible Instagram account in Zemora Accounts first.";

async function instagramAccount(deps: InstagramWorkerDeps): Promise<{ igAccessToken: string; igUserId: string }> {
  const managed = deps.managerAccounts().filter((a) => a.userId && a.accessToken);
  if (managed.length > 1) throw new Error(TWO_ACCOUNTS);
  if (managed.length === 1) return { igAccessToken: String(managed[0].accessToken), igUserId: String(managed[0].userId) };
  const creds = (await deps.cloudCredentials())
    .map((c) => ({ token: c.accessToken || c.token || "", id: c.accountId || c.businessAccountId || c.igUserId || "" }))
    .filter((c) => c.token && c.id);
  if (creds.length > 1) throw new Error(TWO_CREDENTIALS);
  if (creds.length === 1) return { igAccessToken: creds[0].token, igUserId: creds[0].id };
  throw new Error(NO_ACCOUNT);
}

export function scrub(text: string, secrets: string[]): string {
  let out = text;
  for (const s of secrets) if (s && s.length >= 4) out = out.split(s).join(REDACTED);
  return out;
}

function permalinkOf(result: unknown): string {
  const r = result && typeof result === "object" ? (result as Record<string, unknown>) : {};
  if (r.success === false) throw new Error(typeof r.error === "string" && r.error ? r.error : "Instagram did not confirm publishing.");
  const link = typeof r.permalink === "string" ? r.permalink : typeof r.url === "string" ? r.url : "";
  if (!link && r.success !== true) throw new Error(typeof r.error === "string" && r.error ? r.error : "Instagram did not confirm publishing.");
  return link || String(r.id ?? r.mediaId ?? "");
}

export function instagramTick(deps: InstagramWorkerDeps) {
  let busy = false;
  const run = async (kind: "reel" | "image") => {
    const token = deps.auth.token() ?? "";
    const pending =
      kind === "reel" ? await deps.invoke<boolean>("creative_instagram_pending") : await deps.invoke<boolean>("creative_instagram_post_pending", { desktopToken: token });
    if (!pending) return;
    const job = await deps.invoke<{ id?: string; videoPath?: string; imagePath?: string; caption?: string } | null>(
      kind === "reel" ? "creative_instagram_claim" : "creative_instagram_post_claim",
      { desktopToken: token },
    );
    if (!job?.id) return;
    const update = kind === "reel" ? "creative_instagram_update" : "creative_instagram_post_update";
    const path = String((kind === "reel" ? job.videoPath : job.imagePath) ?? "");
    let account: { igAccessToken: string; igUserId: string } | null = null;
    try {
      account = await instagramAccount(deps);
      const caption = typeof job.caption === "string" ? job.caption : "";
      const result = kind === "reel" ? await deps.adapter.publishNow({ videoPath: path, caption, account }) : await deps.adapter.publishImageNow({ imagePath: path, caption, account });
      await deps.invoke(update, { id: job.id, mediaId: permalinkOf(result) });
    } catch (e) {
      const text = scrub(message(e) || "Instagram publishing failed.", [account?.igAccessToken ?? "", token, path]);
      await deps.invoke(update, { id: job.id, error: text || "Instagram publishing failed." }).catch(() => {});
    }
  };
  return async function tick(): Promise<void> {
    if (busy || !deps.auth.signedIn() || deps.auth.guest()) return;
    busy = true;
    try {
      await run("reel").catch(() => {});
      await run("image").catch(() => {});
    } finally {
      busy = false;
    }
  };
}

// ---- reels ------------------------------------------------------------------------

export interface CreatorPipeline {
  ensureEngines(kinds: string[]): Promise<void>;
  run(
    request: Record<string, unknown>,
    onStep: (step: { stage: string; message: string }) => void,
    signal: AbortSignal,
  ): Promise<{ outputPath?: string; isPreviewOnly?: boolean; report?: { outputType?: string; script?: string; music?: string; scenes?: { voice?: string; visual?: string }[] } }>;
}

// The creator studio's pipeline, loaded when the first reel job comes.
export type CreatorPipelineLoader = () => Promise<CreatorPipeline>;

export const NO_PIPELINE: CreatorPipeline = {
  ensureEngines: async () => {},
  run: async () => {
    throw new Error("Rendering Corvanta reels on this PC is not available in this build yet.");
  },
};

export interface ReelWorkerDeps {
  invoke: Invoke;
  pipeline: CreatorPipeline;
  diagnostic: (d: { runId: string; stage: string; outcome: "passed" | "failed" | "progress"; source: "corvanta" }) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (h: unknown) => void;
}

const lines = (v: unknown) => (Array.isArray(v) ? v : typeof v === "string" ? v.split(/\r?\n/) : []).map((l) => String(l ?? "").trim()).filter(Boolean);
const listOf = (v: unknown) => (Array.isArray(v) ? v : []);

// The pipeline's request from the bridge job; every field is data.
export function reelPipelineRequest(request: Record<string, unknown>, signal: AbortSignal) {
  const visualMode = typeof request.visualMode === "string" ? request.visualMode : "";
  const storyboard = lines(request.storyboard);
  return {
    topic: String(request.topic ?? ""),
    durationSeconds: Number(request.durationSeconds) || 0,
    language: String(request.language ?? ""),
    brandId: String(request.brandId ?? ""),
    brandSnapshot: request.brandSnapshot ?? null,
    requireMotion: visualMode === "ai-motion" || visualMode === "mixed",
    mixedVisuals: visualMode === "mixed",
    requireAiScript: storyboard.length === 0,
    requireVoice: true,
    preserveDuration: true,
    storyboard,
    visualPrompt: String(request.visualPrompt ?? "").slice(0, 600),
    productImage: request.productImage ?? null,
    sceneImages: listOf(request.sceneImages),
    overlays: listOf(request.overlays),
    cameras: listOf(request.cameras),
    captions: String(request.captions ?? "") || "subtitles",
    design: String(request.design ?? "") || "showcase",
    transition: String(request.transition ?? "") || "slide",
    requireAiVisual: true,
    allowCloudVideo: request.allowCloudVideo === true,
    cloudVideoProvider: String(request.cloudVideoProvider ?? "") || "gemini",
    visualMode,
    signal,
  };
}

// The stages the paired web application follows for a render; the others
// stay in this computer's journal.
export const SHARED_REEL_STAGES = ["script", "motion", "voice", "render", "done", "error"];

export type ReelDiagnostic = Parameters<ReelWorkerDeps["diagnostic"]>[0];

export function reelDiagnostics(deps: {
  record: (d: ReelDiagnostic) => unknown;
  post: (d: { runId: string; stage: string; outcome: string }) => Promise<unknown>;
  signedIn: () => boolean;
}): (d: ReelDiagnostic) => void {
  return (d) => {
    try {
      deps.record(d);
    } catch {
      // A full journal never stops a render.
    }
    const stage = d.stage.replace(/^pc-reel-/, "");
    if (SHARED_REEL_STAGES.includes(stage) && deps.signedIn()) void deps.post({ runId: d.runId, stage: d.stage, outcome: d.outcome }).catch(() => {});
  };
}

export function reelTick(deps: ReelWorkerDeps) {
  let busy = false;
  let current: AbortController | null = null;
  const tick = async (): Promise<void> => {
    if (busy) return;
    busy = true;
    try {
      const job = await deps.invoke<{ id?: string; request?: Record<string, unknown> } | null>("creative_reel_claim").catch(() => null);
      if (!job?.id) return;
      const id = job.id;
      const abort = new AbortController();
      current = abort;
      const report = async (stage: string, msg: string, extra: Record<string, unknown> = {}) => {
        deps.diagnostic({ runId: id, stage: `pc-reel-${stage}`, outcome: stage === "done" ? "passed" : stage === "error" ? "failed" : "progress", source: "corvanta" });
        await deps.invoke("creative_reel_update", { id, stage, message: msg, ...extra }).catch(() => {});
      };
      const poll = deps.setInterval(() => {
        deps.invoke<boolean>("creative_reel_cancelled", { id }).then(
          (c) => c && abort.abort(),
          () => abort.abort(),
        );
      }, 1000);
      try {
        const request = job.request ?? {};
        await report("script", "Starting the Zem engines on this PC…");
        const mode = String(request.visualMode ?? "");
        await deps.pipeline.ensureEngines(mode === "ai-motion" || mode === "mixed" ? ["voice", "image", "motion"] : ["voice", "image"]).catch(() => {});
        const out = await deps.pipeline.run(reelPipelineRequest(request, abort.signal), (step) => void (step.stage !== "done" && report(step.stage, step.message)), abort.signal);
        if (out.isPreviewOnly || !out.outputPath) throw new Error("Desktop MP4 render is unavailable.");
        const r = out.report ?? {};
        await report("done", "MP4 saved on this PC.", {
          outputPath: out.outputPath,
          report: { outputType: r.outputType ?? "", script: r.script ?? "", voice: (r.scenes ?? []).map((s) => s.voice ?? "").join(", "), music: r.music ?? "", visuals: (r.scenes ?? []).map((s) => s.visual ?? "") },
        });
      } catch (e) {
        await report("error", message(e) || "Reel generation failed.");
      } finally {
        deps.clearInterval(poll);
        current = null;
      }
    } finally {
      busy = false;
    }
  };
  return { tick, abort: () => current?.abort() };
}

// ---- waking ---------------------------------------------------------------------------

export interface WatchDeps {
  listen: (event: string, handler: () => void) => () => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (h: unknown) => void;
}

export function watchCorvantaWork(run: () => unknown, { interval = 30_000 }: { interval?: number } = {}, deps: WatchDeps): () => void {
  const fire = () => {
    try {
      void Promise.resolve(run()).catch(() => {});
    } catch {
      // The next wake tries again.
    }
  };
  fire();
  const timer = deps.setInterval(fire, interval);
  const off = deps.listen("corvanta:work-available", fire);
  return () => {
    deps.clearInterval(timer);
    off();
  };
}

// ---- the shell's supervision -------------------------------------------------------

export interface SupervisorDeps {
  auth: WorkerAuth;
  // Resolves once the provider account manager has loaded its accounts.
  ready: () => Promise<unknown>;
  start: () => () => void;
  stopBridge: () => Promise<unknown>;
}

// The workers run only while a real account is signed in: they start once
// the account manager is ready, stop on sign-out (taking the bridge down
// once) and start again on the next sign-in. The returned function stops
// everything for good.
export function superviseCorvantaWorkers(deps: SupervisorDeps): () => void {
  let closed = false;
  let ready = false;
  let stopWorkers: (() => void) | null = null;
  const follow = () => {
    if (closed || !ready) return;
    const signedIn = deps.auth.signedIn() && !deps.auth.guest();
    if (signedIn && !stopWorkers) {
      try {
        stopWorkers = deps.start();
      } catch {
        stopWorkers = null;
      }
    } else if (!signedIn && stopWorkers) {
      const stop = stopWorkers;
      stopWorkers = null;
      try {
        stop();
      } catch {
        // The bridge still goes down below.
      }
      void Promise.resolve()
        .then(() => deps.stopBridge())
        .catch(() => {});
    }
  };
  const off = deps.auth.onChange(follow);
  void Promise.resolve()
    .then(() => deps.ready())
    .catch(() => {})
    .then(() => {
      ready = true;
      follow();
    });
  return () => {
    if (closed) return;
    closed = true;
    off();
    const stop = stopWorkers;
    stopWorkers = null;
    try {
      stop?.();
    } catch {
      // Closing goes on.
    }
  };
}
