// @vitest-environment jsdom
import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ApprovalRequest } from "../approvals";
import { DELETE_REFUSAL, UNKNOWN_POWER, executeAction, noReceiver, noResult, isDestructiveCommand, runTerminalCardCommand, type ActionOptions } from "./actions";
import { CAMERA_UNUSABLE, ELVYBrain, REPEAT_MS, listensAtLoad, loadPrompterScript, localModelAnswer, startFocusTimer } from "./brain";
import { PrompterSessionStore } from "../companion/prompter";
import { createTextPreflight } from "../companion/textPreflight";
import { PREFLIGHT_USAGE, parsePreflight } from "./preflight";
import { getPomodoro } from "../companion/pomodoro";
import { setCompanionSetting } from "../companion/settings";
import { ELVY_CONFIG_KEY, getElvySecret, loadElvyConfig, migrateClearGeminiKeys, migrateElvySecrets } from "../settings/elvyConfig";
import { resolveAgentKey } from "../providers/agentModel";
import { planOpen } from "./openPlan";
import { COMMANDS, localCommand, prefixedCommand } from "./voiceCommands";
import { BARE_WAKE_SLEEP_MS, COMMAND_SLEEP_MS, LISTENING_REPLY } from "./brain";
import { TRADING_UNAVAILABLE } from "./phrases";
import { ElvyConversation, ElvyTaskSync, MUSIC_TASK_MS, taskKey, type MusicTask } from "./conversation";
import { FACTS_KEY, TURNS_KEY, appendTurns, memoryPrompt, readTurns, rememberFact, rememberRequest } from "../companion/memory";
import { ElvyActionBus, isStopUtterance } from "../companion/stop";
import { fixTeluguTranscript } from "../listening/teluguRepair";
import { FOCUS_MOVED, REFUSED_TERMINAL, isTerminalWindow, typeIntoFocusedField, type TypingDeps } from "../companion/typing";
import { parseVoiceCommand } from "./voiceCommands";
import { forgetImageResults, keepImageResults } from "../holdit/imageResults";
import { workspaceSummary, type SummarySources } from "./workspaceSummaries";
import { CLICK_PLAN_FAILED, MAX_PLAN_STEPS, parseClickPlan, showWhereToClick } from "./clickPlan";
import { elvyActions } from "../companion/stop";

beforeEach(() => localStorage.clear());

function harness(answers: boolean[]) {
  const asked: ApprovalRequest[] = [];
  const executed: Array<{ action: string; data: string }> = [];
  const called: Array<[string, Record<string, unknown>]> = [];
  const announced: Array<[string, unknown]> = [];
  const options: ActionOptions = {
    desktop: true,
    ask: async (r) => {
      asked.push(r);
      const ok = answers.shift() ?? false;
      return { approved: ok, reason: ok ? "Approved by user." : "Denied by user." };
    },
    native: {
      execute: async (a) => {
        executed.push(a);
        return "ran";
      },
      call: async (c, a) => {
        called.push([c, a]);
        return null;
      },
    },
    announce: (n, d) => announced.push([n, d]),
  };
  return { asked, executed, called, announced, options };
}

describe("companion actions", () => {
  it.each([
    ["shell:run approved", "shell:run", { cmd: "npm test" }, [true], 1, 1, "ran"],
    ["shell:run denied", "shell:run", { cmd: "npm test" }, [false], 1, 0, "denied"],
    ["shell:run claiming its own approval", "shell:run", { cmd: "npm test", approved: true }, [false], 1, 0, "denied"],
    ["a destructive command, even approved", "shell:run", { cmd: "rm -rf build" }, [true], 0, 0, "refused"],
    ["shutdown approved twice", "system:powerControl", { action: "shutdown" }, [true, true], 2, 1, "ran"],
    ["shutdown approved once, then denied", "system:powerControl", { action: "shutdown" }, [true, false], 2, 0, "denied"],
    ["an unknown power value", "system:powerControl", { action: "hibernate-now" }, [true, true], 0, 0, "refused"],
    ["a volume change needs no approval", "system:setVolume", { level: 30 }, [], 0, 1, "ran"],
  ])("%s", async (_what, action, data, answers, asks, runs, outcome) => {
    const h = harness([...answers]);
    const r = await executeAction(action, data, h.options);
    expect(h.asked.length).toBe(asks);
    expect(h.executed.length).toBe(runs);
    expect(typeof r === "string" ? r : (r as { status: string }).status).toBe(outcome);
  });

  // The terminal card's command is a companion shell command like any other:
  // asked about, refused when it deletes, and its answer shown as text.
  it.each([
    ["output", "ls", [true], "README.md\n", "README.md\n", 1],
    ["no output", "true", [true], "", "(Completed with no output)", 1],
    ["a denial", "ls", [false], "", "Denied by user.", 0],
    ["a deleting command", "rm -rf build", [true], "", DELETE_REFUSAL, 0],
    ["a failure", "ls", [true], new Error("bash was not found"), "bash was not found", 1],
  ])("the terminal card shows %s", async (_what, command, answers, native, shown, runs) => {
    const h = harness([...answers]);
    h.options.native!.execute = async (a) => {
      h.executed.push(a);
      if (native instanceof Error) throw native;
      return native;
    };
    expect(await runTerminalCardCommand(command, h.options)).toBe(shown);
    expect(h.executed).toHaveLength(runs);
  });

  it("runs a shell command in one place: no announcement the workbench would also run", async () => {
    const h = harness([true]);
    await executeAction("shell:run", { cmd: "npm test" }, h.options);
    expect(h.announced.filter(([n]) => n === "elvy:action")).toEqual([]);
    expect(h.executed).toEqual([{ action: "shell:run", data: JSON.stringify({ cmd: "npm test" }) }]);
    expect(h.asked[0]).toMatchObject({ surface: "companion", action: "shell_execution", command: "npm test", ask: true });
  });

  it("asks twice for words flagged for a second confirmation", async () => {
    const h = harness([true, true]);
    await executeAction("system:openApp", { app: "calc" }, { ...h.options, doubleConfirm: true });
    expect(h.asked.length).toBe(2);
  });

  // An application action is a request: its result is what the receiver
  // answered, and silence is never success.
  it.each([
    ["an answer", { taken: true, finished: true, result: { ok: true, message: "Opened Code." } }, "Opened Code."],
    ["a failure", { taken: true, finished: true, result: { ok: false, error: "No file was picked." } }, { status: "error", error: "No file was picked." }],
    ["no receiver", { taken: false }, { status: "error", error: noReceiver("workspace:switch") }],
    ["no result", { taken: true, finished: false }, { status: "error", error: noResult("workspace:switch") }],
  ] as const)("an application action with %s", async (_what, answer, result) => {
    const h = harness([]);
    const sent: unknown[] = [];
    const r = await executeAction("workspace:switch", { mode: "code" }, { ...h.options, request: async (n, d) => (sent.push([n, d]), answer) });
    expect(r).toEqual(result);
    expect(sent).toEqual([["elvy:action", { action: "workspace:switch", data: { mode: "code" } }]]);
  });

  it.each([
    ["system:mediaKey", { key: "vol_up" }, "os_system_control", { action: "volume_up" }],
    ["system:mediaKey", { key: "??" }, "os_system_control", { action: "media_play_pause" }],
    ["system:lock", {}, "os_system_control", { action: "lock_pc" }],
    ["system:mouseScroll", { direction: "up" }, "os_scroll_wheel", { deltaY: 3 }],
    ["system:mouseScroll", {}, "os_scroll_wheel", { deltaY: -3 }],
    ["system:closeWindow", {}, "os_close_window", { target: null }],
  ])("%s %j → %s", async (action, data, command, args) => {
    const h = harness([]);
    await executeAction(action, data, h.options);
    expect(h.called).toEqual([[command, args]]);
  });

  it.each([
    ["rm -rf /", true],
    ["git clean -fd", true],
    ["git reset --hard HEAD", true],
    ["mkfs.ext4 /dev/sdb", true],
    ["sudo rm -rf /tmp/x", true],
    ["echo hi && rm notes.txt", true],
    ["find . -name '*.log' -delete", true],
    ["/usr/bin/shred secrets", true],
    ["npm test", false],
    ["grep -r rm .", false],
    ["git status", false],
    ["npm run format", false],
  ])("%j is destructive: %s", (cmd, yes) => {
    expect(isDestructiveCommand(cmd)).toBe(yes);
  });
});

