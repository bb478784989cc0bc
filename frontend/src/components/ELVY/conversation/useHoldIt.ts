// Mounts the hold-to-talk flow in the companion popup: the native keyboard
// hook's events drive one controller; replies land in the popup chat.
import { useEffect, useRef, useState } from "react";
import { broadcastElvyEvent, listenElvyEvent } from "../../../lib/bus";
import { companionPopup } from "../../../lib/nativeCommands";
import { isDesktop } from "../../../lib/runMode";
import { getCompanionSettings } from "../../../services/companion/settings";
import { holdItAnswers } from "../../../services/holdit/answers";
import { HoldItController } from "../../../services/holdit/holdIt";
import { geminiAccess } from "../../../services/listening/transcribe";
import { accountManager } from "../../../services/providers/AccountManager";
import { recordDiagnostic } from "../../../services/session/diagnostics";
import { voiceOutput } from "../../../services/voiceOutput/speak";
import { appendTurns } from "../../../services/companion/memory";
import { addAssistantMessage, addUserMessage, chatPrompt, recentHistory, setChatPrompt } from "../../../services/elvy/chatLog";
import { sendChatMessage } from "../../../services/elvy/chatSend";
import { BrowserHoldFallback } from "../../../services/holdit/browserHold";
import { microphoneManager } from "../../../services/listening/microphoneManager";
import { coucouSound } from "../../../services/companion/sounds";

export type HoldState = "question" | "working" | "finished" | "error" | "idle";

function dictationLanguage(): string {
  return getCompanionSettings().dictationLanguage || "te-IN";
}

const toldMarking = new Set<string>();

export function useHoldIt(enabled: boolean): HoldState {
  const [state, setState] = useState<HoldState>("idle");
  const controller = useRef<HoldItController | null>(null);
  useEffect(() => {
    if (!enabled || isDesktop) return;
    // A plain browser: the gesture manager's hold drives the browser's own
    // recognition into the prompt, and the release sends it.
    const b = new BrowserHoldFallback({
      listen: (o) => microphoneManager.startListening(o),
      stopListening: () => microphoneManager.stopListening(),
      language: dictationLanguage,
      blip: () => coucouSound.play("blip"),
      setPrompt: setChatPrompt,
      prompt: chatPrompt,
      submit: (text) => void sendChatMessage(text),
      setTimer: (fn, ms) => setTimeout(fn, ms),
    });
    const offs = [
      listenElvyEvent("elvy:hold-it:voice-start", () => void b.voiceStart().catch(() => b.cancel())),
      listenElvyEvent("elvy:hold-it:voice-submit", () => b.voiceSubmit()),
      listenElvyEvent("elvy:hold-it:release", () => b.voiceSubmit()),
      listenElvyEvent("elvy:hold-it:cancel", () => b.cancel()),
    ];
    return () => {
      offs.forEach((o) => o());
      b.cancel();
    };
  }, [enabled]);
  useEffect(() => {
    if (!enabled || !isDesktop) return;
    // The Gemini key is read when a hold starts; the accounts load first.
    void accountManager().init().catch(() => {});
    const c = new HoldItController({
      language: dictationLanguage,
      geminiKey: () => geminiAccess().apiKey,
      model: async (system, history, question, maxTokens) => {
        const messages = [
          { role: "system", content: system },
          ...history.map((h) => ({ role: h.role, content: h.text })),
          { role: "user", content: question },
        ];
        return (await accountManager().makeRequest({ messages, max_tokens: maxTokens })).text;
      },
      displayInfo: () => companionPopup.displayInfo<{ x?: number; y?: number; scaleFactor?: number }>(),
      history: recentHistory,
      addUser: (id, text) => addUserMessage(text, id),
      addReply: (taskId, text) => void addAssistantMessage(text, taskId, true),
      remember: (question, answer) => {
        const at = Date.now();
        appendTurns([
          { role: "user", content: question, at },
          { role: "assistant", content: answer, at: at + 1 },
        ]);
      },
      state: (s) => {
        // While a question is held, Talk's dictation rests, so one question
        // is not heard and answered twice.
        window.__elvyHolding = s === "question";
        setState(s);
        broadcastElvyEvent("elvy:mascot:state", { state: s === "question" ? "thinking" : s === "working" ? "executing" : s === "finished" ? "success" : s, statusText: "" });
      },
      speak: (text) => void voiceOutput.speak(text),
      stopSpeaking: () => voiceOutput.stopSpeaking(),
      closeMarking: (sessionId) => broadcastElvyEvent("elvy:hold-it:close-marking", { sessionId }),
      diagnostic: (d) => void recordDiagnostic({ ...d, runId: String(d.runId) }),
      ...holdItAnswers(),
    });
    controller.current = c;
    const offs = [
      listenElvyEvent("elvy:hold-it:voice-start", (d) => void c.voiceStart(d)),
      listenElvyEvent("elvy:hold-it:voice-submit", (d) => void c.voiceSubmit(d)),
      listenElvyEvent("elvy:hold-it:cancel", () => c.cancel("cancel")),
      listenElvyEvent("elvy:hold-it:marked-region", (d) => c.markedRegion(d)),
      listenElvyEvent("elvy:hold-it:mark-finalized", (d) => c.markFinalized(d)),
      // The overlay could not open for marking: the chat says why.
      // Said once: every later hold would only repeat it.
      listenElvyEvent<{ message?: string }>("elvy:screen-guide:error", (d) => {
        const m = String(d?.message ?? "");
        if (!m.startsWith("Screen marking could not start") || toldMarking.has(m)) return;
        toldMarking.add(m);
        addAssistantMessage(m);
      }),
    ];
    return () => {
      offs.forEach((o) => o());
      c.cancel("unmount");
      controller.current = null;
    };
  }, [enabled]);
  return state;
}
