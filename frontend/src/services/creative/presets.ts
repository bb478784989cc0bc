// Prompt presets for camera, lens, lighting and character motion, the
// trajectory preview, and the local-runtime screen's training preview
// (a simulation: no model is changed).

export const CAMERA_MOTION_PRESETS = [
  { id: "orbit-360", label: "360° Orbit", category: "dynamic", description: "Slow 360-degree orbital rotation around the subject", directive: "slow 360-degree orbital camera rotation around the subject, dynamic circular perspective, perfectly smooth tracking, parallax depth" },
  { id: "dolly-in", label: "Dolly In", category: "zoom", description: "Cinematic push-in towards the focal point", directive: "cinematic dolly in towards the subject, dramatic push-in, shallow depth of field emphasis, intense emotional proximity" },
  { id: "dolly-out", label: "Dolly Out", category: "zoom", description: "Smooth pull-out revealing the grand environment", directive: "cinematic dolly out revealing the wider environment, atmospheric scale, smooth backward tracking" },
  { id: "pan-left", label: "Pan Left", category: "pan", description: "Horizontal camera sweep from right to left", directive: "smooth horizontal camera pan from right to left, cinematic sweep across the scene, steady gimbal motion" },
  { id: "pan-right", label: "Pan Right", category: "pan", description: "Horizontal camera sweep from left to right", directive: "smooth horizontal camera pan from left to right, steady cinematic framing, dynamic motion blur on edges" },
  { id: "tilt-up", label: "Tilt Up", category: "tilt", description: "Low-to-high vertical tilt for heroic scale", directive: "dramatic low-to-high vertical camera tilt upwards, heroic low angle, sweeping vertical reveal of scale" },
  { id: "tilt-down", label: "Tilt Down", category: "tilt", description: "High-to-low vertical perspective reveal", directive: "smooth vertical camera tilt downwards from sky to subject level, atmospheric descent framing" },
  { id: "drone-flyover", label: "Drone Flyover", category: "aerial", description: "Sweeping high-altitude aerial flyover vista", directive: "sweeping high-altitude aerial drone flyover, expansive cinematic vista, forward cruising velocity, bird's-eye perspective" },
  { id: "dutch-angle", label: "Dutch Angle", category: "dynamic", description: "Tilted canted frame for psychological drama", directive: "expressive Dutch angle canted frame tilt, 15-degree dramatic diagonal horizon, high visual tension, film noir aesthetic" },
  { id: "vertigo", label: "Vertigo / Hitchock", category: "dynamic", description: "Contra-zoom effect distorting background perspective", directive: "classic Hitchcock vertigo contra-zoom dolly-zoom effect, background perspectives warping while subject stays locked in scale" },
  { id: "static-locked", label: "Locked Tripod", category: "static", description: "Rock-steady studio framing with zero camera shake", directive: "rock-steady locked tripod shot, zero camera shake, razor-sharp focus, documentary stability" },
] as const;

export const LENS_PRESETS = [
  { id: "35mm", label: "35mm Prime", spec: "35mm f/1.8 cine lens, natural perspective, gentle background separation" },
  { id: "50mm", label: "50mm Nifty Fifty", spec: "50mm f/1.4 prime lens, human eye perspective, rich creamy bokeh" },
  { id: "85mm", label: "85mm Portrait", spec: "85mm f/1.2 portrait telephoto, tight character framing, extreme depth isolation" },
  { id: "24mm", label: "24mm Wide", spec: "24mm ultra-wide cine prime, expansive field of view, subtle edge perspective distortion" },
  { id: "anamorphic", label: "2.39:1 Anamorphic", spec: "vintage 2.39:1 anamorphic glass, oval bokeh, horizontal blue streak lens flares" },
] as const;

export const LIGHTING_PRESETS = [
  { id: "golden-hour", label: "Golden Hour", spec: "warm low-angle golden hour sunlight, long soft shadows, amber atmospheric haze" },
  { id: "cyberpunk-neon", label: "Cyberpunk Neon", spec: "high-contrast dual-tone cyan and magenta neon illumination, wet reflective surfaces" },
  { id: "chiaroscuro", label: "Dramatic Chiaroscuro", spec: "Rembrandt side lighting, deep velvety shadows, intense emotional contrast" },
  { id: "studio-softbox", label: "Studio Clean", spec: "large diffused softbox 3-point lighting, clean catchlights, neutral color balance" },
  { id: "volumetric", label: "Volumetric God Rays", spec: "atmospheric haze with intense volumetric god rays beaming through the environment" },
] as const;

