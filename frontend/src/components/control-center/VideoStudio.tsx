// The video studio: text to video through the user's video accounts, and
// image to video on the local motion engine with the camera, lens, light and
// character motion folded into the prompt.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../lib/invoke";
import { generateVideo, videoAccountsOf } from "../../services/creator/cloudVideo";
import { managedCreatorVideo } from "../../services/creator/service";
import { generateLocalMotion, MotionNotReady } from "../../services/creative/generation";
import { CharacterKinematicsAdapter, INVERSE_KINEMATICS_MODES } from "../../services/creative/kinematics";
import { CAMERA_MOTION_PRESETS, enrichVideoPrompt, LENS_PRESETS, LIGHTING_PRESETS } from "../../services/creative/presets";
import { accountManager } from "../../services/providers/AccountManager";
import { Choice, EngineLine, ErrorBox, Field, keepInHistory, LoadedMedia, PHOTO_TYPES, photoDataUrl } from "./studioParts";

export type VideoMode = "text-to-video" | "image-to-video";

const CAMERAS = CAMERA_MOTION_PRESETS.map((c) => [c.id, c.label] as const);
const LENSES = LENS_PRESETS.map((l) => [l.id, l.label] as const);
const LIGHTS = LIGHTING_PRESETS.map((l) => [l.id, l.label] as const);
const GAITS = CharacterKinematicsAdapter.listLocomotionPresets().map((p) => [p.id, p.label] as const);
const IK = INVERSE_KINEMATICS_MODES.map((m) => [m.id, m.label] as const);

// A side view of the character's path: forward distance across, the bob of
// the gait up and down.
function TrajectoryPreview({ presetId, seconds }: { presetId: string; seconds: number }) {
  const t = CharacterKinematicsAdapter.generateTrajectoryKeyframes(presetId, seconds, 24);
  const maxZ = Math.max(0.01, ...t.keyframes.map((k) => k.z));
  const points = t.keyframes.map((k) => `${((k.z / maxZ) * 280 + 10).toFixed(1)},${(40 - k.y * 300).toFixed(1)}`).join(" ");
  return (
    <figure className="zem-cc-trajectory" data-trajectory={t.presetId}>
      <svg viewBox="0 0 300 80" width="300" height="80" role="img" aria-label="Trajectory preview">
        <polyline points={points} fill="none" stroke="currentColor" strokeWidth="1.5" />
      </svg>
      <figcaption>
        {t.totalFrames} frames · {t.speedMps} m/s · {t.keyframes.at(-1)!.z.toFixed(2)} m travelled
      </figcaption>
    </figure>
  );
}

