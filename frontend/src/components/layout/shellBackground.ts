// The main window's background work, loaded a moment after the shell has
// painted its first screen: the screen questions of the companion windows,
// the shell's services (cloud sync, the creator's workers), scheduled flows,
// the companion's listening and the paired phone's relay. Only the first
// main window runs the program-wide part; a further one shows a workspace of
// its own.
import { installMainVisionBridge } from "../../lib/visionBridge";
import { isDesktop } from "../../lib/runMode";
import { errorText, invoke } from "../../lib/invoke";
import { startShellServices } from "../../services/shell/shellServices";
import { zemNotify } from "../../store/notificationStore";
import { installVisionProvider, visionProvider } from "../../services/visionProvider";
import { accountManager } from "../../services/providers/AccountManager";
import { useShell } from "../../store/shellStore";
import { startWorkflowSchedulers } from "../../services/workflows/scheduler";
import { plugConnectorsIntoWorkflows } from "../../services/connectors/workflowAdapter";
import { RUDO_SOCIAL_PUBLISH_CONNECTORS } from "../../services/publishing";
import { zemAuth } from "../../services/auth";
import { startPhoneRelayWorker } from "../../services/phonara";
import { listensAtLoad } from "../../services/elvy/brain";
import { companionBrain } from "../../services/elvy/chatSend";

export function startShellBackground(firstWindow: boolean): () => void {
  const stops: Array<() => void> = [];
  // The companion windows' screen questions are answered here, with the
  // user's connected vision-capable accounts.
  installVisionProvider({ vision: (req) => accountManager().visionAsk(req), geminiRoute: () => null });
  if (firstWindow) stops.push(installMainVisionBridge(visionProvider));
  stops.push(
    startShellServices({
      notify: (title, body, type, dedupeKey) => void zemNotify(title, body, type, false, { dedupeKey }),
      openFiles: () => useShell.getState().tabs.map((t) => t.path),
      ...(firstWindow ? {} : { cloudSync: null, corvantaWorkers: null }),
    }),
  );
  // Scheduled flows and agent tasks run while the desktop app is open.
  plugConnectorsIntoWorkflows(RUDO_SOCIAL_PUBLISH_CONNECTORS);
  if (isDesktop && firstWindow) stops.push(startWorkflowSchedulers());
  // The companion listens for its name when the user turned voice on.
  if (firstWindow && listensAtLoad()) {
    const brain = companionBrain();
    void brain.startListening((message) => console.warn("[Companion] Listening stopped:", message)).catch((e: unknown) => console.warn("[Companion] Listening could not start:", errorText(e)));
    stops.push(() => brain.stopListening());
  }
  // The paired phone's relay, on the desktop only.
  if (isDesktop && firstWindow) stops.push(startPhoneRelayWorker(zemAuth, invoke));
  return () => stops.reverse().forEach((stop) => stop());
}
