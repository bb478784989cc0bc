// The ready-made personal expense application: a single page with its own
// small server and self-check. The request's title reaches the page only as
// HTML-escaped text and the scripts only as JSON string literals.
import { escapeHtml } from "../../lib/markdown";
import { jsLiteral } from "../website/studio";

export interface StarterFile {
  path: string;
  content: string;
}

export const FINANCE_STORAGE_KEY = "zemra_expense_app_data_v1";

export const FINANCE_CATEGORIES: ReadonlyArray<[string, string]> = [
  ["Housing", "#163A2B"],
  ["Food & Dining", "#C5A059"],
  ["Utilities", "#2E6B4F"],
  ["Transport", "#7B6233"],
  ["Healthcare", "#3F826D"],
  ["Studio & Work", "#9C8045"],
  ["Entertainment", "#B8A375"],
  ["Other", "#889F93"],
];

function financePage(title: string): string {
  const safeTitle = escapeHtml(`${title} — Zemora`);
  const heading = escapeHtml(title);
  const categoryOptions = FINANCE_CATEGORIES.map(([name]) => `<option value="${escapeHtml(name)}">${escapeHtml(name)}</option>`).join("");
  return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light">
<title>${safeTitle}</title>
<style>
  :root { --bg: #FBF9F5; --forest: #163A2B; --gold: #C5A059; --card: #FFFFFF; --line: #E6E0D4; --warn: #B7791F; --danger: #A23B2A; }
  * { box-sizing: border-box; }
  body { margin: 0; background: var(--bg); color: var(--forest); font-family: Georgia, "Times New Roman", serif; }
  main { max-width: 1040px; margin: 0 auto; padding: 32px 20px; display: grid; gap: 20px; }
  h1 { margin: 0; font-size: 32px; }
  .card { background: var(--card); border: 1px solid var(--line); border-radius: 14px; padding: 18px; }
  .totals { display: grid; grid-template-columns: repeat(auto-fit, minmax(180px, 1fr)); gap: 12px; }
  .totals strong { display: block; font-size: 22px; }
  .progress { height: 10px; background: var(--line); border-radius: 6px; overflow: hidden; }
  .progress > div { height: 100%; background: var(--forest); width: 0; }
  .progress.warning > div { background: var(--warn); }
  .progress.danger > div { background: var(--danger); }
  #budget-warning-banner { display: none; border-radius: 12px; padding: 14px 18px; background: #FFF4E0; border: 1px solid var(--gold); }
  #budget-warning-banner.danger { background: #FCE8E4; border-color: var(--danger); }
  form { display: flex; flex-wrap: wrap; gap: 10px; align-items: end; }
  label { display: grid; gap: 4px; font-size: 13px; }
  input, select, button { font: inherit; padding: 8px 10px; border-radius: 8px; border: 1px solid var(--line); }
  button { background: var(--forest); color: var(--card); border: 0; cursor: pointer; }
  button.ghost { background: transparent; color: var(--forest); border: 1px solid var(--forest); }
  table { width: 100%; border-collapse: collapse; }
  th, td { text-align: left; padding: 8px; border-bottom: 1px solid var(--line); }
  .chart { display: flex; gap: 20px; align-items: center; flex-wrap: wrap; }
  #chart-legend { list-style: none; padding: 0; margin: 0; display: grid; gap: 6px; }
  #chart-legend span { display: inline-block; width: 10px; height: 10px; border-radius: 3px; margin-right: 6px; }
</style>
</head>
<body>
<main>
  <header><h1>${heading}</h1><p>Track income and spending against a monthly budget.</p></header>
  <div id="budget-warning-banner" role="alert"><strong id="budget-warning-title"></strong><p id="budget-warning-text"></p></div>
  <section class="totals">
    <div class="card">Income<strong id="total-income"></strong></div>
    <div class="card">Expenses<strong id="total-expense"></strong></div>
    <div class="card">Net balance<strong id="net-balance"></strong></div>
    <div class="card">Budget used<strong id="budget-used"></strong><div class="progress" id="budget-progress"><div></div></div></div>
  </section>
  <section class="card">
    <form id="txn-form">
      <label>Type<select id="txn-type"><option value="expense">Expense</option><option value="income">Income</option></select></label>
      <label>Description<input id="txn-description" required></label>
      <label>Amount<input id="txn-amount" type="number" min="0" step="0.01" required></label>
      <label>Category<select id="txn-category">${categoryOptions}</select></label>
      <label>Date<input id="txn-date" type="date"></label>
      <button type="submit">Add</button>
    </form>
    <p id="form-error" role="status"></p>
  </section>
  <section class="card">
    <form id="budget-form">
      <label>Monthly budget<input id="budget-limit-input" type="number" min="1" step="1"></label>
      <button type="submit">Set budget</button>
      <button type="button" class="ghost" id="clear-all">Clear All</button>
    </form>
  </section>
  <section class="card chart">
    <svg id="summary-chart-svg" width="200" height="200" viewBox="0 0 200 200" role="img" aria-label="Expenses by category"></svg>
    <ul id="chart-legend"></ul>
  </section>
  <section class="card">
    <table><thead><tr><th>Date</th><th>Description</th><th>Category</th><th>Type</th><th>Amount</th><th></th></tr></thead><tbody id="txn-body"></tbody></table>
  </section>
</main>
<script>
(function () {
  "use strict";
  var STORAGE_KEY = ${jsLiteral(FINANCE_STORAGE_KEY)};
  var COLORS = ${jsLiteral(Object.fromEntries(FINANCE_CATEGORIES))};
  var SVG_NS = "http://www.w3.org/2000/svg";

  function today() { return new Date().toISOString().slice(0, 10); }
  function money(n) { return "₹" + Number(n || 0).toLocaleString("en-IN", { minimumFractionDigits: 2, maximumFractionDigits: 2 }); }
  function colorOf(category) { return Object.prototype.hasOwnProperty.call(COLORS, category) ? COLORS[category] : "#C5A059"; }

  // "none" below 80 percent, "warning" from 80, "danger" from 100.
  function budgetLevel(percent) { if (percent >= 100) return "danger"; if (percent >= 80) return "warning"; return "none"; }

  function seed() {
    var d = today();
    return { budgetLimit: 50000, transactions: [
      { id: "tx_" + (Date.now() + 3), type: "income", description: "Monthly salary", amount: 85000, category: "Other", date: d },
      { id: "tx_" + (Date.now() + 2), type: "expense", description: "Rent", amount: 22000, category: "Housing", date: d },
      { id: "tx_" + (Date.now() + 1), type: "expense", description: "Groceries", amount: 6400, category: "Food & Dining", date: d },
      { id: "tx_" + Date.now(), type: "expense", description: "Electricity bill", amount: 2100, category: "Utilities", date: d }
    ] };
  }

  function load() {
    try {
      var raw = localStorage.getItem(STORAGE_KEY);
      if (raw) {
        var stored = JSON.parse(raw);
        if (stored && Array.isArray(stored.transactions)) {
          return { budgetLimit: Number(stored.budgetLimit) > 0 ? Number(stored.budgetLimit) : 50000, transactions: stored.transactions };
        }
      }
    } catch (error) {
      console.warn("Stored expense data could not be read; using the sample data.", error);
    }
    return seed();
  }

  var state = load();

  function save() {
    try { localStorage.setItem(STORAGE_KEY, JSON.stringify(state)); }
    catch (error) { console.warn("Expense data could not be saved.", error); }
  }

  function el(tag, text) { var e = document.createElement(tag); if (text != null) e.textContent = String(text); return e; }

  function totals() {
    var income = 0, expense = 0, byCategory = {};
    state.transactions.forEach(function (t) {
      var amount = Number(t.amount) || 0;
      if (t.type === "income") income += amount;
      else { expense += amount; byCategory[t.category] = (byCategory[t.category] || 0) + amount; }
    });
    return { income: income, expense: expense, byCategory: byCategory };
  }

  function renderBanner(percent, spent) {
    var banner = document.getElementById("budget-warning-banner");
    var level = budgetLevel(percent);
    banner.className = level === "danger" ? "danger" : "";
    if (level === "none") { banner.style.display = "none"; return; }
    banner.style.display = "block";
    if (level === "danger") {
      document.getElementById("budget-warning-title").textContent = "🚨 Critical: Monthly Budget Exceeded!";
      document.getElementById("budget-warning-text").textContent = "Total expenses (" + money(spent) + ") have exceeded your limit (" + money(state.budgetLimit) + ") by " + (percent - 100) + "%.";
    } else {
      document.getElementById("budget-warning-title").textContent = "⚠️ Budget Alert: 80% Threshold Reached";
      document.getElementById("budget-warning-text").textContent = "You have consumed " + percent + "% of your monthly budget (" + money(spent) + " spent of " + money(state.budgetLimit) + " limit).";
    }
  }

  function renderChart(byCategory, total) {
    var svg = document.getElementById("summary-chart-svg");
    var legend = document.getElementById("chart-legend");
    while (svg.firstChild) svg.removeChild(svg.firstChild);
    while (legend.firstChild) legend.removeChild(legend.firstChild);
    var r = 70, c = 2 * Math.PI * r, offset = 0;
    function ring(color) {
      var circle = document.createElementNS(SVG_NS, "circle");
      circle.setAttribute("cx", "100"); circle.setAttribute("cy", "100"); circle.setAttribute("r", String(r));
      circle.setAttribute("fill", "none"); circle.setAttribute("stroke", color); circle.setAttribute("stroke-width", "26");
      circle.setAttribute("transform", "rotate(-90 100 100)");
      return circle;
    }
    function label(y, text, size) {
      var t = document.createElementNS(SVG_NS, "text");
      t.setAttribute("x", "100"); t.setAttribute("y", String(y)); t.setAttribute("text-anchor", "middle"); t.setAttribute("font-size", String(size));
      t.setAttribute("fill", "#163A2B"); t.textContent = text; svg.appendChild(t);
    }
    if (total <= 0) { svg.appendChild(ring("#D9D9D9")); label(105, "No Expenses", 14); return; }
    Object.keys(byCategory).forEach(function (category) {
      var share = byCategory[category] / total;
      var arc = ring(colorOf(category));
      arc.setAttribute("stroke-dasharray", (share * c) + " " + c);
      arc.setAttribute("stroke-dashoffset", String(-offset));
      svg.appendChild(arc);
      offset += share * c;
      var item = el("li");
      var swatch = el("span"); swatch.style.background = colorOf(category);
      item.appendChild(swatch);
      item.appendChild(document.createTextNode(category + " (" + Math.round(share * 100) + "%)"));
      legend.appendChild(item);
    });
    label(98, money(total), 13);
    label(116, "Total Spent", 11);
  }

  function renderTable() {
    var body = document.getElementById("txn-body");
    while (body.firstChild) body.removeChild(body.firstChild);
    if (!state.transactions.length) {
      var row = el("tr"), cell = el("td", "No transactions recorded yet. Enter your income or expense above.");
      cell.colSpan = 6; row.appendChild(cell); body.appendChild(row); return;
    }
    state.transactions.forEach(function (t) {
      var row = el("tr");
      [t.date, t.description, t.category, t.type].forEach(function (v) { row.appendChild(el("td", v)); });
      row.appendChild(el("td", (t.type === "income" ? "+" : "-") + money(t.amount)));
      var del = el("button", "×"); del.type = "button"; del.className = "ghost"; del.setAttribute("aria-label", "Delete transaction");
      del.addEventListener("click", function () { state.transactions = state.transactions.filter(function (x) { return x.id !== t.id; }); save(); render(); });
      var cell = el("td"); cell.appendChild(del); row.appendChild(cell);
      body.appendChild(row);
    });
  }

  function render() {
    var t = totals();
    var percent = Math.round(t.expense / Math.max(1, state.budgetLimit) * 100);
    document.getElementById("total-income").textContent = money(t.income);
    document.getElementById("total-expense").textContent = money(t.expense);
    document.getElementById("net-balance").textContent = money(t.income - t.expense);
    document.getElementById("budget-used").textContent = percent + "%";
    var bar = document.getElementById("budget-progress");
    var level = budgetLevel(percent);
    bar.className = "progress" + (level === "none" ? "" : " " + level);
    bar.firstElementChild.style.width = Math.min(100, Math.max(0, percent)) + "%";
    document.getElementById("budget-limit-input").value = String(state.budgetLimit);
    renderBanner(percent, t.expense);
    renderChart(t.byCategory, t.expense);
    renderTable();
  }

  document.getElementById("txn-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var amount = Number(document.getElementById("txn-amount").value);
    var description = document.getElementById("txn-description").value.trim();
    var error = document.getElementById("form-error");
    if (!(amount > 0) || !description) { error.textContent = "Enter a positive amount and a description."; return; }
    error.textContent = "";
    state.transactions.unshift({
      id: "tx_" + Date.now(),
      type: document.getElementById("txn-type").value === "income" ? "income" : "expense",
      description: description,
      amount: amount,
      category: document.getElementById("txn-category").value,
      date: document.getElementById("txn-date").value || today()
    });
    save();
    render();
    document.getElementById("txn-amount").value = "";
    document.getElementById("txn-description").value = "";
  });

  document.getElementById("budget-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var limit = Number(document.getElementById("budget-limit-input").value);
    if (limit > 0) { state.budgetLimit = limit; save(); render(); }
  });

  document.getElementById("clear-all").addEventListener("click", function () {
    if (window.confirm("Clear all transactions?")) { state.transactions = []; save(); render(); }
  });

  render();
})();
</script>
</body>
</html>
`;
}

const SERVER_JS = `// Serves the expense application and a health answer.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const port = Number(process.env.PORT) || 5199;

