// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { CATALOGUES_NOT_AVAILABLE, workPacketCatalogues } from "../builder/catalogues";
import { detectProjectTemplate, RequirementAnalyzer } from "../builder/projectBuilder";
import { BackgroundAgentManager, FileWatcher, type BackgroundFinding } from "../orchestration/background";
import { useNotifications } from "../../store/notificationStore";
import { createFindingNotifier, pageIdleManagerForTests, startShellServices, type NoticeKind } from "./shellServices";

const finding = (message: string, severity: BackgroundFinding["severity"] = "warning", agentName = "Guard") => ({ message, severity, agentName }) as BackgroundFinding;

function fakeWorkspace(initial = "") {
  let root = initial;
  const listeners = new Set<() => void>();
  return {
    active: () => root,
    onChange: (l: () => void) => (listeners.add(l), () => void listeners.delete(l)),
    set(next: string) {
      root = next;
      for (const l of listeners) l();
    },
    listeners,
  };
}

let stop: (() => void) | null = null;
afterEach(() => {
  stop?.();
  stop = null;
  localStorage.clear();
});

describe("finding notices", () => {
  it("the same finding text is one notice per minute, whichever agent found it", () => {
    let now = 0;
    const shown: Array<[string, string, NoticeKind]> = [];
    const notify = createFindingNotifier((t, b, k) => void shown.push([t, b, k]), 60_000, () => now);
    const steps: Array<[number, BackgroundFinding, boolean]> = [
      [0, finding("Critical file changed: package.json", "critical", "Security"), true],
      [10, finding("Critical file changed: package.json", "critical", "Architect"), false],
      [20, finding("Critical file changed: package.json", "warning"), true],
      [30, finding("Test failure detected (2 failed)", "warning"), true],
      [59_999, finding("Critical file changed: package.json", "critical"), false],
      [60_000, finding("Critical file changed: package.json", "critical"), true],
    ];
    for (const [at, f, expected] of steps) {
      now = at;
      expect(notify(f)).toBe(expected);
    }
    expect(shown.map((s) => s[2])).toEqual(["error", "warn", "warn", "error"]);
  });

  it("a later finding of the same agent and type replaces its bell entry; other agents and types keep theirs", () => {
    useNotifications.getState().clearAll();
    let now = 0;
    const notify = createFindingNotifier((t, b, k, dedupeKey) => void useNotifications.getState().add(t, b, k, false, { dedupeKey }), 60_000, () => now);
    const of = (agentId: string, type: string, message: string) => ({ ...finding(message, "critical", agentId), agentId, type }) as BackgroundFinding;
    const steps: Array<[number, BackgroundFinding]> = [
      [0, of("security_agent", "critical_file_changed", "Critical file changed: package.json")],
      [60_000, of("security_agent", "critical_file_changed", "Critical file changed: vite.config.ts")],
      [60_001, of("test_agent", "critical_file_changed", "Critical file changed: auth.ts")],
      [60_002, of("security_agent", "large_change", "src/a.ts changed significantly")],
    ];
    for (const [at, f] of steps) {
      now = at;
      notify(f);
    }
    const { items, unread } = useNotifications.getState();
    expect(items.map((n) => [n.dedupeKey, n.body])).toEqual([
      ["background-finding:security_agent:large_change", "src/a.ts changed significantly"],
      ["background-finding:test_agent:critical_file_changed", "Critical file changed: auth.ts"],
      ["background-finding:security_agent:critical_file_changed", "Critical file changed: vite.config.ts"],
    ]);
    expect(unread).toBe(3);
  });
});