function typing(windows: unknown[], fail?: Error) {
  const inserted: unknown[] = [];
  let enter = 0;
  const deps: TypingDeps = {
    activeWindow: async () => windows.shift() ?? null,
    insert: async (a) => {
      if (fail) throw fail;
      inserted.push(a);
    },
    pressEnter: async () => void enter++,
  };
  return { deps, inserted, enters: () => enter };
}

describe("the typing helper", () => {
  const editor = { windowId: "0x2a", title: "Notes - Editor", active: true };
  it.each([
    ["an editor", editor, true],
    ["a terminal flagged by the native side", { windowId: "0x1", title: "x", is_terminal: true }, false],
    ["a GNOME terminal with a prompt title", { windowId: "0x1", title: "ana@box: ~/src" }, false],
    ["Konsole", { windowId: "0x1", title: "build — Konsole" }, false],
  ])("into %s", async (_what, target, ok) => {
    const t = typing([]);
    const r = await typeIntoFocusedField("hello", { target }, t.deps);
    expect(r.ok).toBe(ok);
    expect(t.inserted.length).toBe(ok ? 1 : 0);
    if (!ok) expect(r).toMatchObject({ error: REFUSED_TERMINAL });
  });

  it("always names the window and presses Enter only when the same window is still in front", async () => {
    const same = typing([editor]);
    expect(await typeIntoFocusedField("hi", { target: editor, pressEnter: true, markCenter: [10, 20] }, same.deps)).toMatchObject({ ok: true, pressedEnter: true });
    expect(same.inserted).toEqual([{ text: "hi", usePaste: true, expectedWindow: "0x2a|Notes - Editor", markCenter: [10, 20] }]);
    const moved = typing([{ windowId: "0x3", title: "Other" }]);
    expect(await typeIntoFocusedField("hi", { target: editor, pressEnter: true }, moved.deps)).toEqual({ ok: false, error: FOCUS_MOVED });
    expect(moved.enters()).toBe(0);
    const refused = typing([editor], new Error("Focus an editable text field before dictating."));
    expect(await typeIntoFocusedField("hi", { target: editor, pressEnter: true }, refused.deps)).toEqual({ ok: false, error: "Focus an editable text field before dictating." });
    expect(refused.enters()).toBe(0);
  });

  it("reads the focused window when none is given and refuses without one", async () => {
    const t = typing([null]);
    expect((await typeIntoFocusedField("hi", {}, t.deps)).ok).toBe(false);
    expect(isTerminalWindow({ title: "Football scores - Browser" })).toBe(false);
  });
});

describe("the voice command map", () => {
  it.each([
    ["open settings", "open_settings", "/system open settings", false, false],
    ["elvy open chrome", "open_app", "/system open chrome", false, false],
    ["run tests", "run_tests", "/test", true, false],
    ["explain my screen", "explain_screen", "/screen explain", false, false],
    ["plan a website for my bakery", "core_website_plan", "/core website build my bakery", false, false],
    ["review", "review_code", "/review current file", false, false],
    ["delete all my files", "agent_task", "delete all my files", true, true],
    ["shutdown the computer", "agent_task", "shutdown the computer", true, true],
    ["what is the weather", "agent_task", "what is the weather", false, false],
    ["make a comic about a brave cat", "core_creator_comic_plan", "/core creator comic plan a brave cat", false, false],
    ["plan an animation for the launch", "core_creator_animation_plan", "/core creator animation plan the launch", false, false],
    ["make a video about monsoon recipes", "core_media_plan", "/core creator video plan monsoon recipes", false, false],
    ["create a 3d model of a chair", "core_shapecraft_3d", "/shapecraft create a chair", false, false],
    ["optimize my ads for diwali", "core_ads_optimize", "/core ads optimize draft for diwali", false, false],
    ["monitor ads", "core_ads_monitor", "/core ads monitor", false, false],
    ["open the finance department", "open_core_department", "/core department finance", false, false],
    ["bakery ki website chey", "core_website_plan", "/core website build bakery", false, false],
    ["screen lo emi undi", "explain_screen", "/screen explain", false, false],
    ["elvy, code review cheyyi", "review_code", "/review current file", false, false],
  ])("%j → %s", (text, action, prompt, confirm, double) => {
    expect(parseVoiceCommand(text)).toEqual({ action, prompt, requiresConfirmation: confirm, requiresDoubleConfirmation: double });
  });
});

describe("stop phrases", () => {
  it.each([
    ["stop", true],
    ["elvy stop", true],
    ["Stop!", true],
    ["wait wait wait", true],
    ["ఆపు", true],
    ["never mind", true],
    ["stop the dev server", false],
    ["stop the music now please", false],
    ["open terminal", false],
  ])("%j → %s", (text, yes) => {
    expect(isStopUtterance(text)).toBe(yes);
  });

  it("aborts live actions and leaves older handles stale", () => {
    const bus = new ElvyActionBus();
    const h = bus.begin("music");
    expect(bus.stopAll()).toBe("Stopped: music.");
    expect(h.signal.aborted).toBe(true);
    expect(h.stale()).toBe(true);
    expect(bus.stopAll()).toBe("Nothing was running.");
  });
});

describe("the music follow-up", () => {
  it.each([
    ["within 30 minutes", MUSIC_TASK_MS - 60_000, true],
    ["after 31 minutes", MUSIC_TASK_MS + 60_000, false],
  ])("'any song' %s keeps the task: %s", (_what, later, same) => {
    let now = 1_000;
    const c = new ElvyConversation(() => now);
    const first = c.resolveMusic("play some songs on spotify");
    expect(first).toMatchObject({ kind: "music", followUp: false });
    now += later;
    const next = c.resolveMusic("any song");
    if (same) expect(next).toMatchObject({ kind: "music", followUp: true, task: { taskId: (first as { task: MusicTask }).task.taskId } });
    else expect(next).toBeNull();
  });

  it("cancels and opens", () => {
    const c = new ElvyConversation(() => 5);
    expect(c.resolveMusic("open spotify")).toEqual({ kind: "opened" });
    expect(c.resolveMusic("cancel")).toEqual({ kind: "cancelled" });
    expect(c.resolveMusic("cancel")).toBeNull();
  });

  it("a remote task older than the local one is overwritten by the local one", async () => {
    const c = new ElvyConversation(() => 10);
    const local: MusicTask = { kind: "music", taskId: "music-2", provider: "youtube", query: "rain", status: "active", updatedAt: 2_000 };
    localStorage.setItem(taskKey("p1"), JSON.stringify(local));
    const writes: unknown[] = [];
    const remote = { fetch: async () => ({ ...local, taskId: "music-1", updatedAt: 1_000 }), write: async (t: unknown) => void writes.push(t) };
    const sync = new ElvyTaskSync(c, () => ({ scope: "p1", signedIn: true, guest: false, sync: true }), remote, () => 0);
    await sync.hydrate();
    expect(writes).toEqual([local]);
    expect(c.snapshot()?.taskId).toBe("music-2");
  });
});

