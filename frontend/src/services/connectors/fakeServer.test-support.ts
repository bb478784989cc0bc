// A recording HTTP server on loopback for the connector and publishing
// tests: every request is kept, and a handler decides each answer.
import { createServer, type IncomingMessage } from "node:http";
import type { AddressInfo } from "node:net";

export interface Seen {
  method: string;
  path: string;
  headers: IncomingMessage["headers"];
  body: string;
}

export type Answer = { status?: number; body?: unknown; headers?: Record<string, string> };

export async function fakeServer(handler: (req: Seen) => Answer | Promise<Answer>) {
  const seen: Seen[] = [];
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", async () => {
      const entry: Seen = { method: req.method ?? "", path: req.url ?? "", headers: req.headers, body: Buffer.concat(chunks).toString("utf8") };
      seen.push(entry);
      const a = await handler(entry);
      const body = a.body === undefined ? "" : typeof a.body === "string" ? a.body : JSON.stringify(a.body);
      res.writeHead(a.status ?? 200, { "content-type": typeof a.body === "string" ? "text/plain" : "application/json", ...(a.headers ?? {}) });
      res.end(body);
    });
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    url,
    seen,
    clear: () => void seen.splice(0),
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}
