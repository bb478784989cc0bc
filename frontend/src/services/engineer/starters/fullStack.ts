// The full-stack starters: an Express API over a small seeded store, and a
// React front end that talks to it under /api. The development and preview
// servers mount the same API, so "npm run dev" serves the whole app on the
// project's one port; "npm run dev:server" runs the API alone.
import { BASE_CSS, esc, js } from "./shared";

export interface Field {
  name: string;
  label: string;
  type: "text" | "number" | "select" | "list";
  options?: string[];
  required?: boolean;
}

export interface Collection {
  name: string;
  fields: Field[];
  seed: Array<Record<string, unknown>>;
}

export const SERVER_DEPENDENCIES: Readonly<Record<string, string>> = { express: "^4.21.0" };

export const FULL_STACK_VITE_CONFIG = (port: number) => `import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

// The API inside the development and preview servers. It is loaded when a
// server starts, not when the config is read, so a broken server file
// never stops a production build of the front end.
function api() {
  const mount = async (server) => {
    try {
      const { createApp } = await import(pathToFileURL(join(server.config.root, "server", "app.js")).href);
      server.middlewares.use(createApp({ file: join(server.config.root, "server", "data.json") }));
    } catch (error) {
      server.config.logger.error("The API did not start: " + (error && error.message));
    }
  };
  return { name: "project-api", configureServer: mount, configurePreviewServer: mount };
}

// The port is this project's own, so two projects never fight over one;
// when it is taken Vite moves on and prints where it went.
export default defineConfig({
  plugins: [react(), api()],
  server: { port: ${port}, host: "localhost" },
  test: { environment: "jsdom", setupFiles: ["./src/setupTests.js"], globals: true },
});
`;

