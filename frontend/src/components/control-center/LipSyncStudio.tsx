// The lip-sync studio: a portrait and a voice clip (uploaded, or made from
// the dialogue by the local voice engine) go to the built-in lip-sync
// engine, which refuses with its reason while its face-landmark model is
// not part of the app. The voice clip it made stays usable.
import { useEffect, useState } from "react";
import { blobToDataUrl } from "../../lib/base64";
import { errorText } from "../../lib/invoke";
import { submitLipSync } from "../../services/creator/cloudVideo";
import { synthesizeWithVoiceEngine } from "../../services/voiceEngine/voiceEngineClient";
import { dialogueLanguage, PERSONAS } from "./AudioStudio";
import { Choice, ErrorBox, Field, keepInHistory, LoadedMedia, PHOTO_TYPES, photoDataUrl } from "./studioParts";

export const NEEDS_PORTRAIT = "Choose a portrait and add dialogue or a voice clip.";
export const NO_VOICE_CLIP = "Zem Voice Engine could not make a voice clip. Start it in Local Engines or upload audio.";

export function LipSyncStudio({ saveHistory, onOpenVideo, onOpenAudio }: { saveHistory: boolean; onOpenVideo: () => void; onOpenAudio: () => void }) {
  const [portrait, setPortrait] = useState("");
  const [dialogue, setDialogue] = useState("");
  const [clip, setClip] = useState<{ url: string; made: boolean } | null>(null);
  const [persona, setPersona] = useState<string>(PERSONAS[0]![0]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [refused, setRefused] = useState(false);
  const [video, setVideo] = useState<{ url: string; saved: string } | null>(null);
  useEffect(() => () => void (clip?.url.startsWith("blob:") && URL.revokeObjectURL(clip.url)), [clip]);

  const pickPortrait = async (file: File | undefined) => {
    setError("");
    if (!file) return;
    try {
      setPortrait(await photoDataUrl(file));
    } catch (e) {
      setPortrait("");
      setError(errorText(e));
    }
  };
  const pickClip = async (file: File | undefined) => {
    setError("");
    if (!file) return;
    if (!file.type.startsWith("audio/")) {
      setError("Choose an audio file for the voice clip.");
      return;
    }
    setClip({ url: await blobToDataUrl(file, "The voice clip could not be read."), made: false });
  };

  // A clip made from earlier dialogue no longer says what is written.
  const changeDialogue = (text: string) => {
    setDialogue(text);
    if (clip?.made) setClip(null);
  };

  const generate = async () => {
    if (busy) return;
    setError("");
    setRefused(false);
    setVideo(null);
    if (!portrait || (!dialogue.trim() && !clip)) {
      setError(NEEDS_PORTRAIT);
      return;
    }
    setBusy(true);
    try {
      let audio = clip;
      if (!audio) {
        try {
          const blob = await synthesizeWithVoiceEngine(dialogue.trim(), dialogueLanguage(dialogue), persona, { allowRemoteFallback: false });
          audio = { url: URL.createObjectURL(blob), made: true };
          setClip(audio);
        } catch {
          setError(NO_VOICE_CLIP);
          return;
        }
      }
      const r = await submitLipSync({ faceImage: portrait, audioUrl: audio.url, model: "zem-lipsync", speechText: dialogue.trim(), persona });
      const saved = saveHistory ? keepInHistory({ type: "lipsync", prompt: dialogue.trim(), speechText: dialogue.trim(), mediaUrl: r.videoUrl, model: "zem-lipsync", persona }) : "";
      setVideo({ url: r.videoUrl, saved });
    } catch (e) {
      const text = errorText(e) || "Lip-sync generation failed.";
      setRefused(text.startsWith("Zem LipSync Engine:"));
      setError(text);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="zem-cc-studio" aria-label="Lip-Sync Studio">
      <p className="zem-cc-note">The built-in lip-sync engine needs a face-landmark model that this version of Zemora does not ship yet; it says so when you try.</p>
      <Field label="Portrait">
        <input type="file" accept={PHOTO_TYPES} aria-label="Portrait" onChange={(e) => void pickPortrait(e.target.files?.[0])} />
      </Field>
      {portrait && <img className="zem-cc-thumb" src={portrait} alt="Portrait" />}
      <Field label="Dialogue">
        <textarea aria-label="Dialogue" rows={3} value={dialogue} onChange={(e) => changeDialogue(e.target.value)} />
      </Field>
      <div className="zem-cc-grid">
        <Choice label="Voice persona" value={persona} options={PERSONAS} onChange={setPersona} />
        <Field label="Voice clip (optional)">
          <input type="file" accept="audio/*" aria-label="Voice clip" onChange={(e) => void pickClip(e.target.files?.[0])} />
        </Field>
      </div>
      <div className="zem-cc-row">
        <button type="button" className="zem-primary-btn" disabled={busy} onClick={() => void generate()}>
          {busy ? "Working…" : "Generate lip-sync"}
        </button>
      </div>
      <ErrorBox text={error} />
      {refused && (
        <div className="zem-cc-row" data-lipsync-instead>
          <span>
            Instead: {clip?.made ? "the voice clip below is ready to use; " : ""}animate the portrait with a camera move in the Video Studio, or make the voice-over in the Audio
            Studio.
          </span>
          <button type="button" onClick={onOpenVideo}>
            Open Image to Video
          </button>
          <button type="button" onClick={onOpenAudio}>
            Open Audio Studio
          </button>
        </div>
      )}
      {clip?.made && <audio src={clip.url} controls aria-label="Voice clip made from the dialogue" />}
      {video && (
        <figure className="zem-cc-result">
          <LoadedMedia src={video.url} kind="video" label="Lip-sync video" />
          <figcaption>{video.saved}</figcaption>
        </figure>
      )}
    </section>
  );
}
