// Imports run one way: lib ← services ← store ← components ← the entry
// (boot/, RootView, main). Only lib/host.ts touches the host's injected
// objects. The same checker runs on the real tree and on scratch trees that
// break one rule each, so a rule that stops biting shows here.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { checkImports, formatFinding, type Rules, type TierTable, type Unit } from "./architecture/checkImports";

const BELOW_ENTRY = ["components", "store", "services", "lib", "shared"];

// Deny by default: a folder that is not here fails, so a new one must be placed.
const UNITS: Unit[] = [
  // Window labels every page agrees on; plain constants.
  { name: "shared", paths: ["shared/"], may: [] },
  { name: "lib", paths: ["src/lib/"], may: ["shared"] },
  { name: "services", paths: ["src/services/"], may: ["lib", "shared"] },
  { name: "store", paths: ["src/store/"], may: ["services", "lib", "shared"] },
  { name: "components", paths: ["src/components/"], may: ["store", "services", "lib", "shared"] },
  { name: "boot", paths: ["src/boot/"], may: BELOW_ENTRY },
  { name: "entry", paths: ["src/RootView.tsx", "src/main.tsx"], may: ["boot", ...BELOW_ENTRY] },
];

// The services in tiers, lowest first: a folder imports the tiers below its
// own and, in its own tier, only the folders its row names. A lower folder
// that needs a higher one declares what it needs (a registry, a parameter,
// an event on the bus) and the higher one fills it; shell/contributions.ts
// hands the features' parts to the engines at start.
const TIERS: TierTable = {
  unit: "services",
  root: "src/services/",
  tiers: [
    {
      // What every service stands on: settings and the secure store, the
      // approval service and the security mode, the account session, the
      // model providers and the command-line tools they reach, the vault,
      // the workspace, the local runtime, updates.
      name: "foundation",
      members: {
        "security.ts": [],
        "secureStore.ts": [],
        "approvals.ts": ["security.ts"],
        "systemNotifications.ts": [],
        "session.ts": [],
        "visionProvider.ts": [],
        settings: ["secureStore.ts", "security.ts"],
        auth: ["secureStore.ts", "session.ts"],
        session: ["auth", "session.ts"],
        vault: ["auth", "secureStore.ts"],
        cli: [],
        providers: ["cli", "localRuntime", "secureStore.ts", "settings"],
        workspace: [],
        localRuntime: [],
        update: ["session"],
      },
    },
    {
      // The engines the features run on: the agent loop and what it calls,
      // memory, chat, workflows and their connectors, vision, listening and
      // speech, creative generation, publishing, the editor, extensions.
      name: "engines",
      members: {
        memory: [],
        mcp: [],
        agents: ["memory", "mcp"],
        skills: ["agents"],
        extensions: ["agents"],
        chat: ["agents", "memory"],
        workflows: ["agents"],
        connectors: ["workflows"],
        publishing: ["connectors"],
        vision: [],
        listening: [],
        voiceEngine: [],
        voiceOutput: ["listening", "voiceEngine"],
        creative: [],
        music: [],
        editor: [],
      },
    },
    {
      // The features a user opens: each a folder of its own.
      name: "features",
      members: {
        orchestration: ["builder"],
        website: [],
        builder: ["website"],
        bots: ["orchestration"],
        companion: ["bots"],
        lessons: ["companion"],
        holdit: ["companion", "lessons"],
        live: ["companion"],
        elvy: ["companion", "holdit", "lessons", "live", "orchestration"],
        phonara: [],
        corvanta: [],
        creator: ["corvanta"],
        studios: ["creator", "orchestration"],
        templateBuilder: ["studios"],
        engineer: ["orchestration"],
        devrunner: ["orchestration"],
        core: ["builder"],
        integrations: [],
        onboarding: [],
      },
    },
    {
      // What the app shell runs for the whole page, and what it hands down.
      name: "shell",
      members: { shell: [] },
    },
  ],
};

