// The popup's chat with the companion: typed questions and commands go to
// the companion brain; hold-to-talk answers appear here too. Risky actions
// wait in the approval prompt the popup shows.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { listenElvyEvent } from "../../../lib/bus";
import { errorText } from "../../../lib/invoke";
import { readAttachedFile, type AttachedBlock } from "../../../services/elvy/attachedFile";
import { coucouSound } from "../../../services/companion/sounds";
import { migrateElvySecrets } from "../../../services/settings/elvyConfig";
import { MUTED_EVENT } from "../../../services/voiceOutput/speak";
import { migrateVoiceSecrets } from "../../../services/voiceOutput/settings";
import { LiveModeSettings } from "../live/LiveModeSettings";
import { addAssistantMessage, addUserMessage, chatMessages, chatPrompt, setChatPrompt, subscribeChat, subscribeChatPrompt, type ChatMessage } from "../../../services/elvy/chatLog";
import { companionBrain as brain, sendChatMessage } from "../../../services/elvy/chatSend";

let migrated: Promise<void> | null = null;
function migrateOnce(): Promise<void> {
  migrated ??= Promise.all([migrateElvySecrets(), migrateVoiceSecrets()]).then(
    () => undefined,
    (error) => console.warn("[Companion] Keys could not move to the secure store:", errorText(error)),
  );
  return migrated;
}

export function ElvyChat({ holdState }: { holdState?: string }) {
  const [messages, setMessages] = useState<ChatMessage[]>(() => chatMessages());
  const [draft, setDraftState] = useState(() => chatPrompt());
  const setDraft = (text: string) => setChatPrompt(text);
  useEffect(() => subscribeChatPrompt(setDraftState), []);
  const [busy, setBusy] = useState(false);
  const [muted, setMuted] = useState<{ answer: string; onClipboard: boolean } | null>(null);
  const [talking, setTalking] = useState(() => brain().isDictating());
  const [micError, setMicError] = useState("");
  const [attached, setAttached] = useState<AttachedBlock | null>(null);
  const [attachError, setAttachError] = useState("");
  const picker = useRef<HTMLInputElement | null>(null);

  const attach = async (file: File | undefined) => {
    setAttachError("");
    if (!file) return;
    coucouSound.play("attach");
    try {
      setAttached(await readAttachedFile(file));
      coucouSound.play("finish");
    } catch (error) {
      setAttached(null);
      setAttachError(errorText(error));
      coucouSound.play("error");
    }
  };

  const toggleTalk = async () => {
    setMicError("");
    if (talking) {
      brain().stopDictation();
      setTalking(false);
      return;
    }
    try {
      await brain().startDictation(
        (heard, r) => {
          // A live turn may carry only the companion's words.
          if (heard) addUserMessage(heard);
          if (r.reply) addAssistantMessage(r.reply, undefined, true);
        },
        (message) => setMicError(message),
      );
      setTalking(true);
    } catch (error) {
      setMicError(errorText(error));
    }
  };
  const list = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    void migrateOnce();
    const off = subscribeChat(setMessages);
    const offMuted = listenElvyEvent<{ answer?: string; onClipboard?: boolean }>(MUTED_EVENT, (d) => setMuted({ answer: String(d?.answer ?? ""), onClipboard: d?.onClipboard === true }));
    return () => {
      off();
      offMuted();
    };
  }, []);
  useEffect(() => {
    list.current?.scrollTo({ top: list.current.scrollHeight });
  }, [messages]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const text = draft.trim();
    if ((!text && !attached) || busy) return;
    const file = attached ?? undefined;
    setDraft("");
    setAttached(null);
    if (picker.current) picker.current.value = "";
    setBusy(true);
    try {
      await sendChatMessage(text, file);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="elvy-chat" data-elvy-chat>
      {holdState && holdState !== "idle" && (
        <div className="elvy-muted" data-hold-state={holdState}>
          {holdState === "question" ? "Listening… release Ctrl+Shift to ask." : holdState === "working" ? "Working on it…" : holdState === "error" ? "That did not work." : "Done."}
        </div>
      )}
      <div ref={list} data-chat-log style={{ maxHeight: 300, overflow: "auto", display: "flex", flexDirection: "column", gap: 6 }}>
        {messages.map((m) => (
          <div key={m.id} data-chat-role={m.role} data-chat-task={m.taskId} className={`elvy-card ${m.role === "user" ? "user" : ""}`} style={{ whiteSpace: "pre-wrap" }}>
            {m.text}
          </div>
        ))}
        {busy && <div className="elvy-muted">Thinking…</div>}
      </div>
      {micError && (
        <p role="alert" data-mic-error>
          {micError}
        </p>
      )}
      {muted && (
        <div className="elvy-card" role="status" data-muted-notice>
          <strong>Your PC is muted</strong>
          <div>{muted.onClipboard ? "The answer is on your clipboard. Press Ctrl+V to paste" : "The answer could not be copied to the clipboard; it is shown above."}</div>
          <button type="button" className="elvy-btn" onClick={() => setMuted(null)}>
            OK
          </button>
        </div>
      )}
      {attached && (
        <div className="elvy-card" data-attached-file>
          {"\u{1F4CE}"} {attached.reference}{" "}
          <button type="button" className="elvy-btn" aria-label="Remove the attached file" onClick={() => setAttached(null)}>
            Remove
          </button>
        </div>
      )}
      {attachError && (
        <p role="alert" data-attach-error>
          {attachError}
        </p>
      )}
      <form onSubmit={(e) => void submit(e)} className="elvy-row" style={{ marginTop: 8 }}>
        <input ref={picker} type="file" hidden aria-label="File to attach" data-attach-input onChange={(e) => void attach(e.target.files?.[0])} />
        <button type="button" className="elvy-btn" title="Attach a text file" aria-label="Attach a file" onClick={() => picker.current?.click()}>
          Attach
        </button>
        <input
          data-chat-input
          aria-label="Message to ELVY"
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          placeholder="Ask ELVY, or say a command"
          style={{ flex: 1 }}
        />
        <button type="submit" className="elvy-btn" disabled={busy || (!draft.trim() && !attached)}>
          Send
        </button>
        <button type="button" className={`elvy-btn${talking ? " active" : ""}`} aria-pressed={talking} onClick={() => void toggleTalk()}>
          {talking ? "Stop talking" : "Talk"}
        </button>
      </form>
      <LiveModeSettings disabled={talking} />
    </div>
  );
}