export function enrichVideoPrompt(
  basePrompt: string,
  { cameraId = "orbit-360", motionIntensity = 5, lensId = "35mm", lightingId = "golden-hour", fps = 24 }: { cameraId?: string; motionIntensity?: number; lensId?: string; lightingId?: string; fps?: number } = {},
): string {
  const base = String(basePrompt ?? "").trim();
  if (!base) return "";
  const camera = CAMERA_MOTION_PRESETS.find((c) => c.id === cameraId) ?? CAMERA_MOTION_PRESETS[0];
  const lens = LENS_PRESETS.find((l) => l.id === lensId) ?? LENS_PRESETS[0];
  const light = LIGHTING_PRESETS.find((l) => l.id === lightingId) ?? LIGHTING_PRESETS[0];
  const speed = motionIntensity >= 8 ? "fast and aggressive" : motionIntensity <= 3 ? "ultra-slow and subtle" : "smooth and measured";
  return [base, `Camera movement: ${camera.directive} (${speed} speed)`, `Optics: ${lens.spec}`, `Lighting: ${light.spec}`, `Cinematography: 4K UHD, master grade color rendition, ${fps}fps photorealistic motion`].join(". ");
}

export const CHARACTER_LOCOMOTION_PRESETS = [
  { id: "biped-casual-walk", category: "biped", label: "🚶 Casual Human Stride", speedMps: 1.3, gait: "walk", promptSnippet: "natural relaxed human bipedal walking gait, balanced arm swing, fluid hip sway, heel-to-toe footfall", style100Index: 12 },
  { id: "biped-confident-march", category: "biped", label: "🎖️ Confident Powerful March", speedMps: 1.8, gait: "walk", promptSnippet: "authoritative upright posture, determined forward stride, synchronized athletic arm motion, military confidence", style100Index: 44 },
  { id: "biped-agile-sprint", category: "biped", label: "🏃 Athletic Sprint", speedMps: 4.5, gait: "run", promptSnippet: "explosive athletic sprint, low torso lean, high knee drive, dynamic ground push-off, hair and clothing reacting to speed", style100Index: 82 },
  { id: "biped-stealth-crouch", category: "biped", label: "🥷 Stealth Crouch Stalk", speedMps: 0.8, gait: "crouch", promptSnippet: "low crouched silhouette, cautious weight-shifting steps, alert head darting, ninja tactical stalking motion", style100Index: 19 },
  { id: "biped-expressive-dance", category: "biped", label: "💃 Expressive Dance Routine", speedMps: 1.1, gait: "dance", promptSnippet: "rhythmic contemporary dance choreography, fluid torso twisting, graceful arm extensions, energetic footwork transitions", style100Index: 91 },
  { id: "quadruped-dog-trot", category: "quadruped", label: "🐕 Canine Quadruped Trot", speedMps: 2.2, gait: "trot", promptSnippet: "four-legged canine trot, alternating diagonal footfalls, rhythmic tail wagging, organic spine flexion and extension", style100Index: 105 },
  { id: "quadruped-feline-prowl", category: "quadruped", label: "🐆 Feline Stealth Prowl", speedMps: 0.9, gait: "prowl", promptSnippet: "silent predatory feline walk, low shoulder blades rolling, smooth spine undulation, silent padded paw placements", style100Index: 108 },
] as const;

export function generateTrajectoryKeyframes(presetId: string, durationSec = 3, fps = 24) {
  const preset = CHARACTER_LOCOMOTION_PRESETS.find((p) => p.id === presetId) ?? CHARACTER_LOCOMOTION_PRESETS[0];
  const totalFrames = Math.max(12, Math.floor(durationSec * fps));
  const run = preset.gait === "run";
  const frequency = run ? 3.2 : 2;
  const r = (v: number, d: number) => Number(v.toFixed(d));
  const keyframes = Array.from({ length: totalFrames }, (_, f) => {
    const t = r(f / fps, 3);
    return { frame: f, t, x: 0, y: r(Math.sin(t * Math.PI * frequency) * (run ? 0.08 : 0.03), 4), z: r((f * preset.speedMps) / fps, 4), gaitPhase: r((t * frequency) % 1, 2) };
  });
  return { presetId: preset.id, durationSec, totalFrames, speedMps: preset.speedMps, keyframes };
}
