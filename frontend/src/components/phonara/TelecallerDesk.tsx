// The telecaller desk: contacts, call scripts, brochures, a test call,
// sequential campaigns and a live AI call over the service's WebSocket.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../lib/invoke";
import { blobToDataUrl } from "../../lib/base64";
import { MediaLoader } from "../../lib/mediaLoader";
import { safeHref } from "../../lib/safeUrls";
import {
  CALL_DELAYS,
  CAMPAIGN_POLL_MS,
  DEFAULT_TEMPLATES,
  HEALTH_MS,
  NEED_CONTACTS,
  PLACEHOLDERS,
  appendPlaceholder,
  clockTime,
  currentBase,
  defaultTelecallerDeps,
  filterContacts,
  isBrochureFile,
  LIVE_CALL_FAILED,
  liveCallSays,
  liveCallTarget,
  liveCallUrl,
  mergeContacts,
  readLiveCallMessage,
  resolveAudio,
  telecallerApi,
  type Brochure,
  type CallTemplate,
  type CampaignStats,
  type CampaignStatus,
  type Contact,
  type LiveStatus,
  type TelecallerDeps,
} from "../../services/phonara/telecaller";
import { LIVE_LANGUAGES, LiveEar, type LiveEarOptions } from "../../services/phonara/liveEar";
import { xlsxToCsv } from "../../services/phonara/xlsx";

const PERSONAS = [
  { id: "te_female_madhuri", label: "Madhuri (female)" },
  { id: "te_male_aditya", label: "Aditya (male)" },
  { id: "te_female_priya", label: "Priya (female)" },
  { id: "te_male_vikram", label: "Vikram (male)" },
];

const QUICK_REPLIES = [
  { label: "Interested", text: "అవును, నాకు ఆసక్తి ఉంది. వివరాలు పంపండి." },
  { label: "Quotation?", text: "దీనికి కొటేషన్ ఎంత అవుతుంది?" },
  { label: "Offers?", text: "ఇప్పుడు ఏ ఆఫర్లు ఉన్నాయి?" },
  { label: "Office location?", text: "మీ ఆఫీస్ ఎక్కడ ఉంది?" },
  { label: "Not interested", text: "వద్దు, ఇప్పుడు అవసరం లేదు. ధన్యవాదాలు." },
];

const TABS = ["contacts", "script", "brochures", "test", "campaign", "live"] as const;
type Tab = (typeof TABS)[number];
const TAB_LABELS: Record<Tab, string> = { contacts: "Contact Hub", script: "Script", brochures: "Brochures", test: "Test Call", campaign: "Campaign", live: "Live AI Call" };

interface Line {
  role: "agent" | "customer";
  text: string;
  persona?: string;
  audio?: string | null;
  time: string;
}