function serverFiles(collections: readonly Collection[], port: number): Record<string, string> {
  const schema = Object.fromEntries(collections.map((c) => [c.name, c.fields.map((f) => ({ name: f.name, type: f.type, required: !!f.required, ...(f.options ? { options: f.options } : {}) }))]));
  const seed = Object.fromEntries(collections.map((c) => [c.name, c.seed.map((r, i) => ({ id: i + 1, ...r }))]));
  const first = collections[0];
  return {
    "server/db.js": `import { existsSync, readFileSync, renameSync, writeFileSync } from "node:fs";

// The seeded store: every collection is a list of records with numeric
// ids. With a file it is loaded from and saved to that file (written to a
// temporary file first, so a crash never leaves half a file).
export const SEED = ${js(seed)};

const clone = (v) => JSON.parse(JSON.stringify(v));

function load(file) {
  if (!file || !existsSync(file)) return null;
  try {
    const data = JSON.parse(readFileSync(file, "utf8"));
    return data && typeof data === "object" ? data : null;
  } catch {
    return null;
  }
}

export function createDb({ file = null, seed = SEED } = {}) {
  const data = { ...clone(seed), ...(load(file) ?? {}) };
  const save = () => {
    if (!file) return;
    writeFileSync(file + ".tmp", JSON.stringify(data, null, 2));
    renameSync(file + ".tmp", file);
  };
  const list = (c) => (data[c] ??= []);
  const nextId = (c) => list(c).reduce((m, r) => Math.max(m, r.id), 0) + 1;
  return {
    list: (c) => clone(list(c)),
    get: (c, id) => clone(list(c).find((r) => r.id === id) ?? null),
    create(c, record) {
      const row = { ...record, id: nextId(c) };
      list(c).push(row);
      save();
      return clone(row);
    },
    update(c, id, patch) {
      const row = list(c).find((r) => r.id === id);
      if (!row) return null;
      Object.assign(row, patch, { id });
      save();
      return clone(row);
    },
    remove(c, id) {
      const before = list(c).length;
      data[c] = list(c).filter((r) => r.id !== id);
      if (data[c].length !== before) save();
      return data[c].length !== before;
    },
  };
}
`,
    "server/app.js": `import express from "express";
import { createDb } from "./db.js";

// What each collection's records hold; anything else sent is dropped.
export const SCHEMA = ${js(schema)};

class BadRequest extends Error {}

function clean(collection, body, partial) {
  if (!body || typeof body !== "object" || Array.isArray(body)) throw new BadRequest("Send a JSON object.");
  const out = {};
  for (const f of SCHEMA[collection]) {
    const value = body[f.name];
    if (value === undefined || value === "") {
      if (f.required && !partial) throw new BadRequest(f.name + " is required.");
      continue;
    }
    if (f.type === "number") {
      const n = Number(value);
      if (!Number.isFinite(n)) throw new BadRequest(f.name + " must be a number.");
      out[f.name] = n;
    } else if (f.type === "list") {
      if (!Array.isArray(value) || (f.required && !value.length)) throw new BadRequest(f.name + " must be a non-empty list.");
      out[f.name] = value;
    } else {
      const text = String(value).trim().slice(0, 2000);
      if (f.options && !f.options.includes(text)) throw new BadRequest(f.name + " must be one of " + f.options.join(", ") + ".");
      out[f.name] = text;
    }
  }
  return out;
}

export function createApp({ file = null, db = createDb({ file }) } = {}) {
  const app = express();
  const router = express.Router();
  router.use(express.json({ limit: "100kb" }));
  router.get("/health", (_req, res) => res.json({ ok: true }));
  for (const name of Object.keys(SCHEMA)) {
    const id = (req) => {
      const n = Number(req.params.id);
      if (!Number.isInteger(n) || n < 1) throw new BadRequest("The id must be a positive whole number.");
      return n;
    };
    router.get("/" + name, (_req, res) => res.json(db.list(name)));
    router.get("/" + name + "/:id", (req, res) => {
      const row = db.get(name, id(req));
      return row ? res.json(row) : res.status(404).json({ error: "Not found" });
    });
    router.post("/" + name, (req, res) => res.status(201).json(db.create(name, clean(name, req.body, false))));
    router.put("/" + name + "/:id", (req, res) => {
      const row = db.update(name, id(req), clean(name, req.body, true));
      return row ? res.json(row) : res.status(404).json({ error: "Not found" });
    });
    router.delete("/" + name + "/:id", (req, res) => (db.remove(name, id(req)) ? res.status(204).end() : res.status(404).json({ error: "Not found" })));
  }
  router.use((_req, res) => res.status(404).json({ error: "Not found" }));
  // Every failure answers JSON; a body that is not JSON is the sender's fault.
  router.use((error, _req, res, _next) => {
    const status = error instanceof BadRequest || error?.type === "entity.parse.failed" ? 400 : error?.type === "entity.too.large" ? 413 : 500;
    res.status(status).json({ error: status === 500 ? "Something went wrong on the server." : error.message });
  });
  app.use("/api", router);
  return app;
}
`,
    "server/index.js": `import { fileURLToPath } from "node:url";
import { createApp } from "./app.js";

// The API alone ("npm run dev:server"); "npm run dev" serves it with the app.
const port = Number(process.env.PORT) || ${port + 1000};
const file = fileURLToPath(new URL("./data.json", import.meta.url));
createApp({ file }).listen(port, "127.0.0.1", () => console.log("API listening on http://127.0.0.1:" + port + "/api/health"));
`,
    "server/app.test.js": `// @vitest-environment node
import { once } from "node:events";
import { createApp } from "./app.js";
import { createDb } from "./db.js";

let server;
let base;
beforeEach(async () => {
  server = createApp({ db: createDb() }).listen(0, "127.0.0.1");
  await once(server, "listening");
  base = "http://127.0.0.1:" + server.address().port + "/api";
});
afterEach(() => new Promise((done) => server.close(done)));

const call = async (path, init = {}) => {
  const res = await fetch(base + path, { ...init, headers: { "content-type": "application/json" } });
  return { status: res.status, body: res.status === 204 ? null : await res.json() };
};

describe("the API", () => {
  it("answers its health check", async () => {
    expect(await call("/health")).toEqual({ status: 200, body: { ok: true } });
  });

  it("lists, creates, updates and deletes ${first.name}", async () => {
    const before = (await call("/${first.name}")).body.length;
    expect(before).toBeGreaterThan(0);
    const created = await call("/${first.name}", { method: "POST", body: JSON.stringify(${js(first.seed[0])}) });
    expect(created.status).toBe(201);
    const id = created.body.id;
    expect((await call("/${first.name}/" + id)).body.id).toBe(id);
    expect((await call("/${first.name}/" + id, { method: "PUT", body: JSON.stringify({}) })).status).toBe(200);
    expect((await call("/${first.name}/" + id, { method: "DELETE" })).status).toBe(204);
    expect((await call("/${first.name}/" + id)).status).toBe(404);
    expect((await call("/${first.name}")).body).toHaveLength(before);
  });

  it.each([
    ["a body that is not JSON", "{", 400],
    ["a record without its required fields", "{}", 400],
  ])("refuses %s", async (_what, body, status) => {
    const res = await call("/${first.name}", { method: "POST", body });
    expect(res.status).toBe(status);
    expect(typeof res.body.error).toBe("string");
  });

  it("answers JSON for unknown routes and ids", async () => {
    expect(await call("/nothing-here")).toEqual({ status: 404, body: { error: "Not found" } });
    expect((await call("/${first.name}/abc")).status).toBe(400);
  });
});
`,
  };
}

