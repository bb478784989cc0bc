import { useEffect, useState } from "react";
import { onSessionServiceChange, sessionService, type SessionState } from "../../services/session";

// The state is read again right after each subscription: a change that
// lands between the first render and this effect (a session restored while
// the shell was still rendering) has no listener to tell, and the shell
// would wait on the splash for ever.
export function useSession(): SessionState {
  const [state, setState] = useState<SessionState>(() => sessionService().current());
  useEffect(() => {
    const follow = () => {
      const stop = sessionService().subscribe(setState);
      setState(sessionService().current());
      return stop;
    };
    let unsubscribe = follow();
    const stopSwap = onSessionServiceChange(() => {
      unsubscribe();
      unsubscribe = follow();
    });
    return () => {
      unsubscribe();
      stopSwap();
    };
  }, []);
  return state;
}
