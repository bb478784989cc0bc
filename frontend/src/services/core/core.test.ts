// @vitest-environment jsdom
import { createHash } from "node:crypto";
import { beforeEach, describe, expect, it } from "vitest";
import { fnv1a32 } from "../../lib/hash";
import { commandStartsRun, commandToCoreRun, companionTabFor, isPureNavigation, nodeForCommand } from "./commands";
import { buildCoreGraph, getNode, getPath, getVisibleGraph, jitter, layoutHash, mergeServiceGraph, placeRing, NO_NODES, type CoreGraph } from "./graph";
import { createApprovalPreview, findOwnerApproval, grantOwnerApproval, loadOwnerApprovals, OWNER_APPROVALS_KEY } from "./ownerApprovals";
import { listCoreRuns, loadCoreGraph, startCoreRun } from "./runs";
import { saveTrace } from "../agents/traces";
import { sha256Hex } from "./sha256";
import {
  applyCoreVaultTransaction,
  applyApprovedVaultTransaction,
  conflictMessage,
  createCoreVaultCanvas,
  createSourceRecord,
  createVaultNote,
  emptyVault,
  extractHashtags,
  extractWikiLinks,
  lintVaultNotes,
  loadCoreVault,
  notePath,
  persistCoreVault,
  previewCoreVaultSave,
  rankVaultContent,
  repairDeadLink,
  repairOrphanNote,
  transactionSummary,
  vaultApprovalPreview,
  vaultSlug,
  INVALID_TRANSACTION,
  NO_LINK_TARGET,
  OWNER_APPROVAL_REQUIRED,
} from "./vault";

beforeEach(() => localStorage.clear());

describe("commandToCoreRun", () => {
  it.each([
    ["/core summarize the sales pipeline", "summarize", "sales", "pipeline_summary"],
    ["audit our google ads", "summarize", "ads_studio", "ads_audit"],
    ["watch paid media pacing", "observe", "ads_studio", "ads_monitor"],
    ["optimise the ad campaign", "approval_required", "ads_studio", "launch_draft"],
    ["ppc ideas", "draft", "ads_studio", "paid_media_plan"],
    ["start the welcome sequence", "safe_execute", "agent_jarvis_presence", "jarvis_presence"],
    ["make a comic episode", "draft", "creator_studio", "creator_project_plan"],
    ["check the invoice", "summarize", "finance", "cashflow_check"],
    ["escalating customer tickets", "recommend", "bp_support_escalation", "support_triage"],
    ["sanitize pii", "approval_required", "bp_privacy_guard", "pii_sanitization"],
    ["list the tools", "observe", "tools_registry", "review_pending"],
    ["the toolbar looks odd", "observe", "company_brain", "route_command"], // "tool" is a whole word
    ["mailbox", "observe", "company_brain", "route_command"],
    ["daily health", "summarize", "ceo", "daily_ceo_brief"],
  ])("%s", (text, mode, departmentId, capabilityId) => {
    expect(commandToCoreRun(text)).toEqual({ mode, departmentId, capabilityId, input: text });
  });
});

describe("routing a command on the map", () => {
  const graph = buildCoreGraph();
  it.each([
    ["/core open the sales department", "sales", false],
    ["/core summarize the sales pipeline", "sales", true],
    ["show me operations", "operations", false],
    ["/core what now", "company_brain", true],
    ["open the ads studio", "ads_studio", true], // "ads" is an action word: a plan starts
  ])("%s selects %s, run %s", (text, node, runs) => {
    expect(nodeForCommand(graph, text).id).toBe(node);
    expect(commandStartsRun(text)).toBe(runs);
  });

  it.each([
    ["scan for vulnerability", "Security Guard"],
    ["save a note", "Vault"],
    ["my api keys", "APIs"],
    ["remember this impact", "Code Memory"],
    ["wake command", "Phonara"],
    ["hello", null],
  ])("%s → tab %s", (text, tab) => {
    expect(companionTabFor(text)).toBe(tab);
  });

  it("pure navigation needs a place word", () => {
    expect(isPureNavigation("open")).toBe(false);
  });
});

