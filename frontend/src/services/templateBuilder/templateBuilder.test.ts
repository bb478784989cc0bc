// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { BUILT_TEMPLATES_KEY, RUDO_TEMPLATES } from "../workflows/templates";
import { classifyDeterministic, chooseNodes, routeIntent } from "./intents";
import { createTemplateBuilder, deriveSteps, filterExtraction, maskValue, searchTemplateStore, SESSIONS_KEY, UNKNOWN_SESSION, isAffirmative, isNegative, type Draft } from "./builder";
import { assembleTemplate, describeValidation, validateRudoTemplate } from "./template";
import { localTemplates, saveBuiltTemplate } from "./store";
import type { Template } from "../workflows/catalog";

beforeEach(() => localStorage.clear());

function stepsFor(goal: string, trigger?: string) {
  const categories = classifyDeterministic(goal);
  const t = trigger ?? categories.find((c) => c.endsWith("_trigger")) ?? null;
  const draft = { goal, categories: t ? [t, ...categories.filter((c) => c !== t)] : categories, trigger: null, routing: { source: "", llm: [], deterministic: [], correction: "" } };
  return deriveSteps(draft as never);
}

describe("routing", () => {
  it.each([
    ["every day post my reel video to instagram with my logo and contact details", ["trigger-schedule", "media-ffmpeg-edit", "social-instagram-reel"]],
    ["post to Instagram, YouTube and Facebook when I click", ["trigger-manual", "social-instagram-reel", "social-youtube-upload", "social-facebook-video"]],
    ["post my photo on instagram when I click", ["trigger-manual", "social-instagram-post"]],
    ["every monday brand my videos from google drive at peak times and never post twice", ["trigger-schedule", "file-gdrive-next-video", "logic-peak-slot", "media-ffmpeg-edit", "data-publish-log"]],
  ])("%s", (goal, types) => {
    expect(stepsFor(goal).map((s) => s.typeId)).toEqual(types);
  });

  it.each([
    ["send an sms to the customer", "messaging_sms", true],
    ["send an smsx to the customer", "messaging_sms", false],
    ["if the amount is big", "logic_branch", true],
    ["gift card", "logic_branch", false],
    ["notify the sales team", "messaging_team", true],
  ])("%s → %s: %s", (text, id, present) => {
    expect(classifyDeterministic(text).includes(id)).toBe(present);
  });

  it("drops superseded categories and keeps ids a classifier adds only when they exist", async () => {
    const r = await routeIntent("every day post my reel video to instagram with my logo and contact details", {
      classifier: async () => 'Sure: ["crm", "made_up_id", "media_video"]',
    });
    expect(r.ids).not.toContain("media_image_edit");
    expect(r.ids).not.toContain("media_video");
    expect(r.ids).toContain("crm");
    expect(r.rejected).toEqual(["made_up_id"]);
    expect(r.trigger).toBe("schedule_trigger");
    expect(r.source).toBe("deterministic+llm");
    const failing = await routeIntent("send an sms", { classifier: async () => { throw new Error("down"); } });
    expect(failing).toMatchObject({ ids: ["messaging_sms"], source: "deterministic" });
  });

  it("wires the publishing pipeline's fields to the earlier steps", () => {
    const steps = stepsFor("every monday brand my videos from google drive at peak times and never post twice");
    const byType = Object.fromEntries(steps.map((s) => [s.typeId, s]));
    expect(byType["logic-peak-slot"].wiredFields.category).toBe("{{nodes.n2.output.category}}");
    expect(byType["media-ffmpeg-edit"].wiredFields.driveFileId).toBe("{{nodes.n2.output.fileId}}");
    expect(byType["data-publish-log"].wiredFields).toMatchObject({ video: "{{nodes.n2.output}}", videoPath: "{{nodes.n4.output.videoPath}}", spreadsheetId: "{{nodes.n2.output.logSpreadsheetId}}" });
    expect(byType["data-publish-log"].missingFields).not.toContain("spreadsheetId");
  });

  it.each([["youtube", "social-youtube-upload"], ["tweet it", "social-twitter-post"], ["post on fb a poster", "social-facebook-post"]])("platform pick %s", (text, node) => {
    expect(chooseNodes("social_posting", text)).toEqual([node]);
  });
});

