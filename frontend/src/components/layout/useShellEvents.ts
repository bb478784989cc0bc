// The window and bus events the main window follows.
import { useEffect } from "react";
import { answerElvyRequests, broadcastElvyEvent, listenElvyEvent } from "../../lib/bus";
import { modeFromHash } from "../../services/shell/modes";
import { useShell } from "../../store/shellStore";
import { SHELL_ACTIONS, openScreenGuide, spatialCodeEdit, runCompanionAction, toggleBottomCompanion, type ActionDetail } from "./shellActions";

export function useShellEvents(): void {
  useEffect(() => {
    const s = () => useShell.getState();
    const stops: Array<() => void> = [];
    const on = (name: string, fn: (detail: unknown) => void) => {
      const handler = (e: Event) => fn((e as CustomEvent).detail);
      window.addEventListener(name, handler);
      stops.push(() => window.removeEventListener(name, handler));
    };
    const bus = (names: string[], fn: (detail: unknown) => void) => {
      for (const name of names) stops.push(listenElvyEvent(name, fn));
    };

    on("zem:open-profile-dashboard", (d) => {
      const tab = (d as { tab?: string } | null)?.tab;
      s().openProfile(tab === "settings" || !tab ? "accounts" : tab);
    });
    on("elvy:open-settings", () => s().openProfile("elvy"));
    on("zemra:open-companion-hub", () => s().open("hub"));
    on("zemra:open-recap-modal", () => s().open("recap"));
    on("zemra:open-prompter", () => broadcastElvyEvent("prompter:open", {}));
    on("elvy:teach", (d) => useShell.setState({ teachingTopic: String((d as { topic?: string } | null)?.topic ?? "") }));
    on("hashchange", () => {
      const id = modeFromHash(window.location.hash);
      if (id !== s().screen) s().activateMode(id);
    });

    bus(["elvy:toggle", "elvy:bot-island:toggle", "zem:shortcut:chat-toggle"], () => toggleBottomCompanion());
    bus(["elvy:open", "elvy:wake"], () => toggleBottomCompanion(true));
    bus(["elvy:close"], () => toggleBottomCompanion(false));
    bus(
      ["elvy:screen-guide:toggle", "elvy:screen-guide:open", "elvy:spatial-context:toggle", "zem:shortcut:mark-screen"],
      () => openScreenGuide(),
    );
    // "elvy:hold-it:mark-screen" dispatched in this window by the shell's own
    // keys also lands here; opening the overlay twice is harmless.
    bus(["elvy:hold-it:mark-screen"], () => openScreenGuide());
    bus(["zem:shortcut:agent-cycle", "zem:shortcut:agents-toggle"], () => window.dispatchEvent(new CustomEvent("elvy:agent:cycle")));
    bus(["zemra:open-mascot-studio"], () => s().open("studio"));
    // The companion waits for the answer and says what came of it.
    stops.push(answerElvyRequests<ActionDetail, unknown>("elvy:action", (d) => runCompanionAction(d), (d) => SHELL_ACTIONS.has(String(d?.action ?? ""))));
    stops.push(answerElvyRequests("zemra:spatial-agent-request", (d: Parameters<typeof spatialCodeEdit>[0]) => spatialCodeEdit(d), () => true));
    // Buttons and hand-overs that only announce, wanting no answer.
    bus(["elvy:action"], (d) => {
      const detail = (d ?? {}) as ActionDetail & { requestId?: unknown };
      if (detail.requestId === undefined && SHELL_ACTIONS.has(String(detail.action ?? ""))) void runCompanionAction(detail);
    });
    return () => stops.forEach((stop) => stop());
  }, []);
}

