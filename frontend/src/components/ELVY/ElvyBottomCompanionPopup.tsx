// The companion's notch at the top of the screen. In its own window (the
// desktop popup) it sizes that window for each surface and, while the apps
// drawer is open, lets clicks outside its buttons reach the desktop below.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type PointerEvent as ReactPointerEvent, type ReactElement } from "react";
import { REQUEST_RESULT_MS, answerElvyRequests, broadcastElvyEvent, listenElvyEvent } from "../../lib/bus";
import { errorText } from "../../lib/invoke";
import { appsCarousel, companionPopup, companionWindows } from "../../lib/nativeCommands";
import { isDesktop, isOpaqueWindow } from "../../lib/runMode";
import { ClapMode, answerClapControl } from "../../services/listening/clapMode";
import { microphoneManager } from "../../services/listening/microphoneManager";
import { companionBrain, sendChatMessage } from "../../services/elvy/chatSend";
import { addAssistantMessage, chatMessages, setChatPrompt, subscribeChat } from "../../services/elvy/chatLog";
import {
  AUTO_HIDE_MS,
  COLLAPSE_DELAY_MS,
  collapsedSize,
  createToggleGate,
  dragNotch,
  drawerInputRegions,
  guideSeen,
  keepActiveAgentIndex,
  keepCubeFloated,
  keepCustomSize,
  keepDock,
  keepGuideSeen,
  keepNotchHidden,
  mayAutoHide,
  popupWindowSize,
  POPUP_KEYS,
  readActiveAgentIndex,
  readCubeFloated,
  readCustomSize,
  readDockCoords,
  readDockPosition,
  readDrawerHeight,
  readFloatRequest,
  readNotchHidden,
  readNotificationPreview,
  readPrompterSize,
  resizeCompanion,
  sameRegions,
  showNotchSize,
  type FloatRequest,
  type Region,
  type ResizeEdge,
  type Size,
} from "../../services/companion/layout";
import { NOTICE_SHOW_MS } from "../../services/companion/activity";
import { getPrompterStore } from "../../services/companion/prompter";
import { FIRST_RUN_KEYS, isMainFirstRunPending } from "../../services/onboarding/onboarding";
import { getScreenGuide } from "../../services/companion/screenGuide";
import { OPEN_FAILED, openVisualLesson } from "../../services/lessons/open";
import { ROSTER, type Persona } from "../../services/companion/roster";
import { coucouSound } from "../../services/companion/sounds";
import { installedTiles, tileAction, type Feature, type PhoneWidget } from "../../services/companion/tiles";
import { ApprovalPrompt } from "../core/ApprovalPrompt";
import { BotsPanel } from "./BotsPanel";
import { CompanionWidgetBoard } from "./CompanionWidgetBoard";
import { ElvyMascotStudio, Mascot } from "./ElvyMascot";
import { ElvyNotchArcCarousel } from "./ElvyNotchArcCarousel";
import { ElvyChat } from "./conversation/ElvyChat";
import { useHoldIt } from "./conversation/useHoldIt";
import { ControlsCard, Dashboard, FlowSchedulerCard, PermissionsGuide, TerminalCard, TradeDeskCard, WorkspaceCard } from "./popupCards";
import { MusicShelf } from "./vision/MusicShelf";
import { SuggestionsCard } from "./SuggestionsCard";
import { PrompterNotch, PrompterTab, loadDroppedScript, usePrompter } from "./PrompterView";
import { useCompanionActivity, useCompanionStatus } from "./useCompanionActivity";
import "./companion.css";

const TABS = [
  ["overview", "Overview"],
  ["chat", "Chat"],
  ["widgets", "Widgets"],
  ["workspace", "Workspace"],
  ["tradedesk", "Trading desk"],
  ["prompter", "Teleprompter"],
  ["studio", "Studio"],
] as const;
type Tab = (typeof TABS)[number][0];
type Surface = "drawer" | "dashboard" | "music" | null;

declare global {
  interface Window {
    __zemPendingCompanionWidget?: string;
  }
}

