// Stand-ins for the creator studio's services on loopback.
//
// fakeCreatorService: the account service (the stand-in of
// fakeAccountService.mjs, for sign-in and everything else) with the creator
// routes under "/api/creator" in front of it, with state: projects and their
// episodes, assets, tasks with estimates and costs, versions, uploads and
// their media, the narration pipeline and the CapCut export. Every creator
// request must carry a session the account service knows.
//
// fakeMediaProvider: an OpenAI-style provider that chats from a scripted
// queue, draws a real PNG and speaks a real WAV.
import { createServer, request as httpRequest } from "node:http";
import { fakeAccountService } from "./fakeAccountService.mjs";
import { toneWav } from "./support.mjs";

// A 1×1 PNG.
export const PNG_B64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
// The smallest zip there is: an end-of-central-directory record.
const EMPTY_ZIP = Buffer.concat([Buffer.from([0x50, 0x4b, 0x05, 0x06]), Buffer.alloc(18)]);
const CORS = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };
const ESTIMATES = { image: 0.04, audio: 0.015 };

function listen(server) {
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server.address().port)));
}

function readBody(req) {
  return new Promise((ok) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => ok(Buffer.concat(chunks)));
  });
}

// The files of a multipart body: [{name, type, bytes}].
function multipartFiles(body, contentType) {
  const boundary = /boundary=([^;]+)/.exec(contentType ?? "")?.[1];
  if (!boundary) return [];
  const files = [];
  const sep = Buffer.from(`--${boundary}`);
  let at = body.indexOf(sep);
  while (at >= 0) {
    const next = body.indexOf(sep, at + sep.length);
    if (next < 0) break;
    const part = body.subarray(at + sep.length + 2, next - 2);
    const split = part.indexOf("\r\n\r\n");
    const head = part.subarray(0, split).toString("utf8");
    const name = /filename="([^"]*)"/.exec(head)?.[1];
    if (name) files.push({ name, type: /content-type:\s*([^\r\n]+)/i.exec(head)?.[1] ?? "", bytes: part.subarray(split + 4) });
    at = next;
  }
  return files;
}