describe("layout", () => {
  it.each([
    [0, 1, 0.8216],
    [3, 17, 0.8982],
    [16, 17, 0.9096],
  ])("hash(%i, %i) golden value (worked out by hand from the mixing steps)", (i, n, h) => {
    expect(layoutHash(i, n)).toBeCloseTo(h, 4);
  });

  it("jitter stays within ±9%", () => {
    for (let i = 0; i < 200; i++) expect(Math.abs(jitter(i, 200) - 1)).toBeLessThanOrEqual(0.09);
  });

  it("the root sits at the centre and the first ring 40 units around it", () => {
    const g = buildCoreGraph();
    const root = getNode(g, "company_brain")!;
    expect([root.x, root.y, root.z]).toEqual([50, 50, 0]);
    const ring = g.nodes.filter((n) => n.parentId === "company_brain");
    expect(ring).toHaveLength(17);
    for (const n of ring) {
      const d = Math.hypot(n.x - 50, n.y - 50, n.z);
      expect(d).toBeGreaterThan(40 * 0.9 - 0.2);
      expect(d).toBeLessThan(40 * 1.09 + 0.2);
    }
  });

  it.each([
    ["a single item sits to the right", [{ id: "a" }], { x: 50, y: 50, z: 0 }, [[68, 50, 0]]],
  ])("%s", (_n, items, centre, expected) => {
    expect(placeRing(items, centre, 18, true).map((p) => [p.x, p.y, p.z])).toEqual(expected);
  });

  it("bands split the circle per category when every group has six", () => {
    const items = [...Array(12)].map((_, i) => ({ id: `n${i}`, category: i < 6 ? "a" : "b" }));
    const placed = placeRing(items, { x: 0, y: 0, z: 0 }, 10, false);
    const angle = (p: { x: number; z: number }) => (Math.atan2(p.z, p.x) + 2 * Math.PI) % (2 * Math.PI);
    expect(placed.slice(0, 6).every((p) => angle(p) < Math.PI + 0.01)).toBe(true);
    expect(placed.slice(6).every((p) => angle(p) > Math.PI - 0.01)).toBe(true);
  });

  it("children are clamped to 3-97", () => {
    const placed = placeRing([...Array(9)].map((_, i) => ({ id: `c${i}` })), { x: 95, y: 4, z: 0 }, 18, true);
    for (const p of placed) {
      expect(p.x).toBeGreaterThanOrEqual(3);
      expect(p.x).toBeLessThanOrEqual(97);
      expect(p.y).toBeGreaterThanOrEqual(3);
    }
  });
});

describe("graph reading", () => {
  const g = buildCoreGraph();
  it("visible graph of a leaf shows its parent's ring", () => {
    const v = getVisibleGraph(g, "sales_staff_lead_qualifier");
    expect(v.focus.id).toBe("sales");
    expect(v.nodes.map((n) => n.id)).toEqual(expect.arrayContaining(["company_brain", "sales", "sales_staff_lead_qualifier"]));
  });

  it("an unknown id shows the root", () => {
    expect(getVisibleGraph(g, "nope").selected.id).toBe("company_brain");
  });

  it("paths stop at a parent loop", () => {
    const looped: CoreGraph = { ...g, nodes: g.nodes.map((n) => (n.id === "zemrabusiness" ? { ...n, parentId: "sales" } : n)) };
    expect(getPath(looped, "sales").map((n) => n.id)).toEqual(["zemrabusiness", "sales"]);
  });

  it("related tasks: department first, at most four", () => {
    const sales = getNode(g, "sales")!;
    expect(sales.relatedTasks[0].departmentIds).toContain("sales");
    expect(sales.relatedTasks.length).toBeLessThanOrEqual(4);
  });

  it.each([
    [{ nodes: [] }, NO_NODES],
    [{}, NO_NODES],
    [null, NO_NODES],
  ])("a service graph %j fails with %s", (remote, message) => {
    expect(() => mergeServiceGraph(g, remote)).toThrow(message);
  });

  it("the service replaces status only", () => {
    const m = mergeServiceGraph(g, { nodes: [{ id: "sales", label: "<img src=x>", health: "degraded", summary: "From core" }] });
    const sales = getNode(m, "sales")!;
    expect([m.source, sales.label, sales.health, sales.summary, sales.live]).toEqual(["core_api", "Sales", "degraded", "From core", true]);
  });

  it("a service that is down leaves the local graph with the reason", async () => {
    const local = await loadCoreGraph({}, () => Promise.reject(new Error("Core graph HTTP 503")));
    expect([local.source, local.adapters.core]).toEqual(["local_fallback", { status: "offline", reason: "Core graph HTTP 503" }]);
  });
});

