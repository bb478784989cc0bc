// The front-end app starters: the generic list app and the analytics
// dashboard. Both keep their data in the page and need no server.
import { BASE_CSS, esc, js } from "./shared";

export function webApp(title: string, features: readonly string[]): Record<string, string> {
  return {
    "src/App.jsx": `import { useEffect, useState } from "react";

const KEY = ${js(`${title} items`)};
const FEATURES = ${js(features as string[])};

function load() {
  try {
    const saved = JSON.parse(localStorage.getItem(KEY) || "[]");
    return Array.isArray(saved) ? saved : [];
  } catch {
    return [];
  }
}

export default function App() {
  const [items, setItems] = useState(load);
  const [text, setText] = useState("");
  const [query, setQuery] = useState("");

  useEffect(() => {
    try {
      localStorage.setItem(KEY, JSON.stringify(items));
    } catch {
      // Storage full or blocked: the list still works for this visit.
    }
  }, [items]);

  const add = (e) => {
    e.preventDefault();
    const value = text.trim();
    if (!value) return;
    setItems([{ id: Date.now(), text: value, done: false }, ...items]);
    setText("");
  };
  const shown = items.filter((i) => i.text.toLowerCase().includes(query.toLowerCase()));

  return (
    <main className="app">
      <h1>${esc(title)}</h1>
      <ul className="features">{FEATURES.map((f) => <li key={f}>{f}</li>)}</ul>
      <form onSubmit={add}>
        <input aria-label="New item" value={text} onChange={(e) => setText(e.target.value)} placeholder="Add an item" />
        <button type="submit">Add</button>
      </form>
      <input aria-label="Search" value={query} onChange={(e) => setQuery(e.target.value)} placeholder="Search" />
      <ul className="items">
        {shown.map((i) => (
          <li key={i.id} className={i.done ? "done" : ""}>
            <label>
              <input type="checkbox" checked={i.done} onChange={() => setItems(items.map((x) => (x.id === i.id ? { ...x, done: !x.done } : x)))} />
              {i.text}
            </label>
          </li>
        ))}
      </ul>
      <p>{items.filter((i) => !i.done).length} open</p>
    </main>
  );
}
`,
    "src/index.css": `${BASE_CSS}.app { max-width: 720px; margin: 0 auto; padding: 2rem; }
form { display: flex; gap: 0.5rem; margin: 1rem 0; }
.items li.done { text-decoration: line-through; opacity: 0.6; }
`,
    "src/App.test.jsx": `import { fireEvent, render, screen } from "@testing-library/react";
import App from "./App.jsx";

describe("the app", () => {
  beforeEach(() => localStorage.clear());

  it("adds, finds and ticks off items", () => {
    render(<App />);
    fireEvent.change(screen.getByLabelText("New item"), { target: { value: "First" } });
    fireEvent.click(screen.getByText("Add"));
    fireEvent.change(screen.getByLabelText("New item"), { target: { value: "Second" } });
    fireEvent.click(screen.getByText("Add"));
    expect(screen.getByText("2 open")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Search"), { target: { value: "sec" } });
    expect(screen.queryByText("First")).toBeNull();
    fireEvent.click(screen.getByRole("checkbox"));
    expect(screen.getByText("1 open")).toBeInTheDocument();
  });
});
`,
  };
}

