// What the chat panel does with a submitted prompt, kept outside the panel
// so a run goes on, and its messages keep arriving, while the panel is
// closed. Every change goes through the panel's session store.
import * as fileFunctions from "../../lib/fileFunctions";
import { errorText } from "../../lib/invoke";
import { requestElvyEvent } from "../../lib/bus";
import { accountManager } from "../providers/AccountManager";
import { PLAN_APPROVED_NOTE, ZemraAgentRunner, type FileChange, type RunnerMessage, type ToolUse, type UserQuestion } from "../agents/loop/ZemraAgentRunner";
import { AGENT_SURFACE } from "../agents/tools/approvalModes";
import { getUiLanguage } from "../settings/preferences";
import type { ZemFileHistory } from "../session/fileHistory";
import { SkillRegistry } from "../agents/skillRegistry";
import { agentContribution, type AgentSkillSource } from "../agents/contributions";
import { runDreamConsolidation } from "../memory/dream";
import { ensureWorkspaceIndexed } from "../memory/ragBridge";
import { accountMemoryContext, learnFromMessage } from "../memory/accountMemory";
import { MEMORY_FOLDER } from "../memory/zemMemory";
import { CONTEXT_TRUNCATED, estimateTokens, NO_SUMMARY, ZemContextManager } from "../agents/loop/context";
import { computeContextUsage, contextReport, type ContextUsage } from "../agents/loop/contextUsage";
import { CONTEXT_SNAPSHOT_EVENT, type ContextSnapshot } from "../agents/loop/runContext";
import { attachmentText, visionParts, type Attachment } from "./attachments";
import { tokenOptimizer } from "../providers/tokenOptimizer";
import { compressMessages, compressReport, OPTIMIZER_LEVELS, parseLevel } from "./compress";
import { ROLE_PROMPTS, ZemMultiAgent } from "./multiAgent";
import { ArtifactManager, titleSlug, type Snippet } from "./artifacts";
import { DEFAULT_TASK, WORKSPACE_REQUIRED, ZemAgentFactory, type AgentsIo, type CustomAgent } from "./customAgents";
import {
  buildExecutionPlan, CANCELLED_ANSWER, isActionableTask, parseSlash, preparePrompt, PROCEED_QUESTION, pushPromptHistory, runFailureText, slashCommands,
  type OutputStyle, type SlashCommand,
} from "./commands";
import { chatFileHistory, chatPrompt, gatherContext, memoryFor, redoChange, rewind, streamChatAnswer, undoChange, type StreamingCaller } from "./chatRun";
import { liveGrounding } from "../providers/webSearch";
import { BUILDER_STOPPED, BUILDER_UNAVAILABLE, isBuilderAnswer, STOP_WORDS, templateBuilder } from "./templateBuilder";
import { appendLog, panelSessions, type LogEntry, type PanelMessage, type PanelSession, type PanelSessionStore } from "./panelSessions";

export type PanelTab = "chat" | "agent";

export interface TurnInput {
  key: string;
  tab: PanelTab;
  text: string;
  attachments: Attachment[];
  workspacePath: string;
  activeFile?: string;
  openFiles?: string[];
  style?: OutputStyle;
  // The user accepted this one request already (a request sent from
  // outside the panel): it runs without the session's go-ahead question.
  accepted?: boolean;
}

export const NO_ACCOUNT = "No AI account configured. Add a provider key or local model to run agent tasks.";
export const NO_WORKSPACE = "Workspace required: open a folder before using Agent tools.";

const skills = new SkillRegistry();
type PanelRunner = Pick<ZemraAgentRunner, "run" | "abort"> & Partial<Pick<ZemraAgentRunner, "approvePlan" | "rejectPlan" | "sessionId" | "runSkill">>;
const runners = new Map<string, PanelRunner>();
// Questions of the agent waiting for the user's answer, by message id.
const questions = new Map<string, (answer: string) => void>();
const chatAborts = new Map<string, AbortController>();

let seq = 0;
const newId = (p: string) => `${p}_${Date.now().toString(36)}_${(++seq).toString(36)}`;

export interface ControllerDeps {
  store: PanelSessionStore;
  caller: () => StreamingCaller & { getAll?: () => Array<{ id: string; status?: string; provider: string; model?: string }> };
  makeRunner: (opts: ConstructorParameters<typeof ZemraAgentRunner>[0]) => PanelRunner;
  context: typeof gatherContext;
  live: typeof liveGrounding;
  history: (root: string) => ZemFileHistory | null;
  agentsIo: AgentsIo;
}

const deps: ControllerDeps = {
  store: panelSessions,
  caller: () => accountManager(),
  makeRunner: (opts) => new ZemraAgentRunner(opts),
  context: gatherContext,
  live: liveGrounding,
  history: (root) => chatFileHistory(root),
  agentsIo: {
    readDir: (p) => fileFunctions.readDir(p, true).then((l) => l.map((e) => ({ name: e.name, isFile: e.isFile }))),
    readFile: fileFunctions.readFile,
    writeFile: fileFunctions.writeFile,
    createDir: fileFunctions.createDir,
    deleteEntry: fileFunctions.deleteEntry,
  },
};

// Tests swap the model caller and the runner; the store stays the page's.
export function setControllerDepsForTests(patch: Partial<ControllerDeps>): void {
  Object.assign(deps, patch);
}

const update = (key: string, change: (s: PanelSession) => PanelSession) => deps.store.update(key, change);

export function addMessage(key: string, m: Omit<PanelMessage, "id"> & { id?: string }): string {
  const id = m.id ?? newId("m");
  update(key, (s) => ({ ...s, messages: [...s.messages, { ...m, id }] }));
  return id;
}

function setMessage(key: string, id: string, patch: Partial<PanelMessage>): void {
  update(key, (s) => ({ ...s, messages: s.messages.map((m) => (m.id === id ? { ...m, ...patch } : m)) }));
}

export function log(key: string, level: LogEntry["level"], message: string): void {
  update(key, (s) => ({ ...s, logs: appendLog(s.logs, { level, message, timestamp: Date.now() }) }));
}

// A notice for the user in the conversation (and the log), once per text and turn.
function notify(key: string, mode: PanelTab, text: string): void {
  const last = deps.store.get(key).messages.at(-1);
  if (last?.role === "assistant" && last.content === `⚠️ ${text}`) return;
  log(key, "warn", text);
  addMessage(key, { role: "assistant", content: `⚠️ ${text}`, mode });
}

const customAgents = new Map<string, CustomAgent[]>();
const agentListeners = new Set<() => void>();

