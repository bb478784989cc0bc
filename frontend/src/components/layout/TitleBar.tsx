import { Suspense, lazy, useEffect, useRef, useState, type MouseEvent, type RefObject } from "react";
import { Bell, Minus, Search, Settings, Square, X } from "lucide-react";
import { isDesktop } from "../../lib/runMode";
import { windowControls } from "../../lib/windowControls";
import { openTradedesk } from "../auth/useLinkedAppHandoff";
import { useSession } from "./useSession";
import { DESK_MODES, STUDIO_MODES, SUITE_LABEL, SUITE_TABS, isStudioMode, modeInfo, otherSuite } from "../../services/shell/modes";
import { useShell } from "../../store/shellStore";
import { useNotifications } from "../../store/notificationStore";
import { isFullBleed } from "../../services/shell/modes";
import { workbenchMenus } from "./menus";
import { openWorkspaceSearch } from "./shellActions";

// The companion's eyes load after the bar, in their own chunk.
const MainWindowEyes = lazy(() => import("../ELVY/ELVYEyes").then((m) => ({ default: m.MainWindowEyes })));

const INTERACTIVE = "button, input, textarea, select, a, [role='button'], .zem-window-controls";

// A pop-up under `box` closes on a press outside it (and on Escape when
// asked) while it is open.
function useCloseOnOutsidePress(box: RefObject<HTMLElement | null>, open: boolean, close: () => void, o: { escape?: boolean } = {}) {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    const outside = (e: globalThis.MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) closeRef.current();
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeRef.current();
    };
    window.addEventListener("mousedown", outside);
    if (o.escape) window.addEventListener("keydown", escape);
    return () => {
      window.removeEventListener("mousedown", outside);
      window.removeEventListener("keydown", escape);
    };
  }, [open, box, o.escape]);
}

function NotificationBell() {
  const [open, setOpen] = useState(false);
  const { items, unread, markAllRead, clearAll, remove } = useNotifications();
  const box = useRef<HTMLSpanElement>(null);
  useCloseOnOutsidePress(box, open, () => setOpen(false));
  return (
    <span ref={box} style={{ position: "relative" }}>
      <button
        type="button"
        className="zem-icon-btn"
        title="Notifications"
        onClick={() => {
          setOpen(!open);
          markAllRead();
        }}
      >
        <Bell size={15} />
        {unread > 0 && <span className="zem-badge">{unread > 99 ? "99+" : unread}</span>}
      </button>
      {open && (
        <div className="zem-bell-list" role="dialog" aria-label="Notifications">
          <div style={{ display: "flex", justifyContent: "space-between", marginBottom: 6 }}>
            <strong>Notifications</strong>
            <button type="button" onClick={clearAll}>
              Clear all
            </button>
          </div>
          {items.length === 0 && <div style={{ color: "#9a9ca3" }}>No notifications</div>}
          {items.map((n) => (
            <div key={n.id} style={{ padding: "6px 0", borderTop: "1px solid #26282d" }}>
              <div style={{ display: "flex", justifyContent: "space-between" }}>
                <strong>{n.title}</strong>
                <button type="button" title="Dismiss" onClick={() => remove(n.id)}>
                  ×
                </button>
              </div>
              <div style={{ whiteSpace: "pre-wrap", color: "#c8c8cc" }}>{n.body}</div>
              {n.actionUrl && (
                <a href={n.actionUrl} target="_blank" rel="noreferrer">
                  {n.actionLabel || "Open"}
                </a>
              )}
            </div>
          ))}
        </div>
      )}
    </span>
  );
}

function Menus() {
  const [open, setOpen] = useState<string | null>(null);
  const overlay = useShell((s) => s.overlay);
  const menus = workbenchMenus();
  const current = overlay === "menu" ? open : null;
  return (
    <nav className="zem-menus" aria-label="Menus">
      {menus.map((m) => (
        <span key={m.label} style={{ position: "relative" }}>
          <button
            type="button"
            className="zem-menu-btn"
            onClick={() => {
              setOpen(m.label);
              useShell.getState().open(current === m.label ? null : "menu");
            }}
          >
            {m.label}
          </button>
          {current === m.label && (
            <div className="zem-menu" role="menu" style={{ top: 30, left: 0 }}>
              {m.items.map((item) => (
                <button
                  key={item.label}
                  type="button"
                  role="menuitem"
                  className="zem-menu-item"
                  onClick={() => {
                    useShell.getState().closeOverlays();
                    item.run?.();
                  }}
                >
                  <span>{item.label}</span>
                  {item.keys && <kbd>{item.keys}</kbd>}
                </button>
              ))}
            </div>
          )}
        </span>
      ))}
    </nav>
  );
}