// `relay` scripts the account service's relays; by default its chat relay
// is busy, so a model call goes on to the user's connected account.
export async function fakeCreatorService({ relay = { chat: { status: 503, body: { error: "The relay is busy" } } } } = {}) {
  const account = await fakeAccountService({ relay });
  const db = { projects: [], episodes: [], assets: [], tasks: [], versions: [], uploads: new Map() };
  const requests = [];
  let n = 0;
  const id = (p) => `${p}${++n}`;

  // Whether the account service knows the session.
  const signedIn = (authorization) =>
    new Promise((ok) => {
      if (!authorization) return ok(false);
      const r = httpRequest(`${account.url}/me`, { headers: { authorization } }, (res) => (res.resume(), ok(res.statusCode === 200)));
      r.on("error", () => ok(false));
      r.end();
    });

  const projectOfResource = (resourceId) => {
    const episodeId = String(resourceId ?? "").split(":")[0];
    return db.episodes.find((e) => e.id === episodeId)?.projectId ?? db.assets.find((a) => a.id === resourceId)?.projectId ?? null;
  };

  function creator(method, path, query, body, files) {
    let m;
    if (path === "/projects" && method === "GET") return [200, db.projects.slice(0, Number(query.get("limit") || 200))];
    if (path === "/projects" && method === "POST") {
      const p = { id: id("proj"), ...body };
      db.projects.push(p);
      return [200, p];
    }
    if ((m = /^\/projects\/([^/]+)\/episodes$/.exec(path))) {
      if (method === "GET") return [200, db.episodes.filter((e) => e.projectId === m[1]).sort((a, b) => a.episode_number - b.episode_number)];
      const e = { id: id("ep"), projectId: m[1], ...body };
      db.episodes.push(e);
      return [200, e];
    }
    if ((m = /^\/projects\/([^/]+)\/episodes\/([^/]+)\/update$/.exec(path))) {
      const e = db.episodes.find((x) => x.id === m[2] && x.projectId === m[1]);
      if (!e) return [404, { error: "No such episode" }];
      Object.assign(e, body);
      return [200, e];
    }
    if (path === "/assets" && method === "GET") {
      const list = db.assets.filter((a) => (!query.get("projectId") || a.projectId === query.get("projectId")) && (!query.get("assetType") || a.assetType === query.get("assetType")));
      return [200, list.slice(0, Number(query.get("limit") || 200))];
    }
    if (path === "/assets" && method === "POST") {
      if (!body.name) return [400, { error: "An asset needs a name" }];
      const a = { id: id("asset"), ...body };
      db.assets.push(a);
      return [200, a];
    }
    if ((m = /^\/assets\/([^/]+)\/(update|delete)$/.exec(path))) {
      const i = db.assets.findIndex((a) => a.id === m[1]);
      if (i < 0) return [404, { error: "No such asset" }];
      if (m[2] === "delete") return [200, { ok: true, deleted: db.assets.splice(i, 1)[0].id }];
      Object.assign(db.assets[i], body);
      return [200, db.assets[i]];
    }
    if (path === "/tasks" && method === "POST") {
      const t = { id: id("task"), ...body, status: "queued", payload_json: { ...(body.payload ?? {}), estimatedCostAmount: ESTIMATES[body.mediaType] ?? 0, estimatedCostCurrency: "USD" } };
      db.tasks.push(t);
      return [200, t];
    }
    if ((m = /^\/tasks\/([^/]+)(?:\/(complete|fail))?$/.exec(path))) {
      const t = db.tasks.find((x) => x.id === m[1]);
      if (!t) return [404, { error: "No such task" }];
      if (!m[2]) return [200, t];
      if (t.status !== "queued") return [409, { error: `Task ${t.id} is already ${t.status}` }];
      if (m[2] === "complete") Object.assign(t, { status: "completed", result_json: body.result, cost: body.cost });
      else Object.assign(t, { status: "failed", error_message: body.errorMessage, errorCode: body.errorCode });
      return [200, t];
    }
    if (path === "/versions" && method === "POST") {
      const v = { id: id("ver"), createdAt: new Date(Date.now() + n).toISOString(), ...body };
      db.versions.push(v);
      return [200, v];
    }
    if (path === "/versions" && method === "GET") return [200, db.versions.filter((v) => v.resourceType === query.get("resourceType") && v.resourceId === query.get("resourceId"))];
    if (path === "/costs/rollup") {
      const projectId = query.get("projectId");
      const mine = db.tasks.filter((t) => projectOfResource(t.resourceId) === projectId);
      const total = query.get("isEstimate") === "true"
        ? mine.reduce((s, t) => s + (t.payload_json.estimatedCostAmount ?? 0), 0)
        : mine.filter((t) => t.status === "completed").reduce((s, t) => s + Number(t.cost?.costAmount ?? 0), 0);
      return [200, { projectId, isEstimate: query.get("isEstimate") === "true", total: Math.round(total * 1000) / 1000, currency: "USD" }];
    }
    if (path === "/pipeline/narration") {
      const sentences = String(body.sourceText ?? "").split(/(?<=[.!?])\s+/).map((s) => s.trim()).filter(Boolean);
      const storyboard = sentences.map((narration, i) => ({
        order: i + 1,
        narration,
        caption: narration,
        durationSeconds: Math.max(2, Math.round(narration.split(/\s+/).length / 2.5)),
        visualDirection: `${body.style} shot`,
        assetPrompt: `${narration}, ${body.style} style, no text`,
        imageUrl: null,
        audioUrl: null,
        status: "draft",
      }));
      return [200, { segments: sentences.map((text, i) => ({ index: i, text })), storyboard }];
    }
    if (path === "/uploads" && method === "POST") {
      if (!files.length) return [400, { error: "No files" }];
      return [200, { files: files.map((f) => {
        const p = `uploads/${id("u")}-${f.name}`;
        db.uploads.set(p, f);
        return { path: p, name: f.name };
      }) }];
    }
    return [404, { error: `No creator route ${method} ${path}` }];
  }

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://x");
    const body = await readBody(req);
    requests.push({ method: req.method, path: req.url, headers: req.headers, body: body.toString("utf8") });
    if (req.method === "OPTIONS") return res.writeHead(204, CORS), res.end();
    if (!url.pathname.startsWith("/api/creator/")) {
      // Everything else is the account service's.
      const headers = { ...req.headers };
      delete headers.host;
      const up = httpRequest(`${account.url}${req.url}`, { method: req.method, headers }, (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      });
      up.on("error", (e) => (res.writeHead(502, CORS), res.end(String(e))));
      return up.end(body);
    }
    if (!(await signedIn(req.headers.authorization))) return res.writeHead(401, { "content-type": "application/json", ...CORS }), res.end(JSON.stringify({ error: "Sign in first" }));
    const path = url.pathname.slice("/api/creator".length);
    const media = /^\/media\/(.+)$/.exec(path);
    if (media) {
      const f = db.uploads.get(decodeURIComponent(media[1]));
      if (!f) return res.writeHead(404, CORS), res.end();
      return res.writeHead(200, { "content-type": f.type || "application/octet-stream", ...CORS }), res.end(f.bytes);
    }
    const capcut = /^\/export\/capcut\/([^/]+)\/([^/]+)$/.exec(path);
    if (capcut) {
      if (db.failExport) return res.writeHead(db.failExport, CORS), res.end();
      const e = db.episodes.find((x) => x.id === capcut[2] && x.projectId === capcut[1]);
      if (!e) return res.writeHead(404, { "content-type": "application/json", ...CORS }), res.end(JSON.stringify({ error: "No such episode" }));
      return res.writeHead(200, { "content-type": "application/zip", ...CORS }), res.end(EMPTY_ZIP);
    }
    const type = req.headers["content-type"] ?? "";
    let json = {};
    if (type.includes("application/json")) {
      try {
        json = JSON.parse(body.toString("utf8") || "{}");
      } catch {
        json = {};
      }
    }
    const [status, answer] = creator(req.method, path, url.searchParams, json, type.includes("multipart/form-data") ? multipartFiles(body, type) : []);
    res.writeHead(status, { "content-type": "application/json", ...CORS });
    res.end(JSON.stringify(answer));
  });
  const port = await listen(server);
  return {
    url: `http://127.0.0.1:${port}`,
    db,
    requests,
    account,
    // A signed-in session of a fresh user, as the account service hands it out.
    async session(email = "maker@example.org", password = "correct horse battery") {
      if (!account.user(email)) account.addUser(email, password, "Maker");
      const res = await fetch(`${account.url}/auth/login`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ email, password }) });
      return (await res.json()).token;
    },
    async close() {
      await new Promise((ok) => server.close(ok));
      await account.close();
    },
  };
}