export function agentFactory(workspacePath: string): ZemAgentFactory {
  const c = deps.caller();
  return new ZemAgentFactory(
    workspacePath,
    deps.agentsIo,
    async (prompt, o) => (await c.call(prompt, { model: o.model, maxTokens: o.maxTokens })).result,
  );
}

export function agentsOf(workspacePath: string): CustomAgent[] {
  return customAgents.get(workspacePath) ?? [];
}

export function onAgentsChange(listener: () => void): () => void {
  agentListeners.add(listener);
  return () => agentListeners.delete(listener);
}

export async function reloadAgents(key: string, workspacePath: string): Promise<CustomAgent[]> {
  const list = await agentFactory(workspacePath).loadAll();
  customAgents.set(workspacePath, list);
  agentListeners.forEach((l) => l());
  if (list.length) log(key, "info", `Loaded ${list.length} custom agents from .zem-agents/`);
  return list;
}

export async function agentCreated(key: string, workspacePath: string, identifier: string, name: string): Promise<void> {
  update(key, (s) => ({ ...s, agentWizard: null }));
  await reloadAgents(key, workspacePath).catch(() => undefined);
  addMessage(key, { role: "assistant", content: `Created custom agent **${name}**. Run it with \`/${identifier}\`.`, mode: "agent" });
}

export async function draftAgentPrompt(description: string): Promise<string> {
  const prompt = `Write a system prompt of 3 to 5 sentences for a coding agent described as follows. Reply with the prompt only.\n\n${description}`;
  return (await deps.caller().call(prompt, { maxTokens: 300 })).result;
}

export function artifactManager(): ArtifactManager {
  return new ArtifactManager(deps.agentsIo);
}

// A snippet of an answer as a file of the artifacts folder, for the editor.
export async function saveSnippet(workspacePath: string, turnId: string, s: Snippet): Promise<string> {
  const dot = s.name.lastIndexOf(".");
  const saved = await artifactManager().saveArtifact(workspacePath, { title: `${turnId}_${s.name.slice(0, dot)}`, content: s.code, type: "doc", ext: s.name.slice(dot) });
  if (!saved.written) throw new Error(`Could not write ${saved.path}`);
  return saved.path;
}

async function savePlanArtifact(workspacePath: string, prefix: string, prompt: string, heading: string, body: string): Promise<void> {
  const title = titleSlug(prompt);
  await artifactManager().saveArtifact(workspacePath, { title: `${prefix}${title}`, content: `# ${heading}: ${title}\n\n**Generated**: ${new Date().toLocaleString()}\n\n${body}\n`, type: "plan" });
}

// The model caller the panel's small helpers (ghost text, away summary) use.
export function modelCaller(): StreamingCaller & { call(prompt: string, opts: Record<string, unknown>): Promise<{ result: string }> } {
  return deps.caller() as StreamingCaller & { call(prompt: string, opts: Record<string, unknown>): Promise<{ result: string }> };
}

