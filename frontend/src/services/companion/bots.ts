// The companion's bots: saved prompts run by the autonomous bot engine.
// Bots are kept as records merged by id, so two windows editing different
// bots keep both changes. Every bot runs under "confirm risky": a shell
// command or a file write waits for the approval service, scheduled runs
// included.
import { broadcastElvyEvent } from "../../lib/bus";
import { lazyInstance } from "./lazy";
import { createRecordStore, type RecordStore, type WriteResult } from "../../lib/storage";
import { getAutonomousBotEngine, type AutonomousBotEngine, type TaskRun } from "../bots/engine";

export const BOTS_STORE_KEY = "zemra.holdit.bots.v1";

export type BotCategory = "creator" | "growth" | "social" | "mentor" | "engineer";
export type BotCharacter = "ghost" | "bot" | "planet" | "buddy" | "cat";

export interface HoldItBot {
  id: string;
  name: string;
  teluguName: string;
  category: BotCategory;
  character: BotCharacter;
  description: string;
  triggerType: "manual" | "schedule";
  scheduleSummary: string;
  actionPrompt: string;
  enabled: boolean;
  lastStatus: string;
  lastRunMs: number;
  lastOutput: string;
  lastRunId?: string;
}

const bot = (id: string, name: string, teluguName: string, category: BotCategory, character: BotCharacter, description: string, actionPrompt: string): HoldItBot => ({
  id,
  name,
  teluguName,
  category,
  character,
  description,
  triggerType: "manual",
  scheduleSummary: "",
  actionPrompt,
  enabled: true,
  lastStatus: "idle",
  lastRunMs: 0,
  lastOutput: "",
});

export const BUILTIN_BOTS: readonly HoldItBot[] = [
  bot("reel-launch", "Reel & Launch Video Bot", "రీల్ బాట్", "creator", "ghost", "Plans a short launch reel.", "Plan a 30-second launch reel: hook, three scenes, call to action."),
  bot("lead-hunter", "Lead Hunter & Alert Bot", "లీడ్ బాట్", "growth", "cat", "Finds leads and summarises them.", "List the kinds of leads worth contacting this week and how to reach them."),
  bot("social-publisher", "Social Publisher Bot", "సోషల్ బాట్", "social", "planet", "Drafts posts for the week.", "Draft three social posts for this week, each under 200 characters."),
  bot("screen-mentor", "Screen Mentor Bot", "మెంటర్ బాట్", "mentor", "buddy", "Guides you through what is on the screen.", "Explain the current screen step by step."),
  bot("code-hygiene", "Code Hygiene & Bug Fixer", "కోడ్ బాట్", "engineer", "bot", "Checks the project and proposes fixes.", "Search the workspace for TODO and FIXME notes and report them."),
];

const ROLE: Record<BotCharacter, string> = { ghost: "creator", bot: "engineer", planet: "automator", buddy: "mentor", cat: "lead" };

function isBot(v: unknown): v is HoldItBot {
  const b = v as HoldItBot;
  return !!b && typeof b === "object" && typeof b.id === "string" && typeof b.name === "string" && typeof b.actionPrompt === "string";
}

// Names a bot from what the user asked for.
export function botFromPrompt(text: string, now = Date.now()): HoldItBot {
  const t = String(text ?? "").trim();
  const lower = t.toLowerCase();
  let name = "General Task Bot";
  let category: BotCategory = "growth";
  let character: BotCharacter = "cat";
  if (/instagram/.test(lower) && /good\s*morning/.test(lower)) {
    name = "Instagram Good Morning Bot";
    category = "social";
    character = "planet";
  } else if (/instagram/.test(lower)) {
    name = "Instagram Bot";
    category = "social";
    character = "planet";
  } else if (/\blead|whatsapp/.test(lower)) {
    name = "Lead & WhatsApp Bot";
    category = "growth";
    character = "cat";
  } else if (/\bcode\b|\bbug/.test(lower)) {
    name = "Code Fixer Bot";
    category = "engineer";
    character = "bot";
  } else if (/screen|mentor/.test(lower)) {
    name = "Screen Mentor Bot";
    category = "mentor";
    character = "buddy";
  }
  const scheduled = /\bdaily\b|every\s*day|ప్రతి\s*రోజు|రోజూ|\b10\s*(?::00\s*)?am\b/i.test(t);
  return {
    ...bot(`bot-${now.toString(36)}-${Math.random().toString(36).slice(2, 6)}`, name, "", category, character, t.slice(0, 200), ""),
    triggerType: scheduled ? "schedule" : "manual",
    scheduleSummary: scheduled ? "Daily at 10:00 AM" : "",
    actionPrompt: `Task: ${t}\nDo only what the task asks. Report what you did and what you could not do.`,
  };
}

export interface RunBotResult {
  ok: boolean;
  output: string;
  status: string;
}

type EngineLike = Pick<AutonomousBotEngine, "createBot" | "getBot" | "updateBot" | "runTask" | "waitForTask" | "subscribe">;

export class HoldItBotCore {
  private readonly store: RecordStore<HoldItBot>;
  private readonly listeners = new Set<(bots: HoldItBot[]) => void>();
  private watching = false;

  constructor(
    private readonly engine: () => EngineLike = getAutonomousBotEngine,
    key = BOTS_STORE_KEY,
  ) {
    this.store = createRecordStore<HoldItBot>(key, { accept: isBot });
    this.store.subscribe(() => this.notify());
  }

