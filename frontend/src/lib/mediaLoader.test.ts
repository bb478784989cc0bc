import { createServer, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { CANCELLED, MediaLoader } from "./mediaLoader";

// A local engine on loopback: fixed answers by path.
let server: Server;
let base = "";
const stalled = new Set<ServerResponse>();

beforeAll(async () => {
  server = createServer((req, res) => {
    const path = req.url ?? "/";
    if (path === "/clip.mp3") {
      res.writeHead(200, { "content-type": "audio/mpeg", "content-length": "4" });
      res.end(Buffer.from([0x49, 0x44, 0x33, 0x04]));
    } else if (path === "/untyped") {
      res.writeHead(200, { "content-type": "application/octet-stream" });
      res.end(Buffer.from("RIFF"));
    } else if (path === "/declared-large") {
      res.writeHead(200, { "content-type": "video/mp4", "content-length": String(10_000) });
      res.end(Buffer.alloc(10));
    } else if (path === "/streamed-large") {
      res.writeHead(200, { "content-type": "video/mp4" });
      res.write(Buffer.alloc(600));
      res.end(Buffer.alloc(600));
    } else if (path === "/stall") {
      res.writeHead(200, { "content-type": "video/mp4" });
      res.write(Buffer.alloc(16));
      stalled.add(res);
    } else {
      res.writeHead(404);
      res.end("missing");
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  for (const res of stalled) res.destroy();
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

async function blobText(url: string): Promise<string> {
  const { resolveObjectURL } = await import("node:buffer");
  const blob = resolveObjectURL(url);
  return blob ? Buffer.from(await blob.arrayBuffer()).toString("hex") : "(revoked)";
}

describe("media as blob: addresses", () => {
  it.each([
    ["base64 data", "data:audio/wav;base64,UklGRg==", "", "audio/wav", "52494646"],
    ["percent-encoded data", "data:image/svg+xml,%3Csvg%2F%3E", "", "image/svg+xml", Buffer.from("<svg/>").toString("hex")],
    ["bytes with a type", new Uint8Array([1, 2, 3]), "video/mp4", "video/mp4", "010203"],
    ["a blob keeps its type", new Blob([new Uint8Array([9])], { type: "audio/ogg" }), "", "audio/ogg", "09"],
  ] as const)("%s", async (_name, input, type, wantType, hex) => {
    const loader = new MediaLoader();
    const result = await loader.load(input, type);
    expect(result).toMatchObject({ ok: true, type: wantType });
    if (!result.ok) return;
    expect(result.url).toMatch(/^blob:/);
    expect(await blobText(result.url)).toBe(hex);
    loader.dispose();
    expect(await blobText(result.url)).toBe("(revoked)");
  });

  it("reads a local engine's output over loopback and takes the served type", async () => {
    const loader = new MediaLoader();
    const clip = await loader.load(`${base}/clip.mp3`);
    expect(clip).toMatchObject({ ok: true, type: "audio/mpeg", size: 4 });
    const untyped = await loader.load(`${base}/untyped`, "audio/wav");
    expect(untyped).toMatchObject({ ok: true, type: "audio/wav" });
    loader.dispose();
  });

  it("reads embedded assets of our own origin through the page's fetch", async () => {
    const fetcher = vi.fn(async () => new Response(new Uint8Array([7, 7]), { headers: { "content-type": "video/webm" } }));
    const loader = new MediaLoader({ fetch: fetcher as unknown as typeof fetch });
    expect(await loader.load("assets/intro.webm")).toMatchObject({ ok: true, type: "video/webm", size: 2 });
    expect(await loader.load("zemora://app/assets/b.webm")).toMatchObject({ ok: true });
    expect(fetcher.mock.calls.map((c) => (c as unknown[])[0])).toEqual(["zemora://app/assets/intro.webm", "zemora://app/assets/b.webm"]);
    expect((fetcher.mock.calls[0] as unknown[])[1]).toMatchObject({ credentials: "omit" });
    loader.dispose();
  });

  it.each([
    ["a missing file", "/nothing", {}, "Media download failed: HTTP 404."],
    ["a declared size over the limit", "/declared-large", { maxBytes: 1_000 }, "Media is larger than the 1 KB limit."],
    ["a streamed size over the limit", "/streamed-large", { maxBytes: 1_000 }, "Media is larger than the 1 KB limit."],
  ])("refuses %s", async (_name, path, options, error) => {
    const loader = new MediaLoader(options);
    expect(await loader.load(`${base}${path}`)).toEqual({ ok: false, error });
    loader.dispose();
  });

  it.each([
    ["javascript:alert(1)", "Media address is not supported (javascript:)."],
    ["file:///etc/passwd", "Media address is not supported (file:)."],
    ["data:audio/wav;base64,@@@@", "Media data address is malformed."],
    ["data:nocomma", "Media data address is malformed."],
  ])("refuses %s", async (input, error) => {
    expect(await new MediaLoader().load(input)).toEqual({ ok: false, error });
  });

  it("answers an unreachable engine", async () => {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise((resolve) => closed.close(resolve));
    expect(await new MediaLoader().load(`http://127.0.0.1:${port}/x.wav`)).toEqual({
      ok: false,
      error: "Media download failed: the server could not be reached.",
    });
  });

  it("cancels a running load when its owner goes away, and makes nothing after", async () => {
    const loader = new MediaLoader();
    const pending = loader.load(`${base}/stall`);
    await vi.waitFor(() => expect(stalled.size).toBe(1));
    const revoke = vi.spyOn(URL, "revokeObjectURL");
    const kept = await loader.load("data:audio/wav;base64,UklGRg==");
    loader.dispose();
    expect(await pending).toEqual({ ok: false, error: CANCELLED });
    expect(kept.ok && revoke.mock.calls.map((c) => c[0])).toEqual([kept.ok ? kept.url : ""]);
    expect(await loader.load(new Uint8Array([1]))).toEqual({ ok: false, error: CANCELLED });
    revoke.mockRestore();
  });

  it("gives up a load that outlasts its time limit", async () => {
    const loader = new MediaLoader({ timeoutMs: 200 });
    expect(await loader.load(`${base}/stall`)).toEqual({ ok: false, error: "Media download timed out." });
  });

  it("revokes one address on request", async () => {
    const loader = new MediaLoader();
    const a = await loader.load(new Uint8Array([1]));
    const b = await loader.load(new Uint8Array([2]));
    if (!a.ok || !b.ok) throw new Error("load failed");
    loader.revoke(a.url);
    expect(await blobText(a.url)).toBe("(revoked)");
    expect(await blobText(b.url)).toBe("02");
    loader.dispose();
  });
});
