import { describe, expect, it } from "vitest";
import { appLabel, closedText, confirmCloseText, formatMemoryMb, headerText, readReport, trimText } from "./memoryTexts";

const report = (ramAvailableGb: number, gpu: unknown = null) => readReport({ ramTotalGb: 16, ramAvailableGb, gpu, apps: [] });

describe("PC memory texts", () => {
  it.each([
    [0, "0 MB"],
    [1_023, "1023 MB"],
    [1_024, "1.0 GB"],
    [1_536, "1.5 GB"],
  ])("%i MB reads %s", (mb, text) => expect(formatMemoryMb(mb)).toBe(text));

  it.each([
    [2.9, "RAM: 2.9 / 16.0 GB free · The Zem Image Engine needs 3 GB free RAM"],
    [3.0, "RAM: 3.0 / 16.0 GB free"],
  ])("%s GB free", (free, text) => expect(headerText(report(free))).toBe(text));

  it("shows the GPU's free and total memory, nothing without a GPU, and waits for a report", () => {
    expect(headerText(report(8, { name: "RTX", totalMb: 8_192, usedMb: 1_000 }))).toBe("RAM: 8.0 / 16.0 GB free · GPU: 7.0 GB / 8.0 GB");
    expect(headerText(report(8, null))).toBe("RAM: 8.0 / 16.0 GB free");
    expect(headerText(null)).toBe("Checking system memory…");
  });

  it.each([
    [1, "Closed 1 process."],
    [2, "Closed 2 processes."],
    [0, "Closed 0 processes."],
  ])("%i closed", (n, text) => expect(closedText(n)).toBe(text));

  it("names applications without .exe, with their process count above one", () => {
    expect(appLabel({ name: "Code.EXE", processes: 1, memoryMb: 1 })).toBe("Code");
    expect(appLabel({ name: "firefox", processes: 7, memoryMb: 1 })).toBe("firefox (7)");
    expect(confirmCloseText(["firefox", "slack.exe"])).toBe("Close firefox, slack? Unsaved work in these apps will be lost.");
    expect(trimText({ beforeGb: 2.04, afterGb: 2.61, appsTrimmed: 3 })).toBe(
      "Freed idle memory: 2.0 GB → 2.6 GB available. No running application was closed.",
    );
  });

  it("reads a report with missing or wrong fields as nothing", () => {
    expect(readReport({ ramTotalGb: "16", apps: [{ name: 3 }, { name: "a", processes: -2 }] })).toEqual({
      ramTotalGb: 0,
      ramAvailableGb: 0,
      gpu: null,
      apps: [{ name: "a", processes: 1, memoryMb: 0 }],
    });
  });
});