describe("runs", () => {
  const g = buildCoreGraph();
  const down = () => Promise.reject(new Error("connect ECONNREFUSED"));
  it.each([
    ["publish the launch post", "approval_required", 1],
    ["summarize the week", "completed", 0],
    ["pay the vendor", "approval_required", 1],
    ["paywall copy", "completed", 0],
  ])("service down, %s → %s", async (input, status, approvals) => {
    const t = await startCoreRun("summarize", getNode(g, "sales")!, input, { postRun: down });
    expect(t.status).toBe(status);
    expect(t.approvals).toHaveLength(approvals);
    expect(t.resultSummary).toContain("Core API unavailable (connect ECONNREFUSED)");
  });

  it("the service's run is recorded with its status and the node's department", async () => {
    let body: unknown;
    const t = await startCoreRun("summarize", getNode(g, "sales_staff_lead_qualifier")!, "", { postRun: async (b) => ((body = b), { id: "run-1", status: "running" }) });
    expect(body).toMatchObject({ departmentId: "sales", mode: "summarize", input: "summarize Lead qualifier" });
    expect([t.id, t.status]).toEqual(["run-1", "running"]);
  });

  // The Core's run list holds its own runs, numbered by it or by its
  // agent, newest first, at most the limit; other agents' runs stay out.
  it("lists its own runs among every agent's", async () => {
    saveTrace({ id: "trace-1", agentId: "zem_agent", task: "someone else's" });
    const own = await startCoreRun("summarize", getNode(g, "sales")!, "the week", { postRun: down });
    saveTrace({ id: "run-9", agentId: "zemraagent", task: "from the service" });
    saveTrace({ id: "trace-2", agentId: "zem_agent", task: "another" });
    expect(listCoreRuns().map((t) => t.id)).toEqual(["run-9", own.id]);
    expect(own.id).toMatch(/^core_/);
    expect(listCoreRuns(1).map((t) => t.id)).toEqual(["run-9"]);
  });

  it("creator nodes run locally; illustration without an engine says so", async () => {
    let asked = false;
    const creator = await startCoreRun("draft", getNode(g, "creator_reels")!, "", { postRun: async () => ((asked = true), {}) });
    expect([asked, creator.task]).toEqual([false, "ZEZ IVOZERI draft run"]);
    const ill = await startCoreRun("safe_execute", getNode(g, "media_illustration_engine")!, "a cat");
    expect(ill.resultSummary).toContain("generation failed (Illustration is not available yet.)");
  });
});