export function TelecallerDesk({ deps: given, ear: earDeps }: { deps?: TelecallerDeps; ear?: Pick<LiveEarOptions, "source" | "transcribe"> } = {}) {
  const [connected, setConnected] = useState<boolean | null>(null);
  const deps = useMemo(() => given ?? defaultTelecallerDeps(), [given]);
  const api = useMemo(() => telecallerApi({ ...deps, onConnection: (c) => setConnected(c) }), [deps]);
  const [tab, setTab] = useState<Tab>("contacts");
  const [notices, setNotices] = useState<string[]>([]);
  const [templates, setTemplates] = useState<CallTemplate[]>([...DEFAULT_TEMPLATES]);
  const [templateId, setTemplateId] = useState(DEFAULT_TEMPLATES[0].id);
  const [script, setScript] = useState(DEFAULT_TEMPLATES[0].greeting_script);
  const [channels, setChannels] = useState<{ id: string; label?: string; name?: string }[]>([]);
  const [channel, setChannel] = useState("");
  const [persona, setPersona] = useState(PERSONAS[0].id);
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [query, setQuery] = useState("");
  const [pasted, setPasted] = useState("");
  const [brochures, setBrochures] = useState<Brochure[]>([]);
  const [activeBrochure, setActiveBrochure] = useState("");
  const [link, setLink] = useState("");
  const [testPhone, setTestPhone] = useState("");
  const [delay, setDelay] = useState<number>(10);
  const [campaign, setCampaign] = useState<CampaignStatus>("idle");
  const [stats, setStats] = useState<Partial<CampaignStats>>({});
  const [live, setLive] = useState<LiveStatus>("idle");
  const [history, setHistory] = useState<Line[]>([]);
  const [reply, setReply] = useState("");
  const [previewing, setPreviewing] = useState(false);
  const [language, setLanguage] = useState<string>(LIVE_LANGUAGES[0].id);
  const [hearing, setHearing] = useState(false);
  const [micReady, setMicReady] = useState(false);
  const languageRef = useRef(language);
  languageRef.current = language;
  // The live call's handlers are made once; they reach the current ones here.
  const onEar = useRef<{ utterance: (text: string) => void; bargeIn: () => void }>({ utterance: () => {}, bargeIn: () => {} });
  const ear = useRef<LiveEar | null>(null);
  const socket = useRef<WebSocket | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const loader = useRef<MediaLoader | null>(null);
  const alive = useRef(true);

  const note = (text: string) => setNotices((n) => [text, ...n].slice(0, 5));
  const fail = (e: unknown) => note(errorText(e));

  const loadAll = async () => {
    const [t, c, b, d] = await Promise.allSettled([api.templates(), api.channels(), api.brochures(), api.deviceContacts()]);
    if (!alive.current) return;
    if (t.status === "fulfilled" && Array.isArray(t.value.templates) && t.value.templates.length) setTemplates(t.value.templates);
    if (c.status === "fulfilled" && Array.isArray(c.value.channels) && c.value.channels.length) {
      setChannels(c.value.channels);
      setChannel((cur) => cur || c.value.channels![0].id);
    }
    if (b.status === "fulfilled" && Array.isArray(b.value.brochures)) {
      const list = b.value.brochures;
      setBrochures(list);
      setActiveBrochure((cur) => cur || list[0]?.url || list[0]?.local_url || "");
    }
    if (d.status === "fulfilled" && Array.isArray(d.value.contacts)) setContacts((old) => mergeContacts(old, d.value.contacts!, "📱 Phone"));
  };

  const checkHealth = async () => {
    const ok = await api.health();
    if (!alive.current) return;
    setConnected(ok);
    if (ok) await loadAll();
  };

  useEffect(() => {
    alive.current = true;
    loader.current = new MediaLoader({ timeoutMs: 30_000 });
    ear.current = new LiveEar({
      ...earDeps,
      language: () => languageRef.current,
      onUtterance: (text) => onEar.current.utterance(text),
      onBargeIn: () => onEar.current.bargeIn(),
      onHearing: (h) => alive.current && setHearing(h),
      onError: (message) => alive.current && note(message),
    });
    void checkHealth();
    const timer = setInterval(() => void api.health().then((ok) => alive.current && setConnected(ok)), HEALTH_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
      socket.current?.close();
      audio.current?.pause();
      ear.current?.stop();
      loader.current?.dispose();
    };
    // The desk checks its service once per mount and then on its timer.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api]);

  useEffect(() => {
    if (campaign !== "running" && campaign !== "paused") return;
    const timer = setInterval(() => {
      api
        .campaignStatus()
        .then((s) => {
          if (!alive.current) return;
          if (s.status) setCampaign(s.status);
          if (s.stats) setStats(s.stats);
        })
        .catch(() => {});
    }, CAMPAIGN_POLL_MS);
    return () => clearInterval(timer);
  }, [api, campaign]);

  const base = () => currentBase(deps);

  // Service audio through a blob: the page cannot play media straight from
  // the service's port.
  const playAudio = async (ref: unknown): Promise<HTMLAudioElement | null> => {
    const url = resolveAudio(ref, base());
    if (!url) return null;
    const loaded = await loader.current!.load(url);
    if (!loaded.ok) throw new Error(loaded.error);
    audio.current?.pause();
    const el = new Audio(loaded.url);
    audio.current = el;
    await el.play();
    return el;
  };

  const addContacts = async (list: Contact[] | undefined, source: string) => {
    if (!list?.length) return note("No contacts found in that input.");
    setContacts((old) => mergeContacts(old, list, source));
    note(`Added ${list.length} contacts.`);
  };

  const onContactFile = async (file: File) => {
    try {
      const lower = file.name.toLowerCase();
      const text = lower.endsWith(".xlsx") ? await xlsxToCsv(new Uint8Array(await file.arrayBuffer())) : await file.text();
      const reply = await api.uploadCsv(text);
      await addContacts(reply.contacts, `📁 ${file.name}`);
    } catch (e) {
      fail(e);
    }
  };

  const chooseTemplate = (id: string) => {
    setTemplateId(id);
    const t = templates.find((x) => x.id === id);
    if (t) setScript(t.greeting_script);
  };

  const togglePreview = async () => {
    if (previewing) {
      audio.current?.pause();
      setPreviewing(false);
      return;
    }
    try {
      const r = await api.voicePreview(script, persona);
      const el = await playAudio(r.audio_data_uri ?? r.url);
      if (!el) return note("The service returned no audio.");
      setPreviewing(true);
      el.onended = () => setPreviewing(false);
    } catch (e) {
      fail(e);
    }
  };

  const uploadBrochure = async (file: File) => {
    if (!isBrochureFile(file.name)) return note("Brochures must be .pdf, .jpg, .jpeg, .png, .webp or .html files.");
    try {
      const r = await api.uploadBrochure(file.name, await blobToDataUrl(file, "The file could not be read."));
      if (r.local_url) setActiveBrochure(r.local_url);
      const list = await api.brochures();
      setBrochures(list.brochures ?? []);
    } catch (e) {
      fail(e);
    }
  };

  const template = templates.find((t) => t.id === templateId);

  const startCampaign = async () => {
    if (!contacts.length) {
      note(NEED_CONTACTS);
      setTab("contacts");
      return;
    }
    try {
      await api.startCampaign({ contacts, persona, delay_sec: delay, custom_script: script, template_id: templateId });
      setCampaign("running");
      setTab("campaign");
    } catch (e) {
      fail(e);
    }
  };

  const campaignOp = async (op: "pause" | "resume" | "stop", next: CampaignStatus) => {
    try {
      await api[op]();
      setCampaign(next);
    } catch (e) {
      fail(e);
    }
  };

  const stopAudio = () => {
    audio.current?.pause();
  };

  const send = (message: unknown) => {
    if (socket.current?.readyState === WebSocket.OPEN) socket.current.send(JSON.stringify(message));
  };

  const sendUtterance = (text: string) => {
    if (!text.trim()) return;
    ear.current?.hold();
    send(liveCallSays.utterance(text));
    setLive("thinking");
    setHistory((h) => [...h, { role: "customer", text, time: clockTime(new Date()) }]);
  };

  // The agent has finished (or was stopped): the customer's turn.
  const listen = () => {
    setLive("listening");
    ear.current?.listen();
  };

  // Opens the microphone for spoken replies; without one the call goes on
  // with typed and quick replies.
  const openMicrophone = () => {
    ear.current
      ?.start()
      .then(() => alive.current && setMicReady(true))
      .catch((e) => {
        if (!alive.current) return;
        setMicReady(false);
        note(`${errorText(e)} Type the customer's reply or use a quick reply.`);
      });
  };

  const startCall = (): WebSocket | null => {
    socket.current?.close();
    ear.current?.hold();
    stopAudio();
    setHistory([]);
    setLive("connecting");
    let ws: WebSocket;
    try {
      const target = liveCallTarget(testPhone, contacts);
      const { url } = liveCallUrl(base(), { persona, template_id: templateId, custom_script: script, customer_name: target.name, phone: target.phone }, location.protocol, Date.now());
      ws = new WebSocket(url);
    } catch (e) {
      setLive("idle");
      fail(e);
      return null;
    }
    socket.current = ws;
    ws.onmessage = (event) => {
      const msg = readLiveCallMessage(event.data);
      if (!msg || socket.current !== ws) return;
      if (msg.type === "agent_speech") {
        setLive("ai_speaking");
        ear.current?.agentSpeaking();
        setHistory((h) => [...h, { role: "agent", text: msg.text, persona: msg.persona, audio: msg.audio, time: clockTime(new Date()) }]);
        playAudio(msg.audio)
          .then((el) => {
            if (!el) return socket.current === ws && listen();
            el.onended = () => socket.current === ws && listen();
            el.onerror = () => socket.current === ws && listen();
          })
          .catch(() => socket.current === ws && listen());
      } else {
        stopAudio();
        listen();
      }
    };
    ws.onerror = () => note(LIVE_CALL_FAILED);
    ws.onclose = () => {
      if (socket.current === ws) {
        socket.current = null;
        ear.current?.stop();
        setLive("idle");
      }
    };
    openMicrophone();
    return ws;
  };

  const endCall = () => {
    send(liveCallSays.hangup());
    socket.current?.close();
    socket.current = null;
    ear.current?.stop();
    stopAudio();
    setLive("idle");
  };

  const interrupt = () => {
    stopAudio();
    send(liveCallSays.bargeIn());
    listen();
  };

  const speakNow = () => {
    if (!socket.current) return;
    stopAudio();
    openMicrophone();
    listen();
  };

  onEar.current = { utterance: (text) => socket.current && sendUtterance(text), bargeIn: interrupt };

  const chip = (text: string) => {
    if (socket.current) return sendUtterance(text);
    const ws = startCall();
    if (ws) setTimeout(() => socket.current === ws && sendUtterance(text), 1500);
  };

  const { rows, matched } = filterContacts(contacts, query);

  return (
    <section aria-label="Zemora Telecaller" data-telecaller-desk style={{ display: "grid", gap: 12, padding: 16, maxWidth: 980, margin: "0 auto" }}>
      <header style={{ display: "flex", gap: 10, alignItems: "center", flexWrap: "wrap" }}>
        <h2 style={{ margin: 0 }}>Zemora Telecaller</h2>
        <button type="button" data-telecaller-status={connected ? "online" : "offline"} onClick={() => void checkHealth()} title="Check the telecaller service again">
          {connected === null ? "Checking…" : connected ? "● Service online" : "○ Service offline"}
        </button>
        <label>
          Voice{" "}
          <select aria-label="Voice persona" value={persona} onChange={(e) => setPersona(e.target.value)}>
            {PERSONAS.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
      </header>
      {connected === false && <p role="status">The telecaller service is not reachable at {base()}. Start it on this computer, then click the status to retry.</p>}
      <nav role="tablist" aria-label="Telecaller sections" style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
        {TABS.map((t) => (
          <button key={t} type="button" role="tab" aria-selected={tab === t} onClick={() => setTab(t)}>
            {TAB_LABELS[t]}
          </button>
        ))}
      </nav>
      {notices.length > 0 && (
        <ul aria-label="Notices" aria-live="polite" style={{ margin: 0 }}>
          {notices.map((n, i) => (
            <li key={i}>{n}</li>
          ))}
        </ul>
      )}

      {tab === "contacts" && (
        <div role="tabpanel" style={{ display: "grid", gap: 8 }}>
          <button type="button" onClick={() => void api.deviceContacts().then((r) => addContacts(r.contacts, "📱 Phone"), fail)}>
            Sync phone contacts
          </button>
          <textarea aria-label="Pasted contacts" rows={3} value={pasted} onChange={(e) => setPasted(e.target.value)} placeholder="Name, phone — one per line" />
          <button type="button" onClick={() => void api.parseText(pasted).then((r) => addContacts(r.contacts, "📋 Pasted"), fail)}>
            + Parse & Add Contacts
          </button>
          <label>
            Upload contacts (.csv, .txt, .xlsx){" "}
            <input type="file" aria-label="Contacts file" accept=".csv,.txt,.xlsx" onChange={(e) => e.target.files?.[0] && void onContactFile(e.target.files[0])} />
          </label>
          <div style={{ display: "flex", gap: 8 }}>
            <input aria-label="Filter contacts" placeholder="Search name or number" value={query} onChange={(e) => setQuery(e.target.value)} />
            <span>
              {matched} contacts{matched > rows.length ? ` (showing ${rows.length})` : ""}
            </span>
            <button type="button" onClick={() => setContacts([])}>
              Clear
            </button>
          </div>
          <table>
            <tbody>
              {rows.map((c) => (
                <tr key={c.phone} data-contact-row>
                  <td>{c.name}</td>
                  <td>{c.phone}</td>
                  <td>{c.source}</td>
                  <td>
                    <button type="button" onClick={() => (setTestPhone(c.phone), setTab("test"))}>
                      📞 Select
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}

      {tab === "script" && (
        <div role="tabpanel" style={{ display: "grid", gap: 8 }}>
          <label>
            Template{" "}
            <select aria-label="Template" value={templateId} onChange={(e) => chooseTemplate(e.target.value)}>
              {templates.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.name}
                </option>
              ))}
            </select>
          </label>
          <textarea aria-label="Call script" rows={5} value={script} onChange={(e) => setScript(e.target.value)} />
          <span>{Array.from(script).length} characters</span>
          <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
            {PLACEHOLDERS.map((p) => (
              <button key={p} type="button" onClick={() => setScript((s) => appendPlaceholder(s, p))}>
                {p}
              </button>
            ))}
          </div>
          <button type="button" onClick={() => void togglePreview()}>
            {previewing ? "⏹ Stop preview" : "🔊 Preview voice"}
          </button>
        </div>
      )}

      {tab === "brochures" && (
        <div role="tabpanel" style={{ display: "grid", gap: 8 }}>
          <label>
            Upload brochure <input type="file" aria-label="Brochure file" accept=".pdf,.jpg,.jpeg,.png,.webp,.html" onChange={(e) => e.target.files?.[0] && void uploadBrochure(e.target.files[0])} />
          </label>
          <div style={{ display: "flex", gap: 6 }}>
            <input aria-label="Brochure link" value={link} onChange={(e) => setLink(e.target.value)} placeholder="https://…" />
            <button type="button" onClick={() => (safeHref(link) ? setActiveBrochure(link) : note("Enter an http(s) link."))}>
              Set Link
            </button>
          </div>
          <p>Active: {activeBrochure || "none"}</p>
          <ul>
            {brochures.map((b) => {
              const url = b.url ?? b.local_url ?? "";
              const view = safeHref(resolveAudioless(url, base()));
              return (
                <li key={b.filename}>
                  {b.filename} {b.is_default ? "(default)" : ""}{" "}
                  <button type="button" onClick={() => setActiveBrochure(url)}>
                    Set Active
                  </button>{" "}
                  {view && (
                    <a href={view} target="_blank" rel="noreferrer noopener">
                      👁️ View
                    </a>
                  )}
                </li>
              );
            })}
          </ul>
          <div style={{ display: "flex", gap: 6 }}>
            <input aria-label="WhatsApp test number" value={testPhone} onChange={(e) => setTestPhone(e.target.value)} placeholder="+91…" />
            <button
              type="button"
              onClick={() =>
                void api
                  .testWhatsapp({ phone: testPhone, customer_name: contacts.find((c) => c.phone === testPhone)?.name ?? "", brochure_url: activeBrochure, festival_name: template?.festival_name ?? "" })
                  .then(() => note("Test WhatsApp message sent."), fail)
              }
            >
              Send test WhatsApp
            </button>
          </div>
        </div>
      )}

      {tab === "test" && (
        <div role="tabpanel" style={{ display: "grid", gap: 8 }}>
          <input aria-label="Test number" value={testPhone} onChange={(e) => setTestPhone(e.target.value)} placeholder="+91…" />
          <label>
            Line{" "}
            <select aria-label="Line" value={channel} onChange={(e) => setChannel(e.target.value)}>
              {channels.length === 0 && <option value="">(the service's default)</option>}
              {channels.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.label ?? c.name ?? c.id}
                </option>
              ))}
            </select>
          </label>
          <button
            type="button"
            disabled={!testPhone.trim()}
            onClick={() =>
              void api
                .testCall({ phone: testPhone.trim(), persona, custom_script: script, template_id: templateId, channel })
                .then((r) => note(`Test call placed${r.caller_id ? ` from ${r.caller_id}` : ""}.`), fail)
            }
          >
            📞 Place Test Call
          </button>
        </div>
      )}

      {tab === "campaign" && (
        <div role="tabpanel" style={{ display: "grid", gap: 8 }}>
          <label>
            Pause between calls{" "}
            <select aria-label="Pause between calls" value={delay} onChange={(e) => setDelay(Number(e.target.value))}>
              {CALL_DELAYS.map((d) => (
                <option key={d} value={d}>
                  {d} s
                </option>
              ))}
            </select>
          </label>
          <div style={{ display: "flex", gap: 6 }}>
            <button type="button" disabled={campaign === "running" || campaign === "paused"} onClick={() => void startCampaign()}>
              Start Campaign
            </button>
            <button type="button" disabled={campaign !== "running"} onClick={() => void campaignOp("pause", "paused")}>
              Pause
            </button>
            <button type="button" disabled={campaign !== "paused"} onClick={() => void campaignOp("resume", "running")}>
              Resume
            </button>
            <button type="button" disabled={campaign !== "running" && campaign !== "paused"} onClick={() => void campaignOp("stop", "stopped")}>
              Stop
            </button>
          </div>
          <p data-campaign-status={campaign}>
            Status: {campaign} · dialed {stats.dialed ?? 0}/{stats.total ?? contacts.length} · connected {stats.connected ?? 0} · interested {stats.interested_yes ?? 0} · WhatsApp {stats.whatsapp_sent ?? 0} · declined{" "}
            {stats.declined ?? 0}
            {stats.current_contact ? ` · now ${stats.current_contact}` : ""}
          </p>
        </div>
      )}

      {tab === "live" && (
        <div role="tabpanel" style={{ display: "grid", gap: 8 }}>
          <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
            <button type="button" onClick={() => void startCall()}>
              Start Live AI Call
            </button>
            <button type="button" disabled={live === "idle"} onClick={interrupt}>
              ✋ ఒక్క నిమిషం (Interrupt AI)
            </button>
            <button type="button" disabled={live === "idle"} onClick={speakNow}>
              Speak Now
            </button>
            <button type="button" disabled={live === "idle"} onClick={endCall}>
              End Call (ముగించండి)
            </button>
            <span data-live-status={live}>{live}</span>
            <label>
              Reply language{" "}
              <select value={language} onChange={(e) => setLanguage(e.target.value)}>
                {LIVE_LANGUAGES.map((l) => (
                  <option key={l.id} value={l.id}>
                    {l.label}
                  </option>
                ))}
              </select>
            </label>
          </div>
          {live !== "idle" && (
            <p data-ear={hearing ? "hearing" : micReady ? "on" : "off"}>
              {hearing
                ? "Hearing the customer…"
                : micReady
                  ? "The microphone is on: the customer's spoken reply is sent when they pause, and speaking over the AI interrupts it."
                  : "The microphone is off: type the customer's reply or use a quick reply."}
            </p>
          )}
          <div style={{ display: "flex", gap: 6 }}>
            <input aria-label="Customer reply" value={reply} onChange={(e) => setReply(e.target.value)} onKeyDown={(e) => e.key === "Enter" && (sendUtterance(reply), setReply(""))} />
            <button type="button" disabled={live === "idle"} onClick={() => (sendUtterance(reply), setReply(""))}>
              Send reply
            </button>
          </div>
          <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
            {QUICK_REPLIES.map((q) => (
              <button key={q.label} type="button" onClick={() => chip(q.text)}>
                {q.label}
              </button>
            ))}
          </div>
          <ol aria-label="Call history">
            {history.map((l, i) => (
              <li key={i} data-role={l.role}>
                [{l.time}] {l.role === "agent" ? "AI" : "Customer"}: {l.text}
              </li>
            ))}
          </ol>
        </div>
      )}
    </section>
  );
}

// A brochure address on the service, resolved against it for viewing.
function resolveAudioless(url: string, base: string): string {
  try {
    return new URL(url, base + "/").href;
  } catch {
    return "";
  }
}

export default function TelecallerDeskScreen() {
  return (
    <div className="zem-fullbleed" data-mode-screen="telecaller">
      <TelecallerDesk />
    </div>
  );
}