  private notify() {
    const bots = this.listBots();
    this.listeners.forEach((l) => l(bots));
  }

  listBots(): HoldItBot[] {
    const stored = this.store.list();
    if (!stored.length) return BUILTIN_BOTS.map((b) => ({ ...b }));
    return stored;
  }

  getBot(id: string): HoldItBot | null {
    return this.listBots().find((b) => b.id === id) ?? null;
  }

  // The first write of a fresh profile keeps the built-in bots too.
  private put(b: HoldItBot): WriteResult {
    if (!this.store.list().length) for (const d of [...BUILTIN_BOTS].reverse()) if (d.id !== b.id) this.store.put({ ...d });
    return this.store.put(b);
  }

  createBot(data: Partial<HoldItBot> & { name: string; actionPrompt: string }): HoldItBot {
    const b: HoldItBot = { ...bot(data.id ?? `bot-${Date.now().toString(36)}`, data.name, data.teluguName ?? "", data.category ?? "growth", data.character ?? "cat", data.description ?? "", data.actionPrompt), ...data };
    const r = this.put(b);
    if (!r.ok) throw new Error(r.error);
    return b;
  }

  createAgentFromPrompt(text: string): HoldItBot {
    if (!String(text ?? "").trim()) throw new Error("Say what the bot should do.");
    const b = botFromPrompt(text);
    const r = this.put(b);
    if (!r.ok) throw new Error(r.error);
    return b;
  }

  toggleBot(id: string, enabled?: boolean): HoldItBot | null {
    const b = this.getBot(id);
    if (!b) return null;
    const next = { ...b, enabled: enabled ?? !b.enabled };
    this.put(next);
    return next;
  }

  deleteBot(id: string): boolean {
    if (!this.getBot(id)) return false;
    if (!this.store.list().length) for (const d of BUILTIN_BOTS) this.store.put({ ...d });
    return this.store.remove(id).ok;
  }

  subscribe(fn: (bots: HoldItBot[]) => void): () => void {
    this.listeners.add(fn);
    fn(this.listBots());
    return () => this.listeners.delete(fn);
  }

  private mascot(state: string, statusText: string, substatusText = "") {
    broadcastElvyEvent("elvy:mascot:state", { state, statusText, substatusText });
  }

  // Keeps a bot's status in step with its run after the first wait ended
  // (an approval answered later, a cancel from elsewhere).
  private watch() {
    if (this.watching) return;
    this.watching = true;
    this.engine().subscribe((runs: TaskRun[]) => {
      for (const b of this.store.list()) {
        if (!b.lastRunId) continue;
        const run = runs.find((r) => r.id === b.lastRunId);
        if (run && run.status !== b.lastStatus && ["completed", "failed", "cancelled", "waiting_approval"].includes(run.status)) {
          this.store.put({ ...b, lastStatus: run.status, lastOutput: run.finalSummary || run.error || b.lastOutput });
        }
      }
    });
  }

  async runBot(id: string, context: { timeoutMs?: number } = {}): Promise<RunBotResult> {
    const b = this.getBot(id);
    if (!b) throw new Error("Bot not found.");
    if (!b.enabled) throw new Error(`Bot is disabled: ${b.name}`);
    const engine = this.engine();
    this.watch();
    this.put({ ...b, lastStatus: "running", lastRunMs: Date.now() });
    this.mascot("executing", b.name, b.description);
    const engineId = `holdit-${b.id}`;
    const tools = b.category === "engineer" ? ["shell_exec", "read_file", "search_code"] : b.category === "mentor" ? ["screen_guide"] : [];
    const spec = {
      id: engineId,
      name: b.name,
      teluguName: b.teluguName,
      role: ROLE[b.character] ?? "lead",
      character: b.character,
      purpose: b.description,
      model: "auto",
      runtimeTarget: "desktop" as const,
      approvalPolicy: "confirm_risky" as const,
      retryPolicy: { maxAttempts: 1, backoffMs: 0 },
      allowedTools: tools,
      enabled: true,
    };
    if (engine.getBot(engineId)) engine.updateBot(engineId, spec);
    else engine.createBot(spec);
    let status = "failed";
    let output = "";
    try {
      const started = engine.runTask({ botId: engineId, prompt: b.actionPrompt });
      this.put({ ...this.getBot(id)!, lastRunId: started.id });
      const run = await engine.waitForTask(started.id, context.timeoutMs ?? 30_000);
      status = run.status === "completed" || run.status === "waiting_approval" || run.status === "cancelled" ? run.status : "failed";
      output = run.status === "completed" || run.status === "waiting_approval" ? run.finalSummary || run.error : run.error || run.finalSummary;
    } catch (error) {
      status = "failed";
      output = (error as Error)?.message ?? String(error);
    }
    const current = this.getBot(id) ?? b;
    this.put({ ...current, lastStatus: status, lastOutput: output.slice(0, 4000) });
    const ok = status === "completed";
    this.mascot(ok ? "success" : status === "waiting_approval" ? "thinking" : "error", b.name, output.slice(0, 200));
    setTimeout(() => this.mascot("idle", ""), 4000);
    return { ok, output, status };
  }
}

let core: HoldItBotCore | null = null;
export function getHoldItBotCore(): HoldItBotCore {
  core ??= new HoldItBotCore();
  return core;
}
export const holdItBotCore = lazyInstance(getHoldItBotCore);
