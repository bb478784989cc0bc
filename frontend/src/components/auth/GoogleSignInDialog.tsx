// The dialog with Google's own button, shown while a browser sign-in waits
// and Google's prompt did not show.
import { useEffect, useRef, useSyncExternalStore } from "react";
import { googleWebSignIn, type GoogleButtonPrompt } from "../../services/auth/googleWeb";
import "./GoogleSignInDialog.css";

function ButtonDialog({ prompt }: { prompt: GoogleButtonPrompt }) {
  const slot = useRef<HTMLDivElement>(null);
  const render = () => {
    if (slot.current) prompt.renderButton(slot.current);
  };
  useEffect(render, [prompt]);
  return (
    <div className="zem-auth-modal zem-google-modal">
      <div className="zem-auth zem-google-dialog" role="dialog" aria-modal="true" aria-label="Sign in with Google">
        <div className="zem-auth-name">Sign in with Google</div>
        <div className="zem-auth-sub">Click the button — allow any popup if prompted</div>
        <div className="zem-google-button" ref={slot} data-google-button="" />
        <div className="zem-auth-wait">
          <span>Button not responding?</span>
          <button type="button" className="zem-auth-link" onClick={render}>
            Try again
          </button>
        </div>
        <button type="button" className="zem-auth-link" onClick={() => prompt.cancel()}>
          Cancel
        </button>
      </div>
    </div>
  );
}

export function GoogleSignInDialog() {
  const prompt = useSyncExternalStore(googleWebSignIn.subscribe, googleWebSignIn.current, () => null);
  return prompt ? <ButtonDialog prompt={prompt} /> : null;
}