describe("shell services", () => {
  it("run the background agents only while a workspace is open and notify each finding once", async () => {
    const ws = fakeWorkspace();
    const desktop: string[] = [];
    let now = 0;
    const manager = new BackgroundAgentManager({ watchers: [new FileWatcher()], now: () => now, systemNotify: async (_t, b) => void desktop.push(b) });
    const shown: string[] = [];
    const skillRoots: string[] = [];
    stop = startShellServices({ background: manager, workspace: ws, cloudSync: null, loadSkills: async (r) => void skillRoots.push(r), notify: (_t, b) => void shown.push(b) });
    const change = (path: string) => window.dispatchEvent(new CustomEvent("zem:fs_change", { detail: { path, operation: "modified" } }));
    change("/w/package.json");
    expect(manager.isRunning).toBe(false);
    expect(shown).toEqual([]);

    ws.set("/w");
    expect(manager.isRunning).toBe(true);
    change("/w/package.json");
    change("/w/package.json");
    expect(manager.listFindings().length).toBeGreaterThan(1);
    expect(shown).toEqual(["Critical file changed: /w/package.json"]);
    // The desktop hears of it once too, however many agents found it.
    expect(desktop).toEqual(["Critical file changed: /w/package.json"]);
    now = 60_000;
    change("/w/package.json");
    expect(desktop).toHaveLength(2);

    ws.set("");
    expect(manager.isRunning).toBe(false);
    ws.set("/other");
    expect(manager.isRunning).toBe(true);
    stop();
    stop = null;
    expect(manager.isRunning).toBe(false);
    expect(ws.listeners.size).toBe(0);
    await Promise.resolve();
    // Each workspace brings its own skills; closing it drops them.
    expect(skillRoots).toEqual(["/w", "", "/other"]);
  });

  it("start one idle manager for the page, and a second start replaces the first", () => {
    const made: Array<{ stop: ReturnType<typeof vi.fn> }> = [];
    const makeIdleManager = () => {
      const m = { stop: vi.fn(), onIdle: vi.fn(), onActive: vi.fn(), markActive: vi.fn(), isIdle: () => false };
      made.push(m);
      return m;
    };
    const ws = fakeWorkspace();
    const first = startShellServices({ makeIdleManager, cloudSync: null, workspace: ws, background: new BackgroundAgentManager({ watchers: [] }) });
    expect(pageIdleManagerForTests()).toBe(made[0]);
    stop = startShellServices({ makeIdleManager, cloudSync: null, workspace: ws, background: new BackgroundAgentManager({ watchers: [] }) });
    expect(made[0].stop).toHaveBeenCalledTimes(1);
    expect(pageIdleManagerForTests()).toBe(made[1]);
    first();
    expect(pageIdleManagerForTests()).toBe(made[1]);
    stop();
    stop = null;
    expect(made[1].stop).toHaveBeenCalledTimes(1);
    expect(pageIdleManagerForTests()).toBeNull();
  });

  it("feed the builder the orchestration catalogues while they run", () => {
    expect(workPacketCatalogues().status).toBe(CATALOGUES_NOT_AVAILABLE);
    stop = startShellServices({ cloudSync: null, workspace: fakeWorkspace(), background: new BackgroundAgentManager({ watchers: [] }), makeIdleManager: () => ({ stop() {} }) as never });
    const cat = workPacketCatalogues();
    expect(cat.available).toBe(true);
    expect(cat.entries("forge_recipes").map((e) => e.id)).toContain("knowledge_forge");
    expect(cat.entries("agent_templates")).toHaveLength(30);
    expect(cat.entries("rudo_templates")).toEqual([]);
    const table: Array<[string, string]> = [
      ["a knowledge base with citations", "rag_app"],
      ["scan invoices with ocr", "ocr_app"],
      ["a voice agent for support", "voice_agent"],
      ["single writer lease for our repo bots", "guardrail_system"],
      ["a release gate before deploys", "guardrail_system"],
      ["an online shop with a cart", "ecommerce"],
    ];
    for (const [prompt, template] of table) expect([prompt, detectProjectTemplate(prompt)]).toEqual([prompt, template]);
    const req = new RequirementAnalyzer().analyze("a knowledge base with citations and a policy gate");
    expect(req.elvyForge?.recipeId).toBe("knowledge_forge");
    expect(req.guardrails?.patternId).toBe("policy_gate");
    expect(req.features.slice(0, 1)).toEqual(["Zemra ELVY guardrails"]);
    expect(req.features).toContain("ELVY Forge recipe: Knowledge Forge Workbench");
    stop();
    stop = null;
    expect(workPacketCatalogues().available).toBe(false);
  });
});

