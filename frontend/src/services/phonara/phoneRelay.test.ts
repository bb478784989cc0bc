import { describe, expect, it } from "vitest";
import {
  DISABLED_KEY,
  ENGINE_OFF_PC,
  NO_PNG,
  PAIRED_KEY,
  PC_ID_KEY,
  RunMirror,
  STAGE_GENERATING,
  STAGE_STARTING,
  UNSUPPORTED_JOB,
  createPhoneRelay,
  imageSize,
  pairingQuestion,
  relayPcId,
  type RelayDeps,
  type RelayRequestOptions,
} from "./phoneRelay";

const PNG = "iVBORw0KGgoAAAANSUhEUg==";

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { data, read: (k: string) => data.get(k) ?? null, write: (k: string, v: string) => void data.set(k, v), remove: (k: string) => void data.delete(k) };
}

interface Sent {
  path: string;
  options: RelayRequestOptions;
}

function harness(opts: {
  heartbeat?: unknown[];
  jobs?: unknown[];
  progress?: (stage: string) => unknown;
  engine?: (body: Record<string, unknown>) => Response;
  storage?: Record<string, string>;
  pending?: string[];
  ask?: boolean;
  answer?: (id: string, approve: boolean) => { ok: boolean; error?: string };
  signedIn?: boolean;
}) {
  const sent: Sent[] = [];
  const engineCalls: { url: string; init: RequestInit }[] = [];
  const answered: [string, boolean][] = [];
  const questions: string[] = [];
  const invoked: [string, unknown][] = [];
  const beats = [...(opts.heartbeat ?? [])];
  const jobs = [...(opts.jobs ?? [])];
  const storage = memoryStorage({ [PC_ID_KEY]: "pc_0123456789", ...opts.storage });
  const intervals: { fn: () => void; ms: number }[] = [];
  const deps: RelayDeps = {
    auth: {
      signedIn: () => opts.signedIn ?? true,
      guest: () => false,
      onChange: () => () => {},
      request: async <T,>(path: string, options: RelayRequestOptions = {}) => {
        sent.push({ path, options });
        if (path === "/api/pc/heartbeat") return (beats.shift() ?? {}) as T;
        if (path.startsWith("/api/pc/jobs/next")) return { job: jobs.shift() ?? null } as T;
        if (path.endsWith("/progress")) return (opts.progress?.(String((options.body as { stage: string }).stage)) ?? {}) as T;
        return {} as T;
      },
    },
    invoke: async <T,>(command: string, args?: Record<string, unknown>) => {
      invoked.push([command, args]);
      return null as T;
    },
    fetch: async (url, init) => {
      engineCalls.push({ url, init });
      return (opts.engine ?? (() => Response.json({ images: [PNG] })))(JSON.parse(String(init.body)));
    },
    storage,
    approvals: {
      isPending: (id) => (opts.pending ?? []).includes(id),
      answer: (id, approve) => {
        answered.push([id, approve]);
        return opts.answer?.(id, approve) ?? { ok: true };
      },
      askPairing: async (q) => {
        questions.push(q);
        return opts.ask ?? false;
      },
    },
    timers: {
      setInterval: (fn, ms) => {
        intervals.push({ fn, ms });
        return intervals.length;
      },
      clearInterval: () => {},
      now: () => 1000,
    },
    log: () => {},
  };
  const relay = createPhoneRelay(deps);
  return { relay, sent, engineCalls, answered, questions, invoked, storage, intervals, posted: (suffix: string) => sent.filter((s) => s.path.endsWith(suffix)).map((s) => s.options.body as Record<string, unknown>) };
}

