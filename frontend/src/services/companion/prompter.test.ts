// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { PrompterSessionStore, currentLine, scriptTitle, splitScript } from "./prompter";

beforeEach(() => localStorage.clear());

function store(stealth: boolean | Error = false) {
  const events: Array<[string, unknown]> = [];
  const s = new PrompterSessionStore({
    channel: () => new BroadcastChannel("zemra_prompter_remote_bus"),
    setStealth: async () => {
      if (stealth instanceof Error) throw stealth;
      return stealth;
    },
    emit: (name, detail) => events.push([name, detail]),
  });
  return { s, events };
}

describe("loading a script", () => {
  it.each([
    ["# Launch\nWe ship today\n- demo\n- pricing\n# Close\nThanks", undefined, "Launch", [["Launch", "We ship today", ["demo", "pricing"]], ["Close", "Thanks", []]]],
    ["First idea\nmore\n\nSecond idea", "Talk", "Talk", [["First idea", "First idea", ["more"]], ["Second idea", "Second idea", []]]],
  ])("%j", (text, title, name, slides) => {
    const { s, events } = store();
    expect(s.importRawScript(text, title)).toBe(true);
    const st = s.getState();
    expect(st.mode).toBe("presentation");
    expect(st.presentation.title).toBe(name);
    expect(st.presentation.slides.map((x) => [x.title, x.coreMessage, x.talkingPoints])).toEqual(slides);
    expect(events).toEqual([["prompter:script-loaded", { title: name, lineCount: text.split("\n").length }]]);
  });

  it("a blank script is ignored", () => {
    const { s, events } = store();
    const before = s.getState();
    expect(s.importRawScript("   \n ")).toBe(false);
    expect(s.getState()).toBe(before);
    expect(events).toEqual([]);
  });

  it("titles fall back to the first line, then to Screen Script", () => {
    expect(scriptTitle("## " + "x".repeat(60))).toBe("x".repeat(48));
    expect(scriptTitle("###")).toBe("Screen Script");
    expect(splitScript("")).toEqual([]);
  });

  it("a Markdown outline without slides leaves the deck alone", () => {
    const { s } = store();
    const slides = s.getState().presentation.slides;
    expect(s.importPresentationMarkdown("\n\n")).toBe(false);
    expect(s.getState().presentation.slides).toBe(slides);
  });
});

describe("the line the notch shows and the remote", () => {
  it("follows questions and lines; remote commands move it", async () => {
    const { s } = store();
    s.setMode("interview");
    expect(currentLine(s.getState())).toBe("Past → present → why this role.");
    const remote = new BroadcastChannel("zemra_prompter_remote_bus");
    const summaries: unknown[] = [];
    remote.onmessage = (e) => summaries.push(e.data);
    remote.postMessage({ type: "command", command: "next_question" });
    for (let i = 0; i < 200 && s.getState().interview.activeQuestionIndex !== 1; i += 1) await new Promise((r) => setTimeout(r, 10));
    for (let i = 0; i < 200 && !summaries.length; i += 1) await new Promise((r) => setTimeout(r, 10));
    expect(s.getState().interview.activeQuestionIndex).toBe(1);
    expect(summaries.at(-1)).toMatchObject({ type: "state", summary: { mode: "interview", activeQuestionIndex: 1, totalQuestions: 3 } });
    s.importRawScript("# A\nintro\n- one\n- two\n# B\nend");
    s.advanceLine();
    expect(currentLine(s.getState())).toBe("two");
    s.advanceLine();
    expect(s.getState().presentation.activeSlideIndex).toBe(1);
    remote.close();
  });

  it("survives a reload with its slides and settings", () => {
    const { s } = store();
    s.importRawScript("# Kept\nbody");
    s.setFontSize(500);
    const again = store().s.getState();
    expect(again.presentation.slides[0].title).toBe("Kept");
    expect(again.moodyConfig.fontSize).toBe(72);
  });
});

describe("keeping the prompter out of screen capture", () => {
  it.each([
    ["the desktop refuses", false, false],
    ["the desktop fails", new Error("no"), false],
    ["the desktop confirms", true, true],
  ])("%s", async (_n, answer, effective) => {
    const { s, events } = store(answer as boolean | Error);
    expect(await s.setStealthCaptureExcluded(true)).toBe(effective);
    expect(s.getState().moodyConfig.stealthCaptureExcluded).toBe(effective);
    expect(s.getState().privacyAffinitySupported).toBe(effective);
    expect(events.at(-1)).toEqual(["prompter:privacy_affinity_changed", { enabled: effective }]);
  });
});

// Two windows share the session through storage: a script loaded in one
// shows in the other, which writes nothing back.
describe("a script loaded in another window", () => {
  it("shows here, with this window's listeners told", () => {
    const here = store().s;
    const there = store().s;
    const seen: string[] = [];
    here.subscribe((st) => seen.push(st.presentation.title));
    there.importRawScript("Good evening everyone, welcome.", "Voice Script");
    const written = localStorage.getItem("zemra_prompter_session_v1");
    window.dispatchEvent(new StorageEvent("storage", { key: "zemra_prompter_session_v1", newValue: written }));
    expect(here.getState().presentation.title).toBe("Voice Script");
    expect(currentLine(here.getState())).toBe("Good evening everyone, welcome.");
    expect(seen.at(-1)).toBe("Voice Script");
    expect(localStorage.getItem("zemra_prompter_session_v1")).toBe(written);
  });
});
