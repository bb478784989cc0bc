// Where the creator studio's rooms sit: four areas, five project types, the
// rooms each type shows in each area, and the specialist tools any type can
// open.
import type { ProjectType } from "../../../services/studios/creator";

export type Area = "plan" | "assets" | "produce" | "export";
export type Room =
  | "storyboard" | "clips" | "story-source" | "comics" | "illustration" | "animation" | "narration" | "footage" | "assets" | "webstudio" | "autoreel"
  | "preview" | "export";

// Each area's label and the step that moves the work on.
export const AREAS: ReadonlyArray<{ id: Area; label: string; action: string }> = [
  { id: "plan", label: "Plan", action: "Review plan" },
  { id: "assets", label: "Assets", action: "Continue to Produce" },
  { id: "produce", label: "Produce", action: "Generate selected scene" },
  { id: "export", label: "Export", action: "Export" },
];

export const TYPES: ReadonlyArray<{ id: ProjectType; label: string }> = [
  { id: "reel", label: "Reel / Short" },
  { id: "product", label: "Product Ad / UGC" },
  { id: "film", label: "Film / Story" },
  { id: "comic", label: "Comic" },
  { id: "web", label: "3D Web" },
];

const MEDIA: Record<Exclude<Area, "plan">, Room[]> = { assets: ["assets", "footage", "illustration"], produce: ["preview"], export: ["export"] };

// The reel's Produce area opens on the reel studio itself.
export const ROOMS: Record<ProjectType, Record<Area, Room[]>> = {
  reel: { plan: ["storyboard", "clips"], ...MEDIA, produce: ["autoreel", "preview"] },
  product: { plan: ["storyboard", "autoreel"], ...MEDIA },
  film: { plan: ["storyboard", "story-source"], ...MEDIA },
  comic: { plan: ["storyboard", "comics"], assets: ["assets", "illustration"], produce: ["preview"], export: ["export"] },
  web: { plan: ["storyboard"], assets: ["assets", "illustration"], produce: ["webstudio"], export: ["export"] },
};

export const TOOLS: readonly Room[] = ["clips", "story-source", "comics", "illustration", "animation", "narration", "footage", "assets", "webstudio", "autoreel"];

export const ROOM_LABELS: Record<Room, string> = {
  storyboard: "Storyboard",
  clips: "Clips",
  "story-source": "Story source",
  comics: "Comic reader",
  illustration: "Illustration",
  animation: "Animation",
  narration: "Narration",
  footage: "Footage",
  assets: "Asset library",
  webstudio: "3D web",
  autoreel: "Auto reel",
  preview: "Scenes",
  export: "Export",
};

// The room an area opens on for a type, keeping the current one when the
// area has it or it is a tool opened on purpose.
export function roomFor(type: ProjectType, area: Area, current?: Room | null): Room {
  const rooms = ROOMS[type][area];
  return current && rooms.includes(current) ? current : rooms[0]!;
}

export function nextArea(area: Area): Area {
  const i = AREAS.findIndex((a) => a.id === area);
  return AREAS[Math.min(AREAS.length - 1, i + 1)]!.id;
}
