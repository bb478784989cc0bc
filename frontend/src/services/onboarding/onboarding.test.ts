// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getPermissionDecision, getSystemControlMode, isFullControlEnabled } from "../security";
import {
  canContinue,
  completeOnboarding,
  DEFAULT_PREFS,
  isOnboardingDue,
  ONBOARDING_KEY,
  ONBOARDING_RESET_EVENT,
  ONBOARDING_V1_KEY,
  PERMISSIONS_KEY,
  progressPercent,
  readChecklist,
  resetOnboarding,
  STEPS,
  storedPrefs,
} from "./onboarding";
import { markWelcomeSeen, shouldShowWelcome, splashDuration, splashStage, WELCOME_SEEN_KEY } from "./welcome";

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("the welcome splash", () => {
  it.each([
    ["never welcomed", null, "2.50.4", true],
    ["the same version", "2.50.4", "2.50.4", false],
    ["the same version with blanks around it", "2.50.4", "  2.50.4\n", false],
    ["an update", "2.50.3", "2.50.4", true],
    ["no version", null, "", false],
    ["a blank version", "2.50.4", "   ", false],
  ])("%s", (_what, seen, version, shows) => {
    if (seen !== null) localStorage.setItem(WELCOME_SEEN_KEY, seen);
    expect(shouldShowWelcome(version)).toBe(shows);
  });

  it("shows when the storage cannot be read, and is not due again once seen", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    expect(shouldShowWelcome("2.50.4")).toBe(true);
    vi.restoreAllMocks();
    markWelcomeSeen(" 2.50.4 ");
    expect(localStorage.getItem(WELCOME_SEEN_KEY)).toBe("2.50.4");
    expect(shouldShowWelcome("2.50.4")).toBe(false);
  });

  it.each([
    [false, 0, 1, 2_600],
    [false, 319, 1, 2_600],
    [false, 320, 2, 2_600],
    [false, 620, 3, 2_600],
    [true, 0, 3, 1_200],
  ])("reduced motion %s at %i ms: stage %i, closes after %i ms", (reduced, at, stage, total) => {
    expect(splashStage(at, reduced)).toBe(stage);
    expect(splashDuration(reduced)).toBe(total);
  });
});

describe("the onboarding flow", () => {
  it("counts progress per step over eleven", () => {
    expect(STEPS).toHaveLength(11);
    expect(STEPS.map((_, i) => progressPercent(i))).toEqual([9, 18, 27, 36, 45, 55, 64, 73, 82, 91, 100]);
  });

  it.each([
    ["safety", false, false],
    ["safety", true, true],
    ["voice", false, true],
    ["finish", false, true],
  ] as const)("Continue on %s with the box %s: %s", (step, accepted, allowed) => {
    expect(canContinue(step, { safetyAccepted: accepted })).toBe(allowed);
  });

  it.each([
    ["nothing stored", {}, true],
    ["a v2 record without completedAt", { [ONBOARDING_KEY]: JSON.stringify({ role: "founder" }) }, true],
    ["a completed v2 record", { [ONBOARDING_KEY]: JSON.stringify({ completedAt: "2026-01-01T00:00:00.000Z" }) }, false],
    ["only a completed v1 record", { [ONBOARDING_V1_KEY]: JSON.stringify({ completedAt: "2025-01-01T00:00:00.000Z" }) }, false],
    [
      "a v2 record wins over a completed v1",
      { [ONBOARDING_KEY]: JSON.stringify({}), [ONBOARDING_V1_KEY]: JSON.stringify({ completedAt: "2025-01-01T00:00:00.000Z" }) },
      true,
    ],
    ["an unreadable record", { [ONBOARDING_KEY]: "{not json" }, true],
  ])("%s: due %s", (_what, stored, due) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(isOnboardingDue()).toBe(due);
  });

  it("keeps the v1 choices as the starting point and drops values outside the options", () => {
    localStorage.setItem(ONBOARDING_V1_KEY, JSON.stringify({ role: "founder", memoryMode: "everything", voiceEnabled: true }));
    expect(storedPrefs()).toMatchObject({ role: "founder", memoryMode: "project", voiceEnabled: true });
  });

  it("stores a skip with completedAt and skipped, and a reset makes it due again with the event", () => {
    const now = new Date("2026-12-16T10:00:00.000Z");
    completeOnboarding({ ...DEFAULT_PREFS, permissions: { ...DEFAULT_PREFS.permissions, microphone: true } }, { skipped: true, now });
    expect(JSON.parse(localStorage.getItem(ONBOARDING_KEY)!)).toMatchObject({ completedAt: now.toISOString(), skipped: true });
    expect(readChecklist().microphone).toBe(true);
    expect(isOnboardingDue()).toBe(false);
    localStorage.setItem(ONBOARDING_V1_KEY, JSON.stringify({ completedAt: "x" }));
    const heard = vi.fn();
    window.addEventListener(ONBOARDING_RESET_EVENT, heard);
    resetOnboarding();
    window.removeEventListener(ONBOARDING_RESET_EVENT, heard);
    expect(heard).toHaveBeenCalledOnce();
    expect(isOnboardingDue()).toBe(true);
  });

  it("leaves onboarding due when the storage refuses the record", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(completeOnboarding(DEFAULT_PREFS).ok).toBe(false);
    vi.restoreAllMocks();
    expect(isOnboardingDue()).toBe(true);
  });

  // The checklist and the approval box are preferences: whatever they say,
  // the permission policy decides as before.
  it.each([
    ["write_file", {}],
    ["shell_exec", { command: "rm -rf build" }],
    ["file_delete", {}],
    ["read_file", { outsideWorkspace: true }],
  ])("ticking every item grants nothing for %s", (action, details) => {
    const before = getPermissionDecision(action, details);
    const all = { microphone: true, filesystem: true, shellSafety: true, modelProvider: true, backendMode: true };
    completeOnboarding({ ...DEFAULT_PREFS, permissions: all, safetyAccepted: true });
    expect(JSON.parse(localStorage.getItem(PERMISSIONS_KEY)!)).toEqual(all);
    expect(getPermissionDecision(action, details)).toEqual(before);
    expect(getSystemControlMode()).toBe("safe");
    expect(isFullControlEnabled()).toBe(false);
  });
});
