// Character motion for image-to-video prompts: locomotion presets, the
// inverse-kinematics modes, the prompt clauses they add, and the trajectory
// preview the video studio draws.
import { CHARACTER_LOCOMOTION_PRESETS, enrichVideoPrompt, generateTrajectoryKeyframes } from "./presets";

export type LocomotionPreset = (typeof CHARACTER_LOCOMOTION_PRESETS)[number];

export const INVERSE_KINEMATICS_MODES = [
  { id: "look-at-camera", label: "👀 Eye Contact (Look-At Lens)", desc: "Keeps head and eyes tracked to the viewer / camera position" },
  { id: "reach-hand-gesture", label: "👋 Expressive Hand Gestures", desc: "Active conversational hand and finger kinematics" },
  { id: "feet-ground-planted", label: "🦶 Strict Ground Contact IK", desc: "Prevents foot sliding / floating on uneven terrain" },
  { id: "dynamic-spine-bend", label: "🤸 Responsive Torso Leaning", desc: "Organic spine reaction to turns, acceleration, and wind" },
] as const;

export interface CharacterMotionOptions {
  locomotionPresetId?: string;
  ikMode?: string;
  characterName?: string;
  intensity?: number;
}

function listLocomotionPresets(category?: string): LocomotionPreset[] {
  return category ? CHARACTER_LOCOMOTION_PRESETS.filter((p) => p.category === category) : [...CHARACTER_LOCOMOTION_PRESETS];
}

function getPresetById(id: string): LocomotionPreset {
  return CHARACTER_LOCOMOTION_PRESETS.find((p) => p.id === id) ?? CHARACTER_LOCOMOTION_PRESETS[0];
}

function enrichCharacterMotionPrompt(
  basePrompt: string,
  { locomotionPresetId = "biped-casual-walk", ikMode = "look-at-camera", characterName = "the character", intensity = 1 }: CharacterMotionOptions = {},
): string {
  const preset = getPresetById(locomotionPresetId);
  const mode = INVERSE_KINEMATICS_MODES.find((m) => m.id === ikMode) ?? INVERSE_KINEMATICS_MODES[0];
  const clauses: string[] = [`${characterName} executing ${preset.label}`, preset.promptSnippet, mode.desc.toLowerCase()];
  if (intensity > 1.2) clauses.push("highly exaggerated dramatic kinetic energy");
  else if (intensity < 0.8) clauses.push("subtle nuanced micro-movements");
  const motion = clauses.join(", ");
  const base = String(basePrompt ?? "").trim();
  return base ? `${base}, ${motion}` : motion;
}

export const CharacterKinematicsAdapter = {
  listLocomotionPresets,
  getPresetById,
  enrichCharacterMotionPrompt,
  generateTrajectoryKeyframes,
};

export const CAMERA_PREVIEW_SENTENCE = "A lone traveller crosses a rain-soaked city square at dusk";

// The camera defaults' preview: the fixed sample sentence with the chosen
// camera, lens and light, then the chosen character motion for the
// protagonist.
export function cameraPromptPreview(o: { cameraId?: string; lensId?: string; lightingId?: string; locomotionPresetId?: string; ikMode?: string; intensity?: number }): string {
  const camera = enrichVideoPrompt(CAMERA_PREVIEW_SENTENCE, { cameraId: o.cameraId, lensId: o.lensId, lightingId: o.lightingId, motionIntensity: 6, fps: 24 });
  return enrichCharacterMotionPrompt(camera, { locomotionPresetId: o.locomotionPresetId, ikMode: o.ikMode, intensity: o.intensity, characterName: "the protagonist" });
}