export function VideoStudio({
  mode,
  setMode,
  maxSeconds,
  defaultDuration,
  saveHistory,
  onOpenEngines,
}: {
  mode: VideoMode;
  setMode: (m: VideoMode) => void;
  maxSeconds?: number;
  defaultDuration: string;
  saveHistory: boolean;
  onOpenEngines: () => void;
}) {
  const [prompt, setPrompt] = useState("");
  const [duration, setDuration] = useState(() => (["4", "6", "8"].includes(defaultDuration) ? defaultDuration : "6"));
  const [seconds, setSeconds] = useState(() => String(Math.min(maxSeconds ?? 6, 4)));
  const [image, setImage] = useState("");
  const [cameraId, setCameraId] = useState("orbit-360");
  const [lensId, setLensId] = useState("35mm");
  const [lightingId, setLightingId] = useState("golden-hour");
  const [intensity, setIntensity] = useState(5);
  const [withCharacter, setWithCharacter] = useState(false);
  const [gait, setGait] = useState("biped-casual-walk");
  const [ikMode, setIkMode] = useState("look-at-camera");
  const [character, setCharacter] = useState("the character");
  const [energy, setEnergy] = useState(1);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [notReady, setNotReady] = useState(false);
  const [result, setResult] = useState<{ uri: string; route: string; saved: string } | null>(null);
  const running = useRef<AbortController | null>(null);
  useEffect(() => () => running.current?.abort(), []);
  useEffect(() => {
    if (maxSeconds) setSeconds((s) => String(Math.min(Number(s) || 4, maxSeconds)));
  }, [maxSeconds]);

  const enriched = useMemo(() => {
    const camera = enrichVideoPrompt(prompt, { cameraId, motionIntensity: intensity, lensId, lightingId, fps: 24 });
    if (!withCharacter || !camera) return camera;
    return CharacterKinematicsAdapter.enrichCharacterMotionPrompt(camera, { locomotionPresetId: gait, ikMode, characterName: character.trim() || "the character", intensity: energy });
  }, [prompt, cameraId, intensity, lensId, lightingId, withCharacter, gait, ikMode, character, energy]);

  const pickPhoto = async (file: File | undefined) => {
    setError("");
    if (!file) return;
    try {
      setImage(await photoDataUrl(file));
    } catch (e) {
      setImage("");
      setError(errorText(e));
    }
  };

  const generate = async () => {
    if (busy) return;
    if (!prompt.trim()) return;
    if (mode === "image-to-video" && !image) {
      setError("Choose a PNG or JPEG photo under 6 MB.");
      return;
    }
    const controller = new AbortController();
    running.current = controller;
    setBusy(true);
    setError("");
    setNotReady(false);
    setResult(null);
    try {
      const r =
        mode === "text-to-video"
          ? await generateVideo({ prompt: prompt.trim(), aspectRatio: "16:9", durationSeconds: Number(duration), signal: controller.signal }, videoAccountsOf(accountManager()), { managed: managedCreatorVideo() })
          : await generateLocalMotion({ image, prompt: enriched, seconds: Number(seconds), signal: controller.signal });
      if (!r?.videoUri) throw new Error("Video service returned empty result");
      const saved = saveHistory
        ? keepInHistory({
            type: "video",
            prompt: prompt.trim(),
            mediaUrl: r.videoUri,
            model: r.route,
            parameters: mode === "text-to-video" ? { duration: Number(duration), mode } : { camera: cameraId, duration: Number(seconds), motionIntensity: intensity, mode },
          })
        : "";
      setResult({ uri: r.videoUri, route: r.route, saved });
    } catch (e) {
      if (controller.signal.aborted) setError("Video generation was cancelled.");
      else {
        setNotReady(e instanceof MotionNotReady);
        setError(errorText(e) || "Video generation failed.");
      }
    } finally {
      running.current = null;
      setBusy(false);
    }
  };

  return (
    <section className="zem-cc-studio" aria-label="Video Studio">
      <div className="zem-cc-row" role="group" aria-label="Video mode">
        <button type="button" aria-pressed={mode === "text-to-video"} onClick={() => setMode("text-to-video")}>
          Text to video
        </button>
        <button type="button" aria-pressed={mode === "image-to-video"} onClick={() => setMode("image-to-video")}>
          Image to video
        </button>
      </div>
      {mode === "text-to-video" ? (
        <p className="zem-cc-note">Text to video uses your connected video accounts (Gemini, Higgsfield or Hugging Face), or the Zemora account's video service when you are signed in.</p>
      ) : (
        <EngineLine id="comfyui" onOpenEngines={onOpenEngines} />
      )}
      <Field label="Video prompt">
        <textarea aria-label="Video prompt" rows={3} value={prompt} onChange={(e) => setPrompt(e.target.value)} placeholder="A paper boat drifting down a rainy street" />
      </Field>
      {mode === "text-to-video" ? (
        <div className="zem-cc-grid">
          <Choice label="Duration (s)" value={duration} options={[["4", "4"], ["6", "6"], ["8", "8"]]} onChange={setDuration} />
        </div>
      ) : (
        <>
          <Field label="Source photo">
            <input type="file" accept={PHOTO_TYPES} aria-label="Source photo" onChange={(e) => void pickPhoto(e.target.files?.[0])} />
          </Field>
          {image && <img className="zem-cc-thumb" src={image} alt="Source photo" />}
          <div className="zem-cc-grid">
            <Choice label="Camera move" value={cameraId} options={CAMERAS} onChange={setCameraId} />
            <Choice label="Lens" value={lensId} options={LENSES} onChange={setLensId} />
            <Choice label="Lighting" value={lightingId} options={LIGHTS} onChange={setLightingId} />
            <Field label={`Motion intensity (${intensity})`}>
              <input type="range" min={1} max={10} aria-label="Motion intensity" value={intensity} onChange={(e) => setIntensity(Number(e.target.value))} />
            </Field>
            <Choice
              label="Clip length (s)"
              value={seconds}
              options={["2", "3", "4", "5", "6"].filter((s) => Number(s) <= (maxSeconds ?? 6)).map((s) => [s, s] as const)}
              onChange={setSeconds}
            />
          </div>
          <label className="zem-cc-check">
            <input type="checkbox" checked={withCharacter} onChange={(e) => setWithCharacter(e.target.checked)} /> Animate a character
          </label>
          {withCharacter && (
            <div className="zem-cc-grid" role="group" aria-label="Character motion">
              <Choice label="Locomotion" value={gait} options={GAITS} onChange={setGait} />
              <Choice label="Inverse kinematics" value={ikMode} options={IK} onChange={setIkMode} />
              <Field label="Character name">
                <input aria-label="Character name" value={character} onChange={(e) => setCharacter(e.target.value)} />
              </Field>
              <Field label={`Motion energy (${energy.toFixed(1)})`}>
                <input type="range" min={0.5} max={1.5} step={0.1} aria-label="Motion energy" value={energy} onChange={(e) => setEnergy(Number(e.target.value))} />
              </Field>
              <TrajectoryPreview presetId={gait} seconds={Number(seconds)} />
            </div>
          )}
          {enriched && (
            <details>
              <summary>Prompt sent to the motion engine</summary>
              <p data-enriched-prompt>{enriched}</p>
            </details>
          )}
        </>
      )}
      <div className="zem-cc-row">
        <button type="button" className="zem-primary-btn" disabled={busy || !prompt.trim()} onClick={() => void generate()}>
          {busy ? "Generating…" : "Generate video"}
        </button>
        {busy && (
          <button type="button" onClick={() => running.current?.abort()}>
            Cancel
          </button>
        )}
      </div>
      <ErrorBox text={error} />
      {notReady && (
        <div className="zem-cc-row">
          <button type="button" onClick={onOpenEngines}>
            Open Local Engines
          </button>
        </div>
      )}
      {result && (
        <figure className="zem-cc-result" data-video-result>
          <LoadedMedia src={result.uri} kind="video" label="Generated video" />
          <figcaption>
            {result.route}
            {result.saved ? ` · ${result.saved}` : ""}
          </figcaption>
        </figure>
      )}
    </section>
  );
}
