// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setAuthTokenMirror } from "../../lib/authToken";
import { LIBRARY_KEY, normaliseWorkflow, readLibrary, setFlowSyncPosterForTests, writeLibrary, workflowFromOutside, emptyLibrary, uniqueWorkflowId } from "./library";
import { createPersistenceClient, NOT_CONFIGURED } from "./persistence";

const SECRET_HOOK = "https://hooks.example.test/services/T0/B0/zzSECRETzz";
const SECRET_BEARER = "Bearer sk-sync-secret-424242";
const seeded = () =>
  normaliseWorkflow({
    workflowId: "leaky",
    name: "Leaky",
    nodes: [
      { id: "n1", typeId: "msg-slack-send", x: 0, y: 0, label: "Slack", config: { message: "hi", webhookUrl: SECRET_HOOK } },
      { id: "n2", typeId: "dev-http-request", x: 0, y: 0, label: "Call", config: { url: "http://127.0.0.1:9/x", headers: JSON.stringify({ Authorization: SECRET_BEARER }) } },
    ],
    edges: [{ id: "e1", from: "n1", to: "n2" }],
  } as never);

beforeEach(() => localStorage.clear());
afterEach(() => {
  setFlowSyncPosterForTests(null);
  setAuthTokenMirror(null);
});

describe("flow persistence server", () => {
  it("fails every call with the not-configured message when no address is set", async () => {
    const c = createPersistenceClient();
    expect(c.configured).toBe(false);
    await expect(c.list()).rejects.toThrow(NOT_CONFIGURED);
    await expect(c.saveDraft(seeded())).rejects.toThrow(NOT_CONFIGURED);
  });

  it("puts the draft without the seeded secrets, with the API key header, and reports the server's error", async () => {
    const sent: Array<{ url: string; init: RequestInit }> = [];
    const fetchImpl = (async (url: string, init: RequestInit) => {
      sent.push({ url, init });
      return url.endsWith("/publish") ? new Response(JSON.stringify({ error: "Version conflict" }), { status: 409 }) : new Response("{}", { status: 200 });
    }) as unknown as typeof fetch;
    const c = createPersistenceClient({ baseUrl: "http://127.0.0.1:1/", apiKey: "k1", fetchImpl });
    await c.saveDraft(seeded());
    const body = String(sent[0].init.body);
    expect(sent[0].url).toBe("http://127.0.0.1:1/api/v1/flows/leaky/draft");
    expect(sent[0].init.method).toBe("PUT");
    expect((sent[0].init.headers as Record<string, string>)["x-zem-api-key"]).toBe("k1");
    expect(body).not.toContain("zzSECRETzz");
    expect(body).not.toContain("sk-sync-secret-424242");
    expect(JSON.parse(body).edges[0]).toEqual({ id: "e1", source: "n1", target: "n2", branch: "" });
    await expect(c.publish("leaky")).rejects.toThrow("Version conflict");
  });
});

describe("workflow library", () => {
  it("stores and syncs without the seeded secrets, and syncs only for an account", async () => {
    const bodies: string[] = [];
    setFlowSyncPosterForTests(async (body) => void bodies.push(JSON.stringify(body)));
    const lib = { schemaVersion: 1 as const, activeWorkflowId: "leaky", workflows: [seeded()] };
    writeLibrary(lib);
    await Promise.resolve();
    expect(bodies).toEqual([]);
    setAuthTokenMirror("account-session-token-1234567");
    writeLibrary(lib);
    await new Promise((r) => setTimeout(r, 0));
    expect(bodies).toHaveLength(1);
    const stored = localStorage.getItem(LIBRARY_KEY)!;
    for (const text of [stored, bodies[0]]) {
      expect(text).not.toContain("zzSECRETzz");
      expect(text).not.toContain("sk-sync-secret-424242");
    }
    expect(stored).toContain("secretRefs");
    expect(bodies[0]).not.toContain("secretRefs");
  });

  it("reads an old single workflow and writes it back as a library", () => {
    localStorage.setItem("zemra.aiRudo.workspace.v1", JSON.stringify({ name: "Old flow", nodes: [{ id: "n1", typeId: "trigger-manual", x: 1, y: 2, label: "S", config: {} }], edges: [] }));
    const lib = readLibrary();
    expect(lib.workflows.map((w) => w.workflowId)).toEqual(["old-flow"]);
    expect(JSON.parse(localStorage.getItem(LIBRARY_KEY)!).schemaVersion).toBe(1);
  });

  it("applying a template twice makes two copies; the second id ends in -2", () => {
    let lib = emptyLibrary();
    const t = { name: "Lead Router", nodes: [{ id: "n1", typeId: "trigger-manual", x: 0, y: 0, label: "S", config: {} }], edges: [] };
    const a = workflowFromOutside(lib, t, { name: "Lead Router copy" });
    lib = { ...lib, workflows: [a] };
    const b = workflowFromOutside(lib, t, { name: "Lead Router copy" });
    expect([a.workflowId, b.workflowId]).toEqual(["lead-router-copy", "lead-router-copy-2"]);
    expect(uniqueWorkflowId("x", ["x", "x-2"])).toBe("x-3");
  });
});