// The front end's way to the API, and the test helper that points it at a
// real server started in the test.
const API_JS = `// Every request goes to the API under /api and answers its JSON; a failure
// becomes an error with the server's message.
export async function api(path, { method = "GET", body } = {}) {
  const res = await fetch("/api" + path, { method, headers: body === undefined ? {} : { "content-type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
  if (res.status === 204) return null;
  const data = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(data.error || "The server answered " + res.status + ".");
  return data;
}
`;

const TEST_SERVER_JS = `import { once } from "node:events";
import { createApp } from "../server/app.js";
import { createDb } from "../server/db.js";

// Starts the real API for one test and sends the app's requests to it.
export async function startTestServer() {
  const server = createApp({ db: createDb() }).listen(0, "127.0.0.1");
  await once(server, "listening");
  const base = "http://127.0.0.1:" + server.address().port;
  const realFetch = globalThis.fetch;
  vi.stubGlobal("fetch", (url, init) => realFetch(new URL(url, base).href, init));
  return () => {
    vi.unstubAllGlobals();
    return new Promise((done) => server.close(done));
  };
}
`;

// Each front-end test file starts the real API around every case.
const WITH_TEST_SERVER = `import { startTestServer } from "./testServer.js";

let stop;
beforeEach(async () => (stop = await startTestServer()));
afterEach(() => stop());
`;

const STACK_CSS = `${BASE_CSS}.app { max-width: 960px; margin: 0 auto; padding: 2rem; }
form.row { display: flex; flex-wrap: wrap; gap: 0.5rem; margin: 1rem 0; }
table { width: 100%; border-collapse: collapse; margin-top: 1rem; }
th, td { text-align: left; padding: 0.4rem 0.6rem; border-bottom: 1px solid #23283a; }
.error { color: #f87171; }
.cards { display: grid; grid-template-columns: repeat(auto-fit, minmax(200px, 1fr)); gap: 1rem; }
.card { background: #161a26; border: 1px solid #262b3d; border-radius: 12px; padding: 1rem; }
.tag { display: inline-block; margin-right: 0.3rem; padding: 0.1rem 0.5rem; border-radius: 999px; background: #262b3d; font-size: 0.8rem; }
.bar { height: 12px; border-radius: 6px; background: #4ade80; }
.bar.warn { background: #facc15; } .bar.over { background: #f87171; }
`;

// ---- the records app (CRM, inventory and the like) ----------------------------------