export async function fakeMediaProvider() {
  const requests = [];
  const replies = [];
  let respond = "Hello from the stand-in.";
  const server = createServer(async (req, res) => {
    const raw = (await readBody(req)).toString("utf8");
    let body = {};
    try {
      body = raw ? JSON.parse(raw) : {};
    } catch {
      body = {};
    }
    const path = new URL(req.url, "http://x").pathname;
    requests.push({ method: req.method, path, headers: req.headers, body });
    if (req.method === "OPTIONS") return res.writeHead(204, CORS), res.end();
    const json = (status, v) => (res.writeHead(status, { "content-type": "application/json", ...CORS }), res.end(JSON.stringify(v)));
    if (path.endsWith("/models")) return json(200, { data: [{ id: "fake-model" }] });
    if (path.endsWith("/images/generations")) return json(200, { created: 1, data: [{ b64_json: PNG_B64 }] });
    if (path.endsWith("/audio/speech")) return res.writeHead(200, { "content-type": "audio/wav", ...CORS }), res.end(toneWav({ ms: 400 }));
    if (path.endsWith("/chat/completions")) {
      const next = replies.shift() ?? respond;
      const text = typeof next === "function" ? next(body) : next;
      if (body.stream) {
        res.writeHead(200, { "content-type": "text/event-stream", ...CORS });
        res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { role: "assistant", content: text } }] })}\n\n`);
        res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: "stop" }] })}\n\n`);
        return res.end("data: [DONE]\n\n");
      }
      return json(200, { id: "c1", object: "chat.completion", choices: [{ index: 0, message: { role: "assistant", content: text }, finish_reason: "stop" }], usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } });
    }
    return json(404, { error: { message: `No route ${path}` } });
  });
  const port = await listen(server);
  return {
    url: `http://127.0.0.1:${port}/v1`,
    requests,
    // Each chat request takes the next reply (text, or a function of the body).
    script: (...list) => replies.push(...list),
    // What a chat request gets once the queue is empty.
    respondWith: (fn) => void (respond = fn),
    close: () => new Promise((ok) => server.close(ok)),
  };
}