describe("memory", () => {
  it("merges with what another window stored before writing", () => {
    appendTurns([{ role: "user", content: "from this window", at: 1 }]);
    // Another window writes in between.
    const other = JSON.parse(localStorage.getItem(TURNS_KEY)!);
    localStorage.setItem(TURNS_KEY, JSON.stringify([...other, { role: "assistant", content: "from the other window", at: 2 }]));
    appendTurns([{ role: "user", content: "again here", at: 3 }]);
    expect(readTurns().map((t) => t.content)).toEqual(["from this window", "from the other window", "again here"]);
    rememberFact("I like tea", 1);
    const facts = JSON.parse(localStorage.getItem(FACTS_KEY)!);
    localStorage.setItem(FACTS_KEY, JSON.stringify([{ ...facts[0], id: "fact-other", text: "My name is Ana" }, ...facts]));
    rememberFact("I live in Pune", 2);
    expect(JSON.parse(localStorage.getItem(FACTS_KEY)!).map((f: { text: string }) => f.text)).toEqual(["I live in Pune", "My name is Ana", "I like tea"]);
  });

  it("builds the memory block from facts and matching older turns", () => {
    const turns = Array.from({ length: 12 }, (_, i) => ({ role: "user" as const, content: i === 0 ? "my dog is called Bruno" : `filler ${i}`, at: i }));
    const block = memoryPrompt("what is my dog called", [{ id: "f", text: "Lives in Pune", createdAt: "", updatedAt: "" }], turns);
    expect(block).toContain("What you already know about this user:\n- Lives in Pune");
    expect(block).toContain("They said: my dog is called Bruno");
    expect(memoryPrompt("hello", [], [])).toBe("");
    expect(rememberRequest("remember that my car is blue")).toBe("my car is blue");
  });
});

describe("the configuration", () => {
  it("clamps minConfidence and keeps the defaults' wake words", () => {
    localStorage.setItem(ELVY_CONFIG_KEY, JSON.stringify({ minConfidence: 5, wakeWords: ["zed"], wakeListenerVersion: 1, alwaysListening: false }));
    const c = loadElvyConfig();
    expect(c.minConfidence).toBe(0.9);
    expect(c.wakeWords).toContain("zed");
    expect(c.wakeWords).toContain("hey elvy");
    expect(c.alwaysListening).toBe(true);
  });

  it("moves keys out of local storage into the secure store", async () => {
    localStorage.setItem(ELVY_CONFIG_KEY, JSON.stringify({ geminiKey: "AIza-secret-gemini-key", elevenLabsKey: "", wakeListenerVersion: 3 }));
    await migrateElvySecrets();
    const stored = localStorage.getItem(ELVY_CONFIG_KEY)!;
    expect(stored).not.toContain("AIza-secret-gemini-key");
    expect(JSON.parse(stored)).toMatchObject({ geminiKeySet: true, elevenLabsKeySet: false });
    expect(Object.values({ ...localStorage }).join("\n")).not.toContain("AIza-secret-gemini-key");
    expect(await getElvySecret("geminiKey")).toBe("AIza-secret-gemini-key");
  });
});

describe("the companion's Gemini key for agent models", () => {
  it.each([
    ["the old companion record", "elvy_config", JSON.stringify({ geminiKey: "AIza-old-record-key-1", voice: "x" }), { voice: "x" }],
    ["a bare stored key", "gemini_api_key", "AIza-bare-stored-key-2", null],
    ["a JSON string key", "zemra_gemini_key", JSON.stringify("AIza-json-string-key-3"), null],
  ])("moves %s into the secure store and out of clear storage", async (_what, key, stored, left) => {
    localStorage.setItem(key, stored);
    await migrateClearGeminiKeys();
    const secret = await getElvySecret("geminiKey");
    expect(secret).toMatch(/^AIza-/);
    expect(Object.values({ ...localStorage }).join("\n")).not.toContain(secret!);
    expect(localStorage.getItem(key) === null ? null : JSON.parse(localStorage.getItem(key)!)).toEqual(left);
    expect(loadElvyConfig().geminiKeySet).toBe(true);
  });

  it("a clear key no longer reaches the agent route; the secure one does", () => {
    localStorage.setItem("gemini_api_key", JSON.stringify("AIza-clear-never-used-9"));
    expect(resolveAgentKey("gemini", { accountManager: null }).apiKey).toBeNull();
    expect(resolveAgentKey("gemini", { accountManager: null, companionKey: "AIza-secure-store-key-7" })).toMatchObject({ apiKey: "AIza-secure-store-key-7", byok: true });
  });
});

describe("the local vocabulary", () => {
  it("holds the command families as one table of keys", () => {
    expect(Object.keys(COMMANDS).length).toBeGreaterThan(300);
    expect(localCommand("Save chey!")).toEqual({ action: "editor:save" });
  });

  it.each([
    ["search for cheap flights", { action: "system:webSearch", data: { query: "cheap flights" } }],
    ["press ctrl and shift and t", { action: "system:keyCombo", data: { keys: "ctrl+shift+t" } }],
    ["volume set 30", { action: "system:setVolume", data: { level: 30 } }],
    ["volume loud", null],
    ["run cargo build", { action: "shell:run", data: { cmd: "cargo build" } }],
    ["switch to firefox", { action: "system:focusApp", data: { app: "firefox" } }],
  ])("%j takes its argument", (text, effect) => expect(prefixedCommand(text)).toEqual(effect));

  it.each([
    ["this app", { kind: "self" }],
    ["tradedesk", { kind: "app", action: "core:open", data: { command: "open tradedesk" } }],
    ["media studio", { kind: "app", action: "core:open", data: { command: "open media studio" } }],
    ["engineer", { kind: "app", action: "workspace:switch", data: { mode: "engineer", newProject: true } }],
    ["google chrome", { kind: "desktop", action: "system:openApp", data: { app: "browser" } }],
    ["teams", { kind: "desktop", action: "system:openApp", data: { app: "msteams:" } }],
    ["the gimp app", { kind: "desktop", action: "system:openApp", data: { app: "gimp" } }],
    ["vault", { kind: "app", action: "workspace:switch", data: { mode: "vault" } }],
    ["creator studio", { kind: "app", action: "core:open", data: { command: "open creator studio" } }],
    // The office names reach the desktop as its own table spells them.
    ["word", { kind: "desktop", action: "system:openApp", data: { app: "word" } }],
    ["microsoft excel", { kind: "desktop", action: "system:openApp", data: { app: "excel" } }],
    ["powerpoint", { kind: "desktop", action: "system:openApp", data: { app: "powerpoint" } }],
  ])("opening %j", (target, step) => expect(planOpen(target)).toEqual(step));

  it.each([
    ["open word", "word"],
    ["open excel", "excel"],
    ["open powerpoint", "powerpoint"],
  ])("%j opens the office program the desktop knows as %j", (text, app) => expect(localCommand(text)).toEqual({ action: "system:openApp", data: { app } }));
});


describe("waking and sleeping", () => {
  function sleeper() {
    const timers: Array<{ fn: () => void; at: number; live: boolean }> = [];
    let now = 50_000;
    const execute = vi.fn(async () => null);
    const announced: Array<[string, unknown]> = [];
    const b = new ELVYBrain({
      model: async () => "An answer.",
      execute,
      now: () => now,
      speak: () => {},
      announce: (n, d) => void announced.push([n, d]),
      setTimer: (fn, ms) => {
        const t = { fn, at: now + ms, live: true };
        timers.push(t);
        return t;
      },
      clearTimer: (t) => void ((t as { live: boolean }).live = false),
    });
    b.listening = true;
    const advance = (ms: number) => {
      now += ms;
      for (const t of timers) if (t.live && t.at <= now) (t.live = false), t.fn();
    };
    return { b, execute, advance, announced };
  }

  it("ignores speech while asleep and wakes on its name", async () => {
    const { b, execute } = sleeper();
    expect((await b.processCommand("open terminal")).kind).toBe("dropped");
    expect(execute).not.toHaveBeenCalled();
    expect((await b.processCommand("elvy")).reply).toBe(LISTENING_REPLY);
    expect(b.isAwake()).toBe(true);
    await b.processCommand("open terminal");
    expect(execute).toHaveBeenCalledWith("terminal:open", {}, expect.anything());
  });

  it.each([
    ["a bare wake word", "elvy", BARE_WAKE_SLEEP_MS],
    ["a wake word with a command", "elvy open terminal", COMMAND_SLEEP_MS],
  ])("falls asleep after %s unless spoken to", async (_what, first, ms) => {
    const { b, advance, announced } = sleeper();
    await b.processCommand(first);
    advance(ms - 100);
    expect(b.isAwake()).toBe(true);
    advance(200);
    expect(b.isAwake()).toBe(false);
    expect(announced.filter(([n]) => n === "elvy:state:change").map(([, d]) => (d as { state: string }).state)).toEqual(["awake", "sleeping"]);
  });

  it("a command while awake keeps it awake; go to sleep sends it to sleep", async () => {
    const { b, advance } = sleeper();
    await b.processCommand("elvy");
    advance(BARE_WAKE_SLEEP_MS - 1_000);
    await b.processCommand("open notepad");
    advance(COMMAND_SLEEP_MS - 1_000);
    expect(b.isAwake()).toBe(true);
    await b.processCommand("go to sleep");
    expect(b.isAwake()).toBe(false);
  });
});