export function dashboard(title: string): Record<string, string> {
  return {
    "src/data.js": `// Sample figures for the first screen; replace with the real source.
export const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun"];
export const ROWS = [
  { month: "Jan", region: "North", revenue: 12400, orders: 310, users: 1200 },
  { month: "Jan", region: "South", revenue: 9800, orders: 240, users: 950 },
  { month: "Feb", region: "North", revenue: 13900, orders: 335, users: 1310 },
  { month: "Feb", region: "South", revenue: 10100, orders: 251, users: 990 },
  { month: "Mar", region: "North", revenue: 15200, orders: 362, users: 1420 },
  { month: "Mar", region: "South", revenue: 11800, orders: 280, users: 1105 },
  { month: "Apr", region: "North", revenue: 14100, orders: 341, users: 1460 },
  { month: "Apr", region: "South", revenue: 12900, orders: 301, users: 1190 },
  { month: "May", region: "North", revenue: 16800, orders: 398, users: 1580 },
  { month: "May", region: "South", revenue: 13300, orders: 315, users: 1240 },
  { month: "Jun", region: "North", revenue: 18100, orders: 420, users: 1690 },
  { month: "Jun", region: "South", revenue: 14700, orders: 338, users: 1320 },
];

export function summarize(rows) {
  const revenue = rows.reduce((s, r) => s + r.revenue, 0);
  const orders = rows.reduce((s, r) => s + r.orders, 0);
  return { revenue, orders, average: orders ? Math.round(revenue / orders) : 0 };
}

export function byMonth(rows) {
  return MONTHS.map((month) => ({ month, revenue: rows.filter((r) => r.month === month).reduce((s, r) => s + r.revenue, 0) }));
}
`,
    "src/App.jsx": `import { useMemo, useState } from "react";
import { byMonth, ROWS, summarize } from "./data.js";

const money = (n) => "$" + n.toLocaleString("en-US");

function Chart({ points }) {
  const max = Math.max(1, ...points.map((p) => p.revenue));
  return (
    <svg className="chart" viewBox="0 0 360 180" role="img" aria-label="Revenue by month">
      {points.map((p, i) => {
        const h = Math.round((p.revenue / max) * 140);
        return (
          <g key={p.month}>
            <rect x={20 + i * 56} y={150 - h} width="36" height={h} rx="4" />
            <text x={38 + i * 56} y="170" textAnchor="middle">{p.month}</text>
          </g>
        );
      })}
    </svg>
  );
}

export default function App() {
  const [region, setRegion] = useState("All");
  const rows = useMemo(() => (region === "All" ? ROWS : ROWS.filter((r) => r.region === region)), [region]);
  const total = summarize(rows);
  return (
    <main className="app">
      <header className="top">
        <h1>${esc(title)}</h1>
        <label>Region <select aria-label="Region" value={region} onChange={(e) => setRegion(e.target.value)}>
          {["All", "North", "South"].map((r) => <option key={r}>{r}</option>)}
        </select></label>
      </header>
      <section className="kpis" aria-label="Key figures">
        <article className="kpi"><span>Revenue</span><strong>{money(total.revenue)}</strong></article>
        <article className="kpi"><span>Orders</span><strong>{total.orders}</strong></article>
        <article className="kpi"><span>Average order</span><strong>{money(total.average)}</strong></article>
      </section>
      <Chart points={byMonth(rows)} />
      <table>
        <thead><tr><th>Month</th><th>Region</th><th>Revenue</th><th>Orders</th></tr></thead>
        <tbody>
          {rows.map((r) => (
            <tr key={r.month + r.region}><td>{r.month}</td><td>{r.region}</td><td>{money(r.revenue)}</td><td>{r.orders}</td></tr>
          ))}
        </tbody>
      </table>
    </main>
  );
}
`,
    "src/index.css": `${BASE_CSS}.app { max-width: 1000px; margin: 0 auto; padding: 2rem; }
.top { display: flex; justify-content: space-between; align-items: center; gap: 1rem; flex-wrap: wrap; }
.kpis { display: grid; grid-template-columns: repeat(auto-fit, minmax(200px, 1fr)); gap: 1rem; margin: 1rem 0; }
.kpi { background: #161a26; border: 1px solid #262b3d; border-radius: 12px; padding: 1rem; display: grid; gap: 0.25rem; }
.kpi strong { font-size: 1.6rem; }
.chart { width: 100%; max-width: 560px; }
.chart rect { fill: #6366f1; }
.chart text { fill: #8b90a0; font-size: 12px; }
table { width: 100%; border-collapse: collapse; margin-top: 1rem; }
th, td { text-align: left; padding: 0.4rem 0.6rem; border-bottom: 1px solid #23283a; }
`,
    "src/App.test.jsx": `import { fireEvent, render, screen, within } from "@testing-library/react";
import App from "./App.jsx";
import { byMonth, ROWS, summarize } from "./data.js";

describe("the dashboard", () => {
  it("sums the figures", () => {
    const s = summarize(ROWS.filter((r) => r.month === "Jan"));
    expect(s).toEqual({ revenue: 22200, orders: 550, average: 40 });
    expect(summarize([])).toEqual({ revenue: 0, orders: 0, average: 0 });
    expect(byMonth(ROWS)[0]).toEqual({ month: "Jan", revenue: 22200 });
  });

  it("filters by region", () => {
    render(<App />);
    const kpis = screen.getByRole("region", { name: "Key figures" });
    expect(within(kpis).getByText("3891")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Region"), { target: { value: "South" } });
    expect(screen.getAllByRole("row")).toHaveLength(7);
    expect(screen.getByRole("img", { name: "Revenue by month" })).toBeInTheDocument();
  });
});
`,
  };
}