function recordsApp(title: string, c: Collection): Record<string, string> {
  const fields = js(c.fields);
  const search = c.fields.find((f) => f.type === "text")?.name ?? c.fields[0].name;
  return {
    "src/App.jsx": `import { useEffect, useState } from "react";
import { api } from "./api.js";

const FIELDS = ${fields};
const empty = () => Object.fromEntries(FIELDS.map((f) => [f.name, f.type === "select" ? f.options[0] : ""]));

export default function App() {
  const [rows, setRows] = useState([]);
  const [form, setForm] = useState(empty);
  const [query, setQuery] = useState("");
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(true);
  const load = () => api("/${c.name}").then(setRows, (e) => setError(e.message)).finally(() => setLoading(false));
  useEffect(() => { load(); }, []);
  const add = async (e) => {
    e.preventDefault();
    try {
      await api("/${c.name}", { method: "POST", body: form });
      setForm(empty());
      setError("");
      await load();
    } catch (err) {
      setError(err.message);
    }
  };
  const remove = async (id) => {
    try {
      await api("/${c.name}/" + id, { method: "DELETE" });
      await load();
    } catch (err) {
      setError(err.message);
    }
  };
  const shown = rows.filter((r) => String(r.${search} ?? "").toLowerCase().includes(query.toLowerCase()));
  return (
    <main className="app">
      <h1>${esc(title)}</h1>
      <form className="row" onSubmit={add}>
        {FIELDS.map((f) =>
          f.type === "select" ? (
            <select key={f.name} aria-label={f.label} value={form[f.name]} onChange={(e) => setForm({ ...form, [f.name]: e.target.value })}>
              {f.options.map((o) => <option key={o}>{o}</option>)}
            </select>
          ) : (
            <input key={f.name} aria-label={f.label} placeholder={f.label} type={f.type === "number" ? "number" : "text"} value={form[f.name]} onChange={(e) => setForm({ ...form, [f.name]: e.target.value })} />
          ),
        )}
        <button type="submit">Add</button>
      </form>
      <input aria-label="Search" placeholder="Search" value={query} onChange={(e) => setQuery(e.target.value)} />
      {error && <p className="error" role="alert">{error}</p>}
      {loading ? <p>Loading…</p> : shown.length === 0 ? <p>Nothing here yet.</p> : (
        <table>
          <thead><tr>{FIELDS.map((f) => <th key={f.name}>{f.label}</th>)}<th /></tr></thead>
          <tbody>
            {shown.map((r) => (
              <tr key={r.id}>
                {FIELDS.map((f) => <td key={f.name}>{String(r[f.name] ?? "")}</td>)}
                <td><button onClick={() => remove(r.id)} aria-label={"Delete " + r.${search}}>Delete</button></td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </main>
  );
}
`,
    "src/App.test.jsx": `import { fireEvent, render, screen } from "@testing-library/react";
import App from "./App.jsx";
${WITH_TEST_SERVER}
describe(${js(title)}, () => {
  it("lists the seeded records, adds one through the API and finds it", async () => {
    render(<App />);
    expect(await screen.findByText(${js(String(c.seed[0][search]))})).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText(${js(c.fields.find((f) => f.name === search)!.label)}), { target: { value: "Zed Added" } });
${c.fields
  .filter((f) => f.type === "number")
  .map((f) => `    fireEvent.change(screen.getByLabelText(${js(f.label)}), { target: { value: "3" } });`)
  .join("\n")}
    fireEvent.click(screen.getByText("Add"));
    expect(await screen.findByText("Zed Added")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Search"), { target: { value: "zed" } });
    expect(screen.queryByText(${js(String(c.seed[0][search]))})).toBeNull();
  });

  it("shows the server's refusal", async () => {
    render(<App />);
    await screen.findByText(${js(String(c.seed[0][search]))});
    fireEvent.click(screen.getByText("Add"));
    expect(await screen.findByRole("alert")).toHaveTextContent("is required");
  });
});
`,
  };
}

// ---- notes --------------------------------------------------------------------------

