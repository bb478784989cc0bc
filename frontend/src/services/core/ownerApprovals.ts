// The owner's approvals of core operations (a vault save, a risky voice
// command, a security probe), each for one exact scope and for a day. A
// scope is compared by its canonical text's SHA-256, never by a 32-bit
// hash: two different notes or commands whose short hashes collide must
// not share an approval. The short FNV hash stays only as a display id.
import { readJson } from "../../lib/storage";
import { sha256Hex } from "./sha256";
import { safeLocalWrite } from "./safeStorage";

export const OWNER_APPROVALS_KEY = "zemra.core.ownerApprovals.v1";
export const MAX_OWNER_APPROVALS = 80;
export const DAY_MS = 24 * 60 * 60 * 1000;

export interface ApprovalPreviewInput {
  operationType?: string;
  riskClass?: string;
  target?: string;
  previewHash?: string;
  summary?: string;
  payload?: unknown;
}

export interface ApprovalPreview {
  schema: "zemra.core.ownerApproval.preview.v1";
  operationType: string;
  riskClass: string;
  target: string;
  previewHash: string;
  summary: string;
  scopeHash: string;
}

export interface OwnerApproval extends Omit<ApprovalPreview, "schema"> {
  id: string;
  schema: "zemra.core.ownerApproval.preview.v1";
  ownerId: string;
  ownerStatement: string;
  grantedAt: string;
  grantedAtMs: number;
  expiresAt: string;
  expiresAtMs: number;
  status: "approved";
}

// JSON with object keys sorted, so equal values give equal text.
export function canonicalJson(value: unknown): string {
  if (value === undefined) return "null";
  if (value === null || typeof value !== "object") return JSON.stringify(value) ?? "null";
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(",")}]`;
  const o = value as Record<string, unknown>;
  return `{${Object.keys(o)
    .filter((k) => o[k] !== undefined)
    .sort()
    .map((k) => `${JSON.stringify(k)}:${canonicalJson(o[k])}`)
    .join(",")}}`;
}

export function createApprovalPreview(input: ApprovalPreviewInput): ApprovalPreview {
  const operationType = String(input.operationType || "core_operation");
  const riskClass = String(input.riskClass || "approval_required");
  const target = String(input.target || "current_scope");
  const previewHash = String(input.previewHash || `sha256-${sha256Hex(canonicalJson(input.payload ?? null))}`);
  const summary = String(input.summary ?? "");
  const scopeHash = `sha256-${sha256Hex(canonicalJson({ operationType, riskClass, target, previewHash }))}`;
  return { schema: "zemra.core.ownerApproval.preview.v1", operationType, riskClass, target, previewHash, summary, scopeHash };
}

function isApproval(x: unknown): x is OwnerApproval {
  const a = x as OwnerApproval;
  return !!a && typeof a === "object" && a.status === "approved" && typeof a.scopeHash === "string" && a.scopeHash.startsWith("sha256-") && Number.isFinite(a.expiresAtMs);
}

// Expired entries, and entries of the old 32-bit form, are dropped.
export function loadOwnerApprovals(now = Date.now()): OwnerApproval[] {
  const stored = readJson<{ schemaVersion?: number; approvals?: unknown }>(OWNER_APPROVALS_KEY, {});
  const list = Array.isArray(stored?.approvals) ? stored.approvals : [];
  return list.filter(isApproval).filter((a) => a.expiresAtMs > now);
}

export function persistOwnerApprovals(approvals: OwnerApproval[]): boolean {
  return safeLocalWrite(OWNER_APPROVALS_KEY, JSON.stringify({ schemaVersion: 1, approvals: approvals.slice(0, MAX_OWNER_APPROVALS) }));
}

export class ApprovalNotStored extends Error {}

export function grantOwnerApproval(preview: ApprovalPreview, { ttlMs = DAY_MS, ownerId = "local-owner", ownerStatement = "Approved by owner" }: { ttlMs?: number; ownerId?: string; ownerStatement?: string } = {}, now = Date.now()): OwnerApproval {
  const p = createApprovalPreview(preview);
  const approval: OwnerApproval = {
    ...p,
    id: `owner_${now.toString(36)}_${Math.random().toString(36).slice(2, 7)}`,
    ownerId,
    ownerStatement,
    grantedAt: new Date(now).toISOString(),
    grantedAtMs: now,
    expiresAt: new Date(now + ttlMs).toISOString(),
    expiresAtMs: now + ttlMs,
    status: "approved",
  };
  const rest = loadOwnerApprovals(now).filter((a) => a.scopeHash !== p.scopeHash);
  if (!persistOwnerApprovals([approval, ...rest])) throw new ApprovalNotStored("Browser storage is full: the approval was not saved.");
  return approval;
}

export function findOwnerApproval(preview: ApprovalPreview, now = Date.now()): OwnerApproval | null {
  const scope = createApprovalPreview(preview).scopeHash;
  return loadOwnerApprovals(now).find((a) => a.scopeHash === scope) ?? null;
}

