// The creative side's settings screen: the creative settings record, the
// provider routing mode, the local engines, the generation history and the
// connection with the paired browser application.
import { ClippingPanel } from "./ClippingPanel";
import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktop } from "../../lib/runMode";
import { broadcastElvyEvent } from "../../lib/bus";
import { removeKey } from "../../lib/storage";
import {
  CREATIVE_SETTINGS_KEY,
  readCreativeSettings,
  resetCreativeSettings,
  saveCreativeSettings,
  type CreativeSettings,
} from "../../services/creative/creativeSettings";
import { LOCAL_ENGINES, probeAllEngines, probeEngine, setEngineRunning, statusText, type EngineState } from "../../services/creative/localEngines";
import { accountManager } from "../../services/providers/AccountManager";
import { probeLocalImageEngine } from "../../services/creative/localEngines";
import { CAMERA_MOTION_PRESETS, LENS_PRESETS, LIGHTING_PRESETS } from "../../services/creative/presets";
import { cameraPromptPreview, CharacterKinematicsAdapter, INVERSE_KINEMATICS_MODES } from "../../services/creative/kinematics";
import { errorText } from "../../lib/invoke";
import { PcMemoryPanel } from "../pcmemory/PcMemoryPanel";
import { BridgeSection } from "./BridgeSection";
import { Choice, Field } from "./studioParts";
import { HistoryTab } from "./HistoryTab";
import { AudioStudio } from "./AudioStudio";
import { ImageStudio } from "./ImageStudio";
import { studioImage } from "./imageRoute";
import { LipSyncStudio } from "./LipSyncStudio";
import { Local3DSetup } from "./Local3DSetup";
import { ThreeDStudio } from "./ThreeDStudio";
import { VideoStudio, type VideoMode } from "./VideoStudio";
import { openControlCenter } from "./openControlCenter";
import "./controlCenter.css";

export const BENCHED_ACCOUNTS_KEY = "zemra_benched_accounts_v1";

const TABS = ["Studio (Generate)", "Camera & Motion Defaults", "Viral Clipping", "Local Engines", "Generation History", "Settings & Quality"] as const;
type Tab = (typeof TABS)[number];
const STUDIOS = ["Image Studio", "3D Studio (GLB)", "Video Studio", "Audio Studio", "Lip-Sync Studio"] as const;
type Studio = (typeof STUDIOS)[number];

const PROVIDER_MODES: ReadonlyArray<[string, string]> = [
  ["free-first", "Free First (Free/local models prioritized, paid fallback)"],
  ["free-only", "Free Only (Strictly zero cost, blocks paid endpoints)"],
  ["best-available", "Best Available (Highest capability regardless of cost)"],
  ["manual", "Manual Provider Selection (Respect user-pinned choices)"],
];
const IMAGE_FALLBACKS: ReadonlyArray<[string, string]> = [
  ["auto", "Auto Fallback (NVIDIA FLUX → DALL-E 3 → Local SD)"],
  ["nvidia", "NVIDIA FLUX"],
  ["chatgpt", "ChatGPT (DALL-E)"],
  ["local-sd", "Local SD (this PC)"],
];

export const ENGINES_NOTE =
  "Zem engines start automatically when a task needs them and stop after 15 idle minutes, so they never slow down your PC at sign-in.";

const Select = Choice;

function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="zem-cc-check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} /> {label}
    </label>
  );
}

const pairs = (values: readonly string[]): ReadonlyArray<[string, string]> => values.map((v) => [v, v]);

interface StudioNav {
  studio: Studio;
  setStudio: (s: Studio) => void;
  videoMode: VideoMode;
  setVideoMode: (m: VideoMode) => void;
  videoMaxSeconds?: number;
  openEngines: () => void;
  openLocal3DSetup: () => void;
}

