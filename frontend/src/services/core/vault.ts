// The core's Markdown knowledge vault: notes with front matter and wiki
// links, captured sources and claims, lint and repairs, retrieval and the
// hot context. Every save is a transaction previewed first: it names the
// hash the note had when previewed, and applying it to a note that has
// changed since fails closed.
import { fnv1a32, fnv1a32Hex } from "../../lib/hash";
import { readJson } from "../../lib/storage";
import { createApprovalPreview, findOwnerApproval } from "./ownerApprovals";
import { safeLocalWrite } from "./safeStorage";

export const VAULT_KEY = "zemra.core.vault.v1";
export type VaultMode = "generic" | "lyt" | "para" | "zettelkasten";
export type NoteType = "concept" | "source" | "entity" | "question" | "session" | "overview" | "project" | "archive";
export type Authority = "official" | "primary" | "secondary" | "community" | "synthetic" | "unknown";

export const NOTE_TYPES: readonly NoteType[] = ["concept", "source", "entity", "question", "session", "overview", "project", "archive"];
export const VAULT_MODES: readonly VaultMode[] = ["generic", "lyt", "para", "zettelkasten"];

export interface VaultNote {
  id: string;
  path: string;
  title: string;
  type: NoteType;
  mode: VaultMode;
  status: string;
  markdown: string;
  links: string[];
  tags: string[];
  hash: string;
  createdAt: string;
  updatedAt: string;
}

export interface VaultSource {
  id: string;
  title: string;
  locator: string;
  authority: Authority;
  independenceKey: string;
  reviewState: string;
  retrievalState: "captured" | "locator_only";
  contentHash: string;
  contentPreview: string;
  capturedAt: string;
  reviewedAt: string | null;
  refreshDue: string | null;
  linkedPages: string[];
}

export interface VaultClaim {
  id: string;
  claim: string;
  notePath: string;
  line: number;
  supportingSourceIds: string[];
  contradictingSourceIds: string[];
  confidence: "medium" | "low";
  assessment: "provisional" | "unsupported";
  reviewState: "unreviewed";
  risk: "high" | "normal";
}

export interface VaultOperation {
  id: string;
  type: string;
  path: string;
  sourceId: string | null;
  approvalPreviewHash: string;
  appliedAt: string;
}

export interface CoreVault {
  schemaVersion: 1;
  mode: VaultMode;
  activePath: string;
  notes: VaultNote[];
  sources: VaultSource[];
  sourceLedger: Array<{ sourceId: string; title: string; linkedPages: string[] }>;
  claimLedger: VaultClaim[];
  canvases: VaultCanvas[];
  operations: VaultOperation[];
  hotContext: string;
}

export const INVALID_TRANSACTION = "Invalid Core Vault transaction.";
export const NOTE_REQUIRED = "A vault note with path and markdown is required.";
export const NO_LINK_TARGET = "No link target to repair.";
export const conflictMessage = (path: string) => `Core Vault conflict for ${path}. Re-preview before applying.`;
export const sourceConflictMessage = (path: string) => `Core Vault source conflict for ${path}. Re-preview before applying.`;
export const noteNotFound = (path: string) => `Note not found: ${path}`;

// ---- the engine --------------------------------------------------------------------

