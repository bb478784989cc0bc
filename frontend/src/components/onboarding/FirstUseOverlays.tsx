// What a user meets first, one at a time over the shell: the welcome
// splash while this version is new here, the onboarding flow while it is
// due, then the suite gate until a suite was chosen.
import { Suspense, useEffect, useState } from "react";
import { lazyScreen } from "../core/lazyScreen";
import { appVersion } from "../../lib/appInfo";
import { readText, writeText } from "../../lib/storage";
import { VOICE_SWITCH_KEY } from "../../services/settings/elvyConfig";
import { markWelcomeSeen, shouldShowWelcome } from "../../services/onboarding/welcome";
import { SUITE_ONBOARDED_KEY, type OnboardingPrefs } from "../../services/onboarding/onboarding";
import { SUITE_DEFAULT, type Suite } from "../../services/shell/modes";
import { FALLBACK_VERSION } from "../../services/update/version";
import { useShell } from "../../store/shellStore";
import { SuiteGate } from "./SuiteGate";
import { useOnboarding } from "./useOnboarding";
import { WelcomeSplash } from "./WelcomeSplash";
import "./onboarding.css";

export { SUITE_ONBOARDED_KEY };

// The onboarding flow (with the local model setup in it) loads when it is due.
const OnboardingFlow = lazyScreen<{ onDone: (prefs: OnboardingPrefs, skipped: boolean) => void }>(() =>
  import("./OnboardingFlow").then((m) => ({ default: m.OnboardingFlow })),
);
// The companion's always-listening switch, set from the voice step. Only
// the switch is stored here; listening itself is the companion's.
export const ALWAYS_LISTENING_KEY = VOICE_SWITCH_KEY;

function suiteChosen(): boolean {
  return readText(SUITE_ONBOARDED_KEY) === "1";
}

export function FirstUseOverlays() {
  const [version, setVersion] = useState<string | null>(null);
  const [splash, setSplash] = useState(false);
  const [gate, setGate] = useState(() => !suiteChosen() && !window.location.hash);
  const onboarding = useOnboarding();
  const suite = useShell((s) => s.suite);
  const activateMode = useShell((s) => s.activateMode);

  useEffect(() => {
    // A page opened on a mode's address has chosen its suite.
    if (window.location.hash) writeText(SUITE_ONBOARDED_KEY, "1");
    let live = true;
    void appVersion().then((v) => {
      if (!live) return;
      const current = v || FALLBACK_VERSION;
      setVersion(current);
      setSplash(shouldShowWelcome(current));
    });
    return () => {
      live = false;
    };
  }, []);

  if (version === null) return null;
  if (splash) {
    return (
      <WelcomeSplash
        version={version}
        onClose={() => {
          markWelcomeSeen(version);
          setSplash(false);
        }}
      />
    );
  }
  if (onboarding.show) {
    return (
      <Suspense fallback={null}>
        <OnboardingFlow
          onDone={(prefs: OnboardingPrefs, skipped: boolean) => {
            writeText(ALWAYS_LISTENING_KEY, prefs.voiceEnabled ? "1" : "0");
            onboarding.complete(prefs, skipped);
          }}
        />
      </Suspense>
    );
  }
  if (gate) {
    return (
      <SuiteGate
        current={suite}
        onChoose={(chosen: Suite) => {
          writeText(SUITE_ONBOARDED_KEY, "1");
          activateMode(SUITE_DEFAULT[chosen]);
          setGate(false);
        }}
      />
    );
  }
  return null;
}
