// The phone relay as the application shell starts it on the desktop.
import { listenElvyEvent } from "../../lib/bus";
import { readText, removeKey, writeText } from "../../lib/storage";
import { approvalAnswers, awaitApproval, listPendingApprovals } from "../approvals";
import { zemAuth } from "../auth";
import { accountServiceBases } from "../auth/request";
import type { ZemAuth } from "../auth/zemAuth";
import { createPhoneRelay, type Invoke, type PhoneRelay, type RelayDeps } from "./phoneRelay";
import type { StudioDeps } from "./voiceStudio";

export * from "./phoneRelay";

type Detail = Record<string, unknown> | null | undefined;
const idOf = (d: Detail) => String(d?.taskId ?? d?.runId ?? "");

// The agent runtime's and the orchestrator's announcements, mirrored.
export function mirrorAgentEvents(relay: PhoneRelay, listen: (name: string, handler: (detail: Detail) => void) => () => void = listenElvyEvent): () => void {
  const offs = [
    listen("zemra:agent-assigned", (d) => relay.mirror.assigned(idOf(d), d?.prompt ?? d?.task ?? "")),
    listen("zemra:agent-step", (d) => relay.mirror.step(idOf(d), d?.stepTitle ?? d?.step, d?.status)),
    listen("elvy:orchestrator:approval", (d) => relay.mirror.approval(idOf(d), d ?? {})),
    listen("zemra:agent-completed", (d) => relay.mirror.completed(idOf(d), d ?? {})),
  ];
  return () => offs.forEach((off) => off());
}

export function relayDeps(auth: ZemAuth, invoke: Invoke): RelayDeps {
  return {
    auth: {
      signedIn: () => auth.signedIn,
      guest: () => auth.guest,
      onChange: (l) => auth.on(() => l()),
      request: (path, options) => auth._request(path, options),
    },
    invoke,
    fetch: (url, init) => fetch(url, init),
    storage: {
      read: readText,
      write: (k, v) => void writeText(k, v),
      remove: removeKey,
    },
    approvals: {
      isPending: (id) => listPendingApprovals().some((r) => r.id === id),
      // The phone is the user's own screen for these runs once the user
      // paired it here; a call that needs a second confirmation still waits
      // for it on this computer.
      answer: (id, approve) => (approve ? approvalAnswers.approve(id) : approvalAnswers.deny(id, "Denied on the paired phone.")),
      askPairing: async (question) => {
        const out = await awaitApproval({ surface: "companion", tool: "phone_relay_pair", action: "phone_relay_pair", preview: question, reason: question, args: {}, ask: true });
        return out.approved;
      },
    },
    timers: {
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
      now: () => Date.now(),
    },
    log: (...args) => console.warn(...args),
  };
}

export function startPhoneRelayWorker(auth: ZemAuth, invoke: Invoke): () => void {
  const relay = createPhoneRelay(relayDeps(auth, invoke));
  const offEvents = mirrorAgentEvents(relay);
  relay.start();
  return () => {
    relay.stop();
    offEvents();
  };
}

// The studio's requests as the page makes them: the cloud route's token
// comes from the account object, and only while signed in.
export function defaultStudioDeps(): StudioDeps {
  return {
    fetch: (url, init) => fetch(url, init),
    accountBase: () => accountServiceBases()[0] ?? null,
    accountToken: () => (zemAuth.signedIn ? zemAuth.token : null),
  };
}
