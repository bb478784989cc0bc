// Local photo reconstruction: one job at a time, its progress lines as the
// job's stages, cancelled when the user moves on; the model it returns is
// checked like any GLB before the board sees it. Reference photos are never
// stored.
import { errorText } from "../../lib/invoke";
import { listen } from "../../lib/events";
import { teachingLocal } from "../../lib/nativeCommands";
import { isDesktop } from "../../lib/runMode";
import { checkGlb } from "./glb";

export const LOCAL_BUSY = "Wait for or cancel the current local 3D job.";
export const LOCAL_DESKTOP_ONLY = "Local 3D needs the desktop app.";

export interface LocalModel {
  bytes: Uint8Array;
  name: string;
  outputPath: string;
  engine: string;
  message: string;
}

export interface LocalDeps {
  desktop: boolean;
  generate(args: { id: string; reference: string }): Promise<{ base64?: string; name?: string; outputPath?: string; engine?: string }>;
  cancel(args: { id: string }): Promise<unknown>;
  onProgress(handler: (p: { id?: string; message?: string }) => void): Promise<() => void>;
}

const defaults: LocalDeps = {
  desktop: isDesktop,
  generate: (args) => teachingLocal.generate(args),
  cancel: (args) => teachingLocal.cancel(args),
  onProgress: (handler) => listen<{ id?: string; message?: string }>("teaching:local-progress", (e) => handler(e.payload)),
};

let active: string | null = null;

function decode(base64: string): Uint8Array {
  const bin = atob(base64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export async function runLocalTeachingJob(
  reference: string,
  { signal, onStage }: { signal?: AbortSignal; onStage?: (message: string) => void } = {},
  deps: LocalDeps = defaults,
): Promise<LocalModel> {
  if (!deps.desktop) throw new Error(LOCAL_DESKTOP_ONLY);
  if (active) throw new Error(LOCAL_BUSY);
  const id = crypto.randomUUID();
  active = id;
  const stop = await deps.onProgress((p) => {
    if (p?.id === id && p.message) onStage?.(String(p.message));
  }).catch(() => () => undefined);
  const abort = () => void deps.cancel({ id }).catch(() => undefined);
  signal?.addEventListener("abort", abort, { once: true });
  try {
    const r = await deps.generate({ id, reference });
    if (signal?.aborted) throw new Error("The local 3D job was cancelled.");
    const bytes = decode(String(r?.base64 ?? ""));
    checkGlb(bytes);
    const outputPath = String(r?.outputPath ?? "");
    return { bytes, name: String(r?.name ?? "model.glb"), outputPath, engine: String(r?.engine ?? ""), message: `Local exterior saved: ${outputPath}` };
  } catch (e) {
    throw new Error(errorText(e));
  } finally {
    signal?.removeEventListener("abort", abort);
    stop();
    active = null;
  }
}