describe("pairing", () => {
  it("asks each pairing request once through the approval prompt and posts the answer", async () => {
    const request = { pairingRequests: [{ id: "p1", phoneName: 'Ravi\'s "Pixel"\n' }] };
    const h = harness({ heartbeat: [request, { ...request, paired: true }], ask: true });
    await h.relay.heartbeat();
    await h.relay.heartbeat();
    expect(h.questions).toEqual([
      'Allow the Zemora phone app "Ravi\'s Pixel" (signed in to this same account) to make images on this PC and see or approve this PC\'s agent runs? You can turn this off later.',
    ]);
    expect(h.posted("/api/pc/pairings/p1/decide")).toEqual([{ pcId: "pc_0123456789", approve: true }]);
    expect(h.relay.paired()).toBe(true);
    expect(h.storage.data.get(PAIRED_KEY)).toBe("true");
  });

  it.each([
    ["the service says paired but this PC never approved", {}, { paired: true }, false],
    ["approved here and still paired", { [PAIRED_KEY]: "true" }, { paired: true }, true],
    ["approved here, the service reports no pairing", { [PAIRED_KEY]: "true" }, { paired: false }, false],
    ["a paired flag that is not exactly true", { [PAIRED_KEY]: "true" }, { paired: "yes" }, false],
  ])("%s", async (_what, storage, reply, paired) => {
    const h = harness({ heartbeat: [reply], storage, jobs: [{ id: "j1", kind: "image", prompt: "a cat" }] });
    await h.relay.heartbeat();
    expect(h.relay.paired()).toBe(paired);
    await h.relay.poll();
    expect(h.sent.some((s) => s.path.startsWith("/api/pc/jobs/next"))).toBe(paired);
  });

  it("a declined pairing is posted and pairs nothing", async () => {
    const h = harness({ heartbeat: [{ pairings: [{ id: "p2" }] }], ask: false });
    await h.relay.heartbeat();
    expect(h.questions[0]).toContain('"Phone"');
    expect(h.posted("/decide")).toEqual([{ pcId: "pc_0123456789", approve: false }]);
    expect(h.relay.paired()).toBe(false);
  });

  it.each([
    ["signed out", { signedIn: false }],
    ["switched off", { storage: { [DISABLED_KEY]: "true" } }],
  ])("%s: no heartbeat", async (_what, opts) => {
    const h = harness(opts);
    await h.relay.heartbeat();
    expect(h.sent).toEqual([]);
  });

  it("the heartbeat names this PC and its mirrored runs, newest first, with secrets hidden", async () => {
    const h = harness({ storage: { zemra_phone_relay_pc_name: "Studio box" } });
    h.relay.mirror.assigned("t1", "deploy with token=abcd1234efgh5678");
    h.relay.mirror.assigned("t2", "second");
    await h.relay.heartbeat();
    const body = h.posted("/api/pc/heartbeat")[0];
    expect(body).toMatchObject({ pcId: "pc_0123456789", name: "Studio box", engines: ["image"] });
    const runs = body.runs as { runId: string; title: string }[];
    expect(runs.map((r) => r.runId)).toEqual(["t2", "t1"]);
    expect(runs[1].title).not.toContain("abcd1234efgh5678");
  });
});

describe("the phone's decisions", () => {
  const paired = { [PAIRED_KEY]: "true" };
  const withRun = (h: ReturnType<typeof harness>) => h.relay.mirror.approval("t1", { approvalId: "a1", toolName: "write_file", reason: "write" });

  it.each<[string, unknown[], string[], [string, boolean][], boolean]>([
    ["approve exactly true", [{ approvalId: "a1", approve: true }], ["a1"], [["a1", true]], true],
    ["any other value denies", [{ approvalId: "a1", approve: "true" }], ["a1"], [["a1", false]], true],
    ["an id this PC never sent", [{ approvalId: "other", approve: true }], ["a1", "other"], [], false],
    ["an id no longer pending", [{ approvalId: "a1", approve: true }], [], [], false],
  ])("%s", async (_what, decisions, pending, answered, cleared) => {
    const h = harness({ heartbeat: [{ paired: true, decisions }], storage: paired, pending });
    withRun(h);
    await expect(h.relay.heartbeat()).resolves.toBeUndefined();
    expect(h.answered).toEqual(answered);
    expect(h.relay.mirror.holder("a1") === undefined).toBe(cleared);
  });

  it("decisions while not paired are ignored", async () => {
    const h = harness({ heartbeat: [{ paired: false, decisions: [{ approvalId: "a1", approve: true }] }], storage: paired, pending: ["a1"] });
    withRun(h);
    await h.relay.heartbeat();
    expect(h.answered).toEqual([]);
  });

  it("an approval the service refuses (second confirmation) stays mirrored", async () => {
    const h = harness({ heartbeat: [{ paired: true, decisions: [{ approvalId: "a1", approve: true }] }], storage: paired, pending: ["a1"], answer: () => ({ ok: false, error: "needs a second confirmation" }) });
    withRun(h);
    await h.relay.heartbeat();
    expect(h.relay.mirror.holder("a1")?.status).toBe("waiting_approval");
  });
});