describe("the account sync in the shell", () => {
  function fakeSync() {
    const calls: string[] = [];
    const offers = new Set<(st: { currentProject?: string | null }) => void>();
    const sync = {
      startAutoSync: (getState: () => { currentProject?: string | null; openFiles?: string[]; settings?: Record<string, unknown> }) => {
        const st = getState();
        calls.push(`start ${st.currentProject} ${st.openFiles?.join(",")} ${Object.keys(st.settings ?? {}).length > 0}`);
      },
      stopAutoSync: () => void calls.push("stop"),
      kick: async () => (calls.push("kick"), true),
      onAccountWorkspace: (l: (st: { currentProject?: string | null }) => void) => (offers.add(l), () => void offers.delete(l)),
      offer: (st: { currentProject?: string | null }) => offers.forEach((l) => l(st)),
      offers,
    };
    return { sync, calls };
  }

  it("starts with the shell, syncs the open workspace on its interval, on a workspace change and a sign-in, and stops with it", () => {
    const { sync, calls } = fakeSync();
    const ws = fakeWorkspace("/w");
    let signIn = () => undefined as void;
    const session = { subscribe: (l: () => void) => ((signIn = l), () => void calls.push("unsubscribed")) };
    stop = startShellServices({ cloudSync: sync as never, session, workspace: ws, openFiles: () => ["/w/a.ts"], background: new BackgroundAgentManager({ watchers: [] }), makeIdleManager: () => ({ stop() {} }) as never });
    expect(calls).toEqual(["start /w /w/a.ts true", "kick", "kick"]);
    ws.set("/other");
    signIn();
    expect(calls.slice(3)).toEqual(["kick", "kick"]);
    stop();
    stop = null;
    expect(calls.slice(5).sort()).toEqual(["stop", "unsubscribed"]);
    expect(sync.offers.size).toBe(0);
  });

  it("offers the account's workspace when it is not the one open here", () => {
    const { sync } = fakeSync();
    const shown: string[] = [];
    stop = startShellServices({ cloudSync: sync as never, session: { subscribe: () => () => undefined }, workspace: fakeWorkspace("/here"), notify: (_t, b, _k, key) => void shown.push(`${key}: ${b}`), background: new BackgroundAgentManager({ watchers: [] }), makeIdleManager: () => ({ stop() {} }) as never });
    sync.offer({ currentProject: "/here" });
    sync.offer({ currentProject: null });
    sync.offer({ currentProject: "/home/ada/shop" });
    expect(shown).toEqual(['cloud-sync:account-workspace: Your Zemora account has the workspace "shop". Open Settings → Zemora Account to open it here.']);
  });
});

describe("the paired-browser workers in the shell", () => {
  it("start with the shell and stop with it; a web page starts none", () => {
    const calls: string[] = [];
    const base = { cloudSync: null, workspace: fakeWorkspace(""), background: new BackgroundAgentManager({ watchers: [] }), makeIdleManager: () => ({ stop() {} }) as never };
    stop = startShellServices({ ...base, corvantaWorkers: () => (calls.push("start"), () => void calls.push("stop")) });
    expect(calls).toEqual(["start"]);
    stop();
    stop = null;
    expect(calls).toEqual(["start", "stop"]);
    // Under test the page is not the desktop host: the default is none, and
    // nothing asks the host for the bridge.
    const invoke = vi.fn();
    (window as unknown as { __ZEMORA_INTERNALS__?: unknown }).__ZEMORA_INTERNALS__ = { invoke };
    stop = startShellServices(base);
    stop();
    stop = null;
    delete (window as unknown as { __ZEMORA_INTERNALS__?: unknown }).__ZEMORA_INTERNALS__;
    expect(invoke).not.toHaveBeenCalled();
  });
});