function StudioTab({ nav, settings }: { nav: StudioNav; settings: CreativeSettings }) {
  const { studio, setStudio } = nav;
  return (
    <div>
      <div role="tablist" aria-label="Studios" className="zem-cc-subtabs">
        {STUDIOS.map((s) => (
          <button key={s} type="button" role="tab" aria-selected={s === studio} onClick={() => setStudio(s)}>
            {s}
          </button>
        ))}
      </div>
      {studio === "Image Studio" && <ImageStudio settings={settings} onOpenEngines={nav.openEngines} />}
      {studio === "3D Studio (GLB)" && <ThreeDStudio onOpenSetup={nav.openLocal3DSetup} onOpenImage={() => setStudio("Image Studio")} />}
      {studio === "Video Studio" && (
        <VideoStudio
          mode={nav.videoMode}
          setMode={nav.setVideoMode}
          maxSeconds={nav.videoMaxSeconds}
          defaultDuration={settings.duration}
          saveHistory={settings.saveHistory}
          onOpenEngines={nav.openEngines}
        />
      )}
      {studio === "Audio Studio" && <AudioStudio onOpenEngines={nav.openEngines} />}
      {studio === "Lip-Sync Studio" && (
        <LipSyncStudio
          saveHistory={settings.saveHistory}
          onOpenVideo={() => {
            nav.setVideoMode("image-to-video");
            setStudio("Video Studio");
          }}
          onOpenAudio={() => setStudio("Audio Studio")}
        />
      )}
    </div>
  );
}

const CAMERA_PRESETS = CAMERA_MOTION_PRESETS.map((c) => [c.id, c.label] as const);
const LENS_CHOICES = LENS_PRESETS.map((l) => [l.id, l.label] as const);
const LIGHT_CHOICES = LIGHTING_PRESETS.map((l) => [l.id, l.label] as const);
const GAIT_CHOICES = CharacterKinematicsAdapter.listLocomotionPresets().map((p) => [p.id, p.label] as const);
const IK_CHOICES = INVERSE_KINEMATICS_MODES.map((m) => [m.id, m.label] as const);

// What a camera and motion choice does to a prompt, on a fixed sample.
function CameraPreview() {
  const [cameraId, setCameraId] = useState("orbit-360");
  const [lensId, setLensId] = useState("35mm");
  const [lightingId, setLightingId] = useState("golden-hour");
  const [gait, setGait] = useState("biped-casual-walk");
  const [ikMode, setIkMode] = useState("look-at-camera");
  return (
    <section aria-label="Camera prompt preview">
      <h3>Camera prompt preview</h3>
      <div className="zem-cc-grid">
        <Select label="Preview camera move" value={cameraId} options={CAMERA_PRESETS} onChange={setCameraId} />
        <Select label="Preview lens" value={lensId} options={LENS_CHOICES} onChange={setLensId} />
        <Select label="Preview lighting" value={lightingId} options={LIGHT_CHOICES} onChange={setLightingId} />
        <Select label="Preview locomotion" value={gait} options={GAIT_CHOICES} onChange={setGait} />
        <Select label="Preview inverse kinematics" value={ikMode} options={IK_CHOICES} onChange={setIkMode} />
      </div>
      <p className="zem-cc-preview" data-camera-preview>
        {cameraPromptPreview({ cameraId, lensId, lightingId, locomotionPresetId: gait, ikMode })}
      </p>
    </section>
  );
}

function CameraTab({ settings, change }: { settings: CreativeSettings; change: (p: Partial<CreativeSettings>) => void }) {
  return (
    <div className="zem-cc-grid">
      <Select label="Camera" value={settings.camera} options={pairs(["full-frame-cine", "super-35", "anamorphic-cine", "smartphone"])} onChange={(camera) => change({ camera })} />
      <Select label="Lens" value={settings.lens} options={pairs(["premium-modern-prime", "vintage-prime", "anamorphic", "zoom"])} onChange={(lens) => change({ lens })} />
      <Select label="Focal length (mm)" value={settings.focalLength} options={pairs(["24", "35", "50", "85"])} onChange={(focalLength) => change({ focalLength })} />
      <Select label="Aperture (f/)" value={settings.aperture} options={pairs(["1.4", "2", "2.8", "4", "5.6", "8"])} onChange={(aperture) => change({ aperture })} />
      <Select label="Duration (s)" value={settings.duration} options={pairs(["5", "10", "15", "30"])} onChange={(duration) => change({ duration })} />
      <Select label="Resolution" value={settings.resolution} options={pairs(["720p", "1080p", "4k"])} onChange={(resolution) => change({ resolution })} />
      <Select label="Quality" value={settings.quality} options={pairs(["draft", "standard", "high"])} onChange={(quality) => change({ quality })} />
      <Select label="Aspect ratio" value={settings.aspectRatio} options={pairs(["auto", "16:9", "9:16", "1:1", "4:3"])} onChange={(aspectRatio) => change({ aspectRatio })} />
      <CameraPreview />
    </div>
  );
}

