// The mascot's stored choices: its wardrobe outfit (with the seasonal
// "auto" rule) and the five role characters.
import { readJson, readText, writeJson, writeText, type WriteResult } from "../../lib/storage";

export const OUTFIT_KEY = "zem_mascot_wardrobe_outfit";
export const ROLE_CHARACTERS_KEY = "zemra.mascot.studio.v1";

export const OUTFITS = [
  ["auto", "Auto (Seasonal)"],
  ["none", "Original Pearl"],
  ["partyHat", "Celebration Cone"],
  ["beanie", "Nordic Beanie"],
  ["crown", "Royal Gold Crown"],
  ["sunglasses", "Editorial Shades"],
  ["roundGlasses", "Zemora Spectacles"],
  ["bow", "Satin Emerald Bow"],
  ["scarf", "Cashmere Scarf"],
  ["witchHat", "Sorcerer Hat"],
  ["pumpkin", "Autumn Harvest"],
  ["santaHat", "Holiday Velvet"],
  ["bunnyEars", "Spring Flora"],
] as const;
export type Outfit = (typeof OUTFITS)[number][0];
const IDS = new Set<string>(OUTFITS.map((o) => o[0]));

export function readOutfit(): Outfit {
  const v = readText(OUTFIT_KEY);
  return v && IDS.has(v) ? (v as Outfit) : "auto";
}
export function saveOutfit(o: Outfit): WriteResult {
  return writeText(OUTFIT_KEY, IDS.has(o) ? o : "auto");
}

// Western Easter Sunday by the anonymous Gregorian algorithm; month 1-based.
export function easterSunday(year: number): { month: number; day: number } {
  const a = year % 19;
  const b = Math.floor(year / 100);
  const c = year % 100;
  const d = Math.floor(b / 4);
  const e = b % 4;
  const f = Math.floor((b + 8) / 25);
  const g = Math.floor((b - f + 1) / 3);
  const h = (19 * a + b - d - g + 15) % 30;
  const i = Math.floor(c / 4);
  const k = c % 4;
  const l = (32 + 2 * e + 2 * i - h - k) % 7;
  const m = Math.floor((a + 11 * h + 22 * l) / 451);
  const month = Math.floor((h + l - 7 * m + 114) / 31);
  const day = ((h + l - 7 * m + 114) % 31) + 1;
  return { month, day };
}

const DAY = 86_400_000;
function dayNumber(y: number, m: number, d: number): number {
  return Math.floor(Date.UTC(y, m - 1, d) / DAY);
}

// The outfit "auto" stands for on a calendar date (local date of the user).
export function seasonalOutfit(date: Date): Outfit {
  const y = date.getFullYear();
  const m = date.getMonth() + 1;
  const d = date.getDate();
  if ((m === 12 && d === 31) || (m === 1 && d <= 2)) return "partyHat";
  if (m === 12 && d <= 26) return "santaHat";
  if (m === 10 || (m === 11 && d === 1)) return "witchHat";
  const e = easterSunday(y);
  const offset = dayNumber(y, m, d) - dayNumber(y, e.month, e.day);
  if (offset >= -2 && offset <= 1) return "bunnyEars";
  if ((m === 6 && d >= 21) || m === 7 || m === 8) return "sunglasses";
  return "crown";
}

export function resolveOutfit(choice: Outfit, date: Date = new Date()): Exclude<Outfit, "auto"> {
  return (choice === "auto" ? seasonalOutfit(date) : choice) as Exclude<Outfit, "auto">;
}

// ---- role characters -----------------------------------------------------------

export type RoleKey = "ghost" | "cat" | "bot" | "planet" | "buddy";
export interface RoleCharacter {
  id: RoleKey;
  name: string;
  roleTitle: string;
  bodyColor: string;
  auraColor: string;
  accessory: string;
  eyeStyle: string;
  blushColor: string;
  greetingTelugu: string;
  greetingEnglish: string;
}

const role = (id: RoleKey, name: string, roleTitle: string, bodyColor: string, auraColor: string, greetingTelugu: string, greetingEnglish: string): RoleCharacter => ({
  id,
  name,
  roleTitle,
  bodyColor,
  auraColor,
  accessory: "none",
  eyeStyle: "kawaii",
  blushColor: "#ff9fb2",
  greetingTelugu,
  greetingEnglish,
});

export const DEFAULT_ROLE_CHARACTERS: Readonly<Record<RoleKey, RoleCharacter>> = {
  ghost: role("ghost", "Boo", "Creative & Marketing Producer", "#f4f1ff", "#b69cff", "నమస్కారం! ఏమి సృష్టిద్దాం?", "Hello! What shall we create?"),
  cat: role("cat", "Miko", "Lead Coordinator & Architect", "#ffd9a8", "#ffb347", "హాయ్! ప్లాన్ సిద్ధం.", "Hi! The plan is ready."),
  bot: role("bot", "Bolt", "Full-Stack Code Engineer", "#c9d1ff", "#6b7cff", "కోడ్ రాద్దామా?", "Shall we write some code?"),
  planet: role("planet", "Orbi", "Flow Automator & Webhook Runner", "#a8f0e0", "#2ec4b6", "ఫ్లో నడుపుదాం.", "Let's run the flow."),
  buddy: role("buddy", "Pal", "Screen Mentor", "#ffe6f0", "#ff77a9", "నేను చూపిస్తాను.", "Let me show you."),
};

export function readRoleCharacters(): Record<RoleKey, RoleCharacter> {
  const stored = readJson<Record<string, Partial<RoleCharacter>> | null>(ROLE_CHARACTERS_KEY, null);
  const out = { ...DEFAULT_ROLE_CHARACTERS } as Record<RoleKey, RoleCharacter>;
  if (stored && typeof stored === "object") {
    for (const key of Object.keys(DEFAULT_ROLE_CHARACTERS) as RoleKey[]) {
      const s = stored[key];
      if (!s || typeof s !== "object") continue;
      const merged = { ...DEFAULT_ROLE_CHARACTERS[key] };
      for (const field of Object.keys(merged) as Array<keyof RoleCharacter>) {
        const v = s[field];
        if (field !== "id" && typeof v === "string") (merged as Record<string, string>)[field] = v.slice(0, 200);
      }
      out[key] = merged;
    }
  }
  return out;
}

export function saveRoleCharacter(character: RoleCharacter): WriteResult {
  const all = readRoleCharacters();
  all[character.id] = { ...all[character.id], ...character, id: character.id };
  return writeJson(ROLE_CHARACTERS_KEY, all);
}

export type MascotState = "idle" | "thinking" | "speaking" | "executing" | "success" | "error";
export const MASCOT_STATE_EVENT = "elvy:mascot:state";
