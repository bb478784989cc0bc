// The runtime monitor: after a run, what the project folder and the stage
// results show about it, as checks, findings and a small picture.

export type CheckStatus = "passed" | "failed" | "blocked" | "pending";

export interface StageResultLike {
  status: "running" | "success" | "error" | "blocked";
  errors: string[];
  blockingReason?: string;
}

export interface RuntimeReport {
  status: "failed" | "blocked" | "passed" | "running";
  checks: Array<{ id: string; label: string; status: CheckStatus; detail: string }>;
  findings: string[];
  snapshot: string;
}

function fromStage(result: StageResultLike | undefined): { status: CheckStatus; detail: string } {
  if (!result) return { status: "pending", detail: "" };
  if (result.status === "success") return { status: "passed", detail: "" };
  if (result.status === "blocked") return { status: "blocked", detail: result.blockingReason || result.errors[0] || "" };
  if (result.status === "error") return { status: "failed", detail: result.errors[0] || result.blockingReason || "" };
  return { status: "pending", detail: "" };
}

const xml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

export function inspectRuntimeArtifacts(input: {
  scaffoldProfile: string;
  projectRoot: string;
  primaryFilesReadable: boolean;
  previewArtifact: boolean;
  previewUrl: string;
  stageResults: Record<string, StageResultLike | undefined>;
  errorLogs: string[];
}): RuntimeReport {
  const checks: RuntimeReport["checks"] = [];
  checks.push({ id: "primary-files", label: "Primary files readable", status: input.primaryFilesReadable ? "passed" : "failed", detail: input.primaryFilesReadable ? "" : "package.json or src/App.jsx could not be read" });
  for (const [id, label, stage] of [
    ["install", "Dependencies installed", "install_dependencies"],
    ["tests", "Tests completed", "run_tests"],
    ["build", "Production build completed", "build_production"],
  ] as const) {
    checks.push({ id, label, ...fromStage(input.stageResults[stage]) });
  }
  const preview: CheckStatus = input.previewUrl && input.previewArtifact ? "passed" : input.previewUrl ? "pending" : "blocked";
  checks.push({ id: "preview", label: "Preview artifact connected", status: preview, detail: input.previewUrl ? "" : "no preview address" });
  const findings = [
    ...checks.filter((c) => c.status === "failed" || c.status === "blocked").map((c) => `${c.label}: ${c.detail}`),
    ...input.errorLogs.slice(-5),
  ].slice(0, 8);
  const status: RuntimeReport["status"] = checks.some((c) => c.status === "failed")
    ? "failed"
    : checks.some((c) => c.status === "blocked")
      ? "blocked"
      : checks.every((c) => c.status === "passed")
        ? "passed"
        : "running";
  const passed = checks.filter((c) => c.status === "passed").length;
  const colour = { failed: "#ef4444", blocked: "#f59e0b", passed: "#22c55e", running: "#3b82f6" }[status];
  const lines = [
    `Project: ${input.projectRoot}`,
    `Preview: ${input.previewUrl || "not connected"}`,
    `Checks: ${passed}/${checks.length} passed`,
    findings[0] || "No blocking findings recorded",
  ].slice(0, 5);
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="960" height="540" viewBox="0 0 960 540">` +
    `<rect width="960" height="540" fill="#0f1117"/><rect x="0" y="0" width="960" height="8" fill="${colour}"/>` +
    `<text x="40" y="80" fill="#e8eaf0" font-family="sans-serif" font-size="32">${xml(`Runtime monitor: ${input.scaffoldProfile}`)}</text>` +
    lines.map((l, i) => `<text x="40" y="${150 + i * 50}" fill="#b8bccb" font-family="sans-serif" font-size="22">${xml(l.slice(0, 90))}</text>`).join("") +
    `</svg>`;
  return { status, checks, findings, snapshot: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}` };
}
