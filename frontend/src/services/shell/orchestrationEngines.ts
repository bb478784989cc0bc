// The engines the companion's orchestrator and the bots reach, handed in
// from here because they live in features above them: the bot core, the
// routine builder and its templates, the project builder, the screen guide,
// and the main window's workspaces. Each loads with its first use.
//
// Whatever needs the main window's workspaces (the engineer, an open flow
// editor, the orchestration runs and their approvals) runs there: every
// other window asks it on the bus, and says what it answered.
import { COMPANION_PANELS } from "../../../shared/windowLabels";
import { answerElvyRequests } from "../../lib/bus";
import { errorText } from "../../lib/invoke";
import { isFurtherWindow } from "../../lib/windowControls";
import { workspaceContext } from "../../lib/workspaceContext";
import { isMainWindow } from "../auth/tokenStore";
import { contributeProjectBuilder, type ProjectBuilder } from "../bots/projectSlot";
import type { CrossResult } from "../orchestration/gateway";
import { NO_MAIN_WINDOW, ORCHESTRATOR_REQUEST, askMainWindow, contributeOrchestratorEngines, type Engines, type OrchestratorAnswer, type OrchestratorRequest } from "../orchestration/slots";


let uninstall: (() => void) | null = null;

// Once a page; the returned function takes it all back.
export function installOrchestration(): () => void {
  if (uninstall) return uninstall;
  contributeProjectBuilder(lazyProjectBuilder());
  contributeOrchestratorEngines(loadEngines);
  const stopAnswering = isWorkspaceWindow()
    ? answerElvyRequests<OrchestratorRequest, OrchestratorAnswer>(ORCHESTRATOR_REQUEST, answerRequest, (d) => d?.kind === "cross" || d?.kind === "routine" || d?.kind === "command")
    : () => undefined;
  const stop = () => {
    stopAnswering();
    contributeProjectBuilder(null);
    contributeOrchestratorEngines(null);
    uninstall = null;
  };
  uninstall = stop;
  return stop;
}

// The first main window, showing the workspace (not a companion panel
// loaded on the same page).
function isWorkspaceWindow(): boolean {
  if (!isMainWindow() || isFurtherWindow() || typeof window === "undefined") return false;
  const panel = new URLSearchParams(window.location.search).get("panel") ?? "";
  return !(COMPANION_PANELS as readonly string[]).includes(panel);
}

async function answerRequest(d: OrchestratorRequest): Promise<OrchestratorAnswer> {
  if (d.kind === "routine") {
    const { createRoutine } = await import("../orchestration/routines");
    const r = await createRoutine(String(d.input ?? ""), undefined, { templates: await routineTemplates() });
    return r.ok ? { ok: true, text: r.text } : { ok: false, text: r.text, reason: r.reason };
  }
  if (d.kind === "command") {
    const { runOrchestrationCommand } = await import("../orchestration/control");
    const command = d.command === "pause" || d.command === "resume" ? d.command : "orchestrate";
    return { ok: true, text: await runOrchestrationCommand(command, String(d.args ?? ""), { workspaceRoot: workspaceContext().activePath() }) };
  }
  await prepareWorkspaces();
  const { defaultZemAgentGateway } = await import("../orchestration/gateway");
  const run = await defaultZemAgentGateway.execute(
    { input: String(d.input ?? ""), source: "elvy" },
    { context: { workspaceRoot: workspaceContext().activePath() || String(d.workspaceRoot ?? "") } },
  );
  const out = run.output as Partial<CrossResult> | undefined;
  if (run.route.destination !== "orchestrator" || !out) return { ok: false, text: `The request went to ${run.route.destination}, not to both workspaces.` };
  return { ok: out.status !== "error" && out.status !== "waiting_handler", text: String(out.summary || out.output || "") };
}

// The main window's builders, registered once: the engineer takes builds,
// and the routine builder answers for Rudo while no flow editor is open.
let prepared: Promise<void> | null = null;
function prepareWorkspaces(): Promise<void> {
  prepared ??= (async () => {
    const [{ engineerSession }, { routineHandler }, { defaultCrossWorkspaceOrchestrator }] = await Promise.all([
      import("../engineer/session"),
      import("../orchestration/routines"),
      import("../orchestration/gateway"),
    ]);
    engineerSession();
    const templates = await routineTemplates();
    defaultCrossWorkspaceOrchestrator.register("rudo", routineHandler({ templates }), { fallback: true });
  })().catch((error: unknown) => {
    prepared = null;
    throw error;
  });
  return prepared;
}

// The user's own flow templates first, then the built-in ones.
async function routineTemplates() {
  const { localTemplates } = await import("../templateBuilder/store");
  return () =>
    localTemplates()
      .map((s) => s.template)
      .filter((t): t is NonNullable<typeof t> => !!t);
}

