import { describe, expect, it } from "vitest";
import { editNodeByPhrase, fieldKeyFor, findNodeByPhrase, matchTemplate, promptToFlow } from "./promptFlow";
import { RUDO_TEMPLATES } from "./templates";

describe("prompt to flow", () => {
  it.each([
    ["send a whatsapp message to new leads", ["trigger-manual", "ai-agent", "msg-whatsapp-send"]],
    ["every day at 10 am post to instagram and slack", ["trigger-schedule", "ai-write-content", "social-instagram-post", "msg-slack-send"]],
    ["daily social media update", ["trigger-schedule", "ai-write-content", "social-instagram-post", "social-facebook-post", "social-linkedin-post"]],
    ["make an image of a sunset", ["trigger-manual", "media-image-generate"]],
  ])("%s", (prompt, types) => {
    const flow = promptToFlow(prompt);
    expect(flow.nodes.map((n) => n.typeId)).toEqual(types);
    expect(flow.edges).toHaveLength(types.length - 1);
    for (const n of flow.nodes.filter((n) => /^(msg|social)-/.test(n.typeId))) expect(n.config.approvalRequired).toBe(true);
  });

  it("names a long request by its first 61 characters", () => {
    const long = "a".repeat(80);
    expect(promptToFlow(long).name).toBe(`${"a".repeat(61)}...`);
    expect(promptToFlow("every day at 10 am email me").nodes[0].config.cron).toBe("0 10 * * *");
  });

  it("matches a local template by its words", () => {
    expect(matchTemplate("publish drive photos to instagram and facebook", RUDO_TEMPLATES)?.id).toBe("drive-photo-instagram-facebook");
    expect(matchTemplate("write me a poem", RUDO_TEMPLATES)).toBeNull();
  });
});

describe("companion node edits", () => {
  const nodes = [
    { id: "n1", typeId: "trigger-schedule", x: 0, y: 0, label: "Every hour", config: {} },
    { id: "n2", typeId: "file-gdrive-next-video", x: 0, y: 0, label: "Next unpublished clip", config: {} },
    { id: "n3", typeId: "social-instagram-reel", x: 0, y: 0, label: "Instagram Reel", config: {} },
    { id: "n4", typeId: "social-facebook-video", x: 0, y: 0, label: "Facebook Video", config: {} },
  ];
  it.each([
    ["n3", "n3"],
    ["2", "n2"],
    ["the instagram reel node", "n3"],
    ["next", "n2"],
    ["video", "n4"],
  ])("%s names %s", (phrase, id) => {
    const r = findNodeByPhrase(nodes, phrase);
    expect("node" in r && r.node.id).toBe(id);
  });
  it.each([
    ["spaceship", 'I couldn\'t find a node called "spaceship".'],
    ["instagram", "That matches more than one node: Instagram Reel, Instagram Story. Which one?"],
  ])("%s gives %s", (phrase, error) => {
    const more = [...nodes, { id: "n5", typeId: "social-instagram-post", x: 0, y: 0, label: "Instagram Story", config: {} }];
    expect(findNodeByPhrase(more, phrase)).toEqual({ error });
  });
  it.each([
    ["peak time", "time"],
    ["link", "url"],
    ["folder id", "folderId"],
    ["label", "label"],
    ["share to feed", "shareToFeed"],
  ])("field %s is %s", (spoken, key) => expect(fieldKeyFor(spoken)).toBe(key));

  // The whole edit the editor applies: the answer the companion hears and
  // the change; a secret or a credential said aloud is never written.
  const reel = { ...nodes[2], config: { caption: "Old" } };
  it.each([
    ["no open flow", null, { node: "n3", field: "caption", value: "New" }, { ok: false, message: "No workflow is open." }, null],
    ["an unknown node", [reel], { node: "spaceship", field: "caption", value: "x" }, { ok: false, message: 'I couldn\'t find a node called "spaceship".' }, null],
    ["a rename", [reel], { node: "reel", field: "name", value: "Evening reel" }, { ok: true, message: 'Set label on "Instagram Reel" to Evening reel.', nodeId: "n3", key: "label" }, { label: "Evening reel" }],
    ["a field", [reel], { node: "reel", field: "peak time", value: "18:30" }, { ok: true, message: 'Set time on "Instagram Reel" to 18:30.', nodeId: "n3", key: "time" }, { config: { caption: "Old", time: "18:30" } }],
    ["a secret", [reel], { node: "reel", field: "api key", value: "sk-live-123" }, { ok: true, message: 'Set apiKey on "Instagram Reel" to .', nodeId: "n3", key: "apiKey" }, { config: { caption: "Old", apiKey: "" } }],
    ["a credential", [reel], { node: "reel", field: "credential id", value: "cred-7" }, { ok: true, message: 'Set credentialId on "Instagram Reel" to .', nodeId: "n3", key: "credentialId" }, { config: { caption: "Old", credentialId: "" } }],
  ])("%s", (_what, list, request, answer, patch) => {
    expect(editNodeByPhrase(list, request)).toEqual({ answer, patch });
  });
});
