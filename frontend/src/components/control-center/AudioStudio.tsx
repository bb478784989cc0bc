// The audio studio: the typed text spoken by the local voice engine with the
// chosen persona and pitch, played at the chosen speed. Pressing again while
// it plays stops it.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../lib/invoke";
import { synthesizeWithVoiceEngine } from "../../services/voiceEngine/voiceEngineClient";
import { Choice, EngineLine, ErrorBox, Field } from "./studioParts";

export const PERSONAS: ReadonlyArray<readonly [string, string]> = [
  ["en_in_female_neerja", "Neerja (English)"],
  ["hi_female_sneha", "Sneha (Hindi)"],
  ["te_female_madhuri", "Madhuri (Telugu)"],
];

// Telugu script speaks Telugu, Devanagari Hindi, anything else English.
export function dialogueLanguage(text: string): "te" | "hi" | "en" {
  if (/[\u0C00-\u0C7F]/.test(text)) return "te";
  if (/[\u0900-\u097F]/.test(text)) return "hi";
  return "en";
}

export function pitchLabel(pitch: number): string {
  if (Math.abs(pitch - 1) < 1e-9) return "Normal (1.00×)";
  return pitch > 1 ? `+${pitch.toFixed(2)}×` : `${pitch.toFixed(2)}×`;
}

export function AudioStudio({ onOpenEngines }: { onOpenEngines: () => void }) {
  const [text, setText] = useState("");
  const [persona, setPersona] = useState<string>(PERSONAS[0]![0]);
  const [speed, setSpeed] = useState(1);
  const [pitch, setPitch] = useState(1);
  const [busy, setBusy] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [error, setError] = useState("");
  const [clip, setClip] = useState<string | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  useEffect(() => () => audio.current?.pause(), []);
  useEffect(() => () => void (clip && URL.revokeObjectURL(clip)), [clip]);

  const speak = async () => {
    if (playing) {
      audio.current?.pause();
      setPlaying(false);
      return;
    }
    if (!text.trim() || busy) return;
    setBusy(true);
    setError("");
    try {
      const blob = await synthesizeWithVoiceEngine(text.trim(), dialogueLanguage(text), persona, { allowRemoteFallback: false, pitch });
      const url = URL.createObjectURL(blob);
      setClip(url);
      const el = new Audio(url);
      el.playbackRate = speed;
      el.preservesPitch = true;
      el.onended = () => setPlaying(false);
      audio.current = el;
      setPlaying(true);
      await el.play().catch((e: unknown) => {
        setPlaying(false);
        setError(`The clip was made but could not play here: ${errorText(e)}`);
      });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="zem-cc-studio" aria-label="Audio Studio">
      <EngineLine id="voice-desk" onOpenEngines={onOpenEngines} />
      <Field label="Text to speak">
        <textarea aria-label="Text to speak" rows={3} value={text} onChange={(e) => setText(e.target.value)} placeholder="Welcome to the studio." />
      </Field>
      <div className="zem-cc-grid">
        <Choice label="Voice persona" value={persona} options={PERSONAS} onChange={setPersona} />
        <Field label={`Speed (${speed.toFixed(2)}×)`}>
          <input type="range" min={0.5} max={2} step={0.05} aria-label="Speed" value={speed} onChange={(e) => setSpeed(Number(e.target.value))} />
        </Field>
        <Field label={`Pitch (${pitchLabel(pitch)})`}>
          <input type="range" min={0.5} max={1.5} step={0.05} aria-label="Pitch" value={pitch} onChange={(e) => setPitch(Number(e.target.value))} />
        </Field>
      </div>
      <div className="zem-cc-row">
        <button type="button" className="zem-primary-btn" disabled={busy || (!playing && !text.trim())} onClick={() => void speak()}>
          {busy ? "Speaking…" : playing ? "Stop" : "Speak"}
        </button>
        {clip && (
          <a href={clip} download="zemora-voice.wav">
            Download clip
          </a>
        )}
      </div>
      <ErrorBox text={error} />
      {clip && !error && <p role="status">{playing ? "Playing the Zem Voice Engine's clip." : "Clip ready."}</p>}
    </section>
  );
}