// The core suite's "Studios" tab: a short list of the production studios,
// shown active while one of them is open.
function StudiosTab() {
  // The tab strip scrolls sideways, which would clip a menu placed inside
  // it: the menu is placed on the window under the tab.
  const [open, setOpen] = useState<{ top: number; left: number } | null>(null);
  const screen = useShell((s) => s.screen);
  const box = useRef<HTMLSpanElement>(null);
  useCloseOnOutsidePress(box, !!open, () => setOpen(null), { escape: true });
  return (
    <span ref={box} style={{ position: "relative" }}>
      <button
        type="button"
        className="zem-tab-btn"
        aria-pressed={isStudioMode(screen)}
        aria-haspopup="menu"
        aria-expanded={!!open}
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setOpen(open ? null : { top: r.bottom + 4, left: r.left });
        }}
      >
        Studios
      </button>
      {open && (
        <div className="zem-menu" role="menu" aria-label="Studios" style={{ position: "fixed", top: open.top, left: open.left }}>
          {STUDIO_MODES.map((m) => (
            <button
              key={m.id}
              type="button"
              role="menuitem"
              className="zem-menu-item"
              onClick={() => {
                setOpen(null);
                useShell.getState().activateMode(m.id);
              }}
            >
              <span>{m.label}</span>
            </button>
          ))}
        </div>
      )}
    </span>
  );
}

export function TitleBar() {
  const { screen, suite, activateMode, switchSuite, open, openProfile } = useShell();
  const tabs = SUITE_TABS[suite];
  const session = useSession();
  const founder = session.status === "signed-in" && session.profile.role === "platform_admin";
  const other = otherSuite(suite);
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || (e.target as Element).closest(INTERACTIVE)) return;
    void windowControls.startDragging();
  };
  const onDoubleClick = (e: MouseEvent) => {
    if ((e.target as Element).closest(INTERACTIVE)) return;
    void windowControls.toggleMaximize();
  };
  return (
    <header className="zem-titlebar" data-zem-titlebar onMouseDown={onMouseDown} onDoubleClick={onDoubleClick}>
      <span className="zem-titlebar-mark" aria-hidden />
      <span className="zem-titlebar-name">Zemora</span>
      {!isFullBleed(screen) && <Menus />}
      <button
        type="button"
        className="zem-suite-btn"
        title={`Switch to ${SUITE_LABEL[other]} suite`}
        onClick={switchSuite}
      >
        ⇆ {SUITE_LABEL[suite]}
      </button>
      <nav className="zem-titlebar-center" aria-label="Modes">
        {tabs.map((id) => {
          const label = id === "phonara" ? "Desk" : (modeInfo(id)?.shortLabel ?? id);
          const active = id === "phonara" ? DESK_MODES.includes(screen as never) : screen === id;
          return (
            <button key={id} type="button" className="zem-tab-btn" aria-pressed={active} onClick={() => activateMode(id)}>
              {label}
            </button>
          );
        })}
        {suite === "core" && <StudiosTab />}
        {founder && (
          <>
            <span className="zem-tab-divider" aria-hidden />
            <button type="button" className="zem-tab-btn" title="Open Tradedesk Trading Desk (Founder Access)" onClick={openTradedesk}>
              Tradedesk
            </button>
          </>
        )}
      </nav>
      <Suspense fallback={null}>
        <MainWindowEyes />
      </Suspense>
      <button type="button" className="zem-icon-btn" title="Search" onClick={() => openWorkspaceSearch()}>
        <Search size={15} />
      </button>
      <button type="button" className="zem-icon-btn" title="Settings" onClick={() => openProfile("accounts")}>
        <Settings size={15} />
      </button>
      <NotificationBell />
      {isDesktop && (
        <span className="zem-window-controls">
          <button type="button" className="zem-icon-btn" title="Minimize" onClick={() => void windowControls.minimize()}>
            <Minus size={14} />
          </button>
          <button type="button" className="zem-icon-btn" title="Maximize" onClick={() => void windowControls.toggleMaximize()}>
            <Square size={12} />
          </button>
          <button type="button" className="zem-icon-btn" title="Close" onClick={() => void windowControls.close()}>
            <X size={14} />
          </button>
        </span>
      )}
    </header>
  );
}
