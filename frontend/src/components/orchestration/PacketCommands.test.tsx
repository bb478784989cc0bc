// @vitest-environment jsdom
// A command in an agent's answer runs only from the user's click, after the
// approval prompt, in the workspace: on the desktop host, so the host is in
// place before the modules load.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost } from "../../lib/testHost";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const host = fakeHost();
host.answer = (cmd) => (cmd === "run_tool_command" ? { success: true, code: 0, stdout: "1 test passed", stderr: "" } : null);
let m: {
  view: typeof import("./PacketArtifacts");
  packets: typeof import("../../services/orchestration/packets");
  approvals: typeof import("../../services/approvals");
  security: typeof import("../../services/security");
  context: typeof import("../../lib/workspaceContext");
};
let root: Root;
let box: HTMLDivElement;

beforeAll(async () => {
  host.install();
  vi.resetModules();
  m = {
    view: await import("./PacketArtifacts"),
    packets: await import("../../services/orchestration/packets"),
    approvals: await import("../../services/approvals"),
    security: await import("../../services/security"),
    context: await import("../../lib/workspaceContext"),
  };
  m.context.installWorkspaceContext({ activePath: () => "/w", folders: () => [{ name: "w", path: "/w" }] });
  m.security.setSystemControlMode("developer");
});
afterAll(() => removeHost());
afterEach(() => {
  for (const p of m.approvals.listPendingApprovals()) m.approvals.approvalAnswers.deny(p.id);
  act(() => root.unmount());
  box.remove();
  host.calls.length = 0;
});

// The answer's command row, after the user clicked Run and answered the
// approval prompt as `answer` says.
async function runAnswered(answer: "approve" | "deny") {
  box = document.body.appendChild(document.createElement("div"));
  root = createRoot(box);
  const packet = m.packets.createZemAgentWorkPacket("Run it:\n```bash\n$ npm test\n```");
  await act(async () => root.render(<m.view.PacketArtifacts packet={packet} root="/w" />));
  const row = box.querySelector("[data-packet-command='npm test']")!;
  await act(async () => (row.querySelector("button") as HTMLButtonElement).click());
  await vi.waitFor(() => expect(m.approvals.listPendingApprovals()).toHaveLength(1));
  // Nothing runs before the answer.
  expect(host.calls.some((c) => c.cmd === "run_tool_command")).toBe(false);
  const [asked] = m.approvals.listPendingApprovals();
  expect(asked.call).toMatchObject({ surface: "packet", tool: "run_command", command: "npm test" });
  await act(async () => {
    if (answer === "approve") m.approvals.approvalAnswers.approve(asked.id, { secondConfirmation: true });
    else m.approvals.approvalAnswers.deny(asked.id);
  });
  await act(async () => vi.waitFor(() => expect(row.getAttribute("data-run-state")).not.toBe("running")));
  return row;
}

describe("a work packet's commands", () => {
  it("run in the workspace only after the user approves", async () => {
    const row = await runAnswered("approve");
    expect(host.calls.filter((c) => c.cmd === "run_tool_command").map((c) => c.args)).toEqual([expect.objectContaining({ cwd: "/w", command: "npm test" })]);
    expect([row.getAttribute("data-run-state"), row.querySelector("pre")!.textContent]).toEqual(["ok", "1 test passed\nexit 0"]);
  });

  it("never reach the native side when denied", async () => {
    const row = await runAnswered("deny");
    expect(host.calls.some((c) => c.cmd === "run_tool_command")).toBe(false);
    expect(row.getAttribute("data-run-state")).toBe("denied");
    expect(row.querySelector("pre")!.textContent).toMatch(/^Not run: /);
  });
});