describe("image jobs", () => {
  async function runJob(job: unknown, opts: Parameters<typeof harness>[0] = {}) {
    const h = harness({ heartbeat: [{ paired: true }], jobs: [job], ...opts, storage: { [PAIRED_KEY]: "true", ...opts.storage } });
    await h.relay.heartbeat();
    await h.relay.poll();
    return h;
  }

  it("renders on the local engine and posts the PNG", async () => {
    const h = await runJob({ id: "j1", kind: "image", prompt: "a fort at dawn", aspect: "9:16" });
    expect(h.invoked).toEqual([["zem_engine_ensure", { id: "image" }]]);
    expect(h.engineCalls[0].url).toBe("http://127.0.0.1:7860/sdapi/v1/txt2img");
    expect(JSON.parse(String(h.engineCalls[0].init.body))).toEqual({ prompt: "a fort at dawn", steps: 20, width: 448, height: 768 });
    expect(h.engineCalls[0].init.credentials).toBe("omit");
    expect(h.posted("/progress").map((b) => b.stage)).toEqual([STAGE_STARTING, STAGE_GENERATING]);
    expect(h.posted("/api/pc/jobs/j1/result")).toEqual([{ pcId: "pc_0123456789", status: "completed", image: PNG }]);
    expect(h.intervals.some((i) => i.ms === 45_000)).toBe(true);
  });

  it.each<[string, unknown, Parameters<typeof harness>[0], string]>([
    ["another job kind", { id: "j", kind: "shell", prompt: "rm -rf ~" }, {}, UNSUPPORTED_JOB],
    ["an engine address off this PC", { id: "j", kind: "image" }, { storage: { zemra_creative_ai_settings_v1: JSON.stringify({ localImageUrl: "http://192.168.1.5:7860" }) } }, ENGINE_OFF_PC],
    ["an address with user info", { id: "j", kind: "image" }, { storage: { zemra_creative_ai_settings_v1: JSON.stringify({ localImageUrl: "http://u:p@127.0.0.1:7860" }) } }, ENGINE_OFF_PC],
    ["a JPEG answer", { id: "j", kind: "image" }, { engine: () => Response.json({ images: ["/9j/4AAQSkZJRg=="] }) }, NO_PNG],
    ["an engine error with a detail", { id: "j", kind: "image" }, { engine: () => Response.json({ detail: "out of memory" }, { status: 500 }) }, "out of memory"],
    ["an engine error without one", { id: "j", kind: "image" }, { engine: () => new Response("", { status: 502 }) }, "Local image engine error (502)"],
    ["a long error", { id: "j", kind: "image" }, { engine: () => Response.json({ error: "x".repeat(400) }, { status: 500 }) }, "x".repeat(300)],
  ])("%s fails the job", async (_what, job, opts, error) => {
    const h = await runJob(job, opts);
    expect(h.posted("/api/pc/jobs/j/result")).toEqual([{ pcId: "pc_0123456789", status: "failed", error }]);
  });

  it("a cancelled job stops silently before the engine runs", async () => {
    const h = await runJob({ id: "j", kind: "image" }, { progress: () => ({ cancelled: true }) });
    expect(h.engineCalls).toEqual([]);
    expect(h.posted("/result")).toEqual([]);
  });

  it.each([
    ["16:9", 768, 448],
    ["9:16", 448, 768],
    ["4:5", 512, 640],
    ["1:1", 512, 512],
    ["3:2", 512, 512],
    [undefined, 512, 512],
  ])("aspect %s renders %i by %i", (aspect, width, height) => {
    expect(imageSize(aspect)).toEqual({ width, height });
  });
});

describe("the relay id", () => {
  it.each([
    ["x", true],
    ["", true],
    ["pc_has spaces", true],
    ["a".repeat(81), true],
    ["pc_abc-123_DEF", false],
  ])("stored %j replaced: %s", (stored, replaced) => {
    const s = memoryStorage({ [PC_ID_KEY]: stored });
    const id = relayPcId(s, () => "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    expect(id === stored).toBe(!replaced);
    if (replaced) expect(id).toBe("pc_0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    expect(s.read(PC_ID_KEY)).toBe(id);
  });
});

describe("mirrored runs", () => {
  it("eleven runs keep the ten most recently updated", () => {
    let t = 0;
    const m = new RunMirror(() => ++t);
    for (let i = 0; i < 11; i++) m.assigned(`r${i}`, `task ${i}`);
    m.step("r0", "still going");
    m.assigned("r11", "one more");
    const ids = m.list().map((r) => r.runId);
    expect(ids).toHaveLength(10);
    expect(ids[0]).toBe("r11");
    expect(ids).toContain("r0");
    expect(ids).not.toContain("r1");
    expect(ids).not.toContain("r2");
  });

  it.each([
    [{ success: true, summary: "All done" }, "completed"],
    [{ success: false, summary: "" }, "failed"],
    [{ summary: "Build failed on step 2" }, "failed"],
  ])("completion %j is %s", (detail, status) => {
    const m = new RunMirror(() => 1);
    m.assigned("r", "t");
    m.completed("r", detail);
    expect(m.list()[0].status).toBe(status);
  });

  it("titles are bounded and the approval's risk defaults to confirm", () => {
    const m = new RunMirror(() => 1);
    m.assigned("r", "y".repeat(500));
    m.approval("r", { approvalId: "a", toolName: "run_command" });
    const [run] = m.list();
    expect(run.title).toHaveLength(200);
    expect(run.pendingApproval).toEqual({ approvalId: "a", toolName: "run_command", reason: "", riskLevel: "confirm" });
    expect(pairingQuestion(undefined)).toContain('"Phone"');
  });
});