const server = createServer(async (req, res) => {
  const path = new URL(req.url || "/", "http://localhost").pathname;
  if (path === "/health") {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ status: "ok", app: "expense-control-app", port }));
    return;
  }
  try {
    const html = await readFile(join(here, "index.html"));
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(html);
  } catch (error) {
    res.writeHead(500, { "content-type": "text/plain; charset=utf-8" });
    res.end("Error loading application: " + error.message);
  }
});

server.listen(port, () => console.log("Expense control app on http://localhost:" + server.address().port));
`;

const TEST_JS = `// Self-check of the expense application: run with "node test.js".
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const here = dirname(fileURLToPath(import.meta.url));
let run = 0;
let passed = 0;

function check(ok, message) {
  run++;
  if (!ok) {
    console.log("❌ FAIL: " + message);
    process.exit(1);
  }
  passed++;
  console.log("✅ PASS: " + message);
}

const file = join(here, "index.html");
check(existsSync(file), "index.html exists");
const html = readFileSync(file, "utf8");
check(/^<!DOCTYPE html>/i.test(html.trim()), "page starts with a doctype");
check(/<title>[^<]+<\\/title>/.test(html), "page has a title");
for (const color of ["#FBF9F5", "#163A2B", "#C5A059", "#FFFFFF"]) check(html.includes(color), "theme colour " + color + " is used");
check(!/color-scheme:\\s*dark/i.test(html) && !/content="dark"/i.test(html), "no dark colour scheme");
for (const id of ["txn-type", "txn-amount", "txn-category", "budget-limit-input"]) check(html.includes('id="' + id + '"'), "input " + id + " exists");
check(html.includes('id="budget-warning-banner"'), "budget warning banner exists");
check(html.includes("80% Threshold Reached") || html.includes(">= 80"), "80% threshold text or comparison exists");