function notesApp(title: string): Record<string, string> {
  return {
    "src/App.jsx": `import { useEffect, useState } from "react";
import { api } from "./api.js";

export const tagsOf = (text) => [...new Set(String(text).split(",").map((t) => t.trim().toLowerCase()).filter(Boolean))];

export default function App() {
  const [notes, setNotes] = useState([]);
  const [draft, setDraft] = useState({ title: "", body: "", tags: "" });
  const [query, setQuery] = useState("");
  const [tag, setTag] = useState("");
  const [error, setError] = useState("");
  const load = () => api("/notes").then(setNotes, (e) => setError(e.message));
  useEffect(() => { load(); }, []);
  const save = async (e) => {
    e.preventDefault();
    try {
      await api("/notes", { method: "POST", body: { title: draft.title, body: draft.body, tags: tagsOf(draft.tags) } });
      setDraft({ title: "", body: "", tags: "" });
      setError("");
      await load();
    } catch (err) {
      setError(err.message);
    }
  };
  const all = [...new Set(notes.flatMap((n) => n.tags ?? []))].sort();
  const q = query.toLowerCase();
  const shown = notes.filter((n) => (!tag || (n.tags ?? []).includes(tag)) && (n.title + " " + (n.body ?? "")).toLowerCase().includes(q));
  return (
    <main className="app">
      <h1>${esc(title)}</h1>
      <form className="row" onSubmit={save}>
        <input aria-label="Title" placeholder="Title" value={draft.title} onChange={(e) => setDraft({ ...draft, title: e.target.value })} />
        <input aria-label="Tags" placeholder="tags, comma separated" value={draft.tags} onChange={(e) => setDraft({ ...draft, tags: e.target.value })} />
        <textarea aria-label="Note" placeholder="Write something" value={draft.body} onChange={(e) => setDraft({ ...draft, body: e.target.value })} />
        <button type="submit">Save note</button>
      </form>
      <div className="row">
        <input aria-label="Search notes" placeholder="Search" value={query} onChange={(e) => setQuery(e.target.value)} />
        <select aria-label="Tag" value={tag} onChange={(e) => setTag(e.target.value)}>
          <option value="">All tags</option>
          {all.map((t) => <option key={t}>{t}</option>)}
        </select>
      </div>
      {error && <p className="error" role="alert">{error}</p>}
      <div className="cards">
        {shown.map((n) => (
          <article key={n.id} className="card" aria-label={n.title}>
            <h2>{n.title}</h2>
            <p>{n.body}</p>
            {(n.tags ?? []).map((t) => <span key={t} className="tag">{t}</span>)}
          </article>
        ))}
      </div>
    </main>
  );
}
`,
    "src/App.test.jsx": `import { fireEvent, render, screen } from "@testing-library/react";
import App, { tagsOf } from "./App.jsx";
${WITH_TEST_SERVER}
describe("notes", () => {
  it.each([
    ["Work, home ,work", ["work", "home"]],
    ["", []],
  ])("reads the tags %j", (text, tags) => expect(tagsOf(text)).toEqual(tags));

  it("saves a note with tags and filters by tag and text", async () => {
    render(<App />);
    await screen.findByRole("article", { name: "Welcome" });
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "Groceries" } });
    fireEvent.change(screen.getByLabelText("Tags"), { target: { value: "home" } });
    fireEvent.change(screen.getByLabelText("Note"), { target: { value: "milk, bread" } });
    fireEvent.click(screen.getByText("Save note"));
    await screen.findByRole("article", { name: "Groceries" });
    fireEvent.change(screen.getByLabelText("Tag"), { target: { value: "home" } });
    expect(screen.queryByRole("article", { name: "Welcome" })).toBeNull();
    fireEvent.change(screen.getByLabelText("Tag"), { target: { value: "" } });
    fireEvent.change(screen.getByLabelText("Search notes"), { target: { value: "bread" } });
    expect(screen.getAllByRole("article")).toHaveLength(1);
  });
});
`,
  };
}

// ---- online store -------------------------------------------------------------------

