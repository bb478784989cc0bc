// The Phonara voice studio: text to speech with a chosen persona on this
// computer's voice engine or the cloud voice route, and voice cloning from a
// short reference clip.
import { useCallback, useEffect, useRef, useState } from "react";
import { MediaLoader } from "../../lib/mediaLoader";
import { errorText } from "../../lib/invoke";
import { voiceEngine } from "../../lib/nativeCommands";
import { ensureZemEngine } from "../../services/localRuntime/localRuntime";
import { defaultStudioDeps } from "../../services/phonara";
import { loadSharedVoice, onSharedVoiceChange, saveSharedVoice } from "../../services/phonara/unifiedVoice";
import {
  ACCENT_EXCLUSIVE,
  DEFAULT_LANGUAGE,
  DEFAULT_LANGUAGES,
  DEFAULT_PERSONA,
  DEFAULT_SETTINGS,
  ENGINES,
  LAUNCHED,
  LAUNCHING,
  LAUNCH_TIMEOUT,
  MODES,
  NEED_REFERENCE,
  NEED_TEXT,
  STOPPED,
  StudioClient,
  auditionSample,
  backendState,
  chooseAttribute,
  cloneForm,
  designBody,
  echoLabel,
  exclusiveNote,
  languageCodeOf,
  pitchLabel,
  readBranding,
  saveBranding,
  readEngine,
  readLocalUrl,
  saveEngine,
  saveLocalUrl,
  type EngineMeta,
  type GenerationSettings,
  type StudioEngine,
  type StudioMode,
} from "../../services/phonara/voiceStudio";

const PRESETS = [
  { label: "Greeting", persona: "te_female_madhuri", text: "నమస్కారం! మా స్టూడియోకి స్వాగతం. ఈ రోజు మీకు ఎలా సహాయం చేయగలను?" },
  { label: "Reels narration", persona: "te_female_priya", text: "ఈ వారం కొత్త కలెక్షన్ వచ్చేసింది! చూడండి, నచ్చితే షేర్ చేయండి." },
  { label: "Business advisor", persona: "te_male_aditya", text: "మీ వ్యాపారం పెరగాలంటే ప్రతి కస్టమర్ తో నమ్మకం పెంచుకోవాలి." },
];

function Slider({ label, value, min, max, step, onChange, shown }: { label: string; value: number; min: number; max: number; step: number; onChange: (v: number) => void; shown?: string }) {
  return (
    <label style={{ display: "grid", gap: 2 }}>
      <span>
        {label}: {shown ?? value}
      </span>
      <input type="range" aria-label={label} min={min} max={max} step={step} value={value} onChange={(e) => onChange(Number(e.target.value))} />
    </label>
  );
}

