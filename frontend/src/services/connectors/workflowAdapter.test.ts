import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WorkflowExecutor, type WorkflowGraph } from "../workflows/executor";
import { fakeServer } from "./fakeServer.test-support";
import { createCoreZemConnectorRegistry } from "./index";
import type { Connector } from "./types";
import { DELIVERY_NOT_CHECKED, NO_CONNECTION_CHECK, credentialFields, workflowRegistryFrom } from "./workflowAdapter";

let server: Awaited<ReturnType<typeof fakeServer>>;
beforeAll(async () => {
  server = await fakeServer((req) => ({ body: { echoed: req.body ? JSON.parse(req.body) : null, path: req.path } }));
});
afterAll(() => server.close());

const registry = () => workflowRegistryFrom(createCoreZemConnectorRegistry());

async function runOne(type: string, config: Record<string, unknown>) {
  const graph = { nodes: [{ id: "t", type: "trigger-manual", config: {} }, { id: "s", type, config }], edges: [{ source: "t", target: "s" }] } as unknown as WorkflowGraph;
  const ex = new WorkflowExecutor(graph, { strictVariables: false, connectorRegistry: registry(), credentialResolver: async () => ({}) });
  return (await ex.execute({})).nodeStates.s;
}

describe("workflow service nodes run through the connector registry", () => {
  it("an HTTP node reaches the server through the connector and its answer is the node's output", async () => {
    const state = await runOne("dev-http-request", { url: `${server.url}/hook`, method: "POST", body: '{"n":1}' });
    expect(state.status).toBe("Done");
    expect(JSON.stringify(state)).toContain('"echoed":{"n":1}');
    expect(server.seen.at(-1)?.path).toBe("/hook");
  });

  it("a service node whose credential is not saved fails with the connector's message, and nothing is sent", async () => {
    server.clear();
    const state = await runOne("msg-telegram-send", { chatId: "1", message: "hi" });
    expect(state.status).toBe("Error");
    expect(JSON.stringify(state)).toMatch(/credential/i);
    expect(server.seen).toHaveLength(0);
  });

  it("manifests and validation come through under the node type", () => {
    const reg = registry();
    expect(reg.manifest("msg-slack-send")).toMatchObject({ nodeType: "msg-slack-send", credentialService: "slack", version: "1.0.0" });
    expect(reg.validate("dev-http-request", { url: "ftp://x" }).ok).toBe(false);
    expect(reg.has("no-such-node")).toBe(false);
  });
});

describe("a node's setup test says checked only when a request answered", () => {
  const context = { fetchImpl: fetch, variables: {}, resolveCredential: async () => ({}) };
  const one = (test: Connector["test"]) =>
    workflowRegistryFrom(createCoreZemConnectorRegistry({ extra: () => [{ manifest: { id: "data-probe", name: "Probe", version: "1.0.0", category: "data", readiness: "ready" }, test, execute: async () => ({}) }] }));
  it.each([
    ["no check of its own", undefined, { ok: true, checked: false, message: NO_CONNECTION_CHECK }],
    ["a check that skips delivery", async () => ({ ok: true, credentialAvailable: true, deliverySkipped: true }), { ok: true, checked: false, message: DELIVERY_NOT_CHECKED }],
    ["a check that the service answered", async () => ({ ok: true, message: "Probe answered: fine" }), { ok: true, message: "Probe answered: fine" }],
    ["a check that the service refused", async () => Promise.reject(new Error("Probe answered HTTP 401: bad key")), { ok: false, message: "Probe answered HTTP 401: bad key" }],
  ])("%s", async (_what, test, expected) => {
    expect(await one(test).test("data-probe", {}, context)).toEqual(expected);
  });
});

describe("credential answers become field records", () => {
  it.each([
    ["a bare token", "abc", { token: "abc" }],
    ["an empty text", "", {}],
    ["nothing", null, {}],
    ["a record, non-text fields dropped", { apiKey: "k", n: 3 }, { apiKey: "k" }],
  ])("%s", (_label, value, expected) => {
    expect(credentialFields(value as never)).toEqual(expected);
  });
});
