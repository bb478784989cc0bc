// @vitest-environment jsdom
import "fake-indexeddb/auto";
import { describe, expect, it } from "vitest";
import { workflowConnectorRegistry, workflowCredentialResolver } from "../workflows/plug";
import { createRudoExecutor } from "../workflows/rudoExecutor";
import { saveRudoCredential, setVaultAccount } from "../vault";
import { RUDO_SOCIAL_PUBLISH_CONNECTORS } from "../publishing";
import { plugConnectorsIntoWorkflows } from "./workflowAdapter";

const TOKEN = "ghp_oneResolverPathToken0123456789ab";

describe("one way from a node's credential reference to its secret", () => {
  it("before the app plugs its connectors nothing resolves; after, the workflow side gets what the vault saved", async () => {
    setVaultAccount(null);
    await saveRudoCredential("github", { token: TOKEN });
    expect(await workflowCredentialResolver()({ credentialProvider: "github" })).toEqual({});
    plugConnectorsIntoWorkflows(RUDO_SOCIAL_PUBLISH_CONNECTORS);
    expect(await workflowCredentialResolver()({ credentialProvider: "github" })).toMatchObject({ token: TOKEN });
    expect(await workflowCredentialResolver()({})).toEqual({});
  });

  it("a run's connector context carries the plugged registry's resolver", async () => {
    plugConnectorsIntoWorkflows(RUDO_SOCIAL_PUBLISH_CONNECTORS);
    const plugged = workflowConnectorRegistry();
    const seen: unknown[] = [];
    const spy = {
      ...plugged,
      has: (t: string) => t === "msg-slack-send",
      execute: async (_t: string, config: Record<string, unknown>, ctx: { resolveCredential: (r: object) => Promise<Record<string, string>> }) => {
        seen.push(await ctx.resolveCredential({ credentialProvider: String(config.provider) }));
        return { ok: true };
      },
    };
    const ex = createRudoExecutor({ nodes: [{ id: "n1", typeId: "msg-slack-send", x: 0, y: 0, label: "S", config: { provider: "github", message: "hi" } }], edges: [], connectorRegistry: spy });
    await ex.execute();
    expect(seen).toEqual([expect.objectContaining({ token: TOKEN })]);
  });
});
