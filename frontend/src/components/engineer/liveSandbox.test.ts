// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { liveSandbox } from "./EngineerView";

describe("the live preview's sandbox", () => {
  it.each([
    ["http://localhost:5366/", "allow-scripts allow-forms allow-same-origin"],
    [`${window.location.origin}/index.html`, "allow-scripts allow-forms"],
    ["not an address", "allow-scripts allow-forms"],
  ])("%s → %s", (url, sandbox) => {
    expect(liveSandbox(url)).toBe(sandbox);
  });
});
