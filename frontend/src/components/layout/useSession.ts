import { useEffect, useState } from "react";
import { onSessionServiceChange, sessionService, type SessionState } from "../../services/session";

export function useSession(): SessionState {
  const [state, setState] = useState<SessionState>(() => sessionService().current());
  useEffect(() => {
    let unsubscribe = sessionService().subscribe(setState);
    const stopSwap = onSessionServiceChange(() => {
      unsubscribe();
      setState(sessionService().current());
      unsubscribe = sessionService().subscribe(setState);
    });
    return () => {
      unsubscribe();
      stopSwap();
    };
  }, []);
  return state;
}