function rulesFor(root: string, packages: string[], tiers: TierTable = TIERS): Rules {
  return {
    root,
    moduleRoots: ["src", "shared"],
    testRoots: ["test"],
    units: UNITS,
    hostModule: "src/lib/host.ts",
    hostImporters: ["lib", "boot", "entry"],
    packages,
    tiers,
  };
}

describe("the front end's imports", () => {
  const root = process.cwd();
  const pkg = JSON.parse(readFileSync(join(root, "package.json"), "utf8")) as { dependencies: Record<string, string> };
  const rules = rulesFor(root, Object.keys(pkg.dependencies));

  const report = checkImports(rules);

  it("keep every rule", () => {
    expect(report.findings.map(formatFinding)).toEqual([]);
  });

  it("are all seen", () => {
    expect(report.modules.get("src/lib/host.ts")).toBe("lib");
    expect(report.members.get("src/services/agents/loop/ZemraAgentRunner.ts")).toBe("agents");
    expect(report.members.get("src/services/approvals.ts")).toBe("approvals.ts");
    expect(report.modules.get("src/main.tsx")).toBe("entry");
    expect(report.modules.has("src/lib/testHost.ts")).toBe(false);
    // RootView loads its screens with import(); lib reads the window labels.
    for (const link of ["entry→components", "components→lib", "store→lib", "services→lib", "lib→shared", "entry→boot"]) {
      expect(report.links).toContain(link);
    }
  });
});