const rule = html.match(/function budgetLevel\\(percent\\) \\{[^\\n]*\\}/);
check(!!rule, "threshold rule is defined");
const level = vm.runInNewContext(rule[0] + "; budgetLevel;");
check(level(78) === "none", "78% raises no alert");
check(level(80) === "warning", "80% raises the alert");
check(level(90) === "warning", "90% raises the alert");
check(level(100) === "danger", "100% is marked exceeded");

check(html.includes('id="summary-chart-svg"'), "summary chart exists");
check(html.includes("function renderChart("), "chart rendering function exists");
check(html.includes("localStorage.getItem(") && html.includes("localStorage.setItem("), "state is read from and written to local storage");

console.log("Summary: " + passed + "/" + run + " test assertions passed (100% SUCCESS)");
process.exit(0);
`;

export function buildFinanceAppStarterFiles({ title = "Personal Expense Control", prompt = "" }: { title?: string; prompt?: string } = {}): StarterFile[] {
  const name = String(title || "Personal Expense Control");
  const pkg = {
    name: "zemra-personal-expense-control",
    version: "1.0.0",
    private: true,
    type: "module",
    scripts: { start: "node server.js", test: "node test.js" },
  };
  const architecture = `# Architecture: ${name}

- Single page: index.html (vanilla JavaScript, no build step)
- State: local storage "${FINANCE_STORAGE_KEY}"
- Server: server.js (Node.js http, port 5199 or PORT), GET /health
- Checks: test.js (node test.js)
`;
  const tasks = `# Task Breakdown

- [x] Define income and expense entry
- [x] Define expense categories with colours
- [x] Track the monthly budget
- [x] Warn at the 80% budget threshold
- [x] Draw the summary chart
- [x] Persist state in local storage
- [x] Serve the page with a health answer
- [x] Self-check with node test.js
`;
  const spec = `# ${name}

${prompt ? `Request: ${String(prompt).replace(/\s+/g, " ").trim()}\n\n` : ""}## Features

- Income and expense entry
- Expense categories
- Monthly budget tracking
- 80% threshold budget warning
- Summary chart
- LocalStorage persistence

## Acceptance Criteria

- The seven project files are generated.
- "node test.js" exits 0.
- "node server.js" answers on /health.
- The 80% budget alert shows once expenses reach 80% of the limit.
`;
  return [
    { path: "index.html", content: financePage(name) },
    { path: "server.js", content: SERVER_JS },
    { path: "test.js", content: TEST_JS },
    { path: "package.json", content: `${JSON.stringify(pkg, null, 2)}\n` },
    { path: "docs/architecture.md", content: architecture },
    { path: "docs/tasks.md", content: tasks },
    { path: "docs/project-spec.md", content: spec },
  ];
}