function EnginesTab({
  engines,
  probing,
  refresh,
  onEngines,
  openLipSync,
  openImageToVideo,
}: {
  engines: EngineState[];
  probing: boolean;
  refresh: () => void;
  onEngines: (e: EngineState[]) => void;
  openLipSync: () => void;
  openImageToVideo: () => void;
}) {
  const [working, setWorking] = useState<string | null>(null);
  const [details, setDetails] = useState<Record<string, string>>({});
  const act = async (engine: EngineState, run: boolean) => {
    setWorking(engine.id);
    const failure = await setEngineRunning(engine, run);
    if (failure) setDetails((d) => ({ ...d, [engine.id]: failure }));
    else {
      setDetails((d) => ({ ...d, [engine.id]: "" }));
      const fresh = await probeEngine(engine);
      onEngines(engines.map((e) => (e.id === engine.id ? fresh : e)));
    }
    setWorking(null);
  };
  return (
    <div>
      <div className="zem-cc-row">
        <button type="button" disabled={probing} onClick={refresh}>
          {probing ? "Probing Ports..." : "Refresh Status"}
        </button>
      </div>
      <p className="zem-cc-note">{ENGINES_NOTE}</p>
      <div className="zem-cc-cards">
        {engines.map((e) => (
          <article key={e.id} className="zem-cc-card" data-engine={e.id} data-status={e.status}>
            <h4>
              {e.name} <small>{e.required ? "Core" : "Optional"}</small>
            </h4>
            <p>
              {e.url || "port chosen by the desktop"} {e.port ? `· port ${e.port}` : ""}
            </p>
            <p>{e.description}</p>
            <p className="zem-cc-detail">{details[e.id] || e.detail}</p>
            <p data-engine-status>{statusText(e, probing)}</p>
            {isDesktop && e.engine && (
              <button type="button" disabled={working !== null} onClick={() => void act(e, e.status !== "online")}>
                {working === e.id ? "Working…" : e.status === "online" ? "Stop" : "Start now"}
              </button>
            )}
            {e.id === "comfyui" && (
              <button type="button" onClick={openImageToVideo}>
                Open Image to Video
              </button>
            )}
          </article>
        ))}
        <article className="zem-cc-card">
          <h4>
            Zem Lip-Sync <small>Built-in</small>
          </h4>
          <p>The built-in lip-sync engine.</p>
          <button type="button" onClick={openLipSync}>
            Open Lip-Sync Studio
          </button>
        </article>
      </div>
      {isDesktop && <PcMemoryPanel />}
      <p className="zem-cc-note">
        Open-source components: the motion engine builds on ComfyUI (GPL-3.0) with LTX-Video models, the image engine on stable-diffusion.cpp
        (MIT), and the lip-sync engine on Wav2Lip-style models under their own licences.
      </p>
    </div>
  );
}