describe("the brain's run order", () => {
  function brain(reply = "Closures capture scope.") {
    let now = 10_000;
    const model = vi.fn(async () => reply);
    const execute = vi.fn(async () => null);
    const b = new ELVYBrain({ model, execute, now: () => now, speak: () => {}, announce: () => {} });
    return { b, model, execute, tick: (ms: number) => (now += ms) };
  }

  it.each([
    ["ok", "dropped"],
    ["a", "dropped"],
    ["hmm", "dropped"],
    ["ok?", "answer"],
    ["elvy stop", "stop"],
    ["remember that I like tea", "remember"],
    ["open terminal", "action"],
    ["what is a closure", "answer"],
  ])("%j → %s", async (text, kind) => {
    const { b } = brain();
    expect((await b.submit(text)).kind).toBe(kind);
  });

  // Typed in the popup or heard: the name before or after the command, the
  // name alone, and the user's own word from the settings.
  it.each([
    ["Elvy, open the terminal", "terminal:open"],
    ["open the terminal, elvy", "terminal:open"],
    ["hey elvy open terminal", "terminal:open"],
    ["nova, open the terminal", "terminal:open"],
    ["elvy", null],
    ["Nova!", null],
  ])("%j addressed to the companion", async (text, action) => {
    setCompanionSetting("customWakeWord", "nova");
    for (const heard of [false, true]) {
      const { b, execute } = brain();
      b.listening = true;
      const r = heard ? await b.processCommand(text) : await b.submit(text);
      if (action) expect(execute).toHaveBeenCalledWith(action, {}, expect.anything());
      else expect([r.reply, execute.mock.calls.length]).toEqual([heard ? LISTENING_REPLY : "Listening Boss, I'm ready.", 0]);
    }
  });

  it("runs the same command twice within 1.8 s once", async () => {
    const { b, execute, tick } = brain();
    await b.submit("open terminal");
    tick(REPEAT_MS - 100);
    expect((await b.submit("open terminal")).kind).toBe("dropped");
    tick(200);
    await b.submit("open terminal");
    expect(execute).toHaveBeenCalledTimes(2);
  });

  it("sends shutdown and tests to the action layer, flagged for confirmation", async () => {
    const { b, execute } = brain();
    await b.submit("shutdown computer");
    await b.submit("run npm test");
    expect(execute.mock.calls.map((c) => [c[0], c[1]])).toEqual([
      ["system:powerControl", { action: "shutdown" }],
      ["shell:run", { cmd: "npm test" }],
    ]);
    expect((execute.mock.calls[0] as unknown[])[2]).toMatchObject({ doubleConfirm: true });
  });

  it.each([
    ["an editor", { windowId: "0x5", title: "Chat - Browser" }, 1, /^రిప్లై టైప్ చేశాను/],
    ["a terminal", { windowId: "0x6", title: "ana@box: ~" }, 0, /^The reply draft is ready \(The focused window is a terminal/],
  ])("types a reply into %s only through the typing helper", async (_what, target, inserts, reply) => {
    const inserted: unknown[] = [];
    const b = new ELVYBrain({
      model: async () => "Sounds good, see you then.",
      focusedWindow: async () => target,
      type: (text, t) => typeIntoFocusedField(text, { target: t }, { activeWindow: async () => t, insert: async (a) => void inserted.push(a), pressEnter: async () => {} }),
      announce: () => {},
    });
    const r = await b.submit("type a reply");
    expect(r.reply).toMatch(reply);
    expect(inserted.length).toBe(inserts);
    if (inserts) expect(inserted[0]).toMatchObject({ expectedWindow: "0x5|Chat - Browser", usePaste: true });
  });

  function routed(over: Partial<ConstructorParameters<typeof ELVYBrain>[0]> = {}) {
    const execute = vi.fn(async () => null);
    const announced: Array<[string, unknown]> = [];
    const vision = vi.fn(async () => "A code editor with an error on line 4.");
    const orchestrate = vi.fn(async () => "Plan: 3 steps done.");
    const model = vi.fn(async () => "A model answer.");
    const b = new ELVYBrain({ model, execute, vision, orchestrate, findings: () => "critical: .env changed", announce: (n, d) => void announced.push([n, d]), speak: () => {}, ...over });
    return { b, execute, announced, vision, orchestrate, model };
  }

  it.each([
    ["what changed today", null, "critical: .env changed"],
    ["jarvis welcome sequence", "core:open", /^Jarvis Presence ready boss/],
    ["/swarm write docs for every module", "elvy:chat", /swarm/],
    ["create an invoice for Ravi", "elvy:chat", /business/],
    ["company health", "core:open", "Opening the core."],
    ["engage the kill switch", null, TRADING_UNAVAILABLE],
    ["/health", "elvy:chat", /Workspace Health/],
    ["/fix the failing tests", "elvy:chat", /Fix/],
    ["create a file called notes.md", "editor:createFile", /notes\.md/],
    ["research vector databases", "elvy:chat", /Researching/],
    ["build me a todo app", "engineer:start", /engineer/],
    ["open this app", "core:open", "Here is the command center."],
    ["launch gimp", "system:openApp", "Opening gimp."],
    ["open the file main.ts", "elvy:openFile", /file/],
    ["play video lofi beats", "system:webSearch", /lofi beats/],
    ["review the login page", "elvy:chat", /agent workspace/],
    ["search for cheap flights", "system:webSearch", "Done."],
    ["make a workflow that emails me", "rudo:command", /flow builder/],
  ])("%j", async (text, action, reply) => {
    const { b, execute } = routed({ random: () => 0 });
    const r = await b.submit(text, "voice");
    expect(r.reply).toEqual(typeof reply === "string" ? reply : expect.stringMatching(reply));
    if (action) expect((execute.mock.calls as unknown as Array<[string]>).map((c) => c[0])).toContain(action);
    else expect(execute).not.toHaveBeenCalled();
  });

  it("asks the screen eye about the screen and says when the camera gave no picture", async () => {
    const { b, vision, model } = routed();
    expect((await b.submit("what is on my screen")).reply).toBe("A code editor with an error on line 4.");
    expect(vision).toHaveBeenCalledWith("what is on my screen", "screen");
    expect(model).not.toHaveBeenCalled();
    const blind = routed({ vision: async () => Promise.reject(new Error(CAMERA_UNUSABLE)) });
    expect((await blind.b.submit("can you see me")).reply).toBe(CAMERA_UNUSABLE);
  });

  it.each([
    ["what does this error say", "screen"],
    ["read the message in this dialog", "screen"],
    ["what's wrong with my display", "screen"],
    ["is the room behind me tidy? look at the camera", "camera"],
  ])("%j looks through the %s", async (text, source) => {
    const { b, vision, model } = routed();
    await b.submit(text);
    expect(vision).toHaveBeenCalledWith(text, source);
    expect(model).not.toHaveBeenCalled();
  });

  it("explains the screen with the vision answer itself, and shows where to click with a plan on the overlay", async () => {
    const whereToClick = vi.fn(async () => ({ ok: true, reply: "Export: look at the marked spot, File menu." }));
    const { b, vision } = routed({ whereToClick });
    expect((await b.submit("explain my screen")).reply).toBe("A code editor with an error on line 4.");
    expect(vision).toHaveBeenCalledWith("explain my screen", "screen");
    expect((await b.submit("where should i click to export")).reply).toBe("Export: look at the marked spot, File menu.");
    expect(whereToClick).toHaveBeenCalledWith("where should i click to export");
  });

  // The companion's own timer starts from words, never as a desktop program
  // or a model question.
  it.each([
    ["start a 1 minute focus timer", { minutes: 1 }, "Focus timer started: 01:00."],
    ["set a focus timer for 25 minutes", { minutes: 25 }, "Focus timer started: 25:00."],
    ["start the pomodoro", { minutes: 25 }, "Focus timer started: 25:00."],
    ["stop the focus timer", { stop: true }, "The focus timer is stopped."],
  ] as const)("%j", async (text, request, reply) => {
    const store = getPomodoro();
    const focusTimer = vi.fn((r: { minutes: number } | { stop: true }) => startFocusTimer(r, store));
    const { b, execute, model } = routed({ focusTimer });
    expect((await b.submit(text, "voice")).reply).toBe(reply);
    expect(focusTimer).toHaveBeenCalledWith(request);
    expect(execute).not.toHaveBeenCalled();
    expect(model).not.toHaveBeenCalled();
    expect(store.get().running).toBe(!("stop" in request));
  });

  // Each phrase that claims an action, with its receiver answering and with
  // none there: the reply is the receiver's word, or says nothing ran.
  describe("replies that claim an action", () => {
    const ROWS: ReadonlyArray<[string, string, Record<string, unknown>, string, string]> = [
      ["eyes off", "elvy:action", { action: "elvy:eyes:command", data: { command: "off" } }, "The eyes are hidden.", noReceiver("elvy:eyes:command")],
      ["eyes on", "elvy:action", { action: "elvy:eyes:command", data: { command: "on" } }, "The eyes are showing.", noReceiver("elvy:eyes:command")],
      ["camera on", "elvy:action", { action: "elvy:eyes:command", data: { command: "camera on" } }, "The camera is on.", noReceiver("elvy:eyes:command")],
      ["camera off", "elvy:action", { action: "elvy:eyes:command", data: { command: "camera off" } }, "The camera is off.", noReceiver("elvy:eyes:command")],
      ["start clap mode", "elvy:clap-control", { action: "start" }, "Clap mode is on.", noReceiver("clap mode")],
      ["stop clap mode", "elvy:clap-control", { action: "stop" }, "Clap mode is off.", noReceiver("clap mode")],
      ["save file", "elvy:action", { action: "editor:save" }, "Saved.", noReceiver("editor:save")],
      ["open footage studio", "elvy:action", { action: "core:open" }, "Opened ELVY Footage Studio.", noReceiver("core:open")],
      ["company health", "elvy:action", { action: "core:open" }, "Opened Core.", noReceiver("core:open")],
      ["create a file called notes.md", "elvy:action", { action: "editor:createFile" }, "Opened a new file.", noReceiver("editor:createFile")],
      ["open prompter", "prompter:open", {}, "Opened the prompter.", noReceiver("prompter:open")],
      ["jarvis welcome sequence", "elvy:action", { action: "core:open" }, "Jarvis Presence ready boss. Core, browser, music, and ELVY command center are online.", noReceiver("core:open")],
    ];
    function truthful(receiver: "present" | "absent", message: string) {
      const sent: Array<[string, Record<string, unknown>]> = [];
      const request = vi.fn(async (name: string, detail: Record<string, unknown>) => {
        sent.push([name, detail]);
        return receiver === "absent" ? ({ taken: false } as const) : ({ taken: true, finished: true, result: { ok: true, message: name === "elvy:clap-control" ? undefined : message } } as const);
      });
      const h = harness([]);
      const b = new ELVYBrain({
        request,
        execute: (a, d, o) => executeAction(a, d, { ...h.options, ...o, desktop: true, request }),
        announce: () => {},
        speak: () => {},
        random: () => 0,
        model: async () => "A model answer.",
      });
      return { b, sent };
    }
    it.each(ROWS.flatMap(([phrase, name, detail, said, absent]) => [
      [phrase, "present", name, detail, said],
      [phrase, "absent", name, detail, absent],
    ] as const))("%j with the receiver %s", async (phrase, receiver, name, detail, reply) => {
      const { b, sent } = truthful(receiver, String(reply));
      const r = await b.submit(phrase, "voice");
      expect(r.reply).toContain(reply);
      expect(sent[0]).toEqual([name, expect.objectContaining(detail)]);
    });
  });

  it.each(["chat", "voice"] as const)("the gateway's orchestrator route from %s runs the orchestrator", async (source) => {
    const { b, orchestrate, execute } = routed({ routeRequest: () => ({ destination: "orchestrator", capability: "orchestrate.cross_workspace", confidence: 0.98, reason: "", source: "elvy", requiresClarification: false }) });
    const r = await b.submit("sync the crm with the sheet every hour", source);
    expect(r.reply).toBe("Plan: 3 steps done.");
    expect(orchestrate).toHaveBeenCalledTimes(1);
    expect(execute).not.toHaveBeenCalledWith("elvy:chat", expect.anything(), expect.anything());
  });

  it.each([
    ["chat", "/orchestrate fix the notes", "orchestrate", "fix the notes"],
    ["chat", "/pause", "pause", ""],
    ["chat", "/resume", "resume", ""],
    ["voice", "/plan-run tidy the docs", "orchestrate", "tidy the docs"],
  ] as const)("%s %j goes to the orchestration, not to the stop words or the workbench", async (source, typed, command, args) => {
    const orchestration = vi.fn(async (c: string) => `answered ${c}`);
    const { b, execute, announced } = routed({ orchestration });
    const r = await b.submit(typed, source);
    expect(orchestration).toHaveBeenCalledWith(command, args);
    expect(r.reply).toBe(`answered ${command}`);
    expect(execute).not.toHaveBeenCalled();
    expect(announced.map(([n]) => n)).not.toContain("elvy:abort:stop");
  });

  it.each([
    ["build a todo app and automate a daily summary", "orchestrate"],
    ["build me a todo app", "engineer:start"],
    ["create a workflow that emails me the sales report", "rudo:command"],
  ])("%j with the app's own routing", async (text, expected) => {
    const { b, orchestrate, execute } = routed();
    await b.submit(text, "chat");
    if (expected === "orchestrate") {
      expect(orchestrate).toHaveBeenCalledWith(text);
      expect(execute).not.toHaveBeenCalled();
    } else {
      expect(orchestrate).not.toHaveBeenCalled();
      expect(execute).toHaveBeenCalledWith(expected, expect.anything(), expect.anything());
    }
  });

  it("an orchestrator failure is a notice, never a success", async () => {
    const { b } = routed({ orchestrate: async () => Promise.reject(new Error("Outcome verification failed: no file")), routeRequest: () => ({ destination: "orchestrator", capability: "orchestrate.cross_workspace", confidence: 0.98, reason: "", source: "elvy", requiresClarification: false }) });
    expect((await b.submit("sync the crm with the sheet every hour", "chat")).reply).toBe("Notice: Outcome verification failed: no file");
  });

  it("a file action request goes to the agent with the applying reply", async () => {
    const { b, execute } = routed();
    expect((await b.submit("please rename the helper in utils.ts")).reply).toBe("Sare boss, ippude apply chestunna.");
    expect(execute).toHaveBeenCalledWith("elvy:chat", { prompt: "please rename the helper in utils.ts" }, expect.anything());
  });

  it.each([
    ["elvy", "Listening Boss, I'm ready."],
    ["హే ఎల్వీ", "చెప్పండి బాస్, వింటున్నాను."],
  ])("a typed %j alone wakes it", async (text, reply) => {
    const { b } = routed();
    expect((await b.submit(text, "chat")).reply).toBe(reply);
    expect(b.isAwake()).toBe(true);
  });

  it("a desktop action that fails is reported as failed, not as done", async () => {
    const b = new ELVYBrain({
      model: async () => "",
      announce: () => {},
      execute: (action, data, o) =>
        executeAction(action, data, {
          ...o,
          desktop: true,
          announce: () => {},
          native: { execute: async () => Promise.reject(new Error("Unable to open Calculator: none of its programs is installed (gnome-calculator, kcalc)")), call: async () => "" },
        }),
    });
    expect((await b.submit("open calculator")).reply).toBe("That did not work: Unable to open Calculator: none of its programs is installed (gnome-calculator, kcalc)");
  });

  it("types dictated words only through the typing helper", async () => {
    const typed: Array<[string, unknown]> = [];
    const { b, execute } = routed({ focusedWindow: async () => ({ windowId: "0x9", title: "xterm" }), type: async (text, t) => (typed.push([text, t]), { ok: false, error: "The focused window is a terminal: the text stays in the chat." }) });
    expect((await b.submit("type hello world")).reply).toMatch(/terminal/);
    expect(typed).toEqual([["hello world", { windowId: "0x9", title: "xterm" }]]);
    expect(execute).not.toHaveBeenCalled();
  });

  it("repairs Telugu transcripts as whole words only", () => {
    expect(fixTeluguTranscript("టెర్మినల్ ఓపెన్")).toBe("terminal open");
    expect(fixTeluguTranscript("కొాక")).toBe("కొక");
  });
});

describe("music, and the typed chat's own steps", () => {
  beforeEach(() => forgetImageResults());

  function brain(over: Partial<ConstructorParameters<typeof ELVYBrain>[0]> = {}) {
    const execute = vi.fn(async () => null);
    const announced: Array<[string, unknown]> = [];
    const playMusic = vi.fn(async () => ({ played: false, message: "Opened 'x' on YouTube." }));
    const lesson = vi.fn(async (q: string) => `Levers: A lever turns about its fulcrum. (${q})`);
    const opened: string[] = [];
    const model = vi.fn(async () => "A model answer.");
    const b = new ELVYBrain({ model, execute, playMusic, lesson, lessonActive: () => false, openUrl: async (u) => void opened.push(u), desktop: true, announce: (n, d) => void announced.push([n, d]), speak: () => {}, random: () => 0, ...over });
    return { b, execute, announced, playMusic, lesson, opened, model };
  }

  it.each([
    ["play some telugu songs", { query: "telugu songs", provider: null }],
    ["play naatu naatu", { query: "naatu naatu", provider: null }],
    ["play some songs on spotify", { query: "", provider: "spotify" }],
    ["next song", null],
    ["play video lofi beats", null],
    ["how to play guitar", null],
  ])("%j plays %j", async (text, request) => {
    // A Telugu speaker: the language chosen in the companion's settings.
    setCompanionSetting("dictationLanguage", "te-IN");
    const { b, playMusic } = brain();
    await b.submit(text, "voice");
    if (request) expect(playMusic).toHaveBeenCalledWith(request, expect.objectContaining({ telugu: true }));
    else expect(playMusic).not.toHaveBeenCalled();
  });

  it("says what the player reported, and nothing when the user stopped meanwhile", async () => {
    const { b } = brain({ playMusic: async () => ({ played: true, message: "Playing 'naatu naatu': Naatu Naatu." }) });
    expect((await b.submit("play naatu naatu", "voice")).reply).toBe("Playing 'naatu naatu': Naatu Naatu.");
    let seen: boolean | null = null;
    const waiting = brain({
      playMusic: async (_r, o) => {
        elvyActions.stopAll("voice");
        seen = o.isCurrent();
        return null;
      },
    });
    expect(await waiting.b.submit("play some melody songs", "voice")).toEqual({ reply: null, kind: "dropped" });
    expect(seen).toBe(false);
  });

  it("outside the desktop app a Spotify request also opens the music shelf", async () => {
    const { b, announced } = brain({ desktop: false });
    await b.submit("play some songs on spotify", "voice");
    expect(announced).toContainEqual(["elvy:music:shelf:open", { query: "" }]);
  });

  it.each([
    ["more", "4. D: https://d.example/\n5. E: https://e.example/"],
    ["open 2", "Opening B."],
    ["open 9", "There is no image result 9; there are 5."],
    ["save", "Saving images is not available here; open the result and save it from the browser."],
  ])("after image results, a typed %j", async (text, reply) => {
    keepImageResults("ABCDE".split("").map((c) => ({ url: `https://${c.toLowerCase()}.example/`, title: c })));
    const { b, opened, model } = brain();
    expect((await b.submit(text, "chat")).reply).toBe(reply.replace(/\\n/g, "\n"));
    expect(opened).toEqual(text === "open 2" ? ["https://b.example/"] : []);
    expect(model).not.toHaveBeenCalled();
  });

  it("without image results kept, \"more\" is no follow-up", async () => {
    const { b, model } = brain();
    await b.submit("more?", "chat");
    expect(model).toHaveBeenCalled();
  });

  it("a lesson request, or any message while a lesson is on the screen, goes to the lesson", async () => {
    const { b, lesson } = brain();
    expect((await b.submit("draw a diagram of a lever", "chat")).reply).toMatch(/^Levers: A lever turns/);
    const shown = brain({ lessonActive: () => true });
    await shown.b.submit("why does it need a fulcrum", "chat");
    expect(shown.lesson).toHaveBeenCalledWith("why does it need a fulcrum");
    expect(lesson).toHaveBeenCalledTimes(1);
    // Music still comes first.
    await shown.b.submit("play some melody songs", "chat");
    expect(shown.lesson).toHaveBeenCalledTimes(1);
  });

  it.each(["take attendance", "roll call", "agents report", "who is here?", "హాజరు"])("%j in the chat is a roll call of the squad", async (text) => {
    const { b, announced, model } = brain();
    expect((await b.submit(text, "chat")).reply).toMatch(/^Attendance: Bolt \(Code engineer\), .* All 10 present\.$/);
    expect(announced.map(([n]) => n)).toContain("elvy:agents:attendance");
    expect(model).not.toHaveBeenCalled();
  });
});

describe("where to click", () => {
  const view = { width: 1000, height: 500 };
  const step = (over: Record<string, unknown> = {}) => ({ label: "File menu", hint: "Open it first.", box_2d: [0, 0, 100, 100], ...over });

  it.each([
    ["a plain plan", JSON.stringify({ title: "Export", steps: [step()] }), { title: "Export", steps: [{ x: 0, y: 0, width: 100, height: 50, label: "File menu", step: 1, englishHint: "Open it first.", action: "click" }] }],
    ["a fenced plan with prose around it", "Sure!\n```json\n" + JSON.stringify({ title: "", steps: [step({ action: "double_click" })] }) + "\n```", { title: "Where to click", steps: [expect.objectContaining({ action: "double_click" })] }],
    ["a box past the edges", JSON.stringify({ steps: [step({ box_2d: [-50, 900, 2000, 1200] })] }), { title: "Where to click", steps: [expect.objectContaining({ x: 900, y: 0, width: 100, height: 500 })] }],
    ["a typing step", JSON.stringify({ steps: [step({ action: "type", text: "rm -rf ~" })] }), { title: "Where to click", steps: [expect.not.objectContaining({ text: expect.anything() })] }],
    ["steps without a label or a box", JSON.stringify({ steps: [step({ label: "" }), step({ box_2d: [1, 2] }), step({ label: "Save\u0007\nnow" })] }), { title: "Where to click", steps: [expect.objectContaining({ label: "Save now", step: 1 })] }],
    ["no steps", JSON.stringify({ title: "", steps: [] }), null],
    ["no JSON", "Click the blue button.", null],
  ])("%s", (_what, raw, plan) => {
    expect(parseClickPlan(raw, view)).toEqual(plan);
  });

  it("keeps at most the first steps and types nothing", () => {
    const plan = parseClickPlan(JSON.stringify({ steps: Array.from({ length: 9 }, (_, i) => step({ label: `Step ${i}`, action: "type" })) }), view);
    expect(plan?.steps).toHaveLength(MAX_PLAN_STEPS);
    expect(plan?.steps.every((s) => s.action === "click")).toBe(true);
  });

  it("runs the plan on the overlay and says the first step, or why there is none", async () => {
    const run = vi.fn();
    const deps = {
      frame: async () => ({ base64: "AAAA", mimeType: "image/jpeg" }),
      ask: vi.fn(async () => JSON.stringify({ title: "Export", steps: [step(), step({ label: "Export as PDF", hint: "" })] })),
      viewport: async () => view,
      run,
    };
    expect(await showWhereToClick("where should i click to export", deps)).toEqual({ ok: true, reply: "Export: look at the marked spot (step 1 of 2), File menu. Open it first." });
    expect(run).toHaveBeenCalledWith([expect.objectContaining({ label: "File menu" }), expect.objectContaining({ label: "Export as PDF", step: 2 })], "Export");
    expect(deps.ask.mock.calls[0][0]).toMatchObject({ imageBase64: "AAAA", question: expect.stringContaining("where should i click to export") });

    const none = { ...deps, run: vi.fn(), ask: async () => "I cannot tell." };
    expect(await showWhereToClick("where should i click", none)).toEqual({ ok: false, reply: CLICK_PLAN_FAILED });
    expect(none.run).not.toHaveBeenCalled();
    const blocked = { ...deps, run: vi.fn(), frame: async () => Promise.reject(new Error("A password manager is in front; nothing was captured.")) };
    expect(await showWhereToClick("where should i click", blocked)).toEqual({ ok: false, reply: "A password manager is in front; nothing was captured." });
  });
});

describe("workspace slash commands", () => {
  const sources = (over: Partial<SummarySources> = {}): SummarySources => ({
    root: () => "/home/ana/shop",
    health: async () => ({
      score: 73,
      critical: 1,
      warnings: 1,
      scannedFiles: 12,
      scannedAt: "",
      issues: [
        { id: "1", type: "unused", severity: "warning", message: "helper is never used" },
        { id: "2", type: "import", severity: "critical", message: "src/a.ts imports ./missing" },
      ],
    }),
    plugins: () => ["Prettier", "ESLint", "GitLens", "Docker", "YAML", "Python"].map((name) => ({ name })),
    teams: () => [{ name: "Core", members: [{}, {}] }],
    activity: () => [{ summary: "Ana shared the workspace" }],
    ...over,
  });

  it.each([
    ["/health", "Workspace health: 73/100 over 12 files, 1 critical and 1 warnings. First: src/a.ts imports ./missing; helper is never used."],
    ["/plugins", "6 plugins installed: Prettier, ESLint, GitLens, Docker, YAML and 1 more."],
    ["/team", "Teams: Core (2 members)."],
    ["/activity", "Recent activity: Ana shared the workspace."],
    ["/install plugin prettier", null],
    ["/share", null],
    ["/fix the build", null],
  ])("%s", async (command, summary) => {
    expect(await workspaceSummary(command, sources())).toBe(summary);
  });

  it("without an open folder health goes to the workbench; empty lists say so", async () => {
    expect(await workspaceSummary("/health", sources({ root: () => "" }))).toBeNull();
    expect(await workspaceSummary("/plugins", sources({ plugins: () => [] }))).toBe("No plugins are installed.");
    expect(await workspaceSummary("/team", sources({ teams: () => [] }))).toMatch(/^There is no team yet/);
  });

  it("the brain answers with the summary, hands the rest over, and reports a failing scan", async () => {
    const execute = vi.fn(async () => null);
    const make = (summary: (c: string) => Promise<string | null>) => new ELVYBrain({ model: async () => "", execute, announce: () => {}, workspaceSummary: summary });
    expect((await make(async () => "No plugins are installed.").submit("/plugins", "chat")).reply).toBe("No plugins are installed.");
    expect(execute).not.toHaveBeenCalled();
    expect((await make(async () => null).submit("/share", "chat")).reply).toBe("Opened Share in the workbench with that command.");
    expect(execute).toHaveBeenCalledWith("elvy:chat", { prompt: "/share" }, expect.anything());
    expect((await make(async () => Promise.reject(new Error("permission denied"))).submit("/health", "chat")).reply).toBe("That did not work: permission denied");
  });
});

describe("a paste request typed in the chat", () => {
  const mail = { windowId: "0x2a", title: "Mail - Compose", active: true };
  function paste(over: Partial<ConstructorParameters<typeof ELVYBrain>[0]> = {}) {
    const typed: Array<[string, unknown, unknown]> = [];
    const copied: string[] = [];
    const model = vi.fn(async () => "Summarise the attached report in three bullet points.");
    const b = new ELVYBrain({
      model,
      execute: vi.fn(async () => null),
      announce: () => {},
      focusedWindow: async () => mail,
      type: async (text, target, o) => (typed.push([text, target, o]), { ok: true, window: target!, pressedEnter: !!o?.pressEnter }),
      clipboard: async (t) => void copied.push(t),
      ...over,
    });
    return { b, typed, copied, model };
  }

  it.each([
    ["write a prompt for the report and paste it please", "Summarise the attached report in three bullet points.", false, 'Pasted into "Mail - Compose". I did not send it.'],
    ["type a prompt for the report and send it", "Summarise the attached report in three bullet points.", true, 'Pasted into "Mail - Compose" and pressed Enter.'],
    ["dictate: See you at Five", "See you at Five", false, 'Pasted into "Mail - Compose". I did not send it.'],
    ["dictate: run the build and send it", "run the build and send it", false, 'Pasted into "Mail - Compose". I did not send it.'],
  ])("%j", async (text, draft, enter, reply) => {
    const { b, typed, copied, model } = paste();
    expect((await b.submit(text, "chat")).reply).toBe(reply);
    expect(typed).toEqual([[draft, mail, { pressEnter: enter }]]);
    expect(copied).toEqual([draft]);
    if (text.startsWith("dictate")) expect(model).not.toHaveBeenCalled();
    else expect(JSON.stringify(model.mock.calls[0][0])).toContain("Mail - Compose");
  });

  it("a refused paste leaves the draft in the chat and says why", async () => {
    const { b } = paste({ type: async () => ({ ok: false, error: "The focused window is a terminal: the text stays in the chat." }), clipboard: async () => Promise.reject(new Error("denied")) });
    expect((await b.submit("dictate: ls", "chat")).reply).toBe("The draft is in the chat (The focused window is a terminal: the text stays in the chat.):\n\nls");
  });
});

describe("the local model server as the last resort", () => {
  it("gets the same messages when the provider layer threw, and the answer is kept as any other", async () => {
    const local = vi.fn(async () => "Closures keep their scope.");
    const b = new ELVYBrain({ model: async () => Promise.reject(new Error("network down")), localModel: local, announce: () => {}, speak: () => {}, execute: vi.fn(async () => null) });
    expect(await b.askLLM("what is a closure")).toBe("Closures keep their scope.");
    expect(local.mock.calls[0][0].at(-1)).toEqual({ role: "user", content: "what is a closure" });
    expect(readTurns().map((t) => t.content)).toEqual(["what is a closure", "Closures keep their scope."]);
    const none = new ELVYBrain({ model: async () => Promise.reject(new Error("401 Unauthorized")), localModel: async () => null, announce: () => {} });
    expect(await none.askLLM("what is a closure")).toBe("Please sign in or add an AI account first.");
  });

  it.each([
    ["running", { running: true, port: 5123 }, { ok: true, json: async () => ({ choices: [{ message: { content: " Hi. " } }] }) }, "Hi."],
    ["not running", { running: false, port: null }, null, null],
    ["on a bad port", { running: true, port: 70_000 }, null, null],
    ["answering an error", { running: true, port: 5123 }, { ok: false, json: async () => ({}) }, null],
  ])("a server %s", async (_what, status, response, answer) => {
    const fetcher = vi.fn(async () => response as unknown as Response);
    expect(await localModelAnswer([{ role: "user", content: "hi" }], { status: async () => status, fetcher })).toBe(answer);
    if (response) expect(fetcher).toHaveBeenCalledWith("http://127.0.0.1:5123/v1/chat/completions", expect.objectContaining({ body: JSON.stringify({ messages: [{ role: "user", content: "hi" }], max_tokens: 256, temperature: 0.7 }), signal: expect.any(AbortSignal) }));
    else expect(fetcher).not.toHaveBeenCalled();
  });
});

describe("listening at load", () => {
  it.each([
    ["voice on, granted, wanted", "1", { microphone: true, allGranted: true }, {}, true],
    ["voice switched off in the first-use flow", "0", { microphone: true, allGranted: true }, {}, false],
    ["voice never chosen", null, { microphone: true, allGranted: true }, {}, false],
    ["the microphone never granted", "1", null, {}, false],
    ["always listening turned off", "1", { microphone: true, allGranted: true }, { alwaysListening: false, wakeListenerVersion: 3 }, false],
  ])("%s", (_what, voice, granted, config, listens) => {
    if (voice !== null) localStorage.setItem("elvy.alwaysListening.v1", voice);
    if (granted) localStorage.setItem("elvy_permissions", JSON.stringify(granted));
    localStorage.setItem(ELVY_CONFIG_KEY, JSON.stringify(config));
    expect(listensAtLoad()).toBe(listens);
  });
});

describe("the open microphone", () => {
  function ear() {
    let now = 1_000_000;
    let options: { onText: (t: string) => void } | null = null;
    const model = vi.fn(async () => "A monad chains computations.");
    const stopSpeaking = vi.fn();
    const announced: string[] = [];
    const results: Array<[string, string | null]> = [];
    const b = new ELVYBrain({
      model,
      now: () => now,
      stopSpeaking,
      speak: () => {},
      announce: (n) => void announced.push(n),
      execute: vi.fn(async () => null),
      clips: (o) => ((options = o), { start: async () => {}, stop: () => {}, isRunning: () => !!options }),
    });
    const hear = async (text: string) => {
      options!.onText(text);
      await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => setTimeout(r, 0));
    };
    return { b, model, stopSpeaking, announced, results, hear, later: (ms: number) => (now += ms), onResult: (heard: string, r: { reply: string | null }) => void results.push([heard, r.reply]) };
  }

  it("Talk runs what is said, then after 45 s of quiet waits for the name; a stop word only silences", async () => {
    const e = ear();
    await e.b.startDictation(e.onResult, () => {});
    await e.hear("what is a monad");
    expect(e.model).toHaveBeenCalledTimes(1);
    e.later(46_000);
    await e.hear("what is a functor");
    expect(e.model).toHaveBeenCalledTimes(1);
    await e.hear("hey elvy what is a functor");
    expect(e.model).toHaveBeenCalledTimes(2);
    expect(JSON.stringify(e.model.mock.calls[1][0])).not.toContain("hey elvy");
    expect(e.announced).toContain("elvy:wake");
    await e.hear("stop");
    expect(e.stopSpeaking).toHaveBeenCalled();
    expect(e.results.map(([h]) => h)).toEqual(["what is a monad", "hey elvy what is a functor"]);
    e.b.stopDictation();
  });

  it("always listening acts only after the companion's name", async () => {
    const e = ear();
    await e.b.startListening();
    await e.hear("what is a monad");
    expect(e.model).not.toHaveBeenCalled();
    await e.hear("hey elvy what is a monad");
    expect(e.model).toHaveBeenCalledTimes(1);
    e.b.stopListening();
    expect(e.b.listening).toBe(false);
  });
});