export default function ElvyBottomCompanionPopup({ dedicated = true }: { dedicated?: boolean }) {
  const [expanded, setExpanded] = useState(false);
  const expandedRef = useRef(false);
  const [tab, setTab] = useState<Tab>("overview");
  const [subTab, setSubTab] = useState<"system" | "rudo" | "terminal">("system");
  const [surface, setSurface] = useState<Surface>(null);
  const [studioOpen, setStudioOpen] = useState(false);
  const guideUnseen = () => isDesktop && !guideSeen();
  const [permissionsOpen, setPermissionsOpen] = useState(() => guideUnseen() && !isMainFirstRunPending());
  const [hidden, setHidden] = useState(() => readNotchHidden());
  const [autoHidden, setAutoHidden] = useState(false);
  const [pointerInside, setPointerInside] = useState(false);
  const [customSize, setCustomSize] = useState<Size>(() => readCustomSize());
  const [drawerHeight] = useState(() => readDrawerHeight());
  const [dock, setDock] = useState(() => ({ position: readDockPosition(), coords: readDockCoords(window.innerWidth) }));
  const [agentIndex, setAgentIndex] = useState(() => readActiveAgentIndex(ROSTER.length));
  const [feature, setFeature] = useState<Feature | null>(null);
  const [installed, setInstalled] = useState<PhoneWidget[]>([]);
  const [message, setMessage] = useState("");
  const [listening, setListening] = useState(false);
  const [hoverNotice, setHoverNotice] = useState(false);
  const prompter = usePrompter();
  const prompterNotch = prompter.teleprompterMode === "camera_notch_hud" && (tab === "prompter" || ROSTER[agentIndex].id === "prompter");
  const activity = useCompanionActivity(true);
  const holdState = useHoldIt(dedicated);
  const notice = prompterNotch ? undefined : activity.notices[0];
  const gate = useMemo(() => createToggleGate(), []);
  const root = useRef<HTMLDivElement | null>(null);
  const regions = useRef<Region[] | null>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const agent = ROSTER[agentIndex];

  const play = useCallback((name: string) => {
    coucouSound.play(name);
  }, []);

  // The active agent's cube floats over the notch and the companion while
  // the user (or a request on the bus) keeps it floating; it comes back at
  // start. Floating another agent makes that agent the active one.
  const [cubeFloated, setCubeFloated] = useState(() => readCubeFloated());
  const floatAgent = useCallback(
    (req: FloatRequest) => {
      let index = agentIndex;
      if (req.id !== null) {
        index = ROSTER.findIndex((p) => p.id === req.id);
        if (index < 0) {
          console.warn(`[Companion] No agent "${req.id}" to ${req.action}.`);
          return;
        }
      }
      // Docking another agent's cube leaves the floating one where it is.
      if (req.action === "unfloat" && index !== agentIndex) return;
      const floated = req.action === "float";
      if (floated && index !== agentIndex) {
        setAgentIndex(index);
        keepActiveAgentIndex(index);
      }
      setCubeFloated(floated);
      const r = keepCubeFloated(floated);
      if (!r.ok) setMessage(`The cube is ${floated ? "floating" : "docked"} for now, but this could not be remembered for the next start: ${r.error}`);
    },
    [agentIndex],
  );

  // A notice shows its text only when the user asked for previews (in
  // Settings → Companion, another window: its choice arrives as a storage
  // change).
  const [preview, setPreview] = useState(() => readNotificationPreview());
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === POPUP_KEYS.notificationPreview) setPreview(readNotificationPreview());
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  // Replies announced on the bus join the chat. One that comes while a
  // question asked here waits for its answer is most likely that answer,
  // which the asker adds itself: it is held until the answer is in, then
  // added unless the chat just said the same.
  const heldReplies = useRef<string[]>([]);
  const heldTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const releaseHeld = useCallback(() => {
    if (heldTimer.current) clearTimeout(heldTimer.current);
    heldTimer.current = null;
    for (const text of heldReplies.current.splice(0)) addAssistantMessage(text);
  }, []);
  const takeReply = useCallback(
    (text: string) => {
      if (chatMessages().at(-1)?.role !== "user") {
        addAssistantMessage(text);
        return;
      }
      heldReplies.current.push(text);
      heldTimer.current ??= setTimeout(releaseHeld, REQUEST_RESULT_MS);
    },
    [releaseHeld],
  );
  useEffect(() => {
    const stop = subscribeChat((list) => {
      if (heldReplies.current.length && list.at(-1)?.role === "assistant") releaseHeld();
    });
    return () => {
      stop();
      if (heldTimer.current) clearTimeout(heldTimer.current);
    };
  }, [releaseHeld]);

  // The set-up guide waits for the main window's first run to end: the
  // other page finishing it reaches this one as a storage change.
  useEffect(() => {
    if (!guideUnseen() || !isMainFirstRunPending()) return;
    const onStorage = (e: StorageEvent) => {
      if (e.key !== null && !FIRST_RUN_KEYS.includes(e.key)) return;
      if (isMainFirstRunPending() || !guideUnseen()) return;
      // The notch may have tucked itself away meanwhile: the guide comes out with it.
      setAutoHidden(false);
      setPermissionsOpen(true);
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  useEffect(() => {
    expandedRef.current = expanded;
  }, [expanded]);

  // ---- the window's size -------------------------------------------------------
  const surfaces = {
    hidden,
    autoHidden,
    expanded,
    tab,
    prompterNotch: prompterNotch && !expanded,
    noticeShowing: !!notice,
    settingsOpen: false,
    dashboardOpen: surface === "dashboard",
    permissionsOpen,
    studioOpen,
    musicOpen: surface === "music",
    featureEnlarged: !!feature,
    drawerOpen: surface === "drawer",
    hudOpen: false,
    customSize,
    prompter: readPrompterSize(),
  };
  const planned = popupWindowSize(surfaces);
  // An opaque window shows all of itself, so it takes the size of what it
  // shows (never more than the planned size) instead of a box around it.
  // What it shows is measured with the window at the planned size (panels
  // follow the window's size), again whenever the plan or the shown panel
  // changes.
  const [content, setContent] = useState<{ width: number; height: number } | null>(null);
  const [shown, setShown] = useState(0);
  useEffect(() => {
    const el = root.current;
    if (!isOpaqueWindow || !el) return;
    const mutations = new MutationObserver(() => setShown((n) => n + 1));
    mutations.observe(el, { childList: true });
    return () => mutations.disconnect();
  }, []);
  useEffect(() => {
    if (isOpaqueWindow) setContent(null);
  }, [planned.width, planned.height, shown]);
  useEffect(() => {
    const el = root.current;
    if (!isOpaqueWindow || !el || content) return;
    const started = Date.now();
    let frame = 0;
    const measure = () => {
      const atPlan = Math.abs(window.innerWidth - planned.width) <= 2 && Math.abs(window.innerHeight - planned.height) <= 2;
      if (!atPlan && Date.now() - started < 1_000) {
        frame = requestAnimationFrame(measure);
        return;
      }
      const kids = [...el.children] as HTMLElement[];
      // A margin the size of the panels' own edge room.
      const width = Math.ceil(Math.max(0, ...kids.map((k) => k.getBoundingClientRect().width))) + 8;
      const height = Math.ceil(Math.max(0, ...kids.map((k) => k.getBoundingClientRect().bottom))) + 8;
      if (width > 8 && height > 8) setContent({ width, height });
    };
    frame = requestAnimationFrame(measure);
    return () => cancelAnimationFrame(frame);
  }, [content, planned.width, planned.height]);
  const size = isOpaqueWindow && content ? { width: Math.min(content.width, planned.width), height: Math.min(content.height, planned.height) } : planned;
  useEffect(() => {
    if (!dedicated) return;
    void getScreenGuide().setPopupBounds(size.width, size.height, 0);
  }, [dedicated, size.width, size.height]);

  // ---- drawer input regions ----------------------------------------------------
  const updateRegions = useCallback(() => {
    if (!dedicated || !isDesktop) return;
    const open = surface === "drawer";
    const rects = open && root.current ? [...root.current.querySelectorAll<HTMLElement>("[data-notch], [data-drawer-button]")].map((el) => el.getBoundingClientRect()) : [];
    const next = drawerInputRegions(open, rects);
    if (sameRegions(next, regions.current)) return;
    const hadRegions = regions.current !== null;
    regions.current = next;
    if (next === null && !hadRegions) return;
    void companionPopup.setInputRegions({ regions: next }).catch(() => {});
  }, [dedicated, surface]);
  useEffect(() => {
    updateRegions();
  }, [updateRegions]);

  // ---- opening and closing -----------------------------------------------------
  const openSurface = (s: Surface) => {
    setSurface((cur) => (cur === s ? null : s));
    setStudioOpen(false);
  };
  const expand = useCallback(
    (to: Tab = "overview") => {
      setHidden(false);
      keepNotchHidden(false);
      setAutoHidden(false);
      if (to === "prompter") {
        getPrompterStore().setTeleprompterMode("camera_notch_hud");
        setTab("prompter");
        setExpanded(false);
        return;
      }
      setTab(to);
      setSurface(null);
      setExpanded(true);
      play("open");
      if (to === "chat") setTimeout(() => root.current?.querySelector<HTMLElement>("[data-chat-input]")?.focus(), 120);
    },
    [play],
  );
  const collapse = useCallback(() => {
    if (!expandedRef.current) return;
    play("close");
    setTimeout(() => {
      setExpanded(false);
      setFeature(null);
      if (dedicated) {
        const s = collapsedSize({ musicOpen: false, noticeShowing: false, dashboardOpen: false, prompterNotch: false, drawerOpen: false, drawerHeight });
        void getScreenGuide().setPopupBounds(s.width, s.height, 0);
      }
    }, COLLAPSE_DELAY_MS);
  }, [dedicated, drawerHeight, play]);
  const featureRef = useRef<Feature | null>(null);
  featureRef.current = feature;
  const toggle = useCallback(() => {
    if (!gate()) return;
    if (featureRef.current) {
      window.dispatchEvent(new CustomEvent("companion:modal:close"));
      return;
    }
    if (expandedRef.current) collapse();
    else expand("overview");
  }, [collapse, expand, gate]);
  const open = useCallback(() => {
    if (getPrompterStore().getState().teleprompterMode === "camera_notch_hud") {
      getPrompterStore().setTeleprompterMode("minimal_pill");
      return;
    }
    expand(ROSTER[agentIndex].id === "prompter" ? "overview" : tab === "prompter" ? "overview" : tab);
  }, [agentIndex, expand, tab]);
  const close = useCallback(() => {
    if (featureRef.current) {
      window.dispatchEvent(new CustomEvent("companion:modal:close"));
      return;
    }
    collapse();
  }, [collapse]);

  const handlers = useRef({ toggle, open, close, expand, floatAgent, takeReply });
  handlers.current = { toggle, open, close, expand, floatAgent, takeReply };

  // A feature asked for from another window opens on the overview's board.
  // This window is the one listener for those requests, from its start, and
  // hands each to the board as it mounts or while it is open (a board that
  // listened for itself would miss a request made while it was mounting).
  // One asked for before this window listened is waiting on the native side,
  // unless a request event came first.
  const [featureRequest, setFeatureRequest] = useState<{ id: string } | null>(null);
  useEffect(() => {
    let heard = false;
    const take = (raw: unknown) => {
      const id = typeof raw === "string" ? raw : (raw as { widgetId?: string } | null)?.widgetId;
      if (typeof id !== "string" || !id) return;
      setFeatureRequest({ id });
      handlers.current.expand("overview");
    };
    const stop = listenElvyEvent<unknown>("companion:feature:select", (d) => {
      heard = true;
      take(d);
    });
    const early = window.__zemPendingCompanionWidget;
    if (early) {
      window.__zemPendingCompanionWidget = undefined;
      take(early);
    } else if (isDesktop) {
      companionWindows
        .featureCurrent<unknown>()
        .then((r) => heard || take(r))
        .catch(() => {});
    }
    return stop;
  }, []);

  useEffect(() => {
    const on = (names: string[], fn: (d: unknown) => void) => names.map((n) => listenElvyEvent(n, fn));
    const offs = [
      ...on(["elvy:bottom-companion:toggle", "elvy:companion:toggle"], () => handlers.current.toggle()),
      ...on(["elvy:bottom-companion:open", "elvy:companion:open", "elvy:wake"], () => handlers.current.open()),
      ...on(["elvy:bottom-companion:close", "elvy:companion:close"], () => handlers.current.close()),
      ...on(["elvy:notch:hide"], () =>
        setHidden((h) => {
          keepNotchHidden(!h);
          coucouSound.play(h ? "open" : "close");
          return !h;
        }),
      ),
      ...on(["elvy:agent:cycle"], () =>
        setAgentIndex((i) => {
          const next = (i + 1) % ROSTER.length;
          keepActiveAgentIndex(next);
          return next;
        }),
      ),
      ...on(["elvy:agents:attendance"], () => coucouSound.play("proud")),
      ...on(["zemra:open-mascot-studio"], () => {
        setSurface(null);
        setStudioOpen(true);
      }),
      ...on(["elvy:music:shelf:toggle"], () => setSurface((s) => (s === "music" ? null : "music"))),
      ...on(["elvy:music:shelf:open"], () => setSurface("music")),
      ...on(["elvy:apps:drawer:toggle"], () => setSurface((s) => (s === "drawer" ? null : "drawer"))),
      ...on(["elvy:apps:drawer:open"], () => setSurface("drawer")),
      ...on(["prompter:open", "zemra:open-prompter"], () => {
        getPrompterStore().setTeleprompterMode("camera_notch_hud");
        setTab("prompter");
        setExpanded(false);
      }),
      ...on(["elvy:state:change"], (d) => {
        const st = (d as { state?: string } | null)?.state;
        setListening(st === "awake" || st === "listening");
      }),
      ...on(["elvy:screen-guide:error"], (d) => setMessage(String((d as { message?: string } | null)?.message ?? ""))),
      ...on(["elvy:reply"], (d) => {
        const raw = (d as { text?: unknown; reply?: unknown } | null) ?? {};
        const text = typeof raw.text === "string" ? raw.text.trim() : typeof raw.reply === "string" ? raw.reply.trim() : "";
        if (text) handlers.current.takeReply(text);
      }),
      ...on(["zemra:agent-float-toggle"], (d) => {
        const req = readFloatRequest(d);
        if (req) handlers.current.floatAgent(req);
      }),
      // Clap mode lives in this window: two claps run the presence mode
      // through the companion, whose reply lands in the chat.
      answerClapControl(
        new ClapMode({
          source: microphoneManager,
          onDoubleClap: () =>
            void companionBrain()
              ._run("presence mode", "voice")
              .then((r) => r.reply && addAssistantMessage(r.reply, undefined, true)),
        }),
      ),
      // A spoken "open prompter" or "open apps" waits for this window's word.
      answerElvyRequests("prompter:open", () => ({ ok: true, message: "Opened the prompter." }), () => true),
      answerElvyRequests("elvy:apps:drawer:open", () => ({ ok: true, message: "Opened the apps drawer." }), () => true),
      ...on(["elvy:visual:3d:open", "elvy:visual:2d:open", "elvy:tutor:open"], (d) => {
        const q = String((d as { question?: string } | null)?.question ?? "").trim() || "Explain what is on my screen with a diagram";
        openVisualLesson(q, null).catch(() => setMessage(OPEN_FAILED));
      }),
    ];
    return () => offs.forEach((o) => o());
  }, []);

  // Escape outside a text field collapses.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA")) return;
      if (surface) setSurface(null);
      else if (studioOpen) setStudioOpen(false);
      else handlers.current.close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [surface, studioOpen]);

  // The collapsed notch's line: what the companion is really doing in any
  // window (an action it runs, or speech), else nothing.
  const status = useCompanionStatus();

  // ---- auto-hide ---------------------------------------------------------------
  const hideAllowed = mayAutoHide({
    expanded,
    prompterNotch,
    drawerOpen: surface === "drawer",
    hiddenByUser: hidden,
    mediaPlaying: !!activity.media?.playing,
    noticeShowing: !!notice,
    pointerInside,
    surfaceOpen: !!surface || studioOpen || permissionsOpen,
  });
  useEffect(() => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    if (!hideAllowed || autoHidden) return;
    hideTimer.current = setTimeout(() => setAutoHidden(true), AUTO_HIDE_MS);
    return () => {
      if (hideTimer.current) clearTimeout(hideTimer.current);
    };
  }, [hideAllowed, autoHidden]);

  // Notices leave after 5 s each unless hovered.
  const dismissNotice = useRef(activity.dismiss);
  dismissNotice.current = activity.dismiss;
  const noticeId = notice?.id;
  // A notice arriving while the notch is tucked away brings it out; else
  // it would leave again unseen.
  useEffect(() => {
    if (noticeId) setAutoHidden(false);
  }, [noticeId]);
  useEffect(() => {
    if (!noticeId || hoverNotice) return;
    const t = setTimeout(() => dismissNotice.current(noticeId), NOTICE_SHOW_MS);
    return () => clearTimeout(t);
  }, [noticeId, hoverNotice]);

  // Installed applications for the drawer, once it first opens.
  const loadedApps = useRef(false);
  useEffect(() => {
    if (surface !== "drawer" || loadedApps.current || !isDesktop) return;
    loadedApps.current = true;
    appsCarousel
      .apps()
      .then((r) => setInstalled(installedTiles(Array.isArray(r) ? r : (r as { apps?: unknown } | null)?.apps)))
      .catch(() => {});
  }, [surface]);

  // ---- tiles -------------------------------------------------------------------
  const chooseTile = async (tile: PhoneWidget) => {
    const a = tileAction(tile);
    setMessage("");
    try {
      if (a.kind === "music") setSurface("music");
      else if (a.kind === "prompter") {
        getPrompterStore().setTeleprompterMode("camera_notch_hud");
        setTab("prompter");
        setSurface(null);
      } else if (a.kind === "installed") await appsCarousel.launchInstalled({ id: a.id });
      else if (!isDesktop) {
        if (a.kind === "web") window.open(a.url, "_blank", "noopener");
        else setMessage("Starting desktop applications needs the desktop app.");
      } else if (a.kind === "web") {
        await companionPopup.launchApplication({ appIdentifier: a.url }).catch(() => window.open(a.url, "_blank", "noopener"));
      } else await companionPopup.launchApplication({ appIdentifier: a.appIdentifier, args: [] });
    } catch (e) {
      setMessage(errorText(e));
    }
  };

  // ---- dragging the notch and resizing the companion ---------------------------
  const dragStart = useRef<{ dx: number; dy: number } | null>(null);
  const onNotchPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button,input,.elvy-resize,.elvy-mascot")) return;
    const r = e.currentTarget.getBoundingClientRect();
    dragStart.current = { dx: e.clientX - r.left, dy: e.clientY - r.top };
  };
  useEffect(() => {
    const move = (e: PointerEvent) => {
      if (!dragStart.current) return;
      setDock(dragNotch(e.clientX - dragStart.current.dx, e.clientY - dragStart.current.dy, { width: window.innerWidth, height: window.innerHeight }));
    };
    const up = () => {
      if (!dragStart.current) return;
      dragStart.current = null;
      setDock((d) => {
        keepDock(d);
        return d;
      });
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  }, []);

  const resizing = useRef<{ edge: ResizeEdge; x: number; y: number; start: Size; frame: number } | null>(null);
  const onResizeDown = (edge: ResizeEdge) => (e: ReactPointerEvent) => {
    e.preventDefault();
    e.stopPropagation();
    resizing.current = { edge, x: e.clientX, y: e.clientY, start: customSize, frame: 0 };
    const move = (ev: PointerEvent) => {
      const r = resizing.current;
      if (!r) return;
      cancelAnimationFrame(r.frame);
      r.frame = requestAnimationFrame(() => setCustomSize(resizeCompanion(r.start, r.edge, ev.clientX - r.x, ev.clientY - r.y)));
    };
    const up = (ev: PointerEvent) => {
      const r = resizing.current;
      resizing.current = null;
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (!r) return;
      cancelAnimationFrame(r.frame);
      const final = resizeCompanion(r.start, r.edge, ev.clientX - r.x, ev.clientY - r.y);
      setCustomSize(final);
      keepCustomSize(final);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const onDrop = async (e: DragEvent) => {
    e.preventDefault();
    const problem = await loadDroppedScript(e.dataTransfer.files?.[0]);
    setMessage(problem);
    if (!problem) {
      getPrompterStore().setTeleprompterMode("camera_notch_hud");
      setTab("prompter");
      coucouSound.play("finish");
    }
  };

  const closePermissions = () => {
    keepGuideSeen();
    setPermissionsOpen(false);
  };

  // ---- rendering ---------------------------------------------------------------
  const free = dock.position === "free";
  const tooltip = `Zemora companion · ${dock.position.toUpperCase()} · ${agent.name} (Click or Ctrl x 2 to expand)`;

  const renderFeature = (f: Feature) => {
    if (f.tab === "widgets") return f.subTab === "terminal" ? <TerminalCard /> : f.subTab === "rudo" ? <FlowSchedulerCard /> : <ControlsCard />;
    if (f.tab === "workspace") return <WorkspaceCard />;
    if (f.tab === "prompter") return <PrompterTab />;
    if (f.tab === "studio") return <ElvyMascotStudio onClose={() => window.dispatchEvent(new CustomEvent("companion:modal:close"))} />;
    if (f.tab === "overview") return <BotsPanel />;
    if (f.tab === "chat") return <ElvyChat holdState={holdState} />;
    return <TradeDeskCard />;
  };

  let body: ReactElement | null = null;
  if (hidden) {
    body = (
      <button
        type="button"
        className="elvy-hidden-strip"
        data-notch="hidden"
        aria-label="Show the companion"
        onClick={() => {
          setHidden(false);
          keepNotchHidden(false);
          play("open");
          if (dedicated) {
            const s = showNotchSize({ musicOpen: surface === "music", noticeShowing: !!notice });
            void getScreenGuide().setPopupBounds(s.width, s.height, 0);
          }
        }}
      />
    );
  } else if (autoHidden) {
    body = (
      <button
        type="button"
        className="elvy-peek"
        data-notch="peek"
        aria-label="Show the companion"
        onPointerEnter={() => {
          setAutoHidden(false);
          play("peek");
        }}
        onClick={() => setAutoHidden(false)}
      />
    );
  }

  const notch = (
    <div
      className={`elvy-notch${free ? " free" : ""}`}
      data-notch="collapsed"
      title={tooltip}
      style={free ? { left: dock.coords.x, top: dock.coords.y } : undefined}
      onPointerDown={onNotchPointerDown}
      onPointerEnter={() => setPointerInside(true)}
      onPointerLeave={() => setPointerInside(false)}
      onClick={(e) => {
        if ((e.target as HTMLElement).closest("button,.elvy-mascot")) return;
        if (e.detail === 2) {
          setSurface(null);
          setStudioOpen(true);
          return;
        }
        openSurface("dashboard");
      }}
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => void onDrop(e)}
    >
      <Mascot />
      {cubeFloated ? <AgentCube agent={agent} /> : <span className="agent-dot" style={{ background: agent.colour }} />}
      <strong>{agent.name}</strong>
      <span className="steps">{listening ? "Listening…" : prompterNotch ? "Teleprompter" : status}</span>
      <button type="button" className="elvy-btn" data-drawer-button aria-label="Apps" onClick={() => openSurface("drawer")}>
        ⋯
      </button>
      <button type="button" className="elvy-btn" data-drawer-button aria-label="Music" onClick={() => openSurface("music")}>
        ♪
      </button>
      <button type="button" className="elvy-btn" data-drawer-button aria-label="Mark the screen" onClick={() => broadcastElvyEvent("elvy:screen-guide:open")}>
        ⌖
      </button>
      <button type="button" className="elvy-btn" data-drawer-button aria-label="Expand the companion" onClick={() => expand("overview")}>
        ⌄
      </button>
    </div>
  );

  return (
    <div className="elvy-root" ref={root} data-root-view="elvy-companion-popup" data-popup-state={hidden ? "hidden" : autoHidden ? "auto-hidden" : expanded ? "expanded" : "collapsed"}>
      {body ?? (
        <>
          {!expanded && notch}
          {!expanded && notice && (
            <div className="elvy-card elvy-notice" data-notice={notice.id} onPointerEnter={() => setHoverNotice(true)} onPointerLeave={() => setHoverNotice(false)}>
              <div className="elvy-muted">{notice.app}</div>
              <strong data-notice-title>{notice.title}</strong>
              {preview && notice.body && (
                <div data-notice-body style={{ whiteSpace: "pre-wrap", maxHeight: 400, overflow: "auto" }}>
                  {notice.body}
                </div>
              )}
              <button type="button" className="elvy-btn" onClick={() => activity.dismiss(notice.id)}>
                Dismiss
              </button>
            </div>
          )}
          {!expanded && prompterNotch && <PrompterNotch onClose={() => getPrompterStore().setTeleprompterMode("minimal_pill")} />}
          {!expanded && surface === "drawer" && <ElvyNotchArcCarousel installed={installed} onChoose={(t) => void chooseTile(t)} onClose={() => setSurface(null)} onLayout={updateRegions} />}
          {!expanded && surface === "dashboard" && (
            <Dashboard
              onStudio={() => {
                setSurface(null);
                setStudioOpen(true);
              }}
              onClose={() => setSurface(null)}
            />
          )}
          {!expanded && surface === "music" && <MusicShelf media={activity.media} refresh={activity.refreshMedia} />}
          {!expanded && studioOpen && <ElvyMascotStudio onClose={() => setStudioOpen(false)} />}
          {!expanded && permissionsOpen && !studioOpen && !surface && <PermissionsGuide onClose={closePermissions} />}
          {expanded && (
            <div className="elvy-card elvy-surface" data-elvy-surface="expanded" style={{ position: "relative", width: customSize.width - 16, height: customSize.height - 16, marginTop: 4 }}>
              <div className="elvy-row" style={{ justifyContent: "space-between" }}>
                <div className="elvy-tabs" role="tablist" aria-label="Companion">
                  {TABS.map(([id, label]) => (
                    <button
                      key={id}
                      type="button"
                      role="tab"
                      aria-selected={tab === id}
                      className={`elvy-btn${tab === id ? " active" : ""}`}
                      onClick={() => {
                        setTab(id);
                        setFeature(null);
                      }}
                    >
                      {label}
                    </button>
                  ))}
                </div>
                <div className="elvy-row">
                  {cubeFloated && <AgentCube agent={agent} />}
                  <button type="button" className="elvy-btn" aria-label="Collapse the companion" onClick={collapse}>
                    ⌃
                  </button>
                </div>
              </div>
              <div data-tab-panel={tab}>
                {tab === "overview" && (
                  <>
                    <div className="elvy-row" style={{ marginBottom: 10 }}>
                      {ROSTER.map((p, i) => {
                        const floating = cubeFloated && i === agentIndex;
                        return (
                          <span key={p.id} className="elvy-roster-agent" data-agent={p.id}>
                            <button
                              type="button"
                              className={`elvy-btn${i === agentIndex ? " active" : ""}`}
                              title={p.role}
                              onClick={() => {
                                setAgentIndex(i);
                                keepActiveAgentIndex(i);
                                if (p.id !== "prompter" && getPrompterStore().getState().teleprompterMode === "camera_notch_hud") getPrompterStore().setTeleprompterMode("minimal_pill");
                              }}
                            >
                              <span className="agent-dot" style={{ background: p.colour, display: "inline-block", width: 8, height: 8, borderRadius: 4, marginRight: 4 }} />
                              {p.name}
                            </button>
                            <button
                              type="button"
                              className="elvy-btn elvy-float-btn"
                              aria-pressed={floating}
                              aria-label={floating ? `Unfloat ${p.name}` : `Float ${p.name}`}
                              title={floating ? `Dock ${p.name}'s cube` : `Float ${p.name}'s cube on screen`}
                              onClick={() => floatAgent({ action: floating ? "unfloat" : "float", id: p.id })}
                            >
                              ◇
                            </button>
                          </span>
                        );
                      })}
                    </div>
                    <SuggestionsCard
                      onAccept={(sg) => {
                        setTab("chat");
                        void sendChatMessage(sg.prompt);
                      }}
                      onEdit={(sg) => {
                        setChatPrompt(sg.prompt);
                        setTab("chat");
                      }}
                    />
                    <CompanionWidgetBoard render={renderFeature} onOpenChange={setFeature} request={featureRequest} onRequestTaken={() => setFeatureRequest(null)} />
                    <BotsPanel />
                  </>
                )}
                {tab === "chat" && <ElvyChat holdState={holdState} />}
                {tab === "widgets" && (
                  <>
                    <div className="elvy-tabs">
                      {(["system", "rudo", "terminal"] as const).map((s) => (
                        <button key={s} type="button" className={`elvy-btn${subTab === s ? " active" : ""}`} onClick={() => setSubTab(s)}>
                          {s === "system" ? "System" : s === "rudo" ? "Flows" : "Terminal"}
                        </button>
                      ))}
                    </div>
                    {subTab === "system" && <ControlsCard />}
                    {subTab === "rudo" && <FlowSchedulerCard />}
                    {subTab === "terminal" && <TerminalCard />}
                  </>
                )}
                {tab === "workspace" && <WorkspaceCard />}
                {tab === "tradedesk" && <TradeDeskCard />}
                {tab === "prompter" && <PrompterTab />}
                {tab === "studio" && <ElvyMascotStudio onClose={() => setTab("overview")} />}
              </div>
              <span className="elvy-resize left" onPointerDown={onResizeDown("bottom-left")} aria-hidden />
              <span className="elvy-resize bottom" onPointerDown={onResizeDown("bottom")} aria-hidden />
              <span className="elvy-resize right" onPointerDown={onResizeDown("bottom-right")} aria-hidden />
            </div>
          )}
          {message && (
            <div className="elvy-card elvy-notice" role="status" data-popup-message>
              {message}{" "}
              <button type="button" className="elvy-btn" onClick={() => setMessage("")}>
                OK
              </button>
            </div>
          )}
        </>
      )}
      <ApprovalPrompt />
    </div>
  );
}

// The floating cube of an agent: its colour and initial on a turning cube.
function AgentCube({ agent }: { agent: Persona }) {
  return (
    <span className="elvy-cube" data-floating-cube={agent.id} role="img" aria-label={`${agent.name} is floating`} title={`${agent.name} · ${agent.role}`} style={{ ["--cube" as string]: agent.colour }}>
      <span className="elvy-cube-face">{agent.name.slice(0, 1)}</span>
    </span>
  );
}
