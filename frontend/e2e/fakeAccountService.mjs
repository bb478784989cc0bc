// A stand-in for the Zemora account service on loopback, with state: users
// sign up and sign in by e-mail, and what they keep in their account (keys,
// provider accounts, credentials, remembered facts, the workspace state)
// outlives any one browser profile. It answers the paths and reply shapes the
// front end reads; the relays answer from `relay` so a test can script them.
import { recordingServer } from "./support.mjs";

const json = (status, body) => ({ status, body });

// The masked form the service shows a key in a profile.
const mask = (key) => (key ? `...${String(key).slice(-4)}` : "");
const masked = (c) => ({ ...c, fields: Object.fromEntries(Object.keys(c.fields ?? {}).map((k) => [k, "••••"])) });

export async function fakeAccountService({ relay = {} } = {}) {
  const users = new Map(); // email → user
  const sessions = new Map(); // token → email
  let next = 1;

  const newUser = (email, password, name) => ({
    id: `u-${next++}`,
    email,
    password,
    name: name || email.split("@")[0],
    keys: {},
    providerAccounts: [],
    credentials: [],
    memories: [],
    workspace: null,
  });
  const profile = (u) => ({
    id: u.id,
    email: u.email,
    name: u.name,
    avatar: "",
    role: "user",
    apiKeys: Object.fromEntries(Object.entries(u.keys).map(([k, v]) => [k, mask(v)])),
  });
  const signIn = (u) => {
    const token = `zem-session-${u.id}-${next++}`;
    sessions.set(token, u.email);
    return json(200, { token, user: profile(u) });
  };
  const whoever = (headers) => {
    const token = /^Bearer (.+)$/.exec(headers.authorization ?? "")?.[1];
    const email = token && sessions.get(token);
    return email ? users.get(email) : null;
  };
  const read = (body) => {
    try {
      return body ? JSON.parse(body) : {};
    } catch {
      return {};
    }
  };

  const routes = [
    ["POST", /^\/auth\/signup$/, (b) => {
      if (!b.email || !b.password) return json(400, { error: "Email and password are required" });
      if (users.has(b.email)) return json(409, { error: "An account with this email already exists" });
      const u = newUser(b.email, b.password, b.name);
      users.set(u.email, u);
      return signIn(u);
    }, { open: true }],
    ["POST", /^\/auth\/login$/, (b) => {
      const u = users.get(b.email);
      return u && u.password === b.password ? signIn(u) : json(401, { error: "Invalid email or password" });
    }, { open: true }],
    ["POST", /^\/auth\/logout$/, (_b, _u, _m, headers) => {
      const token = /^Bearer (.+)$/.exec(headers.authorization ?? "")?.[1];
      if (token) sessions.delete(token);
      return json(200, {});
    }, { open: true }],
    ["GET", /^\/(api\/)?me$/, (_b, u) => json(200, profile(u))],
    ["GET", /^\/api-keys\/full$/, (_b, u) => json(200, { ...u.keys, providerAccounts: u.providerAccounts, integrationCredentials: u.credentials.map(masked) })],
    ["POST", /^\/api-keys$/, (b, u) => {
      for (const [k, v] of Object.entries(b.keys ?? b)) if (typeof v === "string") u.keys[k] = v;
      return json(200, { ...u.keys, providerAccounts: u.providerAccounts, integrationCredentials: u.credentials.map(masked) });
    }],
    ["GET", /^\/api-keys\/provider-accounts$/, (_b, u) => json(200, { accounts: u.providerAccounts })],
    ["POST", /^\/api-keys\/provider-accounts\/update$/, (b, u) => {
      u.providerAccounts = Array.isArray(b.accounts) ? b.accounts : [];
      return json(200, { accounts: u.providerAccounts });
    }],
    ["GET", /^\/api\/integration-credentials\/resolve\?/, (_b, u, m, _h, path) => {
      const q = new URL(path, "http://x").searchParams;
      const c = u.credentials.find((x) => x.service === q.get("provider"));
      if (!c) return json(404, { error: "No credential for this provider" });
      return json(200, { credential: q.get("reveal") === "1" ? c : masked(c) });
    }],
    // The list shows which fields are set, not their values: those come
    // only from the resolve call with "reveal".
    ["GET", /^\/api\/integration-credentials$/, (_b, u) => json(200, { credentials: u.credentials.map(masked) })],
    ["POST", /^\/api\/integration-credentials\/([a-z0-9_-]+)\/delete$/, (_b, u, m) => {
      u.credentials = u.credentials.filter((c) => c.service !== m[1]);
      return json(200, { ok: true });
    }],
    ["POST", /^\/api\/integration-credentials\/([a-z0-9_-]+)$/, (b, u, m) => {
      const credential = { ...(b.credential ?? {}), service: m[1], updatedAt: new Date().toISOString() };
      u.credentials = [...u.credentials.filter((c) => c.service !== m[1]), credential].sort((a, z) => a.service.localeCompare(z.service));
      return json(200, { credential });
    }],
    ["GET", /^\/api\/public-api-connectors$/, (_b, u) => json(200, { catalog: u.credentials.map((c) => ({ service: c.service, configured: true })) })],
    ["GET", /^\/api\/memory$/, (_b, u) => json(200, { memories: u.memories })],
    ["POST", /^\/api\/memory\/delete-all$/, (_b, u) => {
      u.memories = [];
      return json(200, { ok: true });
    }],
    ["POST", /^\/api\/memory\/([^/]+)\/delete$/, (_b, u, m) => {
      const key = decodeURIComponent(m[1]);
      u.memories = u.memories.filter((x) => x.key !== key);
      return json(200, { ok: true });
    }],
    ["GET", /^\/api\/memory\/workspace$/, (_b, u) => json(200, { state: u.workspace })],
    ["POST", /^\/api\/memory\/workspace$/, (b, u) => {
      u.workspace = b;
      return json(200, { ok: true });
    }],
    ["POST", /^\/api\/memory$/, (b, u) => {
      for (const item of Array.isArray(b.items) ? b.items : [b]) {
        if (!item || typeof item.key !== "string") continue;
        u.memories = [...u.memories.filter((x) => x.key !== item.key), { type: item.type ?? "fact", key: item.key, value: String(item.value ?? ""), updatedAt: new Date().toISOString() }];
      }
      return json(200, { ok: true, count: u.memories.length });
    }],
    ["GET", /^\/api\/health$/, () => json(200, { ok: true }), { open: true }],
    ["POST", /^\/api\/crash\/report$/, () => json(200, { ok: true }), { open: true }],
    ["POST", /^\/api\/proxy\/([a-z-]+)$/, (b, u, m) => {
      const answer = relay[m[1]];
      if (!answer) return json(404, { error: `No relay ${m[1]} in this stand-in` });
      return typeof answer === "function" ? answer(b, u) : answer;
    }],
  ];

  const server = await recordingServer(({ method, path, body, headers }) => {
    if (method === "OPTIONS") return json(204, null);
    const bare = path.split("?")[0];
    for (const [verb, pattern, handle, opts] of routes) {
      if (verb !== method) continue;
      const m = pattern.exec(pattern.source.includes("\\?") ? path : bare);
      if (!m) continue;
      const u = whoever(headers);
      if (!u && !opts?.open) return json(401, { error: "Sign in first" });
      return handle(read(body), u, m, headers, path);
    }
    return json(404, { error: `No route ${method} ${bare}` });
  });

  return {
    ...server,
    users,
    user: (email) => users.get(email),
    // Adds an account as the service's own sign-up would.
    addUser(email, password, name) {
      const u = newUser(email, password, name);
      users.set(email, u);
      return u;
    },
  };
}