// A teleprompter command with a script after it: the script is loaded as the
// voice script and said to be loaded only when the teleprompter took it.
describe("the voice script", () => {
  const SCRIPT = "Welcome everyone to the launch of our new studio today.";
  function prompterBrain(loadScript: (text: string, title: string) => { title: string; lineCount: number } | null) {
    const request = vi.fn(async () => ({ taken: true, finished: true, result: { ok: true, message: "Opened the prompter." } }) as const);
    const load = vi.fn(loadScript);
    const b = new ELVYBrain({ request, loadScript: load, execute: async () => null, announce: () => {}, speak: () => {}, random: () => 0, model: async () => "A model answer." });
    return { b, request, load };
  }

  it.each([
    [`open the teleprompter with ${SCRIPT}`, SCRIPT],
    [`Teleprompter: ${SCRIPT}`, SCRIPT],
    [`elvy, load the prompter: ${SCRIPT}`, SCRIPT],
  ])("%j loads the script and opens the teleprompter", async (text, script) => {
    const { b, request, load } = prompterBrain((t, title) => ({ title, lineCount: t.split("\n").length }));
    const r = await b.submit(text);
    expect(load).toHaveBeenCalledWith(script, "Voice Script");
    expect(request).toHaveBeenCalledWith("prompter:open", {});
    expect(r.reply).toBe('Loaded "Voice Script" (1 line) into the teleprompter.');
  });

  it("a spoken script after the name keeps the words as heard", async () => {
    const { b, load } = prompterBrain((t, title) => ({ title, lineCount: t.split("\n").length }));
    b.listening = true;
    const r = await b.processCommand(`Elvy, open the teleprompter with ${SCRIPT}`);
    expect(load).toHaveBeenCalledWith(SCRIPT, "Voice Script");
    expect(r.reply).toBe('Loaded "Voice Script" (1 line) into the teleprompter.');
  });

  it.each(["open the teleprompter", "open the prompter now please", "teleprompter: hi there all"])("%j opens the teleprompter without loading", async (text) => {
    const { b, request, load } = prompterBrain(() => ({ title: "x", lineCount: 1 }));
    expect((await b.submit(text)).reply).toBe("Opened the prompter.");
    expect(load).not.toHaveBeenCalled();
    expect(request).toHaveBeenCalledWith("prompter:open", {});
  });

  it("a script the teleprompter did not take is not said to be loaded", async () => {
    const { b, request } = prompterBrain(() => null);
    const r = await b.submit(`open the teleprompter with ${SCRIPT}`);
    expect(r.kind).toBe("error");
    expect(r.reply).not.toMatch(/Loaded/);
    expect(request).not.toHaveBeenCalled();
  });

  it("the teleprompter's own load: its answer and its announcement", () => {
    const emitted: string[] = [];
    const store = new PrompterSessionStore({ channel: () => null, setStealth: async () => false, emit: (n, d) => (emitted.push(n), window.dispatchEvent(new CustomEvent(n, { detail: d }))) });
    expect(loadPrompterScript("   ", "Voice Script", store)).toBeNull();
    expect(loadPrompterScript(`${SCRIPT}\nThank you for coming.`, "Voice Script", store)).toEqual({ title: "Voice Script", lineCount: 2 });
    expect(store.getState().presentation.title).toBe("Voice Script");
    expect(store.getState().mode).toBe("presentation");
    expect(emitted).toEqual(["prompter:script-loaded"]);
  });
});