describe("answers, masks and the store check", () => {
  it.each([
    ["yes please", true, false],
    ["Sari", true, false],
    ["ok ra", true, false],
    ["nope, add slack", false, true],
    ["yesterday's file", false, false],
    ["kadu", false, true],
  ])("%s", (text, yes, no) => {
    expect([isAffirmative(text), isNegative(text)]).toEqual([yes, no]);
  });

  it.each([
    ["+91 98765 43210", "phone", "+91••••3210"],
    ["1234", "phone", "••1234"],
    ["owner@shop.in", "email", "ow•••@shop.in"],
    ["owner", "email", "ow•••"],
    ["12 Long Street, Hyderabad", "tail", "12 Long Street,…"],
    ["Short road", "tail", "Short road"],
  ] as const)("%s as %s", (value, mask, shown) => {
    expect(maskValue(value, mask)).toBe(shown);
  });

  it("grades the closest template", () => {
    const t = (name: string, desc: string) => ({ id: name, name, desc, nodes: [], edges: [] }) as Template;
    const list = [t("Invoice reminder", "Sends invoice reminders by email"), t("Drive reel publisher", "Publishes drive reels to instagram")];
    expect(searchTemplateStore("publish drive reels to instagram", list)).toMatchObject({ verdict: "strong", matches: [{ template: { name: "Drive reel publisher" } }] });
    expect(searchTemplateStore("tell a joke", list).verdict).toBe("none");
  });
});

describe("assembly and validation", () => {
  const draftOf = (goal: string, extra: Partial<Draft> = {}) => {
    const steps = stepsFor(goal);
    return { sessionId: "s1", name: goal.slice(0, 60), goal, categories: steps.map((s) => s.intentCategory), steps, output: { type: "", config: {}, loopBack: false }, ...extra } as Draft;
  };

  it("names, lays out and tags a built template", () => {
    const t = assembleTemplate(draftOf("every day post my reel video to instagram with my logo and contact details"), { existingIds: ["daily-instagram-reel"] });
    expect(t.name).toBe("Daily Instagram Reel");
    expect(t.id).toBe("daily-instagram-reel-2");
    expect(t.nodes.map((n) => [n.x, n.y])).toEqual([[40, 150], [260, 150], [480, 150]]);
    expect(t.edges).toEqual([{ from: "n1", to: "n2" }, { from: "n2", to: "n3" }]);
    expect(t).toMatchObject({ category: "🎬 Media AI", difficulty: "Beginner", estimatedTime: "6 min", origin: "zemra-template-builder" });
  });

  it("refers to accounts by credential id and never carries a secret field", () => {
    const t = assembleTemplate(draftOf("when I click notify the team on slack"));
    const slack = t.nodes.find((n) => n.typeId === "msg-slack-send")!;
    expect(slack.config.credentialId).toBe("slack");
    expect(slack.config).not.toHaveProperty("webhookUrl");
    expect(JSON.stringify(t)).not.toMatch(/webhookUrl|botToken|password/);
  });

  it("blocks a template that still holds an ask marker, and saves one that does not", () => {
    const t = assembleTemplate(draftOf("when I click notify the team on slack"));
    const check = validateRudoTemplate(t);
    expect(check.valid).toBe(false);
    expect(check.errors.map((e) => e.code)).toEqual(["config_unresolved"]);
    expect(describeValidation(check)).toBe('I can\'t save this template yet — 1 problem:\n• Node "n2" still needs a value for "channel".');
    expect(() => saveBuiltTemplate(t)).toThrow("I can't save this template yet");
    t.nodes[1].config.channel = "#sales";
    const saved = saveBuiltTemplate(t);
    expect(saved.tags).toContain("user-built");
    expect(JSON.parse(localStorage.getItem(BUILT_TEMPLATES_KEY)!).local[0].id).toBe(t.id);
  });

  // The gallery lists what was built on this computer under any account,
  // before the built-in ones; a damaged store leaves the built-ins.
  it.each([
    ["two owners", { local: [{ id: "mine", name: "Mine", nodes: [], edges: [] }], "user-2": [{ id: "theirs", name: "Theirs", nodes: [], edges: [] }] }, ["mine", "theirs"]],
    ["a list where owners belong", [{ id: "stray", name: "Stray", nodes: [], edges: [] }], []],
    ["an owner without a list", { local: "broken" }, []],
  ])("local templates from %s", (_what, stored, built) => {
    localStorage.setItem(BUILT_TEMPLATES_KEY, JSON.stringify(stored));
    const ids = localTemplates().map((t) => t.id);
    expect(ids).toEqual([...built, ...RUDO_TEMPLATES.map((t) => t.id)]);
  });

  it.each([
    [null, ["template_missing"]],
    [{ id: "", name: "x", nodes: [], edges: [] }, ["id_missing", "nodes_empty"]],
    [{ id: "a", name: "a", nodes: [{ id: "n1", typeId: "logic-wait", config: {} }], edges: [] }, ["trigger_missing"]],
    [{ id: "a", name: "a", nodes: [{ id: "n1", typeId: "trigger-manual" }, { id: "n1", typeId: "nope-node" }], edges: [{ from: "n1", to: "n1" }, { from: "n1" }] }, ["node_id_duplicate", "node_type_unknown", "edge_self_loop", "edge_incomplete"]],
    [{ id: "a", name: "a", nodes: [{ id: "n1", typeId: "trigger-manual" }, { id: "n2", typeId: "ai-automation-002" }], edges: [{ from: "n1", to: "n9" }] }, ["node_type_legacy", "edge_target_unknown"]],
  ])("validation codes of %j", (template, codes) => {
    expect(validateRudoTemplate(template).errors.map((e) => e.code)).toEqual(codes);
  });

  it("keeps only the node's own, well-typed fields from an extractor", () => {
    const got = filterExtraction("msg-slack-send", 'Here: {"channel": " #ops ", "webhookUrl": "https://hooks/x", "invented": 1, "method": "FETCH"}');
    expect(got.values).toEqual({ channel: "#ops" });
    expect(got.rejectedKeys).toEqual(["webhookUrl", "invented"]);
    expect(got.invalidOptions).toEqual(["method"]);
  });
});

