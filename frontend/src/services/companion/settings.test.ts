// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_WAKE_WORDS } from "../settings/elvyConfig";
import { DEFAULT_COMPANION_SETTINGS, extractWakeCommand, getCompanionSettings, isTargetWakeWord, readCompanionSettings, setCompanionSetting, systemLanguage } from "./settings";
import { easterSunday, readOutfit, resolveOutfit, seasonalOutfit } from "./mascot";

beforeEach(() => localStorage.clear());

describe("the system's language", () => {
  it.each([
    ["te_IN.UTF-8", "te-IN"],
    ["en-gb", "en-GB"],
    ["de", "de"],
    ["C", "en-US"],
    ["POSIX", "en-US"],
    ["", "en-US"],
  ])("%j is %j", (locale, tag) => expect(systemLanguage(locale)).toBe(tag));
});

describe("companion settings readers", () => {
  it.each<[string, Record<string, unknown>, Partial<typeof DEFAULT_COMPANION_SETTINGS>]>([
    ["an empty dictation language is the system's", { dictationLanguage: "" }, { dictationLanguage: systemLanguage() }],
    ["a negative voice speed", { voiceSpeed: -1 }, { voiceSpeed: 1 }],
    ["a zero voice speed", { voiceSpeed: 0 }, { voiceSpeed: 1 }],
    ["a voice speed as text", { voiceSpeed: "1.5" }, { voiceSpeed: 1.5 }],
    ["the old capsule design", { botDesign: "capsule" }, { botDesign: "top-galaxy" }],
    ["the legacy capsule design", { botDesign: "legacy-capsule" }, { botDesign: "top-galaxy" }],
    ["the classic design", { botDesign: "classic" }, { botDesign: "classic" }],
    ["a loud studio volume", { studioSoundVolume: 3 }, { studioSoundVolume: 0.5 }],
    ["a negative studio volume", { studioSoundVolume: -1 }, { studioSoundVolume: 0 }],
    ["a panel stored as null stays on", { zemBuddy: null }, { zemBuddy: true }],
    ["a panel stored false is off", { zemBuddy: false }, { zemBuddy: false }],
    ["always-listen needs a stored true", { alwaysListen: "yes" }, { alwaysListen: false }],
    ["an unknown wake preset", { wakeWordPreset: "robot" }, { wakeWordPreset: "elvy" }],
    ["a padded custom wake word", { customWakeWord: "  Nova " }, { customWakeWord: "Nova" }],
  ])("%s", (_n, stored, expected) => {
    expect(readCompanionSettings(stored)).toMatchObject(expected);
  });

  it("reads the defaults from nothing and announces every change with the whole record", () => {
    expect(getCompanionSettings()).toEqual(DEFAULT_COMPANION_SETTINGS);
    const seen: unknown[] = [];
    window.addEventListener("zemra:companion_settings_changed", (e) => seen.push((e as CustomEvent).detail));
    setCompanionSetting("botDesign", "classic");
    expect(getCompanionSettings().botDesign).toBe("classic");
    expect(seen).toEqual([{ ...DEFAULT_COMPANION_SETTINGS, botDesign: "classic" }]);
  });
});

