// What the journeys share: the real program (build/zemora) in its own
// WebKitGTK windows on the test desktop (tests/desktop-env: Xvfb, openbox,
// a session bus, a sound server), driven through the W3C WebDriver
// protocol by Debian's WebKitWebDriver, the driver of the same WebKit the
// program runs on. The program accepts a driver only when started with
// "--automation"; every window it opens is then a WebDriver window.
//
// Each launch gets a fresh profile (home, configuration, data, cache and
// runtime folders) unless it is handed one to reuse.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Builder, By, Key } from "selenium-webdriver";

export { By, Key };

const CHECKOUT = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const DESKTOP_ENV = join(CHECKOUT, "tests", "desktop-env");

export function appPath() {
  const app = process.env.ZEM_APP ?? (process.env.ZEM_CLI && join(dirname(process.env.ZEM_CLI), "zemora"));
  if (!app || !existsSync(app)) throw new Error(`build/zemora not found (set ZEM_APP): ${app}`);
  return app;
}

// The test desktop, started once per journey file.
// With { compositor: true } a compositing manager runs on it as well.
export function startDesktop({ compositor = false } = {}) {
  const state = mkdtempSync(join(tmpdir(), "zem-desk-"));
  const out = execFileSync(DESKTOP_ENV, ["start", state], { encoding: "utf8", env: { ...process.env, ZEM_DESKTOP_COMPOSITOR: compositor ? "1" : "" } });
  const env = {};
  for (const line of out.split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return {
    env,
    stop() {
      execFileSync(DESKTOP_ENV, ["stop", state], { stdio: "ignore" });
      rmSync(state, { recursive: true, force: true });
    },
  };
}

// xdotool on the test desktop; "" when it finds nothing.
export function xdotool(desktop, args) {
  try {
    return execFileSync("/usr/bin/xdotool", args, { env: { ...desktop.env, PATH: "/usr/bin:/bin" }, encoding: "utf8" }).trim();
  } catch {
    return "";
  }
}

// The main windows on screen (a window hidden to the tray is not).
export const shownMainWindows = (desktop) => xdotool(desktop, ["search", "--onlyvisible", "--name", "^Zemora$"]).split("\n").filter(Boolean);

// An XEmbed system tray on the test desktop: with one, closing the main
// window hides it there instead of minimising it. `ready` waits for it.
export function startTray(desktop) {
  const tray = spawn("/usr/bin/trayer", ["--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "24", "--SetDockType", "true"], {
    env: { ...desktop.env, PATH: "/usr/bin:/bin" },
    stdio: "ignore",
    detached: true,
  });
  return {
    ready: () => until(() => xdotool(desktop, ["search", "--classname", "trayer"]) !== "", { timeout: 20_000, what: "the tray on the test desktop" }),
    stop() {
      if (tray.exitCode === null) process.kill(-tray.pid, "SIGTERM");
    },
  };
}

// A profile: the folders the program reads and writes for one user.
export function freshProfile() {
  const root = mkdtempSync(join(tmpdir(), "zem-profile-"));
  const home = join(root, "home");
  const dirs = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: join(root, "run"),
    TMPDIR: join(root, "tmp"),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  const profile = {
    root,
    env: dirs,
    startupLog: () => {
      const file = join(dirs.XDG_RUNTIME_DIR, "zemora", "zemora-startup.log");
      return existsSync(file) ? readFileSync(file, "utf8") : "";
    },
    // Removed only once no process of the profile is left: a web process
    // still writing its caches makes the removal fail or leaves files behind.
    remove: async () => {
      await endProfileProcesses(profile);
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
  return profile;
}

// The processes whose environment names the profile's home: the program
// and the WebKit processes it started.
function profileProcesses(profile) {
  const mark = `HOME=${profile.env.HOME}\0`;
  const found = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${pid}/environ`, "latin1").includes(mark)) found.push(Number(pid));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

async function endProfileProcesses(profile, { graceMs = 10_000 } = {}) {
  const deadline = Date.now() + graceMs;
  while (profileProcesses(profile).length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  for (const pid of profileProcesses(profile)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  const killedBy = Date.now() + graceMs;
  while (profileProcesses(profile).length) {
    if (Date.now() > killedBy) throw new Error(`processes of the profile outlived SIGKILL: ${profileProcesses(profile).join(", ")}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

const COMMAND_LIMIT_MS = 120_000;

async function driverReady(url, child, deadline) {
  for (;;) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${child.exitCode}`);
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok && (await res.json()).value?.ready) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error("WebKitWebDriver did not become ready");
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Starts the program under a new driver on `desktop`: `args` after the
// automation switch (a launch folder, say), `settings` as ZEMORA_<NAME>
// variables, `env` added to the environment. Returns the session and what
// the journey needs to look at the program from outside.
export async function launchApp(desktop, { args = [], profile = freshProfile(), settings = {}, env = {}, path = process.env.PATH } = {}) {
  const port = await freePort();
  const driverUrl = `http://127.0.0.1:${port}`;
  const childEnv = { PATH: path, LANG: "C.UTF-8", ...desktop.env, ...profile.env, ...env };
  for (const [k, v] of Object.entries(settings)) childEnv[`ZEMORA_${k.toUpperCase().replace(/[^A-Z0-9]/g, "_")}`] = String(v);
  // The driver starts the program with its own environment.
  const driverLog = [];
  const child = spawn("WebKitWebDriver", [`--port=${port}`], { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
  child.stdout.on("data", (d) => driverLog.push(String(d)));
  child.stderr.on("data", (d) => driverLog.push(String(d)));
  await driverReady(driverUrl, child, Date.now() + 20_000);
  const driver = await new Builder()
    .usingServer(driverUrl)
    .withCapabilities({ browserName: "Zemora", "webkitgtk:browserOptions": { binary: appPath(), args: ["--automation", ...args] } })
    .build();
  await driver.manage().setTimeouts({ script: 30_000, pageLoad: 90_000 });
  // A command the driver never answers fails, naming the command, instead
  // of holding the journey until the suite's time limit.
  const executor = driver.getExecutor();
  const send = executor.execute.bind(executor);
  executor.execute = (command) => {
    let timer;
    const late = new Promise((_, fail) => {
      timer = setTimeout(() => fail(new Error(`WebDriver did not answer ${command.getName()} within ${COMMAND_LIMIT_MS / 1000} s`)), COMMAND_LIMIT_MS);
    });
    return Promise.race([send(command), late]).finally(() => clearTimeout(timer));
  };
  const app = {
    driver,
    profile,
    driverLog: () => driverLog.join(""),
    // Switches to the window labelled `label` ("main", "elvy-companion-popup", …).
    async window(label, { timeout = 15_000 } = {}) {
      const deadline = Date.now() + timeout;
      for (;;) {
        // A window may go while this looks (the program re-creates the
        // companion popup once at start).
        for (const handle of await driver.getAllWindowHandles()) {
          const found = await driver
            .switchTo()
            .window(handle)
            .then(() => driver.executeScript("return window.__ZEMORA_INTERNALS__ ? window.__ZEMORA_INTERNALS__.label : null"))
            .catch(() => null);
          if (found === label) return handle;
        }
        if (Date.now() > deadline) throw new Error(`no window labelled ${label}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    // Ends the session, which ends the program, and waits until no process
    // of this profile is left (the web processes write their caches as they
    // go); the profile stays for a relaunch unless `keepProfile` is false.
    async quit({ keepProfile = true } = {}) {
      await driver.quit().catch(() => {});
      child.kill("SIGTERM");
      const ended = new Promise((ok) => (child.exitCode !== null ? ok(true) : child.once("exit", () => ok(true))));
      if (!(await Promise.race([ended, new Promise((ok) => setTimeout(() => ok(false), 10_000))]))) {
        child.kill("SIGKILL");
        await ended;
      }
      await endProfileProcesses(profile);
      if (!keepProfile) await profile.remove();
    },
  };
  return app;
}

// ---- finding things as a user sees them ------------------------------------

// The accessible name of an element, as far as the app's markup uses one:
// aria-label, aria-labelledby, a <label> for it, its own text, its title.
const NAME_OF = `
  function nameOf(el) {
    const label = el.getAttribute("aria-label");
    if (label) return label.trim();
    const by = el.getAttribute("aria-labelledby");
    if (by) return by.split(/\\s+/).map((id) => document.getElementById(id)?.textContent ?? "").join(" ").trim();
    if (el.id) {
      const l = document.querySelector("label[for='" + CSS.escape(el.id) + "']");
      if (l) return l.textContent.trim();
    }
    const wrap = el.closest("label");
    if (wrap && wrap !== el) return wrap.textContent.trim();
    const text = (el.innerText ?? el.textContent ?? "").trim();
    if (text) return text.replace(/\\s+/g, " ");
    return (el.getAttribute("title") ?? el.getAttribute("placeholder") ?? "").trim();
  }
  const IMPLICIT = {
    button: "button, [role=button], input[type=button], input[type=submit]",
    menuitem: "[role=menuitem]",
    dialog: "[role=dialog], dialog",
    alertdialog: "[role=alertdialog]",
    tab: "[role=tab]",
    radio: "input[type=radio], [role=radio]",
    checkbox: "input[type=checkbox], [role=checkbox]",
    textbox: "input:not([type]), input[type=text], textarea, [role=textbox], [contenteditable=true]",
    combobox: "select, [role=combobox]",
    group: "fieldset, [role=group]",
    link: "a[href], [role=link]",
  };
  function visible(el) {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden";
  }
`;

// The first visible element of `role` whose accessible name is `name`
// (a string for an exact match, or { match: "regex source" }), inside
// `within` when given. Null when there is none yet.
const FIND_BY_ROLE = `${NAME_OF}
  const [role, name, within] = arguments;
  const root = within ?? document;
  const matches = (n) => typeof name === "string" ? n === name : name == null ? true : new RegExp(name.match).test(n);
  for (const el of root.querySelectorAll(IMPLICIT[role] ?? "[role=" + role + "]")) {
    if (visible(el) && matches(nameOf(el))) return el;
  }
  return null;`;

// The first visible form control labelled `name`.
const FIND_BY_LABEL = `${NAME_OF}
  const [name, within] = arguments;
  const root = within ?? document;
  for (const el of root.querySelectorAll("input, textarea, select, [role=textbox], [role=combobox], [contenteditable=true]")) {
    if (!visible(el)) continue;
    const l = el.getAttribute("aria-label") || (el.id && document.querySelector("label[for='" + CSS.escape(el.id) + "']")?.textContent) || el.closest("label")?.textContent || el.getAttribute("placeholder");
    if (l && l.trim() === name) return el;
  }
  return null;`;

// Polls `fn` until it gives something truthy.
export async function until(fn, { timeout = 15_000, interval = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

export function byRole(driver, role, name, { within, timeout } = {}) {
  const query = name instanceof RegExp ? { match: name.source } : name;
  return until(() => driver.executeScript(FIND_BY_ROLE, role, query ?? null, within ?? null), { timeout, what: `${role} "${name}"` });
}

export function byLabel(driver, name, { within, timeout } = {}) {
  return until(() => driver.executeScript(FIND_BY_LABEL, name, within ?? null), { timeout, what: `the field "${name}"` });
}

export function byCss(driver, css, { timeout } = {}) {
  return until(async () => {
    const found = await driver.findElements(By.css(css));
    for (const el of found) if (await el.isDisplayed()) return el;
    return null;
  }, { timeout, what: css });
}

export async function gone(driver, css, { timeout } = {}) {
  await until(async () => (await driver.findElements(By.css(css))).length === 0, { timeout, what: `${css} to go` });
}

// Brings an element into view inside whatever scrolls around it, as a user
// scrolls a long panel before clicking (the driver scrolls only the page).
export async function scrollTo(element) {
  await element.getDriver().executeScript("arguments[0].scrollIntoView({ block: 'center' })", element);
  return element;
}

// Clears a text field and types into it, key by key.
export async function typeInto(element, text) {
  await scrollTo(element);
  await element.click();
  await element.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  await element.sendKeys(text);
}

// Past the first-run screens the quick way a user can take: Skip on the
// welcome, Launch Workspace on the gate.
export async function skipFirstRun(driver) {
  await byRole(driver, "dialog", "Welcome to Zemora", { timeout: 60_000 });
  await (await byRole(driver, "button", "Skip")).click();
  const gate = await byRole(driver, "dialog", "Pick your workspace");
  await (await byRole(driver, "button", "Launch Workspace", { within: gate })).click();
  await gone(driver, "[role='dialog'][aria-label='Pick your workspace']");
}

// An account added from Settings → Add an account, as a user fills the form;
// the settings close again once its row is listed.
export async function addAccountFromSettings(driver, { provider, label, apiKey, baseUrl, model }) {
  await (await byCss(driver, "button[title='Settings']")).click();
  const form = await scrollTo(await byRole(driver, "group", "Add an account"));
  const select = await byLabel(driver, "Provider", { within: form });
  await scrollTo(select);
  await select.click();
  await (await select.findElement({ css: `option[value='${provider}']` })).click();
  await typeInto(await byLabel(driver, "Account label", { within: form }), label);
  await typeInto(await byLabel(driver, "API key", { within: form }), apiKey);
  await typeInto(await byLabel(driver, "Base address", { within: form }), baseUrl);
  await typeInto(await byLabel(driver, "Model", { within: form }), model);
  await (await scrollTo(await byRole(driver, "button", "Add account", { within: form }))).click();
  await byCss(driver, `tr[data-account-label='${label}']`);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await gone(driver, "[data-accounts-panel]");
}