async function runRoutine(prompt: string): Promise<OrchestratorAnswer> {
  const answered = await askMainWindow({ kind: "routine", input: prompt });
  if (answered) return answered;
  // No main window: the library is this page's own to write.
  const { synthesizeRoutine } = await import("../orchestration/routines");
  const r = synthesizeRoutine(prompt, { templates: await routineTemplates() });
  return r.ok ? { ok: true, text: r.text } : { ok: false, text: r.text, reason: r.reason };
}

async function loadEngines(): Promise<Engines> {
  return {
    runRoutine,
    crossWorkspace: async (prompt, context) => {
      const answered = await askMainWindow({ kind: "cross", input: prompt, workspaceRoot: typeof context.workspaceRoot === "string" ? context.workspaceRoot : "" });
      return answered ?? { ok: false, text: NO_MAIN_WINDOW };
    },
    runBot: runCompanionBot,
    squad: {
      automator: async ({ task }) => {
        const out = await runRoutine(task);
        return { ok: out.ok, verified: out.ok, text: out.text };
      },
      mentor: async () => {
        const { getScreenGuide } = await import("../companion/screenGuide");
        const open = await getScreenGuide().openOverlay();
        return open ? { ok: true, verified: true, text: "Opened the screen guide: point at what you need help with." } : { ok: false, verified: false, text: "The screen guide did not open." };
      },
    },
  };
}

// The companion's bots for the orchestrator's bot agents.
const BOT_OF: Record<string, string> = { bot_lead_hunter: "lead-hunter", bot_code_sweeper: "code-hygiene", bot_screen_mentor: "screen-mentor" };
const BOT_WAIT_MS = 300_000;

async function runCompanionBot(agent: string): Promise<{ ok: boolean; text: string; files?: string[] }> {
  const id = BOT_OF[agent];
  if (!id) return { ok: false, text: `No companion bot answers for ${agent}.` };
  const [{ holdItBotCore }, { getAutonomousBotEngine }, { absoluteIn }] = await Promise.all([import("../companion/bots"), import("../bots/engine"), import("../bots/runtimes")]);
  const first = await holdItBotCore.runBot(id);
  const runId = holdItBotCore.getBot(id)?.lastRunId;
  const engine = getAutonomousBotEngine();
  // A run waiting for the user's approval ends when they answer.
  const run = runId && first.status === "waiting_approval" ? await settled(engine, runId) : runId ? engine.getTaskRun(runId) : null;
  if (!run) return { ok: first.ok, text: first.output || first.status };
  const text = run.finalSummary || run.error || first.output || run.status;
  if (run.status !== "completed") return { ok: false, text: run.status === "waiting_approval" ? `${text} (still waiting for your approval)` : text };
  return { ok: true, text, files: run.writtenFiles.map((f) => absoluteIn(run.context.rootPath, f)) };
}

type BotEngine = ReturnType<typeof import("../bots/engine")["getAutonomousBotEngine"]>;
function settled(engine: BotEngine, runId: string) {
  return new Promise<ReturnType<BotEngine["getTaskRun"]>>((resolve) => {
    let stop: () => void = () => undefined;
    const timer = setTimeout(() => done(), BOT_WAIT_MS);
    const done = () => {
      clearTimeout(timer);
      stop();
      resolve(engine.getTaskRun(runId));
    };
    stop = engine.subscribe(() => {
      const r = engine.getTaskRun(runId);
      if (!r || ["completed", "failed", "cancelled"].includes(r.status)) done();
    });
  });
}

// The project builder for bots: plan and files for a request, with the
// model writing the main file when an account can answer.
function lazyProjectBuilder(): ProjectBuilder {
  const load = async () => {
    const [{ ProjectBuilder, buildProject }, { ProjectMemory }, { accountManager }] = await Promise.all([
      import("../builder/projectBuilder"),
      import("../memory/projectMemory"),
      import("../providers/AccountManager"),
    ]);
    return { builder: new ProjectBuilder({ memory: new ProjectMemory({ projectId: "project-builder" }) }), buildProject, accountManager };
  };
  let loaded: ReturnType<typeof load> | null = null;
  const get = () => (loaded ??= load().catch((error: unknown) => ((loaded = null), Promise.reject(error))));
  return {
    plan: async (request) => {
      const { builder } = await get();
      const req = builder.analyzer.analyze(request);
      const plan = builder.planner.createPlan(req, builder.architect.design(req));
      return { templateId: req.templateId, template: req.template, title: req.title, stages: plan.stages, tasks: plan.tasks.length };
    },
    build: async (request, folder) => {
      const { builder, buildProject, accountManager } = await get();
      const r = await buildProject({ builder, prompt: request, context: { workspaceRoot: folder }, options: { accountManager: accountManager() } });
      return {
        files: r.proposals.map((p) => ({ path: p.path, content: p.content })),
        byModel: r.generationMetadata.modelGenerated,
        modelError: r.generationMetadata.modelError ? errorText(r.generationMetadata.modelError) : null,
      };
    },
  };
}