function SettingsTab({ settings, change, setMode }: { settings: CreativeSettings; change: (p: Partial<CreativeSettings>) => void; setMode: (m: string) => void }) {
  const [status, setStatus] = useState("");
  const [testing, setTesting] = useState(false);
  // The local engine is probed; any other provider makes one small image.
  const testConnection = async () => {
    setTesting(true);
    setStatus("");
    try {
      if (settings.imageProvider === "local-sd") {
        const probe = await probeLocalImageEngine(settings.localImageUrl || "http://127.0.0.1:7860");
        setStatus(probe.message);
        return;
      }
      const started = Date.now();
      const r = await studioImage(settings, { prompt: "test connection ping", aspectRatio: "1:1", model: settings.imageModel });
      setStatus(r.success ? `Connection successful (${r.provider}:${r.model}, ${Date.now() - started}ms)` : r.error || "Connection test failed");
    } catch (error) {
      setStatus(errorText(error) || "Connection test failed");
    } finally {
      setTesting(false);
    }
  };
  const resetCooldowns = () => {
    try {
      removeKey(BENCHED_ACCOUNTS_KEY);
      accountManager().resetAllTroubledAccounts();
      setStatus("Provider cooldowns and rate limits reset successfully.");
    } catch (error) {
      setStatus(`Failed to reset cooldowns: ${error instanceof Error ? error.message : String(error)}`);
    }
  };
  return (
    <div>
      <h3>Universal AI Provider Routing Policy</h3>
      <Select label="Provider routing mode" value={settings.aiProviderMode} options={PROVIDER_MODES} onChange={setMode} />
      <Select label="Image fallback engine" value={settings.imageProvider} options={IMAGE_FALLBACKS} onChange={(imageProvider) => change({ imageProvider })} />
      <div className="zem-cc-row">
        <button type="button" disabled={testing} onClick={() => void testConnection()}>
          {testing ? "Testing…" : "Test Connection"}
        </button>
        <button type="button" onClick={resetCooldowns}>
          Reset Cooldowns
        </button>
      </div>
      {status && (
        <p role="status" data-connection-status>
          {status}
        </p>
      )}
      <div className="zem-cc-grid">
        <Select
          label="Local image engine"
          value={settings.localImageEngine}
          options={[
            ["sd-cpp", "Zem Image Engine"],
            ["none", "Off"],
          ]}
          onChange={(localImageEngine) => change({ localImageEngine })}
        />
        <Field label="Image engine address">
          <input aria-label="Image engine address" value={settings.localImageUrl} onChange={(e) => change({ localImageUrl: e.target.value })} />
        </Field>
        <Field label="Video engine address">
          <input aria-label="Video engine address" value={settings.localVideoUrl} onChange={(e) => change({ localVideoUrl: e.target.value })} />
        </Field>
        <Field label="Music volume">
          <input type="range" min={0} max={100} aria-label="Music volume" value={settings.musicVolume} onChange={(e) => change({ musicVolume: Number(e.target.value) })} />
        </Field>
        <Field label="Voice volume">
          <input type="range" min={0} max={100} aria-label="Voice volume" value={settings.voiceVolume} onChange={(e) => change({ voiceVolume: Number(e.target.value) })} />
        </Field>
      </div>
      <Check label="Use local engines first" checked={settings.useLocalFirst} onChange={(useLocalFirst) => change({ useLocalFirst })} />
      <Check label="Save generation history" checked={settings.saveHistory} onChange={(saveHistory) => change({ saveHistory })} />
      <Check label="Resume unfinished jobs" checked={settings.autoResumeJobs} onChange={(autoResumeJobs) => change({ autoResumeJobs })} />
      <Check label="Send anonymous telemetry" checked={settings.sendTelemetry} onChange={(sendTelemetry) => change({ sendTelemetry })} />
      <Local3DSetup />
      <BridgeSection settings={settings} />
    </div>
  );
}

function withStoredMode(settings: CreativeSettings): CreativeSettings {
  return { ...settings, aiProviderMode: accountManager().getAiProviderMode() };
}

