// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { installAccountSessionService, type AccountSessionService, type SessionState } from "../../services/session";
import { useSession } from "./useSession";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Status() {
  return <span data-status>{useSession().status}</span>;
}

// A service whose session is restored between the shell's first render and
// its subscription: nobody is listening yet, so nobody is told.
function restoredBeforeSubscribing(): AccountSessionService {
  let reads = 0;
  return {
    current: (): SessionState => (reads++ === 0 ? { status: "restoring" } : { status: "signed-in", profile: { id: "u", name: "Ada" } }),
    subscribe: () => () => {},
  };
}

const box = document.body.appendChild(document.createElement("div"));
const root = createRoot(box);
afterEach(() => act(() => root.render(null)));

describe("the shell's view of the session", () => {
  it("leaves the splash when the session was restored before the shell subscribed", async () => {
    installAccountSessionService(restoredBeforeSubscribing());
    await act(async () => root.render(<Status />));
    expect(box.querySelector("[data-status]")!.textContent).toBe("signed-in");
  });

  it("follows a service installed after the first render, and its later changes", async () => {
    installAccountSessionService({ current: () => ({ status: "restoring" }), subscribe: () => () => {} });
    await act(async () => root.render(<Status />));
    expect(box.querySelector("[data-status]")!.textContent).toBe("restoring");
    let state: SessionState = { status: "restoring" };
    const listeners = new Set<(s: SessionState) => void>();
    await act(async () =>
      installAccountSessionService({
        current: () => state,
        subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
      }),
    );
    state = { status: "signed-out" };
    await act(async () => listeners.forEach((l) => l(state)));
    expect(box.querySelector("[data-status]")!.textContent).toBe("signed-out");
  });
});