export function vaultSlug(text: string): string {
  const s = String(text ?? "")
    .replace(/\s+/g, " ")
    .trim()
    .toLowerCase()
    .replace(/["'`‘’“”]/g, "")
    .replace(/[^a-z0-9\u0C00-\u0C7F]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return s || "note";
}

export function contentHash(text: string): string {
  return `fnv1a-${fnv1a32Hex(String(text ?? ""))}`;
}

function today(): string {
  return new Date().toISOString().slice(0, 10);
}

export function notePath(mode: VaultMode, title: string, type: NoteType, date?: string): string {
  const slug = vaultSlug(title);
  switch (mode) {
    case "lyt":
      return type === "overview" ? `wiki/mocs/${slug}.md` : `wiki/notes/${slug}.md`;
    case "para":
      return type === "project" ? `wiki/projects/${slug}.md` : type === "archive" ? `wiki/archives/${slug}.md` : `wiki/resources/${slug}.md`;
    case "zettelkasten": {
      const d = date && /^\d{4}-\d{2}-\d{2}$/.test(date) ? date : today();
      return `wiki/${d.replace(/-/g, "")}-${slug}.md`;
    }
    default: {
      const folder: Partial<Record<NoteType, string>> = { source: "sources", entity: "entities", question: "questions", session: "sessions" };
      if (type === "overview") return `wiki/${slug}.md`;
      return `wiki/${folder[type] ?? "concepts"}/${slug}.md`;
    }
  }
}

export function extractWikiLinks(markdown: string): string[] {
  const out: string[] = [];
  for (const m of String(markdown ?? "").matchAll(/!?\[\[([^\]|#\n]+)(?:#[^\]|\n]*)?(?:\|[^\]\n]*)?\]\]/g)) {
    const t = m[1].trim();
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

export function extractHashtags(markdown: string): string[] {
  const out: string[] = [];
  for (const m of String(markdown ?? "").matchAll(/(?:^|\s)#([A-Za-z0-9_\-/\u0C00-\u0C7F]+)/gm)) {
    const t = m[1].replace(/^\/+|\/+$/g, "");
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

const yamlItem = (s: string) => String(s).replace(/:/g, "-");
const yamlList = (items: string[]) => (items.length ? `\n${items.map((i) => `  - ${yamlItem(i)}`).join("\n")}` : " []");

export interface NoteInput {
  title?: string;
  type?: NoteType;
  mode?: VaultMode;
  status?: string;
  body?: string;
  tags?: string[];
  aliases?: string[];
  date?: string;
  path?: string;
}

function frontMatter(o: { type: string; title: string; status: string; date: string; tags: string[]; aliases: string[] }): string {
  const title = o.title.replace(/[\r\n]+/g, " ");
  return `---\ntype: ${o.type}\ntitle: ${JSON.stringify(title)}\nstatus: ${o.status}\ncreated: ${o.date}\nupdated: ${o.date}\ntags:${yamlList(o.tags)}\naliases:${yamlList(o.aliases)}\n---`;
}

export function createVaultNote(input: NoteInput = {}): VaultNote {
  const title = String(input.title || "").trim() || "Untitled Core Note";
  const type = NOTE_TYPES.includes(input.type as NoteType) ? (input.type as NoteType) : "concept";
  const mode = VAULT_MODES.includes(input.mode as VaultMode) ? (input.mode as VaultMode) : "generic";
  const status = String(input.status || "developing");
  const body = String(input.body ?? "").trim() || `ELVY observation for [[${title}]].`;
  const date = input.date && /^\d{4}-\d{2}-\d{2}$/.test(input.date) ? input.date : today();
  const tags = [...new Set([...(input.tags ?? []).map((t) => String(t).trim()).filter(Boolean), ...extractHashtags(body), "elvy-core"])];
  const markdown = `${frontMatter({ type, title, status, date, tags, aliases: (input.aliases ?? []).map(String) })}\n\n${body}\n`;
  const path = input.path || notePath(mode, title, type, input.date);
  return { id: contentHash(`${path}\n${markdown}`), path, title, type, mode, status, markdown, links: extractWikiLinks(body), tags, hash: contentHash(markdown), createdAt: date, updatedAt: date };
}

export function createSourceRecord(input: { title?: string; locator?: string; authority?: Authority; content?: string; independenceKey?: string; reviewState?: string }): VaultSource {
  const title = String(input.title || "").trim() || "Untitled source";
  const content = String(input.content ?? "");
  const hash = contentHash(`${title}\n${input.locator ?? ""}\n${content}`);
  const authorities: Authority[] = ["official", "primary", "secondary", "community", "synthetic", "unknown"];
  return {
    id: `src_${hash.slice(6)}`,
    title,
    locator: String(input.locator || "").trim() || `local:${vaultSlug(title)}`,
    authority: authorities.includes(input.authority as Authority) ? (input.authority as Authority) : "unknown",
    independenceKey: String(input.independenceKey || vaultSlug(title)),
    reviewState: String(input.reviewState || "unreviewed"),
    retrievalState: content.trim() ? "captured" : "locator_only",
    contentHash: contentHash(content),
    contentPreview: content.slice(0, 420),
    capturedAt: new Date().toISOString(),
    reviewedAt: null,
    refreshDue: null,
    linkedPages: [],
  };
}

export function createSourceNote(source: VaultSource, mode: VaultMode = "generic"): VaultNote {
  const active = source.reviewState === "reviewed-active" || source.reviewState === "reviewed_active";
  const body = [
    `# ${source.title}`,
    "",
    `> [!source] ${source.authority} source`,
    `> Locator: ${source.locator}`,
    `> Hash: ${source.contentHash}`,
    "",
    "## Summary",
    source.contentPreview || "Source captured without inline content preview.",
    "",
    "## Provenance",
    `- Source id: ${source.id}`,
    `- Authority: ${source.authority}`,
    `- Review state: ${source.reviewState}`,
    "",
    "#source #elvy-core",
  ].join("\n");
  return createVaultNote({ title: source.title, type: "source", mode, status: active ? "active" : "seed", body, tags: ["source", source.authority] });
}

const RISKY_CLAIM = /legal|medical|finance|payment|trade|security|vulnerability/i;

export function extractClaims(note: VaultNote, sources: VaultSource[] = []): VaultClaim[] {
  const out: VaultClaim[] = [];
  const lines = note.markdown.split("\n");
  lines.forEach((line, i) => {
    const m = line.match(/^\s*(?:[-*+]\s+)?(?:claim|assertion|fact)\s*:\s*(.+)$/i) ?? line.match(/^\s*>\s*\[!claim\]\s*(.+)$/i);
    if (!m) return;
    const claim = m[1].trim();
    const support = sources.filter((s) => note.markdown.includes(s.id) || note.markdown.includes(s.title)).map((s) => s.id);
    out.push({
      id: `claim_${fnv1a32Hex(`${note.path}\n${i}\n${claim}`)}`,
      claim,
      notePath: note.path,
      line: i + 1,
      supportingSourceIds: support,
      contradictingSourceIds: [],
      confidence: support.length ? "medium" : "low",
      assessment: support.length ? "provisional" : "unsupported",
      reviewState: "unreviewed",
      risk: RISKY_CLAIM.test(claim) ? "high" : "normal",
    });
  });
  return out;
}

export function buildSourceLedger(notes: VaultNote[], sources: VaultSource[]) {
  return sources.map((s) => ({ sourceId: s.id, title: s.title, linkedPages: notes.filter((n) => n.markdown.includes(s.id) || n.markdown.includes(s.title)).map((n) => n.path) }));
}

export function buildClaimLedger(notes: VaultNote[], sources: VaultSource[]): VaultClaim[] {
  return notes.flatMap((n) => extractClaims(n, sources));
}

export function buildVaultGraph(notes: VaultNote[]) {
  const byTitle = new Map(notes.map((n) => [n.title, n]));
  return {
    nodes: notes.map((n) => ({ id: n.path, title: n.title, type: n.type })),
    edges: notes.flatMap((n) => n.links.map((l) => ({ from: n.path, to: byTitle.get(l)?.path ?? l, target: l, resolved: byTitle.has(l) }))),
  };
}

export interface VaultCanvasNode {
  id: string;
  kind: "source" | "note";
  label: string;
  x: number;
  y: number;
  width: number;
  height: number;
  color: string;
}

export interface VaultCanvas {
  format: "zemra.core-vault.canvas.v1";
  title: string;
  createdAt: string;
  nodes: VaultCanvasNode[];
  edges: Array<{ from: string; to: string; label: "links" | "supports" }>;
}

// Sources in a column on the left, notes in two columns to the right; a
// note's resolved wiki links and a source's supported pages are the edges.
export function createVaultCanvas(notes: VaultNote[], sources: VaultSource[], title = "ELVY Core Vault Map", now = new Date()): VaultCanvas {
  const graph = buildVaultGraph(notes);
  return {
    format: "zemra.core-vault.canvas.v1",
    title,
    createdAt: now.toISOString(),
    nodes: [
      ...sources.map((s, i): VaultCanvasNode => ({ id: s.id, kind: "source", label: s.title, x: -360, y: i * 120, width: 260, height: 86, color: s.authority === "official" || s.authority === "primary" ? "#22c55e" : "#d4a74e" })),
      ...notes.map((n, i): VaultCanvasNode => ({ id: n.path, kind: "note", label: n.title, x: i % 2 ? 360 : 40, y: Math.floor(i / 2) * 130, width: 260, height: 92, color: n.type === "source" ? "#d4a74e" : "#d7d7d8" })),
    ],
    edges: [
      ...graph.edges.filter((e) => e.resolved).map((e) => ({ from: e.from, to: e.to, label: "links" as const })),
      ...buildSourceLedger(notes, sources).flatMap((l) => l.linkedPages.map((p) => ({ from: l.sourceId, to: p, label: "supports" as const }))),
    ],
  };
}

function isVaultCanvas(v: unknown): v is VaultCanvas {
  const c = v as VaultCanvas | null;
  return !!c && typeof c === "object" && c.format === "zemra.core-vault.canvas.v1" && typeof c.title === "string" && Array.isArray(c.nodes) && Array.isArray(c.edges);
}

export interface LintIssue {
  kind: "missing_frontmatter" | "dead_link" | "orphan";
  severity: "warn" | "info";
  path: string;
  target?: string;
  label: string;
}

export function lintVaultNotes(notes: VaultNote[]): LintIssue[] {
  const titles = new Set(notes.map((n) => n.title));
  const linked = new Set(notes.flatMap((n) => n.links));
  const issues: LintIssue[] = [];
  for (const n of notes) {
    if (!n.markdown.startsWith("---\n")) issues.push({ kind: "missing_frontmatter", severity: "warn", path: n.path, label: `Missing front matter in ${n.path}` });
    for (const l of n.links) if (!titles.has(l)) issues.push({ kind: "dead_link", severity: "warn", path: n.path, target: l, label: `Dead link [[${l}]] in ${n.path}` });
    if (notes.length > 1 && !linked.has(n.title)) issues.push({ kind: "orphan", severity: "info", path: n.path, label: `Orphan note ${n.path}` });
  }
  return issues;
}

export function buildVaultMaintenancePlan(vault: Pick<CoreVault, "notes" | "sources" | "claimLedger">) {
  const issues = lintVaultNotes(vault.notes).slice(0, 8);
  const unsupported = vault.claimLedger.filter((c) => c.assessment === "unsupported").slice(0, 8);
  const actions = [
    ...issues.map((i) => ({ id: `fix_${fnv1a32Hex(i.label)}`, issue: i, label: i.kind === "dead_link" ? `Create or relink [[${i.target}]]` : i.kind === "orphan" ? "Connect orphan note to an index/MOC" : "Repair note frontmatter", risk: "local_transactional_write", requiresApproval: true })),
    ...unsupported.map((c) => ({ id: `evidence_${c.id}`, claim: c, label: `Add evidence for claim: ${c.claim.slice(0, 72)}`, risk: c.risk === "high" ? "high_evidence_claim" : "evidence_claim", requiresApproval: true })),
  ];
  return { actions, summary: `${lintVaultNotes(vault.notes).length} note issues, ${vault.claimLedger.filter((c) => c.assessment === "unsupported").length} unsupported claims, ${vault.sources.length} sources.` };
}

export interface VaultTransaction {
  schema: "zemra.core-vault.transaction.v1";
  id: string;
  type: "note_save" | "source_capture";
  note: VaultNote;
  source: VaultSource | null;
  writes: Array<{ path: string; mode: "create" | "update"; expectedHash: string | null; hash: string; bytes: number }>;
  safety: { networkEgress: "not_applicable"; destructive: "forbidden"; externalActions: "approval_required"; conflictPolicy: "fail_closed" };
  approvalPreviewHash: string;
}

export function createVaultTransaction(vault: Pick<CoreVault, "notes">, note: VaultNote | null | undefined, { type = "note_save", source = null }: { type?: VaultTransaction["type"]; source?: VaultSource | null } = {}): VaultTransaction {
  if (!note || !note.path || !note.markdown) throw new Error(NOTE_REQUIRED);
  const existing = vault.notes.find((n) => n.path === note.path);
  const id = `vault_op_${Date.now().toString(36)}_${(fnv1a32(note.path + note.hash) >>> 0).toString(36)}`;
  const writes = [{ path: note.path, mode: existing ? ("update" as const) : ("create" as const), expectedHash: existing?.hash ?? null, hash: note.hash, bytes: new TextEncoder().encode(note.markdown).length }];
  return {
    schema: "zemra.core-vault.transaction.v1",
    id,
    type,
    note,
    source,
    writes,
    safety: { networkEgress: "not_applicable", destructive: "forbidden", externalActions: "approval_required", conflictPolicy: "fail_closed" },
    approvalPreviewHash: contentHash(JSON.stringify({ id, writes, noteHash: note.hash })),
  };
}

function words(q: string): string[] {
  return String(q ?? "")
    .toLowerCase()
    .split(/[^\p{L}\p{N}_/-]+/u)
    .filter(Boolean);
}

function count(hay: string, w: string): number {
  let n = 0;
  let i = hay.indexOf(w);
  while (i !== -1) {
    n++;
    i = hay.indexOf(w, i + w.length);
  }
  return n;
}

export interface VaultHit {
  kind: "note" | "source";
  id: string;
  title: string;
  type: string;
  score: number;
  preview: string;
}

export function rankVaultContent(vault: Pick<CoreVault, "notes" | "sources">, query: string, limit = 8): VaultHit[] {
  const ws = words(query);
  const cap = Math.min(50, Math.max(1, Math.floor(limit) || 8));
  if (!ws.length) return [];
  const hits: VaultHit[] = [];
  for (const n of vault.notes) {
    const t = n.title.toLowerCase();
    const tags = n.tags.join(" ").toLowerCase();
    const links = n.links.join(" ").toLowerCase();
    const md = n.markdown.toLowerCase();
    const score = ws.reduce((s, w) => s + 8 * count(t, w) + 5 * count(tags, w) + 4 * count(links, w) + count(md, w), 0);
    if (score > 0) hits.push({ kind: "note", id: n.path, title: n.title, type: n.type, score, preview: n.markdown.replace(/^---[\s\S]*?---\s*/, "").slice(0, 220) });
  }
  for (const s of vault.sources) {
    const score = ws.reduce((acc, w) => acc + 8 * count(s.title.toLowerCase(), w) + 4 * count(s.locator.toLowerCase(), w) + 3 * count(s.authority, w) + count(s.contentPreview.toLowerCase(), w), 0);
    if (score > 0) hits.push({ kind: "source", id: s.id, title: s.title, type: "source", score, preview: s.contentPreview.slice(0, 220) });
  }
  return hits.sort((a, b) => b.score - a.score || a.title.localeCompare(b.title)).slice(0, cap);
}

export function retrieveVaultContext(vault: Pick<CoreVault, "notes" | "sources">, query: string, limit = 5): { results: VaultHit[]; context: string } {
  const results = rankVaultContent(vault, query, limit);
  return { results, context: results.map((r, i) => `${i + 1}. ${r.title} (${r.type}) — ${r.preview.replace(/\s+/g, " ").trim()}`).join("\n") };
}

export function createHotContext(notes: VaultNote[]): string {
  return [...notes]
    .sort((a, b) => b.updatedAt.localeCompare(a.updatedAt))
    .slice(0, 5)
    .map((n) => `- [[${n.title}]] (${n.type}) #${n.tags[0] ?? "elvy-core"}`)
    .join("\n");
}

// ---- the store -----------------------------------------------------------------------

export function emptyVault(): CoreVault {
  return { schemaVersion: 1, mode: "generic", activePath: "", notes: [], sources: [], sourceLedger: [], claimLedger: [], canvases: [], operations: [], hotContext: "" };
}

export function loadCoreVault(): CoreVault {
  const v = readJson<Partial<CoreVault> | null>(VAULT_KEY, null);
  if (!v || typeof v !== "object" || !Array.isArray(v.notes)) return emptyVault();
  return { ...emptyVault(), ...v, schemaVersion: 1, notes: v.notes.filter((n) => n && typeof n.path === "string" && typeof n.markdown === "string"), sources: Array.isArray(v.sources) ? v.sources : [], operations: Array.isArray(v.operations) ? v.operations : [], canvases: Array.isArray(v.canvases) ? v.canvases.filter(isVaultCanvas) : [] };
}

export function persistCoreVault(vault: CoreVault): boolean {
  const trimmed: CoreVault = { ...vault, sources: vault.sources.slice(0, 80), canvases: vault.canvases.slice(0, 12), operations: vault.operations.slice(0, 40) };
  return safeLocalWrite(VAULT_KEY, JSON.stringify(trimmed));
}

// What a previewed transaction will do, in one line.
export function transactionSummary(t: VaultTransaction): string {
  const w = t.writes[0];
  return `${w.mode === "create" ? "Create" : "Update"} ${w.path} (${w.bytes} bytes).`;
}

export function previewCoreVaultSave(input: NoteInput, vault: CoreVault = loadCoreVault()) {
  const note = createVaultNote({ mode: vault.mode, ...input });
  const transaction = createVaultTransaction(vault, note);
  return { note, transaction, summary: transactionSummary(transaction) };
}

function rebuild(vault: CoreVault): CoreVault {
  return { ...vault, sourceLedger: buildSourceLedger(vault.notes, vault.sources), claimLedger: buildClaimLedger(vault.notes, vault.sources), hotContext: createHotContext(vault.notes) };
}

function isTransaction(t: unknown): t is VaultTransaction {
  const x = t as VaultTransaction;
  return !!x && x.schema === "zemra.core-vault.transaction.v1" && !!x.note && typeof x.note.path === "string" && Array.isArray(x.writes) && x.writes.length === 1 && x.writes[0].path === x.note.path;
}

export class VaultStorageError extends Error {}

// Applies one previewed transaction. The stored note must still have the
// hash it had at preview time; the vault is saved before success is said.
export function applyCoreVaultTransaction(transaction: VaultTransaction, vault: CoreVault = loadCoreVault(), persist: (v: CoreVault) => boolean = persistCoreVault): { vault: CoreVault; message: string } {
  if (!isTransaction(transaction)) throw new Error(INVALID_TRANSACTION);
  const w = transaction.writes[0];
  const current = vault.notes.find((n) => n.path === w.path);
  if ((current?.hash ?? null) !== w.expectedHash) throw new Error(transaction.type === "source_capture" ? sourceConflictMessage(w.path) : conflictMessage(w.path));
  const note = { ...transaction.note, updatedAt: today() };
  let next: CoreVault = { ...vault, notes: [note, ...vault.notes.filter((n) => n.path !== note.path)], activePath: note.path };
  if (transaction.source) next.sources = [transaction.source, ...vault.sources.filter((s) => s.id !== transaction.source!.id)].slice(0, 80);
  next.operations = [{ id: transaction.id, type: transaction.type, path: note.path, sourceId: transaction.source?.id ?? null, approvalPreviewHash: transaction.approvalPreviewHash, appliedAt: new Date().toISOString() }, ...vault.operations].slice(0, 40);
  next = rebuild(next);
  if (!persist(next)) throw new VaultStorageError(`Browser storage is full: ${note.path} was not saved.`);
  return { vault: next, message: `Saved ${note.path}` };
}

// The owner's approval covers exactly one transaction: its writes, its
// markdown and its source.
export function vaultApprovalPreview(t: VaultTransaction) {
  return createApprovalPreview({ operationType: "core_vault_transaction", riskClass: "local_transactional_write", target: t.note.path, summary: `Save ${t.note.path}`, payload: { writes: t.writes, markdown: t.note.markdown, source: t.source } });
}

export const OWNER_APPROVAL_REQUIRED = "Owner approval is required for this exact preview.";

// A transaction applies only with the owner's approval of its exact preview
// on record; the approval itself is the owner's, given on the screen.
export function applyApprovedVaultTransaction(t: VaultTransaction, vault: CoreVault = loadCoreVault()): { vault: CoreVault; message: string } {
  if (!findOwnerApproval(vaultApprovalPreview(t))) throw new Error(OWNER_APPROVAL_REQUIRED);
  return applyCoreVaultTransaction(t, vault);
}

export function captureCoreVaultSource(input: Parameters<typeof createSourceRecord>[0], vault: CoreVault = loadCoreVault()) {
  const source = createSourceRecord(input);
  const note = createSourceNote(source, vault.mode);
  return { source, note, transaction: createVaultTransaction(vault, note, { type: "source_capture", source }) };
}

// A map of the vault as it is now, kept with the vault's other maps (the
// 12 newest). It writes no note, so it needs no owner approval.
export function createCoreVaultCanvas(vault: CoreVault = loadCoreVault(), title?: string) {
  const canvas = createVaultCanvas(vault.notes, vault.sources, title);
  return { canvas, vault: { ...vault, canvases: [canvas, ...vault.canvases].slice(0, 12) } };
}

// Repairs are previews too: each answers a transaction to approve.
export function repairDeadLink(vault: CoreVault, target: string): VaultTransaction | null {
  const t = String(target ?? "").trim();
  if (!t) throw new Error(NO_LINK_TARGET);
  if (vault.notes.some((n) => n.title === t)) return null;
  return createVaultTransaction(vault, createVaultNote({ title: t, type: "concept", mode: vault.mode, tags: ["stub"], body: `Stub for [[${t}]]: add evidence and links.` }));
}

export function repairOrphanNote(vault: CoreVault, path: string): VaultTransaction | null {
  const orphan = vault.notes.find((n) => n.path === path);
  if (!orphan) throw new Error(noteNotFound(path));
  const index = vault.notes.find((n) => n.title === "Vault Index");
  const line = `- [[${orphan.title}]]`;
  if (index?.markdown.includes(line)) return null;
  const body = index ? `${index.markdown.replace(/^---[\s\S]*?---\s*/, "").trimEnd()}\n${line}` : `# Vault Index\n\n${line}`;
  const note = createVaultNote({ title: "Vault Index", type: "overview", mode: vault.mode, body, path: index?.path });
  return createVaultTransaction(vault, note);
}

export function repairMissingFrontmatter(vault: CoreVault, path: string): VaultTransaction {
  const n = vault.notes.find((x) => x.path === path);
  if (!n) throw new Error(noteNotFound(path));
  return createVaultTransaction(vault, createVaultNote({ title: n.title, type: n.type, mode: n.mode, status: n.status, body: n.markdown, path: n.path, tags: n.tags }));
}

export function seedCoreVaultFromGraph(vault: CoreVault, node: { label: string; summary?: string; relatedTasks?: Array<{ label: string }> }) {
  const body = [`# ${node.label} brief`, "", node.summary || "", "", "## Related tasks", ...(node.relatedTasks ?? []).map((t) => `- ${t.label}`)].join("\n");
  return previewCoreVaultSave({ title: `${node.label} brief`, type: "session", tags: ["core", "vault"], body }, vault);
}