export function ControlCenter({ onClose }: { onClose: () => void }) {
  const [tab, setTab] = useState<Tab>("Studio (Generate)");
  const [studio, setStudio] = useState<Studio>("Image Studio");
  const [videoMode, setVideoMode] = useState<VideoMode>("text-to-video");
  const [videoMaxSeconds, setVideoMaxSeconds] = useState<number | undefined>(undefined);
  const [settings, setSettings] = useState<CreativeSettings>(() => withStoredMode(readCreativeSettings()));
  const [unsaved, setUnsaved] = useState(false);
  const [saved, setSaved] = useState(false);
  const [saveError, setSaveError] = useState("");
  const [engines, setEngines] = useState<EngineState[]>(() => LOCAL_ENGINES.map((e) => ({ ...e, online: null, status: "unverified", detail: "" })));
  const [probing, setProbing] = useState(true);
  const savedTimer = useRef<number | undefined>(undefined);
  const closeButton = useRef<HTMLButtonElement>(null);

  const refresh = useCallback(() => {
    setProbing(true);
    void probeAllEngines().then((list) => {
      setEngines(list);
      setProbing(false);
    });
  }, []);

  useEffect(() => {
    refresh();
    closeButton.current?.focus();
    return () => window.clearTimeout(savedTimer.current);
  }, [refresh]);

  const change = (patch: Partial<CreativeSettings>) => {
    setSettings((s) => ({ ...s, ...patch }));
    setUnsaved(true);
  };
  const setMode = (mode: string) => {
    const m = accountManager();
    m.setAiProviderMode(mode);
    const stored = m.getAiProviderMode();
    setSettings((s) => ({ ...s, aiProviderMode: stored }));
    setUnsaved(true);
    broadcastElvyEvent("zemra:provider-mode-changed", { mode: stored });
  };
  const finish = (result: ReturnType<typeof saveCreativeSettings>) => {
    if (!result.stored.ok) {
      setSaveError(result.stored.error);
      return;
    }
    setSaveError("");
    setSettings(withStoredMode(result.settings));
    setUnsaved(false);
    setSaved(true);
    window.clearTimeout(savedTimer.current);
    savedTimer.current = window.setTimeout(() => setSaved(false), 1_800);
  };

  const nav: StudioNav = {
    studio,
    setStudio,
    videoMode,
    setVideoMode,
    videoMaxSeconds,
    openEngines: () => setTab("Local Engines"),
    openLocal3DSetup: () => {
      setTab("Settings & Quality");
      window.setTimeout(() => document.getElementById("zem-cc-local3d")?.scrollIntoView({ block: "start" }), 0);
    },
  };
  const required = engines.filter((e) => e.required);
  const online = required.filter((e) => e.status === "online").length;
  return (
    <div className="zem-overlay-backdrop zem-cc-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        className="zem-gate zem-cc"
        role="dialog"
        aria-modal="true"
        aria-label="Rudadozi DI Control Center"
        data-settings-key={CREATIVE_SETTINGS_KEY}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Escape") {
            e.preventDefault();
            onClose();
          }
        }}
      >
        <header className="zem-cc-head">
          <div>
            <small>RUDADOZI DI CONTROL CENTER</small>
            <h2>Rudadozi DI</h2>
            <p>One place for image, video, audio, lip-sync, local engines, camera defaults, and generation history.</p>
          </div>
          <div className="zem-cc-actions">
            <span data-core-engines>
              {online} / {required.length} Core Engines Online
            </span>
            {unsaved && <small>Unsaved changes</small>}
            <button type="button" onClick={() => finish(resetCreativeSettings())}>
              Reset
            </button>
            <button type="button" className="zem-primary-btn" onClick={() => finish(saveCreativeSettings(settings))}>
              {saved ? "Saved" : "Save settings"}
            </button>
            <button ref={closeButton} type="button" className="zem-secondary-btn" onClick={onClose}>
              Close
            </button>
          </div>
        </header>
        {saveError && <p role="alert">{saveError}</p>}
        <div role="tablist" aria-label="Control center" className="zem-cc-tabs">
          {TABS.map((t) => (
            <button key={t} type="button" role="tab" aria-selected={t === tab} onClick={() => setTab(t)}>
              {t}
            </button>
          ))}
        </div>
        <div className="zem-cc-body" role="tabpanel" aria-label={tab}>
          {tab === "Studio (Generate)" && <StudioTab nav={nav} settings={settings} />}
          {tab === "Camera & Motion Defaults" && <CameraTab settings={settings} change={change} />}
          {tab === "Viral Clipping" && <ClippingPanel />}
          {tab === "Local Engines" && (
            <EnginesTab
              engines={engines}
              probing={probing}
              refresh={refresh}
              onEngines={setEngines}
              openLipSync={() => {
                setStudio("Lip-Sync Studio");
                setTab("Studio (Generate)");
              }}
              openImageToVideo={() => {
                setVideoMode("image-to-video");
                setVideoMaxSeconds(6);
                setStudio("Video Studio");
                setTab("Studio (Generate)");
              }}
            />
          )}
          {tab === "Generation History" && <HistoryTab />}
          {tab === "Settings & Quality" && <SettingsTab settings={settings} change={change} setMode={setMode} />}
        </div>
      </div>
    </div>
  );
}

// The profile's "Rudadozi DI" section: the screen is too wide for the
// settings dialog, so the section opens it.
export function CreativeSettingsLauncher() {
  return (
    <div>
      <p>Creative engine settings, the local engines, the generation history and the paired browser application.</p>
      <button type="button" className="zem-primary-btn" onClick={openControlCenter}>
        Open Rudadozi DI Control Center
      </button>
    </div>
  );
}