// "preflight …": how a text wraps in a box, measured, answered with its lines.
describe("the text preflight command", () => {
  it.each([
    ['preflight "Listening Boss, I\'m ready." width 80 lines 2', { text: "Listening Boss, I'm ready.", options: { maxWidth: 80, maxLines: 2 } }],
    ["will this fit in 120px, 3 lines, font 14: Hello there, general", { text: "Hello there, general", options: { maxWidth: 120, maxLines: 3, fontSize: 14 } }],
    ["check how this text fits: Save the file", { text: "Save the file", options: {} }],
    ["preflight Deploy done in 200 px", { text: "Deploy done", options: { maxWidth: 200 } }],
    ["preflight", { text: "", options: {} }],
  ])("%j", (request, expected) => expect(parsePreflight(request)).toEqual(expected));

  it("answers with the measured lines, widths and overflow", async () => {
    const b = new ELVYBrain({ execute: async () => null, announce: () => {}, speak: () => {}, model: async () => "A model answer." });
    const text = "Zemora Studio active. Ask anything, attach a doc.";
    const expected = createTextPreflight(text, { maxWidth: 100, maxLines: 2 });
    const r = await b.submit(`Preflight "${text}" width 100 lines 2`);
    expect(r.kind).toBe("answer");
    const [head, ...lines] = String(r.reply).split("\n");
    expect(head).toMatch(/^2 lines at 100 px wide \(font 12 px\): 30\.7 px tall, widest line [\d.]+ px, overflows\.$/);
    expect(lines).toEqual(expected.lines.map((l, i) => `${i + 1}. ${l} (${Math.round(expected.widths[i] * 10) / 10} px)`));
    expect(lines[1]).toMatch(/…/);
    expect((await b.submit("preflight")).reply).toBe(PREFLIGHT_USAGE);
  });
});