function storeApp(title: string): Record<string, string> {
  return {
    "src/cart.js": `export function addToCart(cart, product) {
  const line = cart.find((l) => l.id === product.id);
  return line ? cart.map((l) => (l.id === product.id ? { ...l, quantity: l.quantity + 1 } : l)) : [...cart, { id: product.id, name: product.name, price: product.price, quantity: 1 }];
}

export function removeFromCart(cart, id) {
  return cart.flatMap((l) => (l.id !== id ? [l] : l.quantity > 1 ? [{ ...l, quantity: l.quantity - 1 }] : []));
}

// Cents, so the sums never drift.
export const cartTotal = (cart) => cart.reduce((s, l) => s + Math.round(l.price * 100) * l.quantity, 0) / 100;
`,
    "src/App.jsx": `import { useEffect, useState } from "react";
import { api } from "./api.js";
import { addToCart, cartTotal, removeFromCart } from "./cart.js";

const money = (n) => "$" + n.toFixed(2);

export default function App() {
  const [products, setProducts] = useState([]);
  const [cart, setCart] = useState([]);
  const [order, setOrder] = useState(null);
  const [error, setError] = useState("");
  useEffect(() => { api("/products").then(setProducts, (e) => setError(e.message)); }, []);
  const checkout = async () => {
    try {
      const placed = await api("/orders", { method: "POST", body: { items: cart.map((l) => ({ id: l.id, quantity: l.quantity })), total: cartTotal(cart) } });
      setOrder(placed);
      setCart([]);
      setError("");
    } catch (err) {
      setError(err.message);
    }
  };
  return (
    <main className="app">
      <h1>${esc(title)}</h1>
      {error && <p className="error" role="alert">{error}</p>}
      {order && <p role="status">Order #{order.id} placed. Thank you!</p>}
      <section className="cards" aria-label="Products">
        {products.map((p) => (
          <article key={p.id} className="card" aria-label={p.name}>
            <h2>{p.name}</h2>
            <p>{p.description}</p>
            <p><strong>{money(p.price)}</strong></p>
            <button onClick={() => setCart((c) => addToCart(c, p))}>Add to cart</button>
          </article>
        ))}
      </section>
      <section aria-label="Cart">
        <h2>Cart</h2>
        {cart.length === 0 ? <p>Your cart is empty.</p> : (
          <ul>
            {cart.map((l) => (
              <li key={l.id}>{l.name} × {l.quantity} <button onClick={() => setCart((c) => removeFromCart(c, l.id))}>Remove one</button></li>
            ))}
          </ul>
        )}
        <p>Total: {money(cartTotal(cart))}</p>
        <button onClick={checkout} disabled={!cart.length}>Checkout</button>
      </section>
    </main>
  );
}
`,
    "src/App.test.jsx": `import { fireEvent, render, screen, within } from "@testing-library/react";
import App from "./App.jsx";
import { addToCart, cartTotal, removeFromCart } from "./cart.js";
${WITH_TEST_SERVER}
describe("the store", () => {
  it("adds, removes and sums in cents", () => {
    const p = { id: 1, name: "A", price: 0.1 };
    let cart = addToCart(addToCart(addToCart([], p), p), p);
    expect(cartTotal(cart)).toBe(0.3);
    cart = removeFromCart(cart, 1);
    expect(cart[0].quantity).toBe(2);
    expect(removeFromCart(removeFromCart(cart, 1), 1)).toEqual([]);
  });

  it("puts a product in the cart and places the order through the API", async () => {
    render(<App />);
    const mug = await screen.findByRole("article", { name: "Ceramic Mug" });
    fireEvent.click(within(mug).getByText("Add to cart"));
    expect(screen.getByRole("region", { name: "Cart" })).toHaveTextContent("Ceramic Mug × 1");
    fireEvent.click(screen.getByText("Checkout"));
    expect(await screen.findByRole("status")).toHaveTextContent(/Order #\\d+ placed/);
    expect(screen.getByText("Your cart is empty.")).toBeInTheDocument();
  });
});
`,
  };
}

// ---- financial tracker --------------------------------------------------------------

