// Which connected accounts can do a non-text job (image, video, speech,
// lip-sync, music, 3D), best first.
import { getProvider, supportsCapability } from "./catalogue";
import type { Account } from "./types";

export interface CapabilityCandidate {
  accountId: string;
  providerId: string;
  apiKey: string;
  baseUrl: string;
  model: string;
}

const FIELDS: Record<string, { model: string[]; base: string[]; def: string[] }> = {
  "image-generation": { model: ["imageModel"], base: ["imageBaseUrl"], def: ["defaultImageModel"] },
  "image-to-3d": { model: ["model3d"], base: ["baseUrl3d", "baseUrl"], def: ["default3dModel"] },
  "text-to-3d": { model: ["model3d"], base: ["baseUrl3d", "baseUrl"], def: ["default3dModel"] },
  "local-rendering": { model: ["renderModel"], base: ["renderBaseUrl", "baseUrl"], def: ["defaultModel"] },
  "video-generation": { model: ["videoModel"], base: ["videoBaseUrl"], def: ["defaultVideoModel"] },
  "tts-generation": { model: ["ttsModel"], base: ["ttsBaseUrl"], def: ["defaultTtsModel"] },
  "lipsync-generation": { model: ["lipsyncModel"], base: ["lipsyncBaseUrl"], def: ["defaultLipsyncModel"] },
  "music-generation": { model: ["musicModel"], base: ["musicBaseUrl"], def: ["defaultMusicModel"] },
};

export function isUsableCapabilityKey(key: unknown, local = false): boolean {
  if (local) return true;
  const k = typeof key === "string" ? key.trim() : "";
  return k.length >= 12 && !/^[•*.]+|\.\.\./.test(k) && !/change me|your key|placeholder|example/i.test(k);
}

export function resolveProviderCapabilities(
  manager: { getAll(): Array<Omit<Account, "apiKey">>; keyOf(id: string): string | undefined; getFallbackPriority?(): string },
  capability: string,
  opts: { provider?: string; model?: string; fallbackPriority?: string; now?: number } = {},
): CapabilityCandidate[] {
  const cap = capability.replace(/_/g, "-");
  const fields = FIELDS[cap] ?? { model: [], base: ["baseUrl"], def: ["defaultModel"] };
  const now = opts.now ?? Date.now();
  const priority = opts.fallbackPriority ?? manager.getFallbackPriority?.() ?? "free-first";
  const preferred = opts.provider && opts.provider !== "auto" ? opts.provider : null;
  const rows = manager
    .getAll()
    .filter((a) => supportsCapability(getProvider(a.provider), cap))
    .filter((a) => a.status !== "disabled" && !(a.status === "quota-exhausted" && (a.quotaResetAt ?? Infinity) > now))
    .filter((a) => isUsableCapabilityKey(manager.keyOf(a.id), !!getProvider(a.provider)?.local));
  const cost = (a: Omit<Account, "apiKey">) => getProvider(a.provider)?.costPer1k ?? 0;
  rows.sort((x, y) => Number(y.provider === preferred) - Number(x.provider === preferred) || (priority === "paid-first" ? cost(y) - cost(x) : cost(x) - cost(y)));
  const out: CapabilityCandidate[] = [];
  const seen = new Set<string>();
  for (const a of rows) {
    const def = getProvider(a.provider) as unknown as Record<string, unknown>;
    const rec = a as unknown as Record<string, unknown>;
    const pick = (names: string[], from: Record<string, unknown>) => names.map((n) => from[n]).find((v) => typeof v === "string" && v) as string | undefined;
    const model = (a.provider === preferred && opts.model) || pick(fields.model, rec) || pick(fields.def, def) || "";
    // The account's own address comes before its provider's default: a key
    // made for one server never goes to another.
    const baseUrl = pick(fields.base, rec) || pick(["baseUrl"], rec) || pick(fields.base, def) || String(def.baseUrl ?? "");
    const c = { accountId: a.id, providerId: a.provider, apiKey: manager.keyOf(a.id) ?? "", baseUrl, model };
    const k = JSON.stringify([c.providerId, c.apiKey, c.model, c.baseUrl]);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(c);
  }
  return out;
}

