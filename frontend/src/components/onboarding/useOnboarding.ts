// Whether the onboarding flow shows in this page. It follows a reset made
// here ("zemra:onboarding-reset") and one made in another page (the
// storage event), so the flow comes back without a reload.
import { useCallback, useEffect, useState } from "react";
import {
  completeOnboarding,
  isOnboardingDue,
  ONBOARDING_KEY,
  ONBOARDING_RESET_EVENT,
  ONBOARDING_V1_KEY,
  type OnboardingPrefs,
} from "../../services/onboarding/onboarding";

export function useOnboarding(): { show: boolean; complete: (prefs: OnboardingPrefs, skipped?: boolean) => void } {
  const [show, setShow] = useState(isOnboardingDue);
  useEffect(() => {
    const reread = () => setShow(isOnboardingDue());
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === ONBOARDING_KEY || e.key === ONBOARDING_V1_KEY) reread();
    };
    window.addEventListener(ONBOARDING_RESET_EVENT, reread);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener(ONBOARDING_RESET_EVENT, reread);
      window.removeEventListener("storage", onStorage);
    };
  }, []);
  // The flow closes even when the storage refuses the record: it is asked
  // again next time, but never keeps the user from the workbench now.
  const complete = useCallback((prefs: OnboardingPrefs, skipped = false) => {
    completeOnboarding(prefs, { skipped });
    setShow(false);
  }, []);
  return { show, complete };
}