export function PhonaraStudio({ client: given }: { client?: StudioClient } = {}) {
  const client = useRef(given ?? new StudioClient(defaultStudioDeps())).current;
  const loader = useRef<MediaLoader | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const result = useRef<HTMLElement | null>(null);
  const [engine, setEngine] = useState<StudioEngine>(readEngine);
  const [localUrl, setLocalUrl] = useState(readLocalUrl);
  const [mode, setMode] = useState<StudioMode>("design");
  const [meta, setMeta] = useState<EngineMeta | null>(null);
  const [ready, setReady] = useState(false);
  const [languages, setLanguages] = useState<string[]>(DEFAULT_LANGUAGES);
  const [language, setLanguage] = useState(DEFAULT_LANGUAGE);
  const shared = loadSharedVoice();
  const [persona, setPersona] = useState(shared.personaId ?? DEFAULT_PERSONA);
  const [settings, setSettings] = useState<GenerationSettings>({ ...DEFAULT_SETTINGS, ...pickTone(shared) });
  const [attributes, setAttributes] = useState<Record<string, string>>({});
  const [text, setText] = useState("");
  const [refFile, setRefFile] = useState<File | null>(null);
  const [refText, setRefText] = useState("");
  const [busy, setBusy] = useState(false);
  const [auditioning, setAuditioning] = useState(false);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [meter, setMeter] = useState(0);
  const [resultUrl, setResultUrl] = useState<string | null>(null);
  const [branding, setBranding] = useState(shared.branding ?? readBranding());
  const [renaming, setRenaming] = useState<string | null>(null);
  const [launching, setLaunching] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    loader.current = new MediaLoader();
    const off = onSharedVoiceChange((f) => {
      if (f.personaId) setPersona(f.personaId);
      setSettings((s) => ({ ...s, ...pickTone(f) }));
      if (f.branding) setBranding(f.branding);
    });
    return () => {
      alive.current = false;
      off();
      audio.current?.pause();
      loader.current?.dispose();
    };
  }, []);

  const adopt = useCallback((m: EngineMeta, keepLanguage: boolean) => {
    setMeta(m);
    const list = Array.isArray(m.languages) && m.languages.length ? m.languages.filter((x) => typeof x === "string") : null;
    if (list) {
      setLanguages(list);
      setLanguage((current) => (keepLanguage && list.includes(current) ? current : list.find((l) => /telugu/i.test(l)) ?? list[0] ?? "Auto"));
    }
  }, []);

  // The local engine wins when it answers; otherwise the chosen engine's
  // meta route decides whether it is ready.
  useEffect(() => {
    let cancelled = false;
    (async () => {
      const local = await client.meta({ engine: "local", localUrl });
      if (cancelled) return;
      if (local) {
        adopt({ ...local, configured: true, ready: true }, false);
        setReady(true);
        if (engine !== "local") {
          setEngine("local");
          saveEngine("local");
        }
        return;
      }
      const chosen = engine === "local" ? null : await client.meta({ engine, localUrl });
      if (cancelled) return;
      if (chosen) {
        adopt(chosen, true);
        setReady(!!chosen.ready || chosen.configured !== false);
      } else {
        setReady(false);
        setMeta(engine === "local" ? { configured: false } : null);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [client, engine, localUrl, adopt]);

  const flash = (text: string, ms: number) => {
    setNotice(text);
    setTimeout(() => alive.current && setNotice((n) => (n === text ? "" : n)), ms);
  };

  const play = async (blob: Blob, keep: boolean) => {
    const loaded = await loader.current!.load(blob, blob.type || "audio/wav");
    if (!loaded.ok) throw new Error(loaded.error);
    if (keep) {
      if (resultUrl) loader.current!.revoke(resultUrl);
      setResultUrl(loaded.url);
    }
    audio.current?.pause();
    const el = new Audio(loaded.url);
    audio.current = el;
    // Playback starts when the output is ready; the result is there already.
    void el.play().catch(() => {});
  };

  const launch = async () => {
    setLaunching(true);
    setError("");
    setNotice(LAUNCHING);
    try {
      await ensureZemEngine("voice");
    } catch (e) {
      setNotice(`${LAUNCHING} (${errorText(e)})`);
    }
    for (let tries = 1; tries <= 16 && alive.current; tries++) {
      const m = await client.meta({ engine: "local", localUrl }, 800);
      if (m) {
        adopt({ ...m, configured: true, ready: true }, false);
        setReady(true);
        setEngine("local");
        saveEngine("local");
        setLaunching(false);
        flash(LAUNCHED, 4000);
        return;
      }
      await new Promise((r) => setTimeout(r, 800));
    }
    setLaunching(false);
    setNotice("");
    setError(LAUNCH_TIMEOUT);
  };

  const stop = async () => {
    try {
      await voiceEngine.stop();
    } catch (e) {
      setError(errorText(e));
      return;
    }
    setReady(false);
    flash(STOPPED, 3000);
  };

  const target = { engine, localUrl };
  const code = languageCodeOf(language);

  const quickAudition = async () => {
    setAuditioning(true);
    setError("");
    try {
      const blob = await client.audition(target, { persona_id: persona, language: code, pitch: settings.pitch, speed: settings.speed, echo: settings.echo, text: auditionSample(code) });
      await play(blob, false);
    } catch (e) {
      setError(`Quick Audition: ${errorText(e)}`);
    } finally {
      setAuditioning(false);
    }
  };

  const generate = async () => {
    setError("");
    if (mode === "clone" && !refFile) return setError(NEED_REFERENCE);
    if (!text.trim()) return setError(NEED_TEXT);
    setBusy(true);
    setStatus(engine === "local" ? "generating on your device… this can take a while without a GPU" : "generating…");
    const tick = setInterval(() => setMeter((m) => (m + 7) % 100), 180);
    try {
      const blob = await client.generate(
        target,
        mode === "clone" ? { kind: "clone", form: cloneForm(text, language, refText, refFile!, settings, refFile!.name) } : { kind: "design", body: designBody(text, language, persona, attributes, settings) },
      );
      if (!alive.current) return;
      await play(blob, true);
      setStatus("done");
      setTimeout(() => result.current?.scrollIntoView?.({ behavior: "smooth" }), 0);
    } catch (e) {
      setStatus("");
      setError(errorText(e));
    } finally {
      clearInterval(tick);
      setMeter(0);
      setBusy(false);
    }
  };

  const tone = (patch: Partial<GenerationSettings>) => {
    setSettings((s) => ({ ...s, ...patch }));
    const shared: Record<string, number> = {};
    for (const k of ["speed", "pitch", "echo"] as const) if (patch[k] !== undefined) shared[k] = patch[k] as number;
    if (Object.keys(shared).length) saveSharedVoice(shared);
  };

  const choosePersona = (id: string) => {
    setPersona(id);
    saveSharedVoice({ personaId: id });
    const p = meta?.personas?.find((x) => x.id === id);
    const lang = p?.lang;
    if (lang) {
      const want = lang === "te" ? /telugu/i : lang === "hi" ? /hindi/i : /english/i;
      const found = languages.find((l) => want.test(l));
      if (found) setLanguage(found);
    }
  };

  const saveName = (name: string) => {
    const next = saveBranding(name);
    setBranding(next);
    setRenaming(null);
    saveSharedVoice({ branding: next });
    void client.branding(localUrl, next);
  };

  const state = backendState(meta);
  const toneChanged = settings.speed !== 1 || settings.pitch !== 1 || settings.echo !== 0;
  const attrs = meta?.voice_attributes ?? {};

  return (
    <section aria-label="Phonara voice studio" data-phonara-studio style={{ display: "grid", gap: 12, padding: 16, maxWidth: 920, margin: "0 auto" }}>
      <header style={{ display: "flex", flexWrap: "wrap", gap: 8, alignItems: "center" }}>
        <h2 style={{ margin: 0 }}>{branding}</h2>
        {renaming === null ? (
          <button type="button" onClick={() => setRenaming(branding)}>
            ✏️ Rename
          </button>
        ) : (
          <>
            <input aria-label="Engine name" value={renaming} onChange={(e) => setRenaming(e.target.value)} />
            <button type="button" onClick={() => saveName(renaming)}>
              Save Name
            </button>
            <button type="button" onClick={() => saveName("")}>
              Reset Default
            </button>
          </>
        )}
        <span data-backend-state={state} role="status">
          {ready ? "ready" : state}
        </span>
      </header>

      <div role="radiogroup" aria-label="Engine" style={{ display: "flex", gap: 8, flexWrap: "wrap" }}>
        {ENGINES.map((e) => (
          <button key={e.id} type="button" role="radio" aria-checked={engine === e.id} onClick={() => (setEngine(e.id), saveEngine(e.id))}>
            {e.label}
          </button>
        ))}
        {engine === "local" && (
          <>
            <button type="button" disabled={launching} onClick={() => void launch()}>
              {ready ? "🔄 Restart" : "⚡ 1-Click Launch Local Server"}
            </button>
            <button type="button" onClick={() => void stop()}>
              ⏹ Stop
            </button>
            <button type="button" onClick={() => (setEngine("cloud"), saveEngine("cloud"))}>
              ☁️ Switch to Cloud Engine
            </button>
          </>
        )}
      </div>
      {engine === "local" && (
        <label>
          Local backend address{" "}
          <input
            aria-label="Local backend address"
            defaultValue={localUrl}
            onBlur={(e) => {
              const v = e.target.value.trim().replace(/\/+$/, "") || readLocalUrl();
              saveLocalUrl(v);
              setLocalUrl(v);
            }}
          />{" "}
          <a href="./phonara-local-setup.html" target="_blank" rel="noreferrer">
            Setup guide
          </a>
        </label>
      )}
      {notice && <p role="status">{notice}</p>}

      <div role="radiogroup" aria-label="Mode" style={{ display: "flex", gap: 8 }}>
        {MODES.map((m) => (
          <button key={m.id} type="button" role="radio" aria-checked={mode === m.id} onClick={() => setMode(m.id)}>
            {m.label}
          </button>
        ))}
      </div>

      <div style={{ display: "flex", gap: 12, flexWrap: "wrap" }}>
        <label>
          Language{" "}
          <select aria-label="Language" value={language} onChange={(e) => setLanguage(e.target.value)}>
            {languages.map((l) => (
              <option key={l}>{l}</option>
            ))}
          </select>
        </label>
        <label>
          Persona{" "}
          <select aria-label="Persona" value={persona} onChange={(e) => choosePersona(e.target.value)}>
            {!meta?.personas?.some((p) => p.id === persona) && <option value={persona}>{persona}</option>}
            {(meta?.personas ?? []).map((p) => (
              <option key={p.id} value={p.id}>
                {p.native_name ? `${p.native_name} · ` : ""}
                {p.role ?? p.id}
              </option>
            ))}
          </select>
        </label>
        <button type="button" disabled={auditioning} onClick={() => void quickAudition()}>
          🎧 Quick Audition (1s Preview)
        </button>
      </div>

      {mode === "design" && (
        <>
          <div style={{ display: "flex", gap: 8, flexWrap: "wrap" }}>
            {PRESETS.map((p) => (
              <button key={p.label} type="button" onClick={() => (setText(p.text), choosePersona(p.persona))}>
                {p.label}
              </button>
            ))}
          </div>
          {Object.keys(attrs).length > 0 && (
            <div style={{ display: "flex", gap: 12, flexWrap: "wrap" }}>
              {Object.entries(attrs).map(([name, choices]) => {
                const blocked = (name === "chinese_dialect" && !!attributes.english_accent) || (name === "english_accent" && !!attributes.chinese_dialect);
                return (
                  <label key={name} title={blocked ? ACCENT_EXCLUSIVE : undefined}>
                    {name.replace(/_/g, " ")}{" "}
                    <select aria-label={name} disabled={blocked} value={attributes[name] ?? ""} onChange={(e) => setAttributes((a) => chooseAttribute(a, name, e.target.value))}>
                      <option value="">Auto</option>
                      {(Array.isArray(choices) ? choices : []).map((c) => (
                        <option key={String(c)}>{String(c)}</option>
                      ))}
                    </select>
                  </label>
                );
              })}
            </div>
          )}
          {exclusiveNote(attributes) && <p>{exclusiveNote(attributes)}</p>}
        </>
      )}
      {mode === "clone" && (
        <div style={{ display: "grid", gap: 6 }}>
          <label>
            Reference audio <input type="file" accept="audio/*" aria-label="Reference audio" onChange={(e) => setRefFile(e.target.files?.[0] ?? null)} />
          </label>
          <label>
            Reference transcript (optional) <input aria-label="Reference transcript" value={refText} onChange={(e) => setRefText(e.target.value)} />
          </label>
        </div>
      )}

      <textarea aria-label="Text to speak" rows={4} value={text} onChange={(e) => setText(e.target.value)} placeholder="Type what the voice should say…" />

      <details>
        <summary>Generation settings</summary>
        <div style={{ display: "grid", gap: 6, gridTemplateColumns: "repeat(auto-fit, minmax(220px, 1fr))" }}>
          <Slider label="Inference steps" value={settings.num_step} min={4} max={64} step={1} onChange={(v) => tone({ num_step: v })} />
          <Slider label="Guidance scale" value={settings.guidance_scale} min={0} max={4} step={0.1} onChange={(v) => tone({ guidance_scale: v })} />
          <Slider label="Speed" value={settings.speed} min={0.5} max={1.5} step={0.05} onChange={(v) => tone({ speed: v })} />
          <Slider label="Pitch" value={settings.pitch} min={0.5} max={1.5} step={0.05} onChange={(v) => tone({ pitch: v })} shown={pitchLabel(settings.pitch)} />
          <Slider label="Echo" value={settings.echo} min={0} max={1} step={0.05} onChange={(v) => tone({ echo: v })} shown={echoLabel(settings.echo)} />
          <Slider label="Duration" value={settings.duration ?? 0} min={0} max={30} step={0.5} onChange={(v) => tone({ duration: v })} shown={settings.duration ? `${settings.duration} s` : "Automatic"} />
          {(["denoise", "preprocess_prompt", "postprocess_output"] as const).map((k) => (
            <label key={k}>
              <input type="checkbox" checked={settings[k]} onChange={(e) => tone({ [k]: e.target.checked })} /> {k === "denoise" ? "Denoise" : k === "preprocess_prompt" ? "Preprocess reference" : "Trim output silence"}
            </label>
          ))}
        </div>
        {toneChanged && (
          <button type="button" onClick={() => tone({ speed: 1, pitch: 1, echo: 0 })}>
            Reset Tone Settings
          </button>
        )}
      </details>

      <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
        <button type="button" disabled={busy} onClick={() => void generate()}>
          Generate
        </button>
        {status && <span data-generation-status>{status}</span>}
        {busy && <meter aria-label="Generating" min={0} max={100} value={meter} />}
      </div>
      {error && (
        <p role="alert">
          {error}{" "}
          {engine === "local" && (
            <button type="button" onClick={() => (setEngine("cloud"), saveEngine("cloud"))}>
              ⚡ Switch to Cloud Engine
            </button>
          )}
        </p>
      )}
      {resultUrl && (
        <section ref={result} aria-label="Result" data-phonara-result style={{ display: "flex", gap: 8 }}>
          <button
            type="button"
            onClick={() => {
              if (!audio.current) return;
              audio.current.currentTime = 0;
              void audio.current.play().catch(() => {});
            }}
          >
            ▶ Replay Audio
          </button>
          <a href={resultUrl} download="phonara_output.wav">
            ⬇ Download Studio WAV
          </a>
        </section>
      )}
    </section>
  );
}

function pickTone(f: { speed?: number; pitch?: number; echo?: number }): Partial<GenerationSettings> {
  const out: Partial<GenerationSettings> = {};
  if (f.speed !== undefined) out.speed = f.speed;
  if (f.pitch !== undefined) out.pitch = f.pitch;
  if (f.echo !== undefined) out.echo = f.echo;
  return out;
}

export default function PhonaraStudioScreen() {
  return (
    <div className="zem-fullbleed" data-mode-screen="phonara">
      <PhonaraStudio />
    </div>
  );
}