describe("vault", () => {
  it.each([
    ["  Sales  Pipeline's Notes ", "sales-pipelines-notes"],
    ["తెలుగు గమనిక", "తెలుగు-గమనిక"],
    ["!!!", "note"],
  ])("slug %j", (title, slug) => {
    expect(vaultSlug(title)).toBe(slug);
  });

  it.each([
    ["generic", "session", "wiki/sessions/x.md"],
    ["generic", "overview", "wiki/x.md"],
    ["generic", "concept", "wiki/concepts/x.md"],
    ["lyt", "overview", "wiki/mocs/x.md"],
    ["para", "archive", "wiki/archives/x.md"],
    ["para", "concept", "wiki/resources/x.md"],
    ["zettelkasten", "concept", "wiki/20260102-x.md"],
  ] as const)("%s %s → %s", (mode, type, path) => {
    expect(notePath(mode, "X", type, "2026-01-02")).toBe(path);
  });

  it("links and tags", () => {
    expect(extractWikiLinks("[[A]] ![[B]] [[C#h]] [[D|alias]] [[A]]")).toEqual(["A", "B", "C", "D"]);
    expect(extractHashtags("#one a#not #two/ #తెలుగు")).toEqual(["one", "two", "తెలుగు"]);
  });

  it("a title cannot break the front matter", () => {
    const n = createVaultNote({ title: 'x\n---\ntype: evil', body: "b" });
    expect(n.markdown.split("\n").filter((l) => l === "---")).toHaveLength(2);
  });

  it("saving the same preview twice: the second apply conflicts", () => {
    const { transaction } = previewCoreVaultSave({ title: "Sales brief", body: "first" });
    const first = applyCoreVaultTransaction(transaction);
    expect(first.message).toBe("Saved wiki/concepts/sales-brief.md");
    expect(loadCoreVault().notes).toHaveLength(1);
    expect(() => applyCoreVaultTransaction(transaction)).toThrow(conflictMessage("wiki/concepts/sales-brief.md"));
  });

  it("an update previewed against a stale note conflicts", () => {
    applyCoreVaultTransaction(previewCoreVaultSave({ title: "A", body: "one" }).transaction);
    const stale = previewCoreVaultSave({ title: "A", body: "two" }, loadCoreVault());
    applyCoreVaultTransaction(previewCoreVaultSave({ title: "A", body: "three" }, loadCoreVault()).transaction);
    expect(() => applyCoreVaultTransaction(stale.transaction)).toThrow(conflictMessage("wiki/concepts/a.md"));
  });

  it.each([[null], [{ schema: "x" }], [{ schema: "zemra.core-vault.transaction.v1", note: { path: "a" }, writes: [{ path: "b" }] }]])("an invalid transaction %j", (t) => {
    expect(() => applyCoreVaultTransaction(t as never, emptyVault(), () => true)).toThrow(INVALID_TRANSACTION);
  });

  it("a full storage is reported, not called saved", () => {
    expect(() => applyCoreVaultTransaction(previewCoreVaultSave({ title: "A" }, emptyVault()).transaction, emptyVault(), () => false)).toThrow("Browser storage is full");
  });

  it("a canvas map: sources in a column, notes in two, resolved links and supported pages as edges", () => {
    const official = createSourceRecord({ title: "Q3 export", authority: "official", content: "rows" });
    const forum = createSourceRecord({ title: "Forum thread", authority: "community" });
    const a = createVaultNote({ title: "Plan", body: `See [[Brief]] and [[Nowhere]]; from ${official.id}.` });
    const b = createVaultNote({ title: "Brief", type: "source", body: "Forum thread says so." });
    const c = createVaultNote({ title: "Later", body: "x" });
    const vault = { ...emptyVault(), notes: [a, b, c], sources: [official, forum] };
    const { canvas, vault: next } = createCoreVaultCanvas(vault);
    expect(canvas.title).toBe("ELVY Core Vault Map");
    expect(canvas.nodes.map(({ id, kind, x, y, width, height, color }) => [id, kind, x, y, width, height, color])).toEqual([
      [official.id, "source", -360, 0, 260, 86, "#22c55e"],
      [forum.id, "source", -360, 120, 260, 86, "#d4a74e"],
      [a.path, "note", 40, 0, 260, 92, "#d7d7d8"],
      [b.path, "note", 360, 0, 260, 92, "#d4a74e"],
      [c.path, "note", 40, 130, 260, 92, "#d7d7d8"],
    ]);
    expect(canvas.edges).toEqual([
      { from: a.path, to: b.path, label: "links" },
      { from: official.id, to: a.path, label: "supports" },
      { from: forum.id, to: b.path, label: "supports" },
    ]);
    expect(next.canvases[0]).toBe(canvas);
    expect(createCoreVaultCanvas(vault, "Board view").canvas.title).toBe("Board view");
  });

  it("keeps the 12 newest maps and reads back only well-formed ones", () => {
    let vault = emptyVault();
    for (let i = 0; i < 13; i++) vault = createCoreVaultCanvas(vault, `map ${i}`).vault;
    expect(vault.canvases.map((c) => c.title)).toEqual(Array.from({ length: 12 }, (_, i) => `map ${12 - i}`));
    persistCoreVault({ ...vault, canvases: [...vault.canvases.slice(0, 2), { format: "other" } as never, "x" as never] });
    expect(loadCoreVault().canvases.map((c) => c.title)).toEqual(["map 12", "map 11"]);
  });

  it("lint, repairs and retrieval", () => {
    const a = createVaultNote({ title: "Alpha", body: "see [[Missing]] about pipelines #sales" });
    const b = createVaultNote({ title: "Beta", body: "pipeline pipeline" });
    const vault = { ...emptyVault(), notes: [a, b] };
    expect(lintVaultNotes(vault.notes).map((i) => i.kind)).toEqual(["dead_link", "orphan", "orphan"]);
    expect(repairDeadLink(vault, "Missing")!.note.tags).toContain("stub");
    expect(() => repairDeadLink(vault, " ")).toThrow(NO_LINK_TARGET);
    expect(repairOrphanNote(vault, b.path)!.note.markdown).toContain("- [[Beta]]");
    expect(() => repairOrphanNote(vault, "nope.md")).toThrow("Note not found: nope.md");
    expect(rankVaultContent(vault, "sales").map((h) => h.title)).toEqual(["Alpha"]);
    expect(rankVaultContent(vault, "pipeline").map((h) => h.title)).toEqual(["Beta", "Alpha"]);
  });
});