describe("the checker on a scratch tree", () => {
  const made: string[] = [];
  afterAll(() => made.forEach((d) => rmSync(d, { recursive: true, force: true })));

  // The services of the scratch tree in three tiers.
  const tiers: TierTable = {
    unit: "services",
    root: "src/services/",
    tiers: [
      { name: "foundation", members: { "session.ts": [], settings: ["session.ts"] } },
      { name: "engines", members: { agents: [], chat: ["agents"], vision: [] } },
      { name: "features", members: { elvy: [] } },
    ],
  };

  function check(files: Record<string, string>, units?: Unit[], table = tiers): string[] {
    const dir = mkdtempSync(join(tmpdir(), "zem-imports-"));
    made.push(dir);
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(dir, path)), { recursive: true });
      writeFileSync(join(dir, path), text);
    }
    const rules = rulesFor(dir, ["react"], table);
    return checkImports(units ? { ...rules, units } : rules).findings.map(formatFinding);
  }

  // Modules a sound tree has; each case adds or replaces a few.
  const base: Record<string, string> = {
    "src/lib/host.ts": "export const host = (window as { __ZEMORA_INTERNALS__?: unknown }).__ZEMORA_INTERNALS__;\n",
    "src/lib/invoke.ts": 'import { host } from "./host";\nexport const invoke = () => host;\n',
    "src/lib/index.ts": 'export * from "./invoke";\n',
    "src/services/session.ts": 'import { invoke } from "../lib";\nimport "../lib/invoke.js";\nexport const s = invoke;\n',
    "src/services/settings/store.ts": 'import { s } from "../session";\nexport const read = s;\n',
    "src/services/agents/loop.ts": 'import { read } from "../settings/store";\nexport const run = read;\n',
    "src/services/chat/run.ts": 'import { run } from "../agents/loop";\nexport const send = run;\n',
    "src/services/vision/see.ts": 'import { read } from "../settings/store";\nexport const see = read;\n',
    "src/services/elvy/brain.ts": 'import { send } from "../chat/run";\nimport { see } from "../vision/see";\nexport const think = [send, see];\n',
    "src/store/shell.ts": 'import { s } from "../services/session";\nexport const t = s;\n',
    "src/components/App.tsx": 'import { useState } from "react";\nimport { t } from "../store/shell";\nexport const App = () => [useState, t];\nexport default App;\n',
    "src/boot/start.ts": 'import { host } from "../lib/host";\nexport const start = () => host;\n',
    "src/RootView.tsx": 'const App = () => import(`./components/App`);\nexport { start } from "./boot/start";\nexport { App };\n',
    "src/main.tsx": 'import "./RootView";\n',
    "shared/labels.ts": 'export const MAIN = "main";\n',
    // A fake host for tests may touch the injected object and dev-only packages.
    "src/lib/testHost.ts": 'import "fake-indexeddb/auto";\nexport const install = () => { (window as any).__ZEMORA_INTERNALS__ = {}; };\n',
    "src/lib/host.test.ts": 'import { install } from "./testHost";\nimport { describe } from "vitest";\nimport "../components/App";\ninstall(); describe;\n',
    "test/boot.test.ts": 'import { start } from "../src/boot/start";\nimport { readFileSync } from "node:fs";\nstart; readFileSync;\n',
  };

  it("passes a sound tree", () => {
    expect(check(base)).toEqual([]);
  });

  const cases: Array<[string, Record<string, string>, string[]]> = [
    [
      "upward static import",
      { "src/lib/config.ts": 'import { s } from "../services/session";\nexport const c = s;\n' },
      [
        'src/lib/config.ts: import "../services/session" reaches services (src/services/session.ts); lib may import only lib, shared',
        "import cycle between layers lib → services → lib: src/lib/config.ts → src/services/session.ts, src/services/session.ts → src/lib/index.ts",
      ],
    ],
    [
      "upward re-export and side-effect import",
      { "src/services/chat/all.ts": 'export { t } from "../../store/shell";\nimport "../../components/App.tsx";\n' },
      [
        'src/services/chat/all.ts: re-export "../../store/shell" reaches store (src/store/shell.ts); services may import only services, lib, shared',
        'src/services/chat/all.ts: side-effect import "../../components/App.tsx" reaches components (src/components/App.tsx); services may import only services, lib, shared',
        "import cycle between layers components → store → services → components: src/components/App.tsx → src/store/shell.ts, src/store/shell.ts → src/services/session.ts, src/services/chat/all.ts → src/components/App.tsx",
      ],
    ],
    [
      "upward dynamic import, literal and template",
      { "src/store/lazy.ts": 'export const a = () => import("../components/App");\nexport const b = () => import(`../components/App.tsx`);\n' },
      [
        'src/store/lazy.ts: dynamic import "../components/App" reaches components (src/components/App.tsx); store may import only store, services, lib, shared',
        'src/store/lazy.ts: dynamic import "../components/App.tsx" reaches components (src/components/App.tsx); store may import only store, services, lib, shared',
        "import cycle between layers components → store → components: src/components/App.tsx → src/store/shell.ts, src/store/lazy.ts → src/components/App.tsx",
      ],
    ],
    [
      "upward type import",
      { "src/lib/types.ts": 'export type S = typeof import("../services/session");\nimport type { App } from "../components/App";\nexport type A = typeof App;\n' },
      [
        'src/lib/types.ts: type import "../services/session" reaches services (src/services/session.ts); lib may import only lib, shared',
        'src/lib/types.ts: import "../components/App" reaches components (src/components/App.tsx); lib may import only lib, shared',
        "import cycle between layers components → store → services → lib → components: src/components/App.tsx → src/store/shell.ts, src/store/shell.ts → src/services/session.ts, src/services/session.ts → src/lib/index.ts, src/lib/types.ts → src/components/App.tsx",
      ],
    ],
    [
      "boot reaching up into the entry",
      { "src/boot/start.ts": 'import { App } from "../RootView";\nexport const start = App;\n' },
      [
        'src/boot/start.ts: import "../RootView" reaches entry (src/RootView.tsx); boot may import only boot, components, store, services, lib, shared',
        "import cycle between layers boot → entry → boot: src/boot/start.ts → src/RootView.tsx, src/RootView.tsx → src/boot/start.ts",
        "import cycle between modules: src/RootView.tsx → src/boot/start.ts → src/RootView.tsx",
      ],
    ],
    [
      "a folder not in the table",
      { "src/widgets/Box.tsx": 'import { invoke } from "../lib/invoke";\nexport const Box = invoke;\n', "src/util.ts": "export const u = 1;\n" },
      ['src/util.ts: this file is not placed in the layer table', 'src/widgets/Box.tsx: folder "src/widgets" is not placed in the layer table'],
    ],
    [
      "a placed module importing an unplaced one",
      { "src/lib/extra.ts": 'import "../../vite.config";\n', "vite.config.ts": "export default {};\n" },
      ['src/lib/extra.ts: side-effect import "../../vite.config" reaches vite.config.ts, outside every unit of the layer table'],
    ],
    [
      "host access outside host.ts",
      {
        "src/lib/bridge.ts": 'export const h = window.__ZEMORA__;\n',
        "src/components/Peek.tsx": 'export const p = (window as any)["__ZEMORA_INTERNALS__"];\nexport const q = `${"x"}__TAURI_INTERNALS__`;\n',
        "src/lib/config.ts": "// window.__ZEMORA__ named in a comment is no access\nexport const c = (window as any).__ZEMORA_CONFIG__;\n",
      },
      [
        "src/components/Peek.tsx: reaches the host's injected __TAURI_INTERNALS__, __ZEMORA_INTERNALS__; only src/lib/host.ts may",
        "src/lib/bridge.ts: reaches the host's injected __ZEMORA__; only src/lib/host.ts may",
      ],
    ],
    [
      "a test helper once a module imports it",
      { "src/lib/invoke.ts": 'import { host } from "./host";\nimport { install } from "./testHost";\nexport const invoke = () => [host, install];\n' },
      [
        "src/lib/testHost.ts: reaches the host's injected __ZEMORA_INTERNALS__; only src/lib/host.ts may",
        'src/lib/testHost.ts: side-effect import "fake-indexeddb/auto": fake-indexeddb is not a dependency in package.json',
      ],
    ],
    [
      "the host module imported above lib",
      { "src/services/chat/raw.ts": 'import { host } from "../../lib/host";\nexport const r = host;\n' },
      ['src/services/chat/raw.ts: import "../../lib/host" reaches src/lib/host.ts; only lib, boot, entry may call the host directly'],
    ],
    [
      "a cycle between layers",
      {
        "src/lib/invoke.ts": 'import { host } from "./host";\nimport { s } from "../services/session";\nexport const invoke = () => [host, s];\n',
      },
      [
        'src/lib/invoke.ts: import "../services/session" reaches services (src/services/session.ts); lib may import only lib, shared',
        "import cycle between layers lib → services → lib: src/lib/invoke.ts → src/services/session.ts, src/services/session.ts → src/lib/index.ts",
        "import cycle between modules: src/lib/index.ts → src/lib/invoke.ts → src/services/session.ts → src/lib/index.ts",
      ],
    ],
    [
      "packages that are not runtime dependencies",
      { "src/lib/disk.ts": 'import { readFileSync } from "node:fs";\nimport { z } from "@scope/tool/sub";\nexport const d = () => import("vitest");\nexport const e = [readFileSync, z];\n' },
      [
        'src/lib/disk.ts: import "node:fs": node:fs is not a dependency in package.json',
        'src/lib/disk.ts: import "@scope/tool/sub": @scope/tool is not a dependency in package.json',
        'src/lib/disk.ts: dynamic import "vitest": vitest is not a dependency in package.json',
      ],
    ],
    [
      "imports the checker cannot place",
      { "src/lib/load.ts": 'const name = "./x";\nexport const a = () => import(name);\nexport const b = () => import(`./${name}`);\nimport "./missing";\n' },
      [
        "src/lib/load.ts: dynamic import with a computed specifier cannot be checked; name the module literally",
        "src/lib/load.ts: dynamic import with a computed specifier cannot be checked; name the module literally",
        'src/lib/load.ts: side-effect import "./missing" does not resolve to a file',
      ],
    ],
  ];

  // Inside services: tiers, folder cycles and module cycles.
  cases.push(
    [
      "an upward import inside services",
      { "src/services/settings/keys.ts": 'import { think } from "../elvy/brain";\nexport const k = think;\n' },
      [
        'src/services/settings/keys.ts: import "../elvy/brain" reaches elvy (src/services/elvy/brain.ts) in features, above foundation; settings may import only the tiers below foundation and, beside it, session.ts',
        "import cycle between folders of src/services/: agents → settings → elvy → chat → agents: src/services/agents/loop.ts → src/services/settings/store.ts, src/services/settings/keys.ts → src/services/elvy/brain.ts, src/services/elvy/brain.ts → src/services/chat/run.ts, src/services/chat/run.ts → src/services/agents/loop.ts",
      ],
    ],
    [
      "a sideways import its row does not name",
      { "src/services/vision/see.ts": 'import { read } from "../settings/store";\nimport type { send } from "../chat/run";\nexport const see = read as unknown as typeof send;\n' },
      ['src/services/vision/see.ts: import "../chat/run" reaches chat (src/services/chat/run.ts) beside it in engines; vision may import only the tiers below engines'],
    ],
    [
      "a folder cycle inside a tier",
      { "src/services/agents/loop.ts": 'import { read } from "../settings/store";\nexport const run = read;\nexport const later = () => import("../chat/run");\n' },
      [
        'src/services/agents/loop.ts: dynamic import "../chat/run" reaches chat (src/services/chat/run.ts) beside it in engines; agents may import only the tiers below engines',
        "import cycle between folders of src/services/: agents → chat → agents: src/services/agents/loop.ts → src/services/chat/run.ts, src/services/chat/run.ts → src/services/agents/loop.ts",
        "import cycle between modules: src/services/agents/loop.ts → src/services/chat/run.ts → src/services/agents/loop.ts",
      ],
    ],
    [
      "modules of one folder importing each other round",
      {
        "src/services/chat/run.ts": 'import { run } from "../agents/loop";\nimport { keep } from "./history";\nexport const send = [run, keep];\n',
        "src/services/chat/history.ts": 'import type { send } from "./run";\nexport const keep = (s: typeof send) => s;\n',
      },
      ["import cycle between modules: src/services/chat/history.ts → src/services/chat/run.ts → src/services/chat/history.ts"],
    ],
    [
      "services outside the tier table",
      { "src/services/widgets/box.ts": 'import { s } from "../session";\nexport const b = s;\n', "src/services/loose.ts": "export const l = 1;\n" },
      ["src/services/loose.ts: this file is not placed in the tier table of services", 'src/services/widgets/box.ts: folder "src/services/widgets" is not placed in the tier table of services'],
    ],
  );

  it("refuses a tier table that names what it cannot hold", () => {
    const broken: TierTable = {
      ...tiers,
      tiers: [
        { name: "foundation", members: { "session.ts": [], settings: ["session.ts", "chat"] } },
        { name: "engines", members: { agents: ["settings", "ghost"], chat: ["agents", "vision"], vision: ["chat"] } },
        { name: "features", members: { elvy: [], "session.ts": [], empty: [] } },
      ],
    };
    expect(check(base, undefined, broken).sort()).toEqual(
      [
        "tier table: session.ts is in both foundation and features",
        "tier table: settings (foundation) names chat of engines, a higher tier",
        "tier table: agents names settings, which foundation below it holds; the tiers below need no row",
        "tier table: agents may import ghost, which is not in the tier table",
        "tier table: the rows of engines allow a cycle chat → vision → chat",
        "tier table: chat may import vision but imports nothing of it; drop the name",
        "tier table: vision may import chat but imports nothing of it; drop the name",
        "tier table: no module sits in src/services/empty",
      ].sort(),
    );
  });

  it.each(cases)("refuses %s", (_name, files, expected) => {
    expect(check({ ...base, ...files }).sort()).toEqual([...expected].sort());
  });

  it("refuses a table whose rows allow a cycle, and finds the cycle in the imports on its own", () => {
    const loose = UNITS.map((u) => (u.name === "lib" ? { ...u, may: ["services", "shared"] } : u));
    const found = check({ ...base, "src/lib/invoke.ts": 'import "./host";\nimport "../services/session";\n' }, loose);
    expect(found).toEqual([
      "layer table: the rows allow a cycle lib → services → lib",
      "import cycle between layers lib → services → lib: src/lib/invoke.ts → src/services/session.ts, src/services/session.ts → src/lib/index.ts",
      "import cycle between modules: src/lib/index.ts → src/lib/invoke.ts → src/services/session.ts → src/lib/index.ts",
    ]);
  });
});