describe("a conversation", () => {
  it("interviews, proposes masked profile data, saves and hands over", async () => {
    const saved: Template[] = [];
    const b = createTemplateBuilder({
      existingTemplates: () => [],
      profileLoader: async () => ({ profile: { whatsapp: "+91 98765 43210" } }),
      saveTemplate: (t) => (saved.push(t), t),
      connectedServices: () => new Set(["whatsapp"]),
    });
    let t = await b.startSession({ description: "send a whatsapp message to the customer" });
    expect(t.phase).toBe("interview");
    expect(t.message.startsWith("I don't have a ready template for this")).toBe(true);
    const id = t.sessionId;
    expect(JSON.parse(localStorage.getItem(SESSIONS_KEY)!)[id].status).toBe("collecting_trigger");
    t = await b.submitAnswer(id, "manual");
    expect(t.message).toContain("1. Manual Trigger");
    t = await b.submitAnswer(id, "Looks right");
    expect(t.message).toBe("I found your whatsapp number (+91••••3210) in your company profile. Use this, or enter a different one?");
    t = await b.submitAnswer(id, "Use this");
    expect(t.message).toBe('For "WhatsApp Send" — what should to be?');
    t = await b.submitAnswer(id, "{{trigger.phone}}");
    t = await b.submitAnswer(id, "");
    expect(t.phase).toBe("confirm");
    expect(t.message).toContain("Already connected: WhatsApp Business.");
    t = await b.submitAnswer(id, "Save it");
    expect(t.phase).toBe("saved");
    expect(saved[0].nodes.map((n) => n.typeId)).toEqual(["trigger-manual", "msg-whatsapp-send"]);
    expect(JSON.parse(localStorage.getItem(SESSIONS_KEY)!)[id]).toBeUndefined();
    t = await b.submitAnswer(id, "Open it in Rudo");
    expect(t).toMatchObject({ phase: "handoff", message: `Opening "${saved[0].name}" in Rudo.` });
    await expect(b.submitAnswer(id, "yes")).rejects.toThrow(UNKNOWN_SESSION);
  });

  it("re-routes a correction, resumes a stored draft, and blocks an unresolved save", async () => {
    const b = createTemplateBuilder({ existingTemplates: () => [] });
    let t = await b.startSession({ description: "summarize my inbox" });
    const id = t.sessionId;
    await b.submitAnswer(id, "email");
    const b2 = createTemplateBuilder({ existingTemplates: () => [] });
    t = await b2.startSession({ sessionId: id });
    expect(t.message.startsWith("Picking up where we left off.")).toBe(true);
    t = await b2.submitAnswer(id, "nope, add slack");
    expect(t.message).toBe('For "New Email" — what should mailbox be?');
    const stored = JSON.parse(localStorage.getItem(SESSIONS_KEY)!)[id] as Draft;
    expect(stored.steps.map((s) => s.typeId)).toEqual(["trigger-email", "ai-summarize", "msg-slack-send"]);
    for (let i = 0; i < 6 && t.phase === "interview"; i++) t = await b2.submitAnswer(id, "");
    expect(t.phase).toBe("confirm");
    t = await b2.submitAnswer(id, "yes");
    expect(t.phase).toBe("blocked");
    expect(t.message).toContain('• Node "n3" still needs a value for "channel".');
    expect(t.message).toContain("Let me ask about that differently.");
  });
});