describe("wake words", () => {
  it.each([
    ["Elvy, open the editor", { hasWake: true, isWakeOnly: false, command: "open the editor" }],
    ["open the editor, Elvy", { hasWake: true, isWakeOnly: false, command: "open the editor" }],
    ["hey elvy what's the time", { hasWake: true, isWakeOnly: false, command: "what's the time" }],
    ["Elvy!", { hasWake: true, isWakeOnly: true, command: "" }],
    ["Hey Jarvis", { hasWake: true, isWakeOnly: true, command: "" }],
    ["elvyish thoughts", { hasWake: false, isWakeOnly: false, command: "elvyish thoughts" }],
    ["buddy, help", { hasWake: false, isWakeOnly: false, command: "buddy, help" }],
  ])("%j", (text, expected) => {
    expect(extractWakeCommand(text)).toMatchObject(expected);
  });

  it("the buddy preset and a custom word add their forms", () => {
    const s = { ...DEFAULT_COMPANION_SETTINGS, wakeWordPreset: "buddy" as const, customWakeWord: "Nova" };
    expect(extractWakeCommand("buddy, help", s)).toMatchObject({ hasWake: true, command: "help" });
    expect(extractWakeCommand("hello nova play music", s)).toMatchObject({ hasWake: true, command: "play music", wakeWord: "hello nova" });
  });

  // The same cases with the user's own word from the settings.
  it.each([
    ["Nova, open the terminal", { hasWake: true, isWakeOnly: false, command: "open the terminal" }],
    ["open the terminal, nova", { hasWake: true, isWakeOnly: false, command: "open the terminal" }],
    ["nova", { hasWake: true, isWakeOnly: true, command: "" }],
    ["novalis is a poet", { hasWake: false, isWakeOnly: false, command: "novalis is a poet" }],
  ])("custom word: %j", (text, expected) => {
    expect(isTargetWakeWord(text, { ...DEFAULT_COMPANION_SETTINGS, customWakeWord: "nova" })).toBe(expected.hasWake);
    expect(extractWakeCommand(text, { ...DEFAULT_COMPANION_SETTINGS, customWakeWord: "nova" })).toMatchObject(expected);
  });

  // Against every word the companion answers to, as it matches what it
  // hears: anywhere among the words, run together, or misheard.
  it.each([
    ["Elvy, open the terminal", true, "open the terminal"],
    ["open the terminal, elvy", true, "open the terminal"],
    ["hey elvy open terminal", true, "open terminal"],
    ["Elvy, what is a closure?", true, "what is a closure?"],
    ["elvyy open notepad", true, "open notepad"],
    ["alvy open notepad", true, "open notepad"],
    ["heyelvy open notepad", true, "open notepad"],
    ["please elvy open notepad", true, "please open notepad"],
    ["wake up elvy", true, ""],
    ["elvy wake up", true, ""],
    ["jarvis play music", true, "play music"],
    ["every day is good", false, "every day is good"],
    ["open the terminal", false, "open the terminal"],
  ])("heard %j", (text, hasWake, command) => {
    expect(extractWakeCommand(text, DEFAULT_COMPANION_SETTINGS, { words: DEFAULT_WAKE_WORDS, heard: true })).toMatchObject({ hasWake, command, isWakeOnly: hasWake && !command });
  });

  // Typed text: the name only before or after the command, never inside
  // quotes or in the middle of a sentence.
  it.each([
    ['preflight "Hello from Elvy"', false],
    ['"Elvy is here" preflight', false],
    ['preflight "Saved." width 300, elvy', true],
    ["please elvy open notepad", false],
    ["elvyy open notepad", false],
    ["Elvy, open notepad", true],
  ])("typed %j", (text, hasWake) => expect(extractWakeCommand(text, DEFAULT_COMPANION_SETTINGS, { words: DEFAULT_WAKE_WORDS }).hasWake).toBe(hasWake));
});

describe("the seasonal outfit", () => {
  it.each([
    ["2026-12-31", "partyHat"],
    ["2027-01-02", "partyHat"],
    ["2027-01-03", "crown"],
    ["2026-12-26", "santaHat"],
    ["2026-12-27", "crown"],
    ["2026-12-01", "santaHat"],
    ["2026-10-15", "witchHat"],
    ["2026-11-01", "witchHat"],
    ["2026-11-02", "crown"],
    // Easter Sunday 2026 is 5 April.
    ["2026-04-02", "crown"],
    ["2026-04-03", "bunnyEars"],
    ["2026-04-05", "bunnyEars"],
    ["2026-04-06", "bunnyEars"],
    ["2026-04-07", "crown"],
    // Easter Sunday 2027 is 28 March.
    ["2027-03-26", "bunnyEars"],
    ["2027-03-29", "bunnyEars"],
    ["2026-06-20", "crown"],
    ["2026-06-21", "sunglasses"],
    ["2026-08-31", "sunglasses"],
    ["2026-09-01", "crown"],
  ])("%s → %s", (day, outfit) => {
    const [y, m, d] = day.split("-").map(Number);
    expect(seasonalOutfit(new Date(y, m - 1, d, 12))).toBe(outfit);
  });

  it.each([
    [2024, 3, 31],
    [2025, 4, 20],
    [2026, 4, 5],
    [2027, 3, 28],
    [2038, 4, 25],
  ])("Easter %d is %d/%d", (year, month, day) => {
    expect(easterSunday(year)).toEqual({ month, day });
  });

  it("an unknown stored outfit reads as auto and a chosen one is used as it is", () => {
    localStorage.setItem("zem_mascot_wardrobe_outfit", "cape");
    expect(readOutfit()).toBe("auto");
    expect(resolveOutfit("scarf", new Date(2026, 11, 25))).toBe("scarf");
    expect(resolveOutfit("auto", new Date(2026, 11, 25))).toBe("santaHat");
  });
});
