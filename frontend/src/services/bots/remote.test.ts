// The remote clients against a fake account service on loopback.
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CloudRunner } from "./cloudRunner";
import { cloudRuntime } from "./runtimes";
import { grantFrom } from "./grants";
import { setAuthTokenMirror } from "../../lib/authToken";
import { NO_API_BASE } from "../../lib/productApi";
import type { ApprovalAnswer, ShownCall } from "../approvals";

interface Seen {
  method: string;
  path: string;
  auth: string;
  body: Record<string, unknown>;
  query: string;
}
let server: Server;
let base = "";
const seen: Seen[] = [];

const body = (req: IncomingMessage) =>
  new Promise<Record<string, unknown>>((resolve) => {
    let s = "";
    req.on("data", (c) => (s += c));
    req.on("end", () => resolve(s ? JSON.parse(s) : {}));
  });

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const b = await body(req);
    const url = new URL(req.url ?? "/", "http://x");
    seen.push({ method: req.method ?? "", path: url.pathname, auth: String(req.headers.authorization ?? ""), body: b, query: url.search });
    const send = (status: number, value: unknown) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(value));
    };
    if (req.headers.authorization !== "Bearer tok") return send(401, { error: "Sign in again." });
    switch (url.pathname) {
      case "/runner/upload":
        return send(200, { fileCount: (b.files as unknown[]).length, usedMB: 0.1 });
      case "/runner/status":
        return send(200, { ok: true });
      case "/runner/exec":
        return send(200, { success: true, exitCode: 0, output: `ran ${String(b.command)}` });
      case "/runner/npm-install":
        return send(200, { success: false, exitCode: 1, output: "ERESOLVE" });
      default:
        return send(404, { error: "No such route" });
    }
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => {
  server.closeAllConnections();
  return new Promise<void>((r) => server.close(() => r()));
});

describe("the cloud runner", () => {
  it("uploads with the bearer token and stops the full run at a failed install", async () => {
    const runner = new CloudRunner("tok", () => `${base}/runner`);
    const steps: string[] = [];
    const r = await runner.runFullRudo([{ path: "a.js", content: "1" }], { onProgress: (_n, label) => steps.push(label) });
    expect(r).toMatchObject({ success: false, stage: "install", upload: { fileCount: 1 } });
    expect(steps).toEqual(["Uploading files", "Installing dependencies"]);
    expect(seen.filter((s) => s.path.startsWith("/runner/")).every((s) => s.auth === "Bearer tok")).toBe(true);
  });

  it("names a failed upload", async () => {
    await expect(new CloudRunner("bad", () => `${base}/runner`).uploadFiles([])).rejects.toThrow("Upload failed: Sign in again.");
  });

  // Without an account server nothing goes anywhere: no relative request to
  // the app's own pages with the user's token.
  it("sends nothing while no account server is set", async () => {
    const before = seen.length;
    await expect(new CloudRunner("tok").checkStatus()).rejects.toThrow(NO_API_BASE);
    expect(seen.length).toBe(before);
  });
});

describe("the cloud runtime", () => {
  const shown = (command: string): ShownCall => ({ surface: "bot", tool: "shell_exec", action: "shell_exec", command, preview: command, args: { command }, scope: "" }) as unknown as ShownCall;
  const approved = (command: string) => grantFrom({ approved: true, id: "a1", call: shown(command), secondConfirmation: false, always: false } as ApprovalAnswer);

  it("calls the runner with the signed-in session's token, only for the command the user approved", async () => {
    const runtime = cloudRuntime((token) => new CloudRunner(token, () => `${base}/runner`));
    setAuthTokenMirror(null);
    expect(await runtime.isAvailable()).toBe(false);
    expect(await runtime.execCommand("ls", { grant: approved("ls") })).toMatchObject({ status: "error", reason: "Sign in to use the cloud runner." });
    setAuthTokenMirror("tok");
    try {
      expect(await runtime.isAvailable()).toBe(true);
      const before = seen.length;
      expect(await runtime.execCommand("ls")).toMatchObject({ status: "approval_required" });
      expect(await runtime.execCommand("rm -rf /", { grant: approved("ls") })).toMatchObject({ status: "approval_required" });
      expect(seen.slice(before).some((r) => r.path === "/runner/exec")).toBe(false);
      expect(await runtime.execCommand("ls", { grant: approved("ls") })).toMatchObject({ status: "ok", stdout: "ran ls", exitCode: 0, evidence: "remote exit 0" });
      expect(seen.at(-1)).toMatchObject({ path: "/runner/exec", auth: "Bearer tok", body: { command: "ls" } });
      // Reads are placeholders there: never reported as the file's content.
      expect(await runtime.readFile("a.txt")).toMatchObject({ status: "simulated" });
    } finally {
      setAuthTokenMirror(null);
    }
  });
});
