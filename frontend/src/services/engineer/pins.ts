// Feedback pins on the preview: where the user clicked (in percent of the
// preview), what kind of note it is and what it says; turned into one
// prompt for the engineer or a Markdown file for the user.

export type PinType = "bug" | "design" | "idea" | "copy" | "performance" | "done";

export const PIN_LABELS: Readonly<Record<PinType, string>> = {
  bug: "Bug",
  design: "Design",
  idea: "Idea",
  copy: "Copy",
  performance: "Speed",
  done: "Done",
};

export interface Pin {
  id: string;
  x: number;
  y: number;
  type: PinType;
  text: string;
  fixed?: boolean;
  region?: { x1: number; y1: number; x2: number; y2: number };
}

const clamp = (v: number) => Math.round(Math.min(100, Math.max(0, Number.isFinite(v) ? v : 0)) * 10) / 10;

// The click position inside the preview's box, in percent, clamped.
export function pinPosition(clientX: number, clientY: number, box: { left: number; top: number; width: number; height: number }): { x: number; y: number } {
  return {
    x: clamp(box.width > 0 ? ((clientX - box.left) / box.width) * 100 : 0),
    y: clamp(box.height > 0 ? ((clientY - box.top) / box.height) * 100 : 0),
  };
}

function pinLine(p: Pin): string {
  const region = p.region ? `; region ${p.region.x1}%,${p.region.y1}% to ${p.region.x2}%,${p.region.y2}%` : "";
  return `- ${p.text} (at ${p.x}%, ${p.y}%${region})`;
}

export function fixAllPrompt(pins: readonly Pin[]): string {
  const open = pins.filter((p) => !p.fixed);
  const lines = ["Fix these visual issues in the running app:"];
  for (const type of Object.keys(PIN_LABELS) as PinType[]) {
    const group = open.filter((p) => p.type === type);
    if (!group.length) continue;
    lines.push("", `### ${PIN_LABELS[type]} (${group.length})`, ...group.map(pinLine));
  }
  lines.push(
    "",
    "1. Read the relevant component and style files.",
    "2. Infer the element near each position.",
    "3. Apply a focused fix for each note.",
    "4. Verify the change in the running app.",
  );
  return lines.join("\n");
}

export function onePinPrompt(pin: Pin): string {
  return fixAllPrompt([{ ...pin, fixed: false }]);
}

export function reviewMarkdown(pins: readonly Pin[], at = new Date()): string {
  const lines = ["# Visual Review Comments", "", `Exported ${at.toISOString()}`, ""];
  for (const p of pins) {
    lines.push(`## ${PIN_LABELS[p.type]}: ${p.text}`, `- Position: ${p.x}%, ${p.y}%`, `- Status: ${p.fixed ? "Fixed" : "Open"}`, "");
  }
  return lines.join("\n");
}
