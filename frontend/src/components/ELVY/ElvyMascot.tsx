// The notch's mascot and the studio where the user dresses it and edits the
// five role characters.
import { useEffect, useRef, useState } from "react";
import { listenElvyEvent } from "../../lib/bus";
import { MASCOT_STATE_EVENT, OUTFITS, readOutfit, readRoleCharacters, resolveOutfit, saveOutfit, saveRoleCharacter, type Outfit, type RoleCharacter, type RoleKey } from "../../services/companion/mascot";
import { getCompanionSettings, setCompanionSetting, subscribeCompanionSettings } from "../../services/companion/settings";
import { coucouSound, studioSound } from "../../services/companion/sounds";

const OUTFIT_MARK: Record<string, string> = {
  none: "",
  partyHat: "🎉",
  beanie: "🧢",
  crown: "👑",
  sunglasses: "🕶",
  roundGlasses: "👓",
  bow: "🎀",
  scarf: "🧣",
  witchHat: "🧙",
  pumpkin: "🎃",
  santaHat: "🎅",
  bunnyEars: "🐰",
};

const OUTFIT_EVENT = "zem:mascot-outfit-changed";

export function useMascotLook() {
  const [design, setDesign] = useState(() => getCompanionSettings().botDesign);
  const [outfit, setOutfit] = useState<Outfit>(() => readOutfit());
  useEffect(() => {
    const offs = [
      subscribeCompanionSettings((s) => setDesign(s.botDesign)),
      listenElvyEvent<{ characterId?: string; botDesign?: string }>("zemra:mascot-character-changed", (d) => {
        const id = d?.characterId ?? d?.botDesign;
        if (id) setDesign(id);
      }),
    ];
    const onOutfit = () => setOutfit(readOutfit());
    window.addEventListener(OUTFIT_EVENT, onOutfit);
    return () => {
      offs.forEach((o) => o());
      window.removeEventListener(OUTFIT_EVENT, onOutfit);
    };
  }, []);
  return { design, outfit: resolveOutfit(outfit) };
}

// Three clicks within 1.2 s make the mascot dizzy for 2.8 s.
export function Mascot({ soundOn = true }: { soundOn?: boolean }) {
  const { design, outfit } = useMascotLook();
  const clicks = useRef<number[]>([]);
  const [dizzy, setDizzy] = useState(false);
  const [hop, setHop] = useState(false);
  const [mood, setMood] = useState("idle");
  useEffect(() => listenElvyEvent<{ state?: string }>(MASCOT_STATE_EVENT, (d) => setMood(String(d?.state ?? "idle"))), []);
  const click = (e: React.MouseEvent) => {
    e.stopPropagation();
    const now = Date.now();
    clicks.current = [...clicks.current.filter((t) => now - t < 1200), now];
    if (clicks.current.length >= 3) {
      clicks.current = [];
      setDizzy(true);
      if (soundOn) coucouSound.play("dizzy");
      setTimeout(() => setDizzy(false), 2800);
      return;
    }
    setHop((h) => !h);
  };
  return (
    <span
      role="img"
      aria-label={`Companion (${mood})`}
      data-mascot={design === "classic" ? "classic" : "mochi"}
      data-mascot-mood={dizzy ? "dizzy" : mood}
      className={`elvy-mascot${design === "classic" ? " classic" : ""}${dizzy ? " dizzy" : ""}${hop ? " hop" : ""}`}
      onClick={click}
    >
      {OUTFIT_MARK[outfit] && <span className="outfit">{OUTFIT_MARK[outfit]}</span>}
    </span>
  );
}

// The studio's own sounds follow the companion settings' studio switch and volume.
function studioPlay(name: string) {
  const s = getCompanionSettings();
  studioSound.setEnabled(s.studioSoundEnabled);
  studioSound.setVolume(s.studioSoundVolume);
  studioSound.play(name);
}

export function ElvyMascotStudio({ onClose }: { onClose: () => void }) {
  const [design, setDesign] = useState(() => getCompanionSettings().botDesign);
  const [soundOn, setSoundOn] = useState(() => getCompanionSettings().studioSoundEnabled);
  const [outfit, setOutfit] = useState<Outfit>(() => readOutfit());
  const [roles, setRoles] = useState(() => readRoleCharacters());
  const [editing, setEditing] = useState<RoleKey>("bot");
  const [error, setError] = useState("");
  const chooseDesign = (d: string) => {
    setDesign(d);
    const { result } = setCompanionSetting("botDesign", d);
    setError(result.ok ? "" : result.error);
    studioPlay("greeting");
  };
  const chooseOutfit = (o: Outfit) => {
    setOutfit(o);
    const r = saveOutfit(o);
    setError(r.ok ? "" : r.error);
    window.dispatchEvent(new CustomEvent(OUTFIT_EVENT));
    studioPlay("pop");
  };
  const edit = (field: keyof RoleCharacter, value: string) => {
    const next = { ...roles[editing], [field]: value.slice(0, 200) };
    setRoles({ ...roles, [editing]: next });
    const r = saveRoleCharacter(next);
    setError(r.ok ? "" : r.error);
  };
  const r = roles[editing];
  return (
    <div className="elvy-card elvy-surface" data-elvy-surface="studio" style={{ width: 840 }} role="dialog" aria-label="Mascot studio">
      <div className="elvy-row" style={{ justifyContent: "space-between" }}>
        <strong>Mascot studio</strong>
        <button type="button" className="elvy-btn" onClick={onClose}>
          Close
        </button>
      </div>
      <div className="elvy-row" style={{ marginTop: 8 }}>
        <span>Character:</span>
        {[
          ["top-galaxy", "Mochi"],
          ["classic", "Classic bot"],
        ].map(([id, label]) => (
          <button key={id} type="button" className="elvy-btn" aria-pressed={(design === "classic") === (id === "classic")} onClick={() => chooseDesign(id)}>
            {label}
          </button>
        ))}
        <Mascot soundOn={false} />
        <button
          type="button"
          className="elvy-btn"
          aria-pressed={soundOn}
          onClick={() => {
            const { settings } = setCompanionSetting("studioSoundEnabled", !soundOn);
            setSoundOn(settings.studioSoundEnabled);
          }}
        >
          {soundOn ? "Studio sounds on" : "Studio sounds off"}
        </button>
      </div>
      <label className="elvy-row" style={{ marginTop: 8 }}>
        Wardrobe
        <select value={outfit} onChange={(e) => chooseOutfit(e.target.value as Outfit)} aria-label="Wardrobe outfit">
          {OUTFITS.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
        {outfit === "auto" && <span className="elvy-muted">today: {OUTFITS.find((o) => o[0] === resolveOutfit("auto"))?.[1]}</span>}
      </label>
      <div className="elvy-row" style={{ marginTop: 8 }}>
        {(Object.keys(roles) as RoleKey[]).map((k) => (
          <button key={k} type="button" className="elvy-btn" aria-pressed={k === editing} onClick={() => setEditing(k)}>
            {roles[k].name} · {roles[k].roleTitle}
          </button>
        ))}
      </div>
      <div className="elvy-grid" style={{ marginTop: 8 }}>
        {(["name", "bodyColor", "auraColor", "accessory", "greetingEnglish", "greetingTelugu"] as const).map((f) => (
          <label key={f} className="elvy-tile">
            <h4>{f}</h4>
            <input value={r[f]} onChange={(e) => edit(f, e.target.value)} style={{ width: "100%" }} />
          </label>
        ))}
      </div>
      {error && <div className="elvy-error" role="alert">{error}</div>}
    </div>
  );
}
