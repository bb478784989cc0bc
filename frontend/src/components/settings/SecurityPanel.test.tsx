// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost, type FakeHost } from "../../lib/testHost";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let box: HTMLDivElement;

beforeEach(() => {
  localStorage.clear();
  box = document.body.appendChild(document.createElement("div"));
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  box.remove();
  removeHost();
});

async function mountPanel(host: FakeHost) {
  vi.resetModules();
  host.install();
  const { SecurityPanel } = await import("./SecurityPanel");
  root = createRoot(box);
  await act(async () => root!.render(<SecurityPanel />));
}

const button = (text: string) => [...box.querySelectorAll("button")].find((b) => b.textContent === text)!;
const fullControlCalls = (host: FakeHost) => host.calls.filter((c) => c.cmd === "set_full_control_enabled").map((c) => c.args.enabled);

function type(input: HTMLInputElement, value: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

describe("the security panel", () => {
  it("names Linux containment, not Windows features", async () => {
    const host = fakeHost();
    await mountPanel(host);
    const text = box.textContent ?? "";
    for (const windowsOnly of ["Windows UAC", "Job Object", "Windows"]) expect(text).not.toContain(windowsOnly);
    expect(text).toContain("Controls ELVY, agents, plugins, swarm, and automation permissions.");
    expect(text).toContain("Agent shell commands run in a process group of their own with a memory limit");
    expect(text).toContain("Read-only by default. Writes, shell commands, and plugins require approval.");
  });

  it("sends the stored mode when it mounts and asks for the typed text before full mode", async () => {
    localStorage.setItem("zemra.systemControlMode.v2", JSON.stringify({ mode: "developer" }));
    const host = fakeHost();
    host.answer = (cmd, args) => (cmd === "set_full_control_enabled" ? args.enabled : null);
    await mountPanel(host);
    expect(fullControlCalls(host)).toContain(false);
    expect(box.textContent).toContain("Developer mode active. Edits and commands are enabled.");

    await act(async () => button("Full System Mode").click());
    const dialog = box.querySelector('[role="dialog"]')!;
    expect(dialog.textContent).toContain("Type JPJFIY JBNG PBMDIJ HVRM to confirm:");
    const confirm = [...dialog.querySelectorAll("button")].at(-1)!;
    expect(confirm.disabled).toBe(true);
    await act(async () => type(dialog.querySelector("input")!, "jpjfiy jbng pbmdij hvrm"));
    await act(async () => confirm.click());
    expect(dialog.querySelector('[role="alert"]')!.textContent).toBe(
      'Type "JPJFIY JBNG PBMDIJ HVRM" exactly to jpjfiy Jbng Pbmdij Hvrm.',
    );
    expect(fullControlCalls(host)).not.toContain(true);

    await act(async () => button("Auto-fill").click());
    await act(async () => confirm.click());
    expect(box.querySelector('[role="dialog"]')).toBeNull();
    expect(fullControlCalls(host).at(-1)).toBe(true);
    expect(box.querySelector("[data-system-control-mode]")!.getAttribute("data-system-control-mode")).toBe("full");
    expect(box.textContent).toContain("Full system workspace access active.");
  });

  it("shows a failed native switch and keeps the stored mode", async () => {
    const host = fakeHost();
    host.answer = (cmd, args) => {
      if (cmd === "set_full_control_enabled" && args.enabled === false) return false;
      throw "Full control is not available";
    };
    await mountPanel(host);
    await act(async () => button("Full System Mode").click());
    await act(async () => button("Auto-fill").click());
    await act(async () => [...box.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].at(-1)!.click());
    expect([...box.querySelectorAll('[role="alert"]')].map((a) => a.textContent)).toContain("Full control is not available");
    expect(JSON.parse(localStorage.getItem("zemra.systemControlMode.v2")!).mode).toBe("full");
  });
});