function financeApp(title: string): Record<string, string> {
  return {
    "src/money.js": `// Sums in cents; a budget warns at 80 % and is over past 100 %.
export const cents = (n) => Math.round(Number(n) * 100);

export function totals(transactions) {
  let income = 0;
  let expenses = 0;
  for (const t of transactions) {
    if (t.type === "income") income += cents(t.amount);
    else expenses += cents(t.amount);
  }
  return { income: income / 100, expenses: expenses / 100, balance: (income - expenses) / 100 };
}

export function budgetStatus(spent, budget) {
  if (!budget) return { ratio: 0, level: "none" };
  const ratio = spent / budget;
  return { ratio, level: ratio > 1 ? "over" : ratio >= 0.8 ? "warn" : "ok" };
}

export function spentByCategory(transactions) {
  const out = {};
  for (const t of transactions) if (t.type === "expense") out[t.category] = (out[t.category] ?? 0) + cents(t.amount);
  return Object.fromEntries(Object.entries(out).map(([k, v]) => [k, v / 100]));
}
`,
    "src/App.jsx": `import { useEffect, useState } from "react";
import { api } from "./api.js";
import { budgetStatus, spentByCategory, totals } from "./money.js";

const CATEGORIES = ["Food", "Rent", "Transport", "Fun", "Salary", "Other"];
const money = (n) => (n < 0 ? "-$" : "$") + Math.abs(n).toFixed(2);

export default function App() {
  const [items, setItems] = useState([]);
  const [budgets, setBudgets] = useState([]);
  const [form, setForm] = useState({ description: "", amount: "", type: "expense", category: "Food" });
  const [error, setError] = useState("");
  const load = () => Promise.all([api("/transactions"), api("/budgets")]).then(([t, b]) => { setItems(t); setBudgets(b); }, (e) => setError(e.message));
  useEffect(() => { load(); }, []);
  const add = async (e) => {
    e.preventDefault();
    try {
      await api("/transactions", { method: "POST", body: form });
      setForm({ ...form, description: "", amount: "" });
      setError("");
      await load();
    } catch (err) {
      setError(err.message);
    }
  };
  const sum = totals(items);
  const spent = spentByCategory(items);
  return (
    <main className="app">
      <h1>${esc(title)}</h1>
      <section className="cards" aria-label="Summary">
        <article className="card"><span>Income</span><h2>{money(sum.income)}</h2></article>
        <article className="card"><span>Expenses</span><h2>{money(sum.expenses)}</h2></article>
        <article className="card"><span>Balance</span><h2>{money(sum.balance)}</h2></article>
      </section>
      <form className="row" onSubmit={add}>
        <input aria-label="Description" placeholder="Description" value={form.description} onChange={(e) => setForm({ ...form, description: e.target.value })} />
        <input aria-label="Amount" type="number" step="0.01" placeholder="Amount" value={form.amount} onChange={(e) => setForm({ ...form, amount: e.target.value })} />
        <select aria-label="Type" value={form.type} onChange={(e) => setForm({ ...form, type: e.target.value })}><option>expense</option><option>income</option></select>
        <select aria-label="Category" value={form.category} onChange={(e) => setForm({ ...form, category: e.target.value })}>{CATEGORIES.map((c) => <option key={c}>{c}</option>)}</select>
        <button type="submit">Add</button>
      </form>
      {error && <p className="error" role="alert">{error}</p>}
      <section aria-label="Budgets">
        <h2>Budgets</h2>
        {budgets.map((b) => {
          const s = budgetStatus(spent[b.category] ?? 0, b.limit);
          return (
            <div key={b.id} aria-label={b.category + " budget"}>
              {b.category}: {money(spent[b.category] ?? 0)} of {money(b.limit)}
              {s.level === "warn" && <strong> — 80% of the budget used</strong>}
              {s.level === "over" && <strong> — over budget</strong>}
              <div className={"bar " + s.level} style={{ width: Math.min(100, Math.round(s.ratio * 100)) + "%" }} />
            </div>
          );
        })}
      </section>
      <table>
        <thead><tr><th>Description</th><th>Category</th><th>Amount</th></tr></thead>
        <tbody>
          {items.map((t) => <tr key={t.id}><td>{t.description}</td><td>{t.category}</td><td>{money(t.type === "income" ? t.amount : -t.amount)}</td></tr>)}
        </tbody>
      </table>
    </main>
  );
}
`,
    "src/App.test.jsx": `import { fireEvent, render, screen } from "@testing-library/react";
import App from "./App.jsx";
import { budgetStatus, totals } from "./money.js";
${WITH_TEST_SERVER}
describe("the financial tracker", () => {
  it("sums in cents", () => {
    expect(totals([{ type: "income", amount: 0.1 }, { type: "income", amount: 0.2 }, { type: "expense", amount: 0.3 }])).toEqual({ income: 0.3, expenses: 0.3, balance: 0 });
  });

  it.each([
    [50, 100, "ok"],
    [80, 100, "warn"],
    [101, 100, "over"],
    [10, 0, "none"],
  ])("spent %s of %s is %s", (spent, limit, level) => expect(budgetStatus(spent, limit).level).toBe(level));

  it("adds an expense through the API and warns near the budget", async () => {
    render(<App />);
    await screen.findByText("Groceries");
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "Dinner out" } });
    fireEvent.change(screen.getByLabelText("Amount"), { target: { value: "200" } });
    fireEvent.click(screen.getByText("Add"));
    await screen.findByText("Dinner out");
    expect(screen.getByLabelText("Food budget")).toHaveTextContent("80% of the budget used");
  });
});
`,
  };
}

