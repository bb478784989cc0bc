// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  ACKNOWLEDGEMENT,
  ZERO_DELETE_REASON,
  classifyShellCommand,
  getPermissionDecision,
  getSystemControlMode,
  setSystemControlMode,
  type PermissionDecision,
  type SystemControlMode,
} from "./security";

beforeEach(() => localStorage.clear());

describe("system control mode", () => {
  it.each([
    [null, "safe"],
    ["not json", "safe"],
    [JSON.stringify({ mode: "root" }), "safe"],
    [JSON.stringify({ mode: "developer" }), "developer"],
  ])("stored %j reads as %s", (stored, mode) => {
    if (stored !== null) localStorage.setItem("zemra.systemControlMode.v2", stored);
    expect(getSystemControlMode()).toBe(mode);
  });

  it("stores, announces, and refuses unknown modes and wrong acknowledgements", () => {
    const heard: unknown[] = [];
    window.addEventListener("zemra:system-control-mode-changed", (e) => heard.push((e as CustomEvent).detail));
    setSystemControlMode("developer");
    expect(() => setSystemControlMode("root")).toThrow("Unknown System Control Mode: root");
    expect(() => setSystemControlMode("full", ACKNOWLEDGEMENT.toLowerCase())).toThrow(
      `Type "${ACKNOWLEDGEMENT}" to jpjfiy Jbng Pbmdij Hvrm.`,
    );
    expect(getSystemControlMode()).toBe("developer");
    setSystemControlMode("full", ACKNOWLEDGEMENT);
    expect(JSON.parse(localStorage.getItem("zemra.systemControlMode.v2")!)).toMatchObject({ mode: "full" });
    expect(heard).toEqual([{ mode: "developer" }, { mode: "full" }]);
  });
});

describe("classifyShellCommand", () => {
  it.each([
    ["rm -rf build", "file_delete"],
    ["Remove-Item x.txt", "file_delete"],
    ["git reset --hard", "file_delete"],
    ["npm install left-pad", "dependency_install"],
    ["pnpm add zod", "dependency_install"],
    ["cargo install ripgrep", "dependency_install"],
    ["git push origin main", "git_push"],
    ["sqlite3 db 'DROP TABLE users'", "database_mutation"],
    ["git status", "shell_execution"],
    ["npm run build", "shell_execution"],
    ["echo storm", "shell_execution"],
    ["git commit -m 'pushed'", "shell_execution"],
    ["yarn", "shell_execution"],
  ])("%s → %s", (command, action) => expect(classifyShellCommand(command)).toBe(action));
});

describe("permission decisions", () => {
  const modes: SystemControlMode[] = ["safe", "developer", "full"];
  // [action, details, mode, allowed, approval, double]
  const table: Array<[string, Record<string, unknown>, SystemControlMode, boolean, boolean, boolean]> = [];
  for (const mode of modes) {
    table.push(["read_file", {}, mode, true, false, false]);
    table.push(["write_file", {}, mode, true, true, false]);
    table.push(["file_delete", {}, mode, mode !== "safe", true, true]);
    table.push(["delete", { isAgent: true }, mode, false, false, false]);
    table.push(["move", { caller: "elvy" }, mode, false, false, false]);
    table.push(["write_file", { agent: "coder", command: "rm -rf src" }, mode, false, false, false]);
    table.push(["install", {}, mode, mode !== "safe", true, true]);
    table.push(["shell_exec", { command: "npm install x" }, mode, mode !== "safe", true, true]);
    // Shell commands ask for approval in every mode, safe included.
    table.push(["shell_exec", { command: "git status" }, mode, true, true, true]);
    table.push(["shell", {}, mode, true, true, true]);
    table.push(["write_file", { outsideWorkspace: true }, mode, mode === "full", true, true]);
    table.push(["git_push", { isAgent: true }, mode, mode !== "safe", true, true]);
    table.push(["rename", { destructive: true }, mode, mode !== "safe", true, true]);
  }
  it.each(table)("%s %j in %s: allowed %s, approval %s, double %s", (action, details, mode, allowed, approval, double) => {
    const d = getPermissionDecision(action, details, mode);
    expect([d.allowed, d.requiresApproval, d.requiresDoubleConfirmation]).toEqual([allowed, approval, double]);
    expect(d.mode).toBe(mode);
  });

  it("gives the reasons", () => {
    expect(getPermissionDecision("delete", { isAgent: true }, "full")).toEqual({
      action: "file_delete",
      mode: "full",
      allowed: false,
      riskLevel: "critical",
      requiresApproval: false,
      requiresDoubleConfirmation: false,
      reason: ZERO_DELETE_REASON,
    });
    expect(getPermissionDecision("write_file", { outsideWorkspace: true }, "developer").reason).toBe(
      "Outside-workspace access requires Full System Mode.",
    );
    expect(getPermissionDecision("install", {}, "developer").reason).toBe("dependency_install always requires explicit approval.");
    expect(getPermissionDecision("read_file", {}, "safe")).toMatchObject({ riskLevel: "low", reason: "read_file follows safe mode policy." });
    expect(getPermissionDecision("", {}, "safe").reason).toBe("action follows safe mode policy.");
  });

  it("an install asks for approval and a second confirmation; an agent's delete is refused in every mode", () => {
    const pick = (d: PermissionDecision) => [d.allowed, d.requiresApproval, d.requiresDoubleConfirmation];
    expect(getPermissionDecision("install", {}, "safe").reason).toBe("dependency_install always requires explicit approval.");
    expect(pick(getPermissionDecision("install", {}, "developer"))).toEqual([true, true, true]);
    expect(pick(getPermissionDecision("read_file", {}, "safe"))).toEqual([true, false, false]);
    expect(getPermissionDecision("delete", { caller: "agent" }, "full")).toMatchObject({ allowed: false, reason: ZERO_DELETE_REASON });
  });
});

describe("the native flag", () => {
  it("follows a committed mode on the desktop and reports a failed switch", async () => {
    vi.resetModules();
    const { fakeHost } = await import("../lib/testHost");
    const host = fakeHost();
    let refuse = false;
    host.answer = (cmd, args) => {
      if (cmd !== "set_full_control_enabled") return null;
      if (refuse) throw "Full control is locked";
      return args.enabled;
    };
    host.install();
    localStorage.setItem("zemra.systemControlMode.v2", JSON.stringify({ mode: "full" }));
    const security = await import("./security");
    await vi.waitFor(() => expect(security.isFullControlOn()).toBe(true));
    expect(host.calls.filter((c) => c.cmd === "set_full_control_enabled")).toEqual([
      { cmd: "set_full_control_enabled", args: { enabled: true } },
    ]);
    await security.commitSystemControlMode("developer");
    expect(security.isFullControlOn()).toBe(false);
    expect(host.calls.at(-1)).toEqual({ cmd: "set_full_control_enabled", args: { enabled: false } });
    refuse = true;
    await expect(security.commitSystemControlMode("full", security.ACKNOWLEDGEMENT)).rejects.toThrow("Full control is locked");
    expect(security.getSystemControlMode()).toBe("full");
    expect(security.isFullControlOn()).toBe(false);
    delete (window as unknown as Record<string, unknown>).__ZEMORA_INTERNALS__;
  });
});
