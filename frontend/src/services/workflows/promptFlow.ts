// Turning a plain-language request into a starter flow, matching it against
// the local templates first; and the companion's spoken node edits.
import type { Template } from "./catalog";
import { nodeOfType } from "./canvasRules";
import { emptyLibrary, workflowFromOutside } from "./library";
import { getNodeDefinition } from "./registry";
import type { CanvasEdge, CanvasNode } from "./rudoExecutor";

const words = (text: string) => String(text ?? "").toLowerCase().split(/[^\p{L}\p{N}]+/u).filter(Boolean);

export function matchTemplate(prompt: string, templates: Template[]): Template | null {
  const asked = words(prompt).filter((w) => w.length > 2);
  let best: Template | null = null;
  let bestScore = 0;
  for (const t of templates) {
    const own = new Set(words(`${t.name} ${t.desc ?? ""} ${(t.tags ?? []).join(" ")}`));
    const score = asked.reduce((s, w) => s + (own.has(w) ? (w.length > 6 ? 2 : 1) : 0), 0);
    if (score > bestScore) [best, bestScore] = [t, score];
  }
  return bestScore >= 2 ? best : null;
}

// Keyword (in English and Telugu script) → action node, in this order.
const ACTIONS: Array<[RegExp, string]> = [
  [/whatsapp|వాట్సాప్/, "msg-whatsapp-send"],
  [/telegram|టెలిగ్రామ్/, "msg-telegram-send"],
  [/instagram|ఇన్‌స్టాగ్రామ్|ఇన్స్టాగ్రామ్/, "social-instagram-post"],
  [/facebook|\bmeta\b|ఫేస్‌బుక్|ఫేస్బుక్/, "social-facebook-post"],
  [/twitter|\bx\b|ట్విట్టర్/, "social-twitter-post"],
  [/linkedin|లింక్డ్‌ఇన్/, "social-linkedin-post"],
  [/youtube|యూట్యూబ్/, "social-youtube-upload"],
  [/tiktok|టిక్‌టాక్/, "social-tiktok"],
  [/slack|స్లాక్/, "msg-slack-send"],
  [/discord|డిస్కార్డ్/, "msg-discord-send"],
  [/\bteams\b|టీమ్స్/, "msg-teams"],
  [/gmail|e-?mail|\bmail\b|ఈమెయిల్|మెయిల్/, "email-send-gmail"],
  [/google sheets|spreadsheet|\bsheets?\b|షీట్/, "data-sheets-append"],
  [/google drive|gdrive|డ్రైవ్/, "file-gdrive-upload"],
  [/hubspot|హబ్‌స్పాట్/, "crm-hubspot-create"],
  [/notion|నోషన్/, "data-notion-create"],
  [/airtable|ఎయిర్‌టేబుల్/, "data-airtable-create"],
  [/github issue|గిట్‌హబ్ ఇష్యూ/, "pm-github-issue"],
  [/webhook|వెబ్‌హుక్/, "dev-webhook-send"],
];
const PRESETS: Record<string, Record<string, string>> = {
  "msg-whatsapp-send": { to: "{{input.to}}", message: "{{ai.output}}" },
  "msg-telegram-send": { message: "{{ai.output}}" },
  "msg-slack-send": { message: "{{ai.output}}" },
  "social-youtube-upload": { title: "{{ai.output.title}}", videoPath: "{{media.path}}" },
  "email-send-gmail": { to: "{{lead.email}}", body: "{{ai.output}}" },
};

export function promptToFlow(prompt: string): { name: string; nodes: CanvasNode[]; edges: CanvasEdge[] } {
  const text = String(prompt ?? "").trim();
  const lower = text.toLowerCase();
  const types: string[] = [];
  const scheduled = /schedule|daily|weekly|every day|cron|regular|ప్రతి రోజు|రోజూ/.test(lower);
  const ten = /10\s*am|10:00/.test(lower);
  types.push(scheduled ? "trigger-schedule" : "trigger-manual");
  const actions: string[] = [];
  if (/social media/.test(lower) && !ACTIONS.slice(2, 6).some(([re]) => re.test(lower))) actions.push("social-instagram-post", "social-facebook-post", "social-linkedin-post");
  for (const [re, type] of ACTIONS) if (re.test(lower) && !actions.includes(type)) actions.push(type);
  const media: string[] = [];
  if (/video|reel/.test(lower)) media.push("media-video");
  if (/audio|music/.test(lower)) media.push("media-audio");
  if (/\b3d\b/.test(lower)) media.push("media-3d");
  if (/image|photo|picture|poster/.test(lower) && !media.length) media.push("media-image-generate");
  const onlyMedia = media.length > 0 && actions.length === 0 && !/write|summar|reply|post|send|analy/.test(lower);
  const nodes: CanvasNode[] = [];
  const add = (typeId: string, label?: string, config: Record<string, unknown> = {}) => {
    const k = nodes.length + 1;
    nodes.push(nodeOfType(typeId, `n${k}`, { x: 80 + (k - 1) * 250, y: 220 }, label, config)!);
  };
  if (scheduled) add("trigger-schedule", ten ? "Daily at 10:00 AM" : "Daily Schedule", { cron: ten ? "0 10 * * *" : "0 9 * * *" });
  else add("trigger-manual", "Start");
  if (!onlyMedia) {
    const social = actions.some((a) => a.startsWith("social-"));
    const targets = actions.map((a) => getNodeDefinition(a)!.name);
    const aiPrompt = [`Goal: ${text}`, targets.length ? `Prepare one structured payload for: ${targets.join(", ")}.` : "Return one concise structured result for downstream nodes.", "Reuse upstream fields; do not repeat the request or include explanations."].join("\n");
    // Write Content reads its subject from "topic", the agent from "prompt".
    add(social ? "ai-write-content" : "ai-agent", social ? "Prepare Platform Content" : "Zemora Agent", social ? { topic: aiPrompt } : { prompt: aiPrompt });
  }
  for (const m of media) add(m, undefined, { prompt: text, seed: 1 });
  for (const a of actions) add(a, undefined, { ...(PRESETS[a] ?? {}), approvalRequired: true });
  const edges = nodes.slice(1).map((n, i) => ({ id: `e${i + 1}`, from: nodes[i].id, to: n.id }));
  return { name: text.length > 64 ? `${text.slice(0, 61)}...` : text || "Untitled workflow", nodes, edges };
}

