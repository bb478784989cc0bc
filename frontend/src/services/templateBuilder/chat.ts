// The agent chat's side of the template builder: one builder and at most
// one open conversation per front end.
import { RUDO_TEMPLATES } from "../workflows/templates";
import { listConnectedServices, vaultAccount } from "../vault/vault";
import { makeHandoff, sendToCanvas } from "../studios/handoff";
import type { Template } from "../workflows/catalog";
import { createTemplateBuilder, type BuilderOptions, type TemplateBuilder, type Turn } from "./builder";
import { listBuiltTemplates, saveBuiltTemplate } from "./store";

export const NO_OPEN_SESSION = "No template-builder session is open.";
export const STOPPED = "Stopped the template builder. Nothing was saved.";
export const OFFER =
  "I don't have a ready template for this — want me to build one with you? Type `/create-flow-template` or just say yes.";

let builder: TemplateBuilder | null = null;
let openSession: string | null = null;
let overrides: Partial<BuilderOptions> = {};

async function loadCompanyProfile(): Promise<unknown> {
  // Loaded on first use: the account layer is not needed until then.
  const { zemAuth } = await import("../auth");
  if (!zemAuth.signedIn) return null;
  return zemAuth._request("/api/company/profile", { method: "GET", timeoutMs: 10_000 });
}

function chatBuilder(): TemplateBuilder {
  builder ??= createTemplateBuilder({
    saveTemplate: saveBuiltTemplate,
    existingTemplates: () => [...listBuiltTemplates(), ...RUDO_TEMPLATES],
    connectedServices: () => listConnectedServices(),
    profileLoader: loadCompanyProfile,
    ...overrides,
  });
  return builder;
}

export function isBuilderActive(): boolean {
  return openSession !== null;
}

function settle(t: Turn): Turn {
  openSession = t.phase === "done" || t.phase === "handoff" ? null : t.sessionId;
  return t;
}

export async function startTemplateBuilder(description = ""): Promise<Turn> {
  if (openSession) chatBuilder().abandon(openSession);
  openSession = null;
  return settle(await chatBuilder().startSession({ description, userId: vaultAccount().userId() }));
}

export async function continueTemplateBuilder(answer: string): Promise<Turn> {
  if (!openSession) throw new Error(NO_OPEN_SESSION);
  try {
    return settle(await chatBuilder().submitAnswer(openSession, answer));
  } catch (e) {
    openSession = null;
    throw e;
  }
}

export function cancelTemplateBuilder(): void {
  if (openSession) chatBuilder().abandon(openSession);
  openSession = null;
}

export type { Template, Turn };

// ---- the chat's view ------------------------------------------------------------------

export interface ChatReply {
  content: string;
  error?: boolean;
  logLine?: string;
}

// The template as a workflow on the canvas.
export function openBuiltTemplateOnCanvas(template: Template): void {
  const h = makeHandoff("template_handoff", "zemra-template-builder", { name: template.name, nodes: template.nodes, edges: template.edges, sourceTemplateId: template.id });
  sendToCanvas(h, "zemra-template-builder");
}

// The builder as the chat drives it: a turn that hands a template over
// opens it on the canvas.
function handOver(t: Turn): Turn {
  if (t.phase === "handoff" && t.template) openBuiltTemplateOnCanvas(t.template);
  if (t.phase === "done" && t.useExisting) openBuiltTemplateOnCanvas(t.useExisting);
  return t;
}

export const chatTemplateBuilder = {
  startTemplateBuilder: async (description: string) => handOver(await startTemplateBuilder(description)),
  continueTemplateBuilder: async (answer: string) => handOver(await continueTemplateBuilder(answer)),
  cancelTemplateBuilder,
  isBuilderActive,
};

