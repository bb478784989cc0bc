// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { applyPanelTransparency } from "../src/boot/panelTransparency";
import { isAllowedSsoTarget } from "../src/boot/sso";
import { chooseRootView } from "../src/RootView";

describe("panel transparency of the entry", () => {
  it("applies to the companion panels only", () => {
    applyPanelTransparency("?panel=visual-lesson");
    expect(document.getElementById("zem-force-transparent-last")).toBeNull();
    applyPanelTransparency("?panel=elvy-timer");
    expect(document.getElementById("zem-force-transparent-last")).not.toBeNull();
    expect(document.body.classList.contains("transparent-panel-window")).toBe(true);
  });
});

describe("single-sign-on targets", () => {
  it.each([
    ["https://app.corvanta.ai/", true],
    ["https://app.corvanta.ai/index.html", true],
    ["https://app.corvanta.ai/index-stage-2-b.html", true],
    ["https://zemora.app/corvanta/index.html", true],
    ["https://zemora.app/index.html", false],
    ["https://app.corvanta.ai/?x=1", false],
    ["https://app.corvanta.ai/#x", false],
    ["https://app.corvanta.ai:8443/", false],
    ["http://app.corvanta.ai/", false],
    ["https://user:pw@app.corvanta.ai/", false],
    ["https://app.corvanta.ai/index-stage-UP.html", false],
    ["https://evil.example/", false],
  ])("%s -> %s", (target, ok) => {
    expect(isAllowedSsoTarget(target)).toBe(ok);
  });
});

describe("root view", () => {
  it("follows the panel parameter, then the path", () => {
    expect(chooseRootView("?panel=elvy-timer", "/index.html")).toBe("elvy-timer");
    expect(chooseRootView("", "/reset-password")).toBe("reset-password");
    expect(chooseRootView("", "/index.html")).toBe("workspace");
  });
});