const FILLER = new Set(["node", "the", "a", "an", "my", "this", "that", "please"]);

export function findNodeByPhrase(nodes: CanvasNode[], phrase: string): { node: CanvasNode } | { error: string } {
  const raw = String(phrase ?? "").trim();
  const byId = /^n?(\d+)$/i.exec(raw);
  if (byId) {
    const found = nodes.find((n) => n.id === `n${byId[1]}`) ?? nodes[Number(byId[1]) - 1];
    if (found) return { node: found };
  }
  const cleaned = words(raw).filter((w) => !FILLER.has(w));
  const q = cleaned.join(" ");
  if (!q) return { error: `I couldn't find a node called "${raw}".` };
  const score = (n: CanvasNode): number | null => {
    const label = (n.label ?? "").toLowerCase();
    const type = n.typeId.toLowerCase();
    if (label === q) return 0;
    if (label.startsWith(q)) return 1;
    if (label.includes(q)) return 2;
    if (type.includes(q.replace(/\s+/g, "-"))) return 3;
    if (cleaned.every((w) => label.includes(w) || type.includes(w))) return 4;
    return null;
  };
  const scored = nodes.map((n) => ({ n, s: score(n) })).filter((x): x is { n: CanvasNode; s: number } => x.s !== null);
  if (!scored.length) return { error: `I couldn't find a node called "${raw}".` };
  const best = Math.min(...scored.map((x) => x.s));
  const top = scored.filter((x) => x.s === best);
  if (top.length > 1) return { error: `That matches more than one node: ${top.map((x) => x.n.label || x.n.id).join(", ")}. Which one?` };
  return { node: top[0].n };
}

export function fieldKeyFor(spoken: string): string {
  const s = String(spoken ?? "").trim().toLowerCase();
  if (["time", "timing", "schedule", "peak time"].includes(s)) return "time";
  if (s === "link" || s === "url") return "url";
  if (s === "folder id") return "folderId";
  if (s === "name" || s === "label") return "label";
  return s.replace(/[^a-z0-9]+([a-z0-9])/g, (_m, c: string) => c.toUpperCase()).replace(/[^a-zA-Z0-9]/g, "");
}

// The companion asks the open editor for an edit with this event and hears
// the answer on the other.
export const EDIT_NODE_EVENT = "elvy:edit-flow-node";
export const EDIT_NODE_RESULT_EVENT = "elvy:flow-edit-result";

export interface NodeEditRequest {
  node?: unknown;
  field?: unknown;
  value?: unknown;
}

// What the companion hears back, and the change the editor makes (none
// when the edit could not be placed).
export interface NodeEdit {
  answer: { ok: boolean; message: string; nodeId?: string; key?: string };
  patch: Partial<CanvasNode> | null;
}

// One spoken edit of one node: the node named by its phrase, the field by
// its spoken name. A spoken value is outside input, filtered like every
// graph from outside: no secrets, credentials or local paths.
export function editNodeByPhrase(nodes: CanvasNode[] | null, request: NodeEditRequest): NodeEdit {
  const refused = (message: string): NodeEdit => ({ answer: { ok: false, message }, patch: null });
  if (!nodes) return refused("No workflow is open.");
  const found = findNodeByPhrase(nodes, String(request.node ?? ""));
  if ("error" in found) return refused(found.error);
  const key = fieldKeyFor(String(request.field ?? ""));
  const { node } = found;
  const done = (shown: string, patch: Partial<CanvasNode>): NodeEdit => ({ answer: { ok: true, message: `Set ${key} on "${node.label}" to ${shown}.`, nodeId: node.id, key }, patch });
  if (key === "label") {
    const label = String(request.value ?? "");
    return done(label, { label });
  }
  const clean = workflowFromOutside(emptyLibrary(), { nodes: [{ ...node, config: { [key]: request.value } }] }).nodes[0]?.config?.[key] ?? "";
  return done(String(clean), { config: { ...node.config, [key]: clean } });
}
