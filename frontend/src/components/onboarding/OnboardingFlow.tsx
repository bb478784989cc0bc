// The guided onboarding: a modal of eleven steps over the shell. "Skip" and
// Escape leave it at any step; Tab stays inside it while it is open.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import {
  canContinue,
  FINISH_TEXT,
  MEMORY_OPTIONS,
  MODEL_OPTIONS,
  PERMISSION_ITEMS,
  PERMISSION_LABELS,
  PERSONA_OPTIONS,
  progressPercent,
  resetOnboarding,
  ROLE_OPTIONS,
  SAFETY_BOX,
  SAFETY_TEXT,
  STEPS,
  storedPrefs,
  VOICE_BOX,
  WELCOME_TEXT,
  WORKSPACE_OPTIONS,
  type OnboardingPrefs,
  type Option,
} from "../../services/onboarding/onboarding";
import { LocalModelSetup } from "../localModel/LocalModelSetup";

function Choices<T extends string>({
  label,
  options,
  value,
  onPick,
}: {
  label: string;
  options: ReadonlyArray<Option<T>>;
  value: T;
  onPick: (id: T) => void;
}) {
  return (
    <div className="zem-onb-choices" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <label key={o.id} className="zem-onb-choice" data-checked={o.id === value || undefined}>
          <input type="radio" name={label} checked={o.id === value} onChange={() => onPick(o.id)} />
          <span>
            <strong>{o.label}</strong>
            {o.description && <small>{o.description}</small>}
          </span>
        </label>
      ))}
    </div>
  );
}

export function OnboardingFlow({ onDone }: { onDone: (prefs: OnboardingPrefs, skipped: boolean) => void }) {
  const [index, setIndex] = useState(0);
  const [prefs, setPrefs] = useState<OnboardingPrefs>(() => storedPrefs(null));
  const box = useRef<HTMLDivElement>(null);
  const step = STEPS[index];
  const last = index === STEPS.length - 1;
  const set = <K extends keyof OnboardingPrefs>(key: K, value: OnboardingPrefs[K]) => setPrefs((p) => ({ ...p, [key]: value }));
  const next = () => {
    if (!canContinue(step.id, prefs)) return;
    if (last) onDone(prefs, false);
    else setIndex((i) => i + 1);
  };

  useEffect(() => {
    // Each step starts with the focus inside the dialog, never behind it.
    const first = box.current?.querySelector<HTMLElement>(".zem-onb-body input, .zem-onb-body button") ?? box.current?.querySelector<HTMLElement>("[data-onb-continue]");
    first?.focus();
  }, [index]);

  const onKeyDown = (e: ReactKeyboardEvent) => {
    e.stopPropagation();
    if (e.key === "Escape") {
      e.preventDefault();
      onDone(prefs, true);
      return;
    }
    if (e.key !== "Tab" || !box.current) return;
    const items = [...box.current.querySelectorAll<HTMLElement>("button:not([disabled]), input:not([disabled])")];
    if (!items.length) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const to = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 ? 0 : at + 1;
    e.preventDefault();
    items[to].focus();
  };

  const percent = progressPercent(index);
  return (
    <div className="zem-overlay-backdrop zem-gate-backdrop zem-onb-backdrop">
      <div ref={box} className="zem-gate zem-onb" role="dialog" aria-modal="true" aria-label={step.title} data-onb-step={step.id} onKeyDown={onKeyDown}>
        <header className="zem-onb-head">
          <small>Zemora Code</small>
          <button type="button" className="zem-secondary-btn" onClick={() => onDone(prefs, true)}>
            Skip
          </button>
        </header>
        <div
          className="zem-onb-progress"
          role="progressbar"
          aria-label={`Onboarding ${percent}% complete`}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
        >
          <span style={{ width: `${percent}%` }} />
        </div>
        <h2>{step.title}</h2>
        <div className="zem-onb-body">
          {step.id === "welcome" && <p>{WELCOME_TEXT}</p>}
          {step.id === "role" && <Choices label="Role" options={ROLE_OPTIONS} value={prefs.role} onPick={(v) => set("role", v)} />}
          {step.id === "workspace" && (
            <Choices label="Workspace mode" options={WORKSPACE_OPTIONS} value={prefs.workspaceMode} onPick={(v) => set("workspaceMode", v)} />
          )}
          {step.id === "elvy" && <Choices label="ELVY persona" options={PERSONA_OPTIONS} value={prefs.elvyPersona} onPick={(v) => set("elvyPersona", v)} />}
          {step.id === "models" && (
            <Choices label="Model provider" options={MODEL_OPTIONS} value={prefs.modelProvider} onPick={(v) => set("modelProvider", v)} />
          )}
          {step.id === "local-scan" && (
            <LocalModelSetup showSkip onSkip={() => setIndex((i) => i + 1)} onDone={() => setIndex((i) => i + 1)} />
          )}
          {step.id === "memory" && <Choices label="Memory mode" options={MEMORY_OPTIONS} value={prefs.memoryMode} onPick={(v) => set("memoryMode", v)} />}
          {step.id === "voice" && (
            <label className="zem-onb-check">
              <input type="checkbox" checked={prefs.voiceEnabled} onChange={(e) => set("voiceEnabled", e.target.checked)} /> {VOICE_BOX}
            </label>
          )}
          {step.id === "permissions" && (
            <>
              <p>A checklist for your own review. It grants nothing: every file write, command and device still asks first.</p>
              {PERMISSION_ITEMS.map((item) => (
                <label key={item} className="zem-onb-check">
                  <input
                    type="checkbox"
                    checked={prefs.permissions[item]}
                    onChange={(e) => set("permissions", { ...prefs.permissions, [item]: e.target.checked })}
                  />{" "}
                  {PERMISSION_LABELS[item]}
                </label>
              ))}
            </>
          )}
          {step.id === "safety" && (
            <>
              <p>{SAFETY_TEXT}</p>
              <label className="zem-onb-check">
                <input type="checkbox" checked={prefs.safetyAccepted} onChange={(e) => set("safetyAccepted", e.target.checked)} /> {SAFETY_BOX}
              </label>
            </>
          )}
          {step.id === "finish" && <p>{FINISH_TEXT}</p>}
        </div>
        <footer className="zem-gate-foot">
          <button type="button" className="zem-secondary-btn" disabled={index === 0} onClick={() => setIndex((i) => Math.max(0, i - 1))}>
            Back
          </button>
          <button type="button" className="zem-primary-btn" data-onb-continue disabled={!canContinue(step.id, prefs)} onClick={next}>
            {last ? "Open Dashboard" : "Continue"}
          </button>
        </footer>
      </div>
    </div>
  );
}

// The profile's "Reset Onboarding": the flow comes back at once here and in
// every other page of the app.
export function ResetOnboardingButton() {
  return (
    <div style={{ display: "flex", justifyContent: "space-between", alignItems: "center", padding: "6px 0", gap: 12 }}>
      <span>Onboarding and guides</span>
      <button type="button" onClick={() => resetOnboarding()}>
        Reset Onboarding
      </button>
    </div>
  );
}