// ---- which one ----------------------------------------------------------------------

const RECORD_SETS: Record<string, Collection> = {
  crm: {
    name: "contacts",
    fields: [
      { name: "name", label: "Name", type: "text", required: true },
      { name: "company", label: "Company", type: "text" },
      { name: "stage", label: "Stage", type: "select", options: ["Lead", "Qualified", "Proposal", "Won", "Lost"] },
    ],
    seed: [
      { name: "Asha Rao", company: "Northwind", stage: "Qualified" },
      { name: "Ben Ortiz", company: "Lumen Labs", stage: "Lead" },
    ],
  },
  inventory: {
    name: "items",
    fields: [
      { name: "name", label: "Item", type: "text", required: true },
      { name: "quantity", label: "Quantity", type: "number", required: true },
      { name: "reorderAt", label: "Reorder at", type: "number" },
    ],
    seed: [
      { name: "Cable ties", quantity: 240, reorderAt: 50 },
      { name: "Label rolls", quantity: 12, reorderAt: 20 },
    ],
  },
};

const NOTES: Collection = {
  name: "notes",
  fields: [
    { name: "title", label: "Title", type: "text", required: true },
    { name: "body", label: "Note", type: "text" },
    { name: "tags", label: "Tags", type: "list" },
  ],
  seed: [{ title: "Welcome", body: "Notes are saved by the API.", tags: ["start"] }],
};

const STORE: Collection[] = [
  {
    name: "products",
    fields: [
      { name: "name", label: "Name", type: "text", required: true },
      { name: "description", label: "Description", type: "text" },
      { name: "price", label: "Price", type: "number", required: true },
    ],
    seed: [
      { name: "Ceramic Mug", description: "Holds 350 ml, dishwasher safe.", price: 12.5 },
      { name: "Linen Tote", description: "Strong and washable.", price: 18 },
      { name: "Desk Plant", description: "Low light, low care.", price: 24.99 },
    ],
  },
  {
    name: "orders",
    fields: [
      { name: "items", label: "Items", type: "list", required: true },
      { name: "total", label: "Total", type: "number", required: true },
    ],
    seed: [],
  },
];

const FINANCE: Collection[] = [
  {
    name: "transactions",
    fields: [
      { name: "description", label: "Description", type: "text", required: true },
      { name: "amount", label: "Amount", type: "number", required: true },
      { name: "type", label: "Type", type: "select", options: ["expense", "income"], required: true },
      { name: "category", label: "Category", type: "text" },
    ],
    seed: [
      { description: "Salary", amount: 3200, type: "income", category: "Salary" },
      { description: "Groceries", amount: 120, type: "expense", category: "Food" },
    ],
  },
  {
    name: "budgets",
    fields: [
      { name: "category", label: "Category", type: "text", required: true },
      { name: "limit", label: "Limit", type: "number", required: true },
    ],
    seed: [
      { category: "Food", limit: 400 },
      { category: "Fun", limit: 150 },
    ],
  },
];

export function fullStack(profile: string, templateType: string, title: string, port: number): Record<string, string> {
  const [collections, front] =
    profile === "full-stack-notes"
      ? [[NOTES], notesApp(title)]
      : profile === "full-stack-ecommerce"
        ? [STORE, storeApp(title)]
        : profile === "full-stack-financial"
          ? [FINANCE, financeApp(title)]
          : (() => {
              const set = RECORD_SETS[templateType] ?? RECORD_SETS.crm;
              return [[set], recordsApp(title, set)] as const;
            })();
  return {
    ...serverFiles(collections, port),
    "src/api.js": API_JS,
    "src/testServer.js": TEST_SERVER_JS,
    "src/index.css": STACK_CSS,
    ...front,
  };
}