export function commandList(workspacePath = ""): SlashCommand[] {
  return slashCommands(
    [...skillMenu(), ...skills.listSkills().map((s) => ({ name: s.command.replace(/^\//, ""), description: s.description }))],
    agentsOf(workspacePath),
  );
}

// The app's skills for the menu. They load with the skills service; the
// menu is told (like for a new custom agent) when they arrive and whenever
// the open workspace's own skills change.
let skillList: ReadonlyArray<{ name: string; description: string }> | null = null;
let skillListLoading = false;
function skillMenu(): ReadonlyArray<{ name: string; description: string }> {
  if (!skillList && !skillListLoading) {
    skillListLoading = true;
    void agentContribution("skills").then(
      (source) => {
        if (!source?.list) return;
        const refresh = () => {
          skillList = source.list!();
          agentListeners.forEach((l) => l());
        };
        refresh();
        source.onChange?.(refresh);
      },
      () => (skillListLoading = false),
    );
  }
  return skillList ?? [];
}

async function skillSource(): Promise<AgentSkillSource | null> {
  try {
    return await agentContribution("skills");
  } catch {
    return null;
  }
}

function hasAccount(): boolean {
  const c = deps.caller();
  if (!c.getAll) return true;
  return c.getAll().some((a) => a.status === undefined || a.status === "active" || a.status === "ready");
}

function history(s: PanelSession): Array<{ role: "user" | "assistant"; content: string }> {
  return s.messages
    .filter((m) => (m.role === "user" || m.role === "assistant") && !m.proceed)
    .map((m) => ({ role: m.role as "user" | "assistant", content: m.content }));
}

function userLine(text: string, attachments: Attachment[]): string {
  if (!attachments.length) return text;
  return `${text}\n\nAttached: ${attachments.map((a) => `${a.icon} ${a.name}`).join(", ")}`;
}

function storedAttachments(list: Attachment[]) {
  return list.map(({ id, name, size, sizeStr, type, icon, subtype, preview }) => ({ id, name, size, sizeStr, type, icon, subtype, preview }));
}

// ---- submitting ---------------------------------------------------------------------


export async function submit(input: TurnInput): Promise<void> {
  const { key } = input;
  const session = deps.store.get(key);
  if (session.isRunning) return;
  const typed = input.text.trim();
  if (!typed && !input.attachments.length) return;
  if (typed) pushPromptHistory(typed);
  const text = typed || "Use the attached files.";
  update(key, (s) => ({ ...s, input: "", projectPath: s.projectPath || input.workspacePath || undefined }));
  // What the user says about themselves goes to their account (a request
  // handed in from elsewhere is not their own words).
  if (typed && !input.accepted) learnFromMessage(typed, (level, message) => log(key, level, message));

  if (isBuilderAnswer(text, input.attachments.length)) {
    addMessage(key, { role: "user", content: text, mode: input.tab });
    return builderTurn(key, input.tab, text, "continue");
  }
  if (input.tab === "chat") return runChat(input, text);

  const slash = !input.attachments.length ? parseSlash(text) : null;
  if (slash && (await runCommand(input, slash.id, slash.args))) return;

  if (session.planMode) {
    const plan = buildExecutionPlan(text);
    addMessage(key, { role: "user", content: text, mode: "agent" });
    addMessage(key, { role: "assistant", content: plan, mode: "agent", proceed: { prompt: text, state: "waiting", kind: "plan", attachments: input.attachments } });
    if (input.workspacePath) void savePlanArtifact(input.workspacePath, "plan_", text, "Plan", plan).catch(() => undefined);
    log(key, "info", "Plan generated; waiting for approval");
    return;
  }
  if (!session.approved && !input.accepted && isActionableTask(text)) {
    addMessage(key, { role: "user", content: userLine(text, input.attachments), mode: "agent", attachments: storedAttachments(input.attachments) });
    addMessage(key, {
      role: "assistant",
      content: `${buildExecutionPlan(text)}\n\n**${PROCEED_QUESTION}**\n\n${sessionApprovalNote()}`,
      mode: "agent",
      proceed: { prompt: text, state: "waiting", kind: "first-task", attachments: input.attachments },
    });
    return;
  }
  return runAgent(input, text, true);
}

export const externalPromptQuestion = (source: string) => `${source} asks the agent to run this request in the workspace. Run it?`;

// A request handed in from outside the panel (a prompt signal) runs as an
// agent task only once the user accepts it here, unless the user already
// let this session's requests run without asking.
// Says what became of it: started, waiting for the user, or not taken.
export function externalPrompt(input: Omit<TurnInput, "text" | "attachments" | "tab">, text: string, source: string, attachments: Attachment[] = []): "running" | "asked" | "ignored" {
  const { key } = input;
  const prompt = text.trim();
  const session = deps.store.get(key);
  if (!prompt || session.isRunning) return "ignored";
  log(key, "info", `Request from ${source}`);
  if (session.approved) {
    void submit({ ...input, tab: "agent", text: prompt, attachments });
    return "running";
  }
  const quoted = prompt.split("\n").map((l) => `> ${l}`).join("\n");
  addMessage(key, { role: "assistant", content: `**${externalPromptQuestion(source)}**\n\n${quoted}`, mode: "agent", proceed: { prompt, state: "waiting", kind: "external", source, ...(attachments.length ? { attachments } : {}) } });
  return "asked";
}

// The note under the first task's plan, in the interface language.
export function sessionApprovalNote(lang = getUiLanguage()): string {
  return lang === "te"
    ? "Okay cheste, ee session lo next requests ni malli adagakunda run chestanu (approving once lets later requests of this session run without asking)."
    : "Approving once lets later requests of this session run without asking.";
}

// The user's answer to "Should I proceed?" or to a pending plan. Only the
// panel's buttons call this: nothing in a reply can.
export async function answerProceed(input: Omit<TurnInput, "text" | "attachments">, messageId: string, yes: boolean): Promise<void> {
  const { key } = input;
  const message = deps.store.get(key).messages.find((m) => m.id === messageId);
  const p = message?.proceed;
  if (!p || p.state !== "waiting" || deps.store.get(key).isRunning) return;
  setMessage(key, messageId, { proceed: { ...p, state: yes ? "approved" : "cancelled", attachments: undefined } });
  if (!yes) {
    addMessage(key, { role: "assistant", content: CANCELLED_ANSWER, mode: "agent" });
    log(key, "info", "Agent task cancelled before execution");
    return;
  }
  if (p.kind === "plan") update(key, (s) => ({ ...s, planMode: false }));
  // Accepting a request another part of the app sent runs that one request only.
  else if (p.kind !== "external") update(key, (s) => ({ ...s, approved: true }));
  // The accepted request goes the way a typed one does (a slash command runs as that command).
  if (p.kind === "external") return submit({ ...input, tab: "agent", text: p.prompt, attachments: p.attachments ?? [], accepted: true });
  const skill = p.kind === "first-task" && !p.agent ? await slashSkill(p.prompt) : null;
  if (skill) return runAgent({ ...input, text: p.prompt, attachments: [] }, p.prompt, false, undefined, false, skill);
  const agent = p.agent ? agentsOf(input.workspacePath).find((a) => a.identifier === p.agent) : undefined;
  await runAgent({ ...input, text: p.prompt, attachments: p.attachments ?? [] }, p.prompt, false, agent?.systemPrompt, p.kind === "plan");
}

// ---- the agent's questions and plans ------------------------------------------------

// The user's answer to the agent's question, from the panel's option
// buttons or its answer field.
export function answerQuestion(key: string, messageId: string, answer: string): void {
  const resolve = questions.get(messageId);
  const message = deps.store.get(key).messages.find((m) => m.id === messageId);
  if (!message?.question || message.question.state !== "waiting") return;
  if (!resolve) {
    setMessage(key, messageId, { question: { ...message.question, state: "expired" } });
    return;
  }
  const text = answer.trim() || message.question.default;
  if (!text) return;
  questions.delete(messageId);
  setMessage(key, messageId, { question: { ...message.question, state: "answered", answer: text } });
  log(key, "info", `Answered: ${text.slice(0, 120)}`);
  resolve(text);
}

function askInPanel(key: string, q: UserQuestion, signal: AbortSignal): Promise<string> {
  return new Promise((resolve) => {
    const id = addMessage(key, { role: "assistant", content: q.question, mode: "agent", question: { options: q.options.filter((o) => o.trim()), default: q.default, state: "waiting" } });
    questions.set(id, resolve);
    signal.addEventListener(
      "abort",
      () => {
        if (!questions.delete(id)) return;
        const m = deps.store.get(key).messages.find((x) => x.id === id);
        if (m?.question?.state === "waiting") setMessage(key, id, { question: { ...m.question, state: "expired" } });
      },
      { once: true },
    );
  });
}

// The user's Approve (or Decline) of a plan the agent presented. A run
// still going leaves plan mode and carries on; a finished one is started
// again to carry the plan out.
export async function answerAgentPlan(input: Omit<TurnInput, "text" | "attachments">, messageId: string, approve: boolean): Promise<void> {
  const { key } = input;
  const message = deps.store.get(key).messages.find((m) => m.id === messageId);
  const p = message?.agentPlan;
  if (!p || p.state !== "waiting") return;
  setMessage(key, messageId, { agentPlan: { ...p, state: approve ? "approved" : "declined" } });
  const runner = runners.get(key);
  const running = deps.store.get(key).isRunning;
  if (!approve) {
    runner?.rejectPlan?.();
    log(key, "info", "Plan declined");
    return;
  }
  log(key, "info", "Plan approved");
  if (running && runner?.approvePlan) {
    runner.approvePlan();
    return;
  }
  if (running) return;
  const prompt = `${PLAN_APPROVED_NOTE}\n\n${p.plan}`;
  await runAgent({ ...input, text: prompt, attachments: [] }, prompt, false, undefined, true);
}

function onRunnerMessage(key: string, m: RunnerMessage): void {
  const streamed = m.streamId ? deps.store.get(key).messages.find((x) => x.streamId === m.streamId) : undefined;
  if (streamed) {
    if (m.content) setMessage(key, streamed.id, { content: m.content, streaming: false });
    else update(key, (s) => ({ ...s, messages: s.messages.filter((x) => x.id !== streamed.id) }));
    return;
  }
  if (!m.content) return;
  if (m.plan !== undefined) {
    update(key, (s) => ({ ...s, messages: s.messages.map((x) => (x.agentPlan?.state === "waiting" ? { ...x, agentPlan: { ...x.agentPlan, state: "replaced" } } : x)) }));
    addMessage(key, { role: "assistant", content: m.content, mode: "agent", agentPlan: { plan: m.plan, state: "waiting" } });
    return;
  }
  addMessage(key, { role: "assistant", content: m.content, mode: "agent", ...(m.streamId ? { streamId: m.streamId } : {}) });
}

function onRunnerToken(key: string, id: string, text: string): void {
  const at = deps.store.get(key).messages.find((x) => x.streamId === id);
  if (at) setMessage(key, at.id, { content: text });
  else if (text) addMessage(key, { role: "assistant", content: text, mode: "agent", streamId: id, streaming: true });
}

let shownKey: string | null = null;

// The panel shows another session or workspace: its go-ahead is asked
// again. The same key shown again (the panel re-opened) keeps it.
export function showKey(key: string): void {
  if (shownKey === key) return;
  shownKey = key;
  if (deps.store.get(key).approved) update(key, (s) => ({ ...s, approved: false }));
}

// ---- the workflow template builder -------------------------------------------------

// One turn of the builder conversation. The builder keeps its own draft; the
// chat shows its question with the answers it offers and marks the earlier
// questions answered so their buttons go away.
async function builderTurn(key: string, mode: PanelTab, text: string, how: "start" | "continue"): Promise<void> {
  const say = (content: string, extra: Partial<PanelMessage> = {}) => addMessage(key, { role: "assistant", content, mode, ...extra });
  const builder = templateBuilder();
  if (!builder) {
    say(BUILDER_UNAVAILABLE);
    return;
  }
  update(key, (s) => ({ ...s, messages: s.messages.map((m) => (m.builderChoices?.length && !m.builderAnswered ? { ...m, builderAnswered: true } : m)) }));
  if (how === "continue" && STOP_WORDS.has(text.trim().toLowerCase())) {
    builder.cancelTemplateBuilder();
    say(BUILDER_STOPPED);
    return;
  }
  update(key, (s) => ({ ...s, isRunning: true, runStartedAt: Date.now() }));
  try {
    const turn = how === "start" ? await builder.startTemplateBuilder(text) : await builder.continueTemplateBuilder(text);
    const open = builder.isBuilderActive();
    say(turn.message, { rudoTemplateBuilder: true, builderChoices: open ? turn.choices.filter((c) => typeof c === "string" && c.trim()) : [] });
    if (turn.phase === "saved") log(key, "success", `Rudo template saved: ${turn.template?.name || "template"}`);
  } catch (e) {
    // A failed turn ends the conversation: a half-built draft is not
    // answered into further.
    try {
      builder.cancelTemplateBuilder();
    } catch {
      // Already closed.
    }
    addMessage(key, { role: "error", content: errorText(e), mode });
  } finally {
    update(key, (s) => ({ ...s, isRunning: false, runStartedAt: undefined }));
  }
}

// ---- the chat tab ---------------------------------------------------------------------

export const SEARCH_MODEL = "groq/compound";

// A live question nothing could search for goes to the model that searches
// by itself, but only where the user has that provider and left the choice
// to the router; a model the user picked is kept.
function chatModel(selected: string | undefined, useSearchModel: boolean, caller: ReturnType<ControllerDeps["caller"]>): string | undefined {
  const auto = !selected || selected === "auto";
  if (!useSearchModel || !auto || !caller.getAll) return selected;
  const hasGroq = caller.getAll().some((a) => a.provider === "groq" && (a.status === undefined || a.status === "active" || a.status === "ready"));
  return hasGroq ? SEARCH_MODEL : selected;
}

async function runChat(input: TurnInput, text: string): Promise<void> {
  const { key } = input;
  const before = deps.store.get(key);
  addMessage(key, { role: "user", content: userLine(text, input.attachments), mode: "chat", attachments: storedAttachments(input.attachments) });
  const answerId = addMessage(key, { role: "assistant", content: "", mode: "chat" });
  const abort = new AbortController();
  chatAborts.set(key, abort);
  update(key, (s) => ({ ...s, isRunning: true, runStartedAt: Date.now() }));
  try {
    const request = preparePrompt(text, { style: input.style, activeFile: input.activeFile, openFiles: input.openFiles, attachmentText: attachmentText(input.attachments) });
    const [context, live, remembered] = await Promise.all([deps.context(input.workspacePath, text, input.activeFile), deps.live(text), accountMemoryContext()]);
    if (context.sources.length) setMessage(key, answerId, { sources: context.sources });
    if (live.error) log(key, "warn", `Web search failed: ${live.error}`);
    const caller = deps.caller();
    const answer = await streamChatAnswer(caller, chatPrompt(request, history(before), [remembered, context.text, live.grounding].filter(Boolean).join("\n\n")), {
      model: chatModel(before.selectedModel, live.useSearchModel, caller),
      signal: abort.signal,
      workspaceRoot: input.workspacePath || undefined,
      onText: (t) => setMessage(key, answerId, { content: t }),
      images: visionParts(input.attachments),
      onNotice: (t) => notify(key, "chat", t),
    });
    setMessage(key, answerId, { content: answer });
    update(key, (s) => ({ ...s, tokenInfo: { ...s.tokenInfo, input: s.tokenInfo.input + estimateTokens(request), output: s.tokenInfo.output + estimateTokens(answer) } }));
  } catch (e) {
    const shown = abort.signal.aborted ? null : runFailureText(errorText(e));
    if (shown === null) setMessage(key, answerId, { content: deps.store.get(key).messages.find((m) => m.id === answerId)?.content || "" });
    else setMessage(key, answerId, { role: "error", content: shown });
  } finally {
    chatAborts.delete(key);
    update(key, (s) => ({ ...s, isRunning: false, runStartedAt: undefined }));
  }
}

// ---- the agent tab --------------------------------------------------------------------

async function focusedContext(root: string, prompt: string, activeFile?: string, openFiles: string[] = []): Promise<string> {
  const t = prompt.toLowerCase();
  const files: string[] = [];
  const add = (f?: string) => {
    if (f && !files.includes(f) && files.length < 4) files.push(f);
  };
  if (/\b(fix|broken|error|crash|not work|wrong|fail|bug|pani cheyyatledu|error vastundi)\b/.test(t)) add(activeFile);
  if (/\b(style|css|color|colour|theme|layout|design)\b/.test(t)) {
    add("src/index.css");
    add(activeFile);
  }
  if (/\b(build|compile|bundle|dependency|dependencies|test|tests|spec)\b/.test(t)) {
    add("package.json");
    add(activeFile);
  }
  if (/\b(feature|add|implement|refactor|restructure)\b/.test(t)) {
    add(activeFile);
    openFiles.slice(0, 2).forEach(add);
  }
  const blocks: string[] = [];
  for (const f of files) {
    const rel = f.startsWith(`${root}/`) ? f.slice(root.length + 1) : f;
    if (rel.startsWith("/") || rel.split("/").includes("..")) continue;
    try {
      const content = await fileFunctions.readFile(`${root}/${rel}`);
      blocks.push(`### ${rel}\n\`\`\`\n${content.slice(0, 3_500)}\n\`\`\``);
    } catch {
      // A file named by a keyword group that is not there.
    }
  }
  return blocks.length ? `## Focused Context Plan\nRead only the files most relevant to this request.\n\n${blocks.join("\n\n")}` : "";
}

// `skill`: the run is that skill of the app's (its brief, phases and tool
// list held by the runner), with its arguments as the task.
async function runAgent(input: TurnInput, text: string, showUser: boolean, rolePrompt?: string, planApproved = false, skill?: { name: string; args: string }): Promise<void> {
  const { key, workspacePath } = input;
  if (showUser) addMessage(key, { role: "user", content: userLine(text, input.attachments), mode: "agent", attachments: storedAttachments(input.attachments) });
  if (!workspacePath) {
    addMessage(key, { role: "error", content: NO_WORKSPACE, mode: "agent" });
    return;
  }
  if (!hasAccount()) {
    addMessage(key, { role: "error", content: NO_ACCOUNT, mode: "agent" });
    return;
  }
  const multi = /^\/(multi|multiagent)\b\s*/i.exec(text);
  const turnId = deps.store.get(key).messages.filter((m) => m.role === "user").at(-1)?.id ?? newId("turn");
  const before = deps.store.get(key);
  // A pipeline's runs stay quiet: the pipeline shows each role's result itself.
  const makeRunner = (afterRun: boolean) => deps.makeRunner({
    workspacePath,
    accountManager: deps.caller(),
    surface: AGENT_SURFACE,
    ...(planApproved ? { planApproved: true } : {}),
    selectedModel: before.selectedModel,
    outsideWorkspace: before.outsideWorkspace,
    fileHistory: deps.history(workspacePath),
    onLog: (e) => log(key, e.level, e.message),
    onMessage: (m) => afterRun && onRunnerMessage(key, m),
    ...(afterRun ? { onToken: (_d: string, st: { id: string; text: string }) => onRunnerToken(key, st.id, st.text) } : {}),
    onAskUser: (q, signal) => askInPanel(key, q, signal),
    onPlanMode: (on) => on && log(key, "info", "Plan presented; waiting for your approval"),
    onToolUse: (u: ToolUse) =>
      update(key, (s) => {
        const step = { id: u.id, turnId, tool: u.tool, status: u.status, summary: String(u.error ?? u.result ?? JSON.stringify(u.args)).slice(0, 300) };
        const at = s.toolUses.findIndex((t) => t.id === u.id);
        if (u.status === "done" || u.status === "error") log(key, u.status === "done" ? "success" : "error", `${u.tool}: ${step.summary.slice(0, 120)}`);
        if (at >= 0) return { ...s, toolUses: s.toolUses.map((t, i) => (i === at ? { ...step, afterId: t.afterId } : t)) };
        return { ...s, toolUses: [...s.toolUses, { ...step, afterId: s.messages.at(-1)?.id }] };
      }),
    onFileChange: (c: FileChange) =>
      update(key, (s) => ({ ...s, fileChanges: [...s.fileChanges, { id: newId("fc"), turnId, path: c.path, snapshotId: c.snapshotId, state: "applied", ...(c.diff ? { diff: c.diff } : {}) }] })),
    onTodoUpdate: (todos) => update(key, (s) => ({ ...s, todos })),
    onTokenUpdate: (stats) => update(key, (s) => ({ ...s, tokenInfo: { ...s.tokenInfo, percent: stats.percent, used: stats.used } })),
    visionAttachments: visionParts(input.attachments),
    onNotify: (t) => notify(key, "agent", t),
    ...(afterRun ? {} : { afterRun: false }),
  });
  if (multi) return runMultiAgent(input, text.slice(multi[0].length).trim() || "Plan and carry out the requested change.", () => makeRunner(false));
  const runner = makeRunner(true);
  runners.set(key, runner);
  update(key, (s) => ({ ...s, isRunning: true, runStartedAt: Date.now() }));
  const stopSnapshots = followSnapshots(key, runner);
  const runPrompt = async () => {
    const request = preparePrompt(text, { style: input.style, activeFile: input.activeFile, openFiles: input.openFiles, attachmentText: attachmentText(input.attachments) });
    const [focus, context] = await Promise.all([
      focusedContext(workspacePath, text, input.activeFile, input.openFiles),
      deps.context(workspacePath, text, input.activeFile),
    ]);
    const prompt = [request, focus, context.text].filter(Boolean).join("\n\n");
    return runner.run(prompt, { history: history(before).slice(-20), activeFile: input.activeFile, ...(rolePrompt ? { skillPrompt: rolePrompt } : {}) });
  };
  try {
    const result = skill ? await runSkillIn(key, runner, skill) : await runPrompt();
    if (result.status === "failed") {
      const shown = runFailureText(result.result);
      if (shown) addMessage(key, { role: "error", content: shown, mode: "agent" });
    } else if (result.status !== "aborted") log(key, "success", "Task completed");
  } catch (e) {
    const shown = runFailureText(errorText(e));
    if (shown) addMessage(key, { role: "error", content: shown, mode: "agent" });
  } finally {
    stopSnapshots();
    if (runners.get(key) === runner) runners.delete(key);
    // A reply cut off by Stop keeps what arrived.
    update(key, (s) => ({ ...s, isRunning: false, runStartedAt: undefined, messages: s.messages.map((m) => (m.streaming ? { ...m, streaming: false } : m)) }));
  }
}

// What the run's system prompt cost, for the session's context gauge; kept
// while the panel is closed.
function followSnapshots(key: string, runner: PanelRunner): () => void {
  if (typeof window === "undefined") return () => undefined;
  const on = (e: Event) => {
    const d = (e as CustomEvent<ContextSnapshot & { sessionId?: string }>).detail;
    if (!d || (runner.sessionId && d.sessionId !== runner.sessionId)) return;
    const { sessionId: _s, workspacePath: _w, ...snapshot } = d as ContextSnapshot & { sessionId?: string; workspacePath?: string };
    update(key, (s) => ({ ...s, contextSnapshot: snapshot }));
  };
  window.addEventListener(CONTEXT_SNAPSHOT_EVENT, on);
  return () => window.removeEventListener(CONTEXT_SNAPSHOT_EVENT, on);
}

// The pipeline's runs share the panel's stop: each new run is the one Stop aborts.
async function runMultiAgent(input: TurnInput, task: string, fresh: () => Pick<ZemraAgentRunner, "run" | "abort">): Promise<void> {
  const { key } = input;
  let stopped = false;
  const holder = {
    run: () => Promise.reject(new Error("not a runner")),
    abort: () => {
      stopped = true;
      current?.abort();
    },
  } as unknown as Pick<ZemraAgentRunner, "run" | "abort">;
  let current: Pick<ZemraAgentRunner, "run" | "abort"> | null = null;
  runners.set(key, holder);
  update(key, (s) => ({ ...s, isRunning: true, runStartedAt: Date.now() }));
  const pipeline = new ZemMultiAgent({
    run: async (t, role) => {
      current = fresh();
      const prompt = ROLE_PROMPTS[role];
      // Planning and reviewing answer in words; only the executor is held to making changes.
      const r = await current.run(t, {
        activeFile: input.activeFile,
        ...(prompt ? { skillPrompt: prompt } : {}),
        ...(role === "architect" || role === "reviewer" ? { taskType: "explain" } : {}),
      });
      return { status: r.status, result: r.result };
    },
    optimize: (t) => tokenOptimizer.optimizePrompt(t),
    onLog: (m) => log(key, "info", m),
    onMessage: (content) => addMessage(key, { role: "assistant", content, mode: "agent" }),
    aborted: () => stopped,
  });
  try {
    const r = await pipeline.run(task);
    if (r.status === "done") log(key, "success", "Multi-agent task completed");
    else if (r.status === "failed") {
      const shown = runFailureText(r.result);
      if (shown) addMessage(key, { role: "error", content: shown, mode: "agent" });
    }
  } catch (e) {
    const shown = runFailureText(errorText(e));
    if (shown) addMessage(key, { role: "error", content: shown, mode: "agent" });
  } finally {
    if (runners.get(key) === holder) runners.delete(key);
    update(key, (s) => ({ ...s, isRunning: false, runStartedAt: undefined }));
  }
}

export function stop(key: string): void {
  chatAborts.get(key)?.abort();
  runners.get(key)?.abort();
}

// ---- undo, redo, keep ----------------------------------------------------------------

export async function undoFileChange(key: string, root: string, changeId: string): Promise<void> {
  const change = deps.store.get(key).fileChanges.find((c) => c.id === changeId);
  const history = deps.history(root);
  if (!change?.snapshotId || !history || change.state !== "applied") return;
  try {
    const { redoSnapshotId, message } = await undoChange(history, root, { path: change.path, snapshotId: change.snapshotId });
    update(key, (s) => ({ ...s, fileChanges: s.fileChanges.map((c) => (c.id === changeId ? { ...c, state: "reverted", redoSnapshotId } : c)) }));
    addMessage(key, { role: "assistant", content: message, mode: "agent" });
  } catch (e) {
    addMessage(key, { role: "error", content: errorText(e), mode: "agent" });
  }
}

export async function redoFileChange(key: string, root: string, changeId: string): Promise<void> {
  const change = deps.store.get(key).fileChanges.find((c) => c.id === changeId);
  const history = deps.history(root);
  if (!change?.redoSnapshotId || !history || change.state !== "reverted") return;
  try {
    const message = await redoChange(history, root, change.redoSnapshotId);
    update(key, (s) => ({ ...s, fileChanges: s.fileChanges.map((c) => (c.id === changeId ? { ...c, state: "applied", redoSnapshotId: undefined } : c)) }));
    addMessage(key, { role: "assistant", content: message, mode: "agent" });
  } catch (e) {
    addMessage(key, { role: "error", content: errorText(e), mode: "agent" });
  }
}

export function keepFileChange(key: string, changeId: string): void {
  const change = deps.store.get(key).fileChanges.find((c) => c.id === changeId);
  if (!change) return;
  update(key, (s) => ({ ...s, fileChanges: s.fileChanges.map((c) => (c.id === changeId ? { ...c, state: "kept" } : c)) }));
  log(key, "info", `Kept: ${change.path}`);
}

// ---- slash commands --------------------------------------------------------------------

// true when the text was a command this tab handles.
async function runCommand(input: TurnInput, id: string, args: string): Promise<boolean> {
  const { key, workspacePath } = input;
  const say = (content: string) => addMessage(key, { role: "assistant", content, mode: "agent" });
  const echo = () => addMessage(key, { role: "user", content: input.text.trim(), mode: "agent" });
  switch (id.toLowerCase()) {
    case "clear":
      update(key, (s) => ({ ...s, messages: [], toolUses: [], fileChanges: [], todos: [] }));
      return true;
    case "plan":
      update(key, (s) => ({ ...s, planMode: true }));
      log(key, "info", "Plan mode enabled");
      echo();
      say("Plan mode is on: the next request is planned first and runs only after you approve the plan.");
      return true;
    case "rewind":
      echo();
      say(await rewind(deps.history(workspacePath), workspacePath, args));
      return true;
    case "tokens": {
      echo();
      const s = deps.store.get(key);
      const current = s.messages.reduce((n, m) => n + estimateTokens(m.content) + 4, 0);
      const o = tokenOptimizer.getStats();
      const savedPct = o.tokensBefore > 0 ? Math.round((o.savedTokens / o.tokensBefore) * 100) : 0;
      say(
        `## Token Stats\n\nCurrent context: ~${current} tokens\n\nSession saved: ${o.savedTokens} tokens (${savedPct}%)\n\nOptimizer level: ${tokenOptimizer.level}\n\nSent this session: ${s.tokenInfo.input} in, ${s.tokenInfo.output} out (estimated)`,
      );
      return true;
    }
    case "compact":
      echo();
      await compactConversation(key, args);
      return true;
    case "context": {
      echo();
      const s = deps.store.get(key);
      say(contextReport(contextUsage(s), s.messages));
      return true;
    }
    case "doctor":
      echo();
      say(await doctor(workspacePath));
      return true;
    case "dream":
      echo();
      if (!workspacePath) {
        say("Open a workspace folder before running /dream.");
        return true;
      }
      try {
        const path = await runDreamConsolidation(workspacePath, async (p, o) => (await deps.caller().call(p, { maxTokens: o?.maxTokens ?? 1500 })).result);
        say(`Dream consolidation saved to ${path}`);
      } catch (e) {
        addMessage(key, { role: "error", content: errorText(e), mode: "agent" });
      }
      return true;
    case "zemdeepplan": {
      echo();
      const task = args || "Plan the requested software change.";
      try {
        const prompt = `Write a four-phase plan (1. Requirements, 2. Architecture, 3. Implementation, 4. Testing) for this software change. Plan only; write no code.\n\n${task}`;
        const { result } = await deps.caller().call(prompt, { maxTokens: 8192 });
        const plan = result.trim();
        say(plan || "UltraPlan returned no content.");
        if (plan && workspacePath) await savePlanArtifact(workspacePath, "deep_plan_", task, "Plan", plan).catch(() => undefined);
      } catch (e) {
        addMessage(key, { role: "error", content: runFailureText(errorText(e)) ?? errorText(e), mode: "agent" });
      }
      return true;
    }
    case "compress": {
      echo();
      if (args) {
        const level = parseLevel(args);
        if (!level) say(`Unknown optimizer level: ${args}. Use one of: ${OPTIMIZER_LEVELS.join(", ")}.`);
        else {
          tokenOptimizer.level = level;
          say(`Token optimizer level set to: ${level}`);
        }
        return true;
      }
      // The command's own echo is the newest message and stays as typed.
      const { messages, before, after } = compressMessages(deps.store.get(key).messages, tokenOptimizer);
      update(key, (s) => ({ ...s, messages }));
      say(compressReport(before, after));
      return true;
    }
    case "create-agent":
      echo();
      if (!workspacePath) {
        say(WORKSPACE_REQUIRED);
        return true;
      }
      update(key, (s) => ({ ...s, agentWizard: { description: args } }));
      return true;
    case "create-flow-template":
      echo();
      await builderTurn(key, "agent", args, "start");
      return true;
    case "multi":
    case "multiagent":
      return false;
    case "orchestrate":
    case "plan-run":
    case "pause":
    case "resume":
      echo();
      say(await orchestrationCommand(id.toLowerCase() === "plan-run" ? "orchestrate" : id.toLowerCase(), args));
      return true;
    default:
      return (await runSkill(input)) || (await runRuleSkill(input, id, args)) || runCustomAgent(input, id, args);
  }
}

// "/orchestrate <task>", "/pause", "/resume": the orchestration service of
// the main window runs them (the same one the companion asks) and its answer
// is the reply.
export const ORCHESTRATION_REQUEST = "zemra:orchestrator:request";
export const ORCHESTRATION_UNANSWERED = "The orchestration service did not answer. Reload the window and try again.";
const ORCHESTRATION_ANSWER_MS = 150_000;

async function orchestrationCommand(command: string, args: string): Promise<string> {
  const r = await requestElvyEvent<{ ok?: boolean; text?: string; error?: string }>(ORCHESTRATION_REQUEST, { kind: "command", command, args }, { resultMs: ORCHESTRATION_ANSWER_MS });
  if (!r.taken) return ORCHESTRATION_UNANSWERED;
  if (!r.finished) return "The orchestration is still working on that; see Jobs → Orchestrator for how it goes.";
  return String(r.result?.text ?? r.result?.error ?? "") || ORCHESTRATION_UNANSWERED;
}

async function runCustomAgent(input: TurnInput, id: string, args: string): Promise<boolean> {
  const agent = agentsOf(input.workspacePath).find((a) => a.identifier === id.toLowerCase());
  if (!agent) return false;
  const task = args || DEFAULT_TASK;
  if (!deps.store.get(input.key).approved && !input.accepted) {
    addMessage(input.key, { role: "user", content: input.text.trim(), mode: "agent" });
    addMessage(input.key, {
      role: "assistant",
      content: `${buildExecutionPlan(task)}\n\n**${PROCEED_QUESTION}**`,
      mode: "agent",
      proceed: { prompt: task, state: "waiting", kind: "first-task", agent: agent.identifier },
    });
    return true;
  }
  addMessage(input.key, { role: "user", content: input.text.trim(), mode: "agent" });
  await runAgent(input, task, false, agent.systemPrompt);
  return true;
}

// The app's skill a slash command names ("/debug", "/loop 5m …", a
// workspace's own skill), or null.
async function slashSkill(text: string): Promise<{ name: string; args: string; answersItself: boolean } | null> {
  const slash = parseSlash(text);
  if (!slash) return null;
  const skill = (await skillSource())?.getSkill(slash.id);
  // A marker ("__SHOW_COST__") answers without a model run.
  return skill ? { name: skill.name, args: slash.args, answersItself: /^__[A-Z_]+__$/.test(skill.prompt.trim()) } : null;
}

// The skill runs in the runner, which holds it to its brief and its tools.
// An answer that is not a run of the model (a marker's note, statistics)
// is shown as the skill's reply.
async function runSkillIn(key: string, runner: PanelRunner, skill: { name: string; args: string }): Promise<{ status: string; result: string }> {
  if (!runner.runSkill) throw new Error(`/${skill.name} cannot run here: this agent has no skill runner.`);
  const result = await runner.runSkill(skill.name, skill.args);
  const shown = deps.store.get(key).messages.at(-1);
  if (!("iterations" in result) && result.result && !(shown?.role === "assistant" && shown.content === result.result)) addMessage(key, { role: "assistant", content: result.result, mode: "agent" });
  return result;
}

async function runSkill(input: TurnInput): Promise<boolean> {
  const skill = await slashSkill(input.text);
  if (!skill) return false;
  if (!skill.answersItself && !deps.store.get(input.key).approved && !input.accepted) {
    addMessage(input.key, { role: "user", content: input.text.trim(), mode: "agent" });
    addMessage(input.key, {
      role: "assistant",
      content: `${buildExecutionPlan(input.text.trim())}\n\n**${PROCEED_QUESTION}**`,
      mode: "agent",
      proceed: { prompt: input.text.trim(), state: "waiting", kind: "first-task" },
    });
    return true;
  }
  await runAgent(input, input.text.trim(), true, undefined, false, skill);
  return true;
}

// A skill of the rule agents' list that the app's skills do not have
// ("/fix"): its description goes to the agent as the task.
async function runRuleSkill(input: TurnInput, id: string, args: string): Promise<boolean> {
  const skill = skills.listSkills().find((s) => s.command.replace(/^\//, "").toLowerCase() === id.toLowerCase());
  if (!skill) return false;
  const task = `[Skill: ${skill.name}] ${skill.description}\n\n${args || "Apply this skill to the current workspace."}`;
  const session = deps.store.get(input.key);
  if (!session.approved && !input.accepted) {
    addMessage(input.key, { role: "user", content: input.text.trim(), mode: "agent" });
    addMessage(input.key, {
      role: "assistant",
      content: `${buildExecutionPlan(task)}\n\n**${PROCEED_QUESTION}**`,
      mode: "agent",
      proceed: { prompt: task, state: "waiting", kind: "first-task" },
    });
    return true;
  }
  await runAgent(input, task, true);
  return true;
}

async function doctor(workspacePath: string): Promise<string> {
  const lines = ["## System Health", ""];
  let tools: Record<string, unknown> = {};
  try {
    const got = await fileFunctions.detectTools();
    tools = got && typeof got === "object" ? (got as Record<string, unknown>) : {};
  } catch {
    tools = {};
  }
  for (const [id, label] of [["node", "Node.js"], ["npm", "npm"], ["git", "git"]] as const) {
    const v = tools[id] as { found?: boolean; installed?: boolean; version?: string; path?: string } | string | undefined;
    const found = typeof v === "string" ? !!v : !!(v && (v.found ?? v.installed ?? (v.version || v.path)));
    const detail = typeof v === "string" ? v : (v?.version ?? v?.path ?? "");
    lines.push(found ? `- OK ${label}: ${detail}` : `- MISSING ${label}: not found`);
  }
  try {
    const ctrl = new AbortController();
    const timer = setTimeout(() => ctrl.abort(), 3_000);
    const r = await fetch("http://127.0.0.1:11434/api/tags", { signal: ctrl.signal }).finally(() => clearTimeout(timer));
    const body = (await r.json()) as { models?: unknown[] };
    lines.push(`- OK Ollama: ${Array.isArray(body.models) ? body.models.length : 0} models`);
  } catch {
    lines.push("- MISSING Ollama: not reachable");
  }
  const c = deps.caller();
  const active = c.getAll ? c.getAll().filter((a) => a.status === "active").length : 0;
  lines.push(active ? `- OK AI accounts: ${active} active` : "- WARN AI accounts: none active");
  lines.push(`- Workspace: ${workspacePath || "none open"}`);
  return lines.join("\n");
}

// ---- opening a workspace ---------------------------------------------------------------

const indexedOnce = new Set<string>();

export function onWorkspaceOpened(key: string, workspacePath: string): void {
  if (!workspacePath || indexedOnce.has(workspacePath)) return;
  indexedOnce.add(workspacePath);
  void reloadAgents(key, workspacePath).catch(() => undefined);
  void ensureWorkspaceIndexed(workspacePath, (line) => log(key, line.startsWith("RAG index error") ? "error" : "success", line));
  const memory = memoryFor(workspacePath);
  void memory
    ?.load()
    .then((notes) => notes.length && log(key, "info", `Loaded ${notes.length} memories from ${MEMORY_FOLDER}/`))
    .catch(() => undefined);
}

// Lines other panels send to the panel's log, and the cost warning.
export function logFromOutside(key: string, detail: { source?: string; message?: string; level?: string } | null): void {
  const message = String(detail?.message ?? "").trim();
  if (!message) return;
  const level = (["info", "warn", "error", "success", "debug"].includes(String(detail?.level)) ? detail!.level : "info") as LogEntry["level"];
  log(key, level, `[${detail?.source || "Explorer"}] ${message}`);
}

export function costNotice(cost: unknown): string {
  const n = Number(cost);
  return `Session cost ${Number.isFinite(n) && n > 0 ? `$${n.toFixed(2)}` : "$0.50+"}. Switch to local models to save.`;
}

// The conversation with what the agent's last system prompt, tools and
// memories cost, against the picked model's window.
export function contextUsage(s: PanelSession): ContextUsage {
  return computeContextUsage({ messages: s.messages, model: s.selectedModel, snapshot: s.contextSnapshot ?? null });
}

// "/compact" and the Compact button: the model summarises everything but
// the last two messages; the next run gets the summary instead.
export async function compactConversation(key: string, instructions = ""): Promise<void> {
  const s = deps.store.get(key);
  if (s.isRunning) return;
  const kept = s.messages.filter((m) => (m.role === "user" || m.role === "assistant") && !m.proceed && !m.question && !m.agentPlan);
  // The command's own echo is not part of what gets folded.
  const echo = kept.at(-1)?.content.trim().startsWith("/compact") ? kept.pop() : undefined;
  const ctx = new ZemContextManager();
  const entries = kept.map((m) => ({ role: m.role as "user" | "assistant", content: m.content, tokens: estimateTokens(m.content), ts: 0 }));
  const panelOf = new Map<object, PanelMessage>(entries.map((e, i) => [e, kept[i]]));
  ctx.replace(entries);
  update(key, (st) => ({ ...st, isRunning: true, runStartedAt: Date.now() }));
  try {
    const done = await ctx.compact(async (prompt) => (await deps.caller().call(prompt, { maxTokens: 800 })).result, instructions);
    if (done.ok) {
      const tail = kept.slice(-2);
      const [summary, ack] = ctx.messages;
      update(key, (st) => ({
        ...st,
        messages: [
          { id: newId("m"), role: "user", content: summary.content, mode: "agent", isCompactSummary: true },
          { id: newId("m"), role: "assistant", content: ack.content, mode: "agent", isCompactSummary: true },
          ...tail,
          ...(echo ? [echo] : []),
        ],
        toolUses: st.toolUses.filter((t) => tail.some((m) => m.id === t.afterId || m.id === t.turnId)),
      }));
      log(key, "info", done.message);
      addMessage(key, { role: "assistant", content: `Context compacted. ${done.message}`, mode: "agent" });
    } else if (done.message === CONTEXT_TRUNCATED) {
      const left = ctx.messages.map((m) => panelOf.get(m)).filter((m): m is PanelMessage => !!m);
      update(key, (st) => ({ ...st, messages: [...left, ...(echo ? [echo] : [])] }));
      addMessage(key, { role: "error", content: `The model gave no summary. ${CONTEXT_TRUNCATED}`, mode: "agent" });
    } else addMessage(key, { role: done.message === NO_SUMMARY ? "error" : "assistant", content: done.message, mode: "agent" });
  } finally {
    update(key, (st) => ({ ...st, isRunning: false, runStartedAt: undefined }));
  }
}