describe("owner approvals", () => {
  // A save applies only once the owner's approval of that exact preview is
  // on record, and only once; another text needs an approval of its own.
  it("a save needs the owner's approval of its exact preview, and applies once", () => {
    const { transaction, summary } = previewCoreVaultSave({ title: "Sales brief", body: "Pipeline notes." });
    expect(summary).toBe(transactionSummary(transaction));
    expect(summary).toMatch(/^Create wiki\/concepts\/sales-brief\.md \(\d+ bytes\)\.$/);
    expect(() => applyApprovedVaultTransaction(transaction)).toThrow(OWNER_APPROVAL_REQUIRED);
    expect(loadCoreVault().notes).toEqual([]);
    grantOwnerApproval(vaultApprovalPreview(transaction));
    expect(applyApprovedVaultTransaction(transaction).message).toBe("Saved wiki/concepts/sales-brief.md");
    expect(() => applyApprovedVaultTransaction(transaction)).toThrow(conflictMessage("wiki/concepts/sales-brief.md"));
    const other = previewCoreVaultSave({ title: "Sales brief", body: "Changed." }).transaction;
    expect(() => applyApprovedVaultTransaction(other)).toThrow(OWNER_APPROVAL_REQUIRED);
  });

  // Two different notes whose 32-bit FNV hashes are equal.
  function fnvCollision(): [string, string] {
    const seen = new Map<number, string>();
    for (let i = 0; ; i++) {
      const s = `note-${i}`;
      const h = fnv1a32(s);
      const other = seen.get(h);
      if (other) return [other, s];
      seen.set(h, s);
    }
  }

  it("SHA-256 matches node's", () => {
    for (const s of ["", "abc", "తెలుగు", "x".repeat(200)]) expect(sha256Hex(s)).toBe(createHash("sha256").update(s, "utf8").digest("hex"));
  });

  it("an approval for one note does not cover a note whose short hash collides", () => {
    const [a, b] = fnvCollision();
    expect(fnv1a32(a)).toBe(fnv1a32(b));
    const pa = createApprovalPreview({ operationType: "core_vault_transaction", payload: { markdown: a } });
    const pb = createApprovalPreview({ operationType: "core_vault_transaction", payload: { markdown: b } });
    grantOwnerApproval(pa);
    expect(findOwnerApproval(pa)).not.toBeNull();
    expect(findOwnerApproval(pb)).toBeNull();
  }, 30_000);

  it.each([
    ["same scope twice keeps one", { target: "wiki/a.md" }, { target: "wiki/a.md" }, 1, true],
    ["a changed path needs a new approval", { target: "wiki/a.md" }, { target: "wiki/b.md" }, 1, false],
    ["a changed risk class needs a new approval", { riskClass: "x" }, { riskClass: "y" }, 1, false],
  ])("%s", (_n, first, second, stored, covered) => {
    const p1 = createApprovalPreview({ ...first, payload: 1 });
    grantOwnerApproval(p1);
    grantOwnerApproval(p1);
    expect(loadOwnerApprovals()).toHaveLength(stored);
    expect(!!findOwnerApproval(createApprovalPreview({ ...second, payload: 1 }))).toBe(covered);
  });

  it("expired approvals and old short-hash entries are dropped", () => {
    const p = createApprovalPreview({ payload: "x" });
    const now = Date.now();
    grantOwnerApproval(p, { ttlMs: 1000 }, now);
    expect(findOwnerApproval(p, now + 500)).not.toBeNull();
    expect(findOwnerApproval(p, now + 1500)).toBeNull();
    localStorage.setItem(OWNER_APPROVALS_KEY, JSON.stringify({ schemaVersion: 1, approvals: [{ ...p, scopeHash: "fnv1a-00000000", status: "approved", expiresAtMs: now + 1e9 }] }));
    expect(loadOwnerApprovals()).toEqual([]);
  });
});
