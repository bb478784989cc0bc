// The shell's overlays: the two command palettes, the workspace switcher,
// the profile dashboard and the companion's studio, hub and recap.
import { Suspense, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { MODES } from "../../services/shell/modes";
import { useShell } from "../../store/shellStore";
import { useNotifications } from "../../store/notificationStore";
import { filterPalette, PALETTE_COMMANDS, runPaletteCommand, type PaletteCommand } from "../layout/shellActions";
import { workbenchCommands } from "../layout/menus";
import { contributedPaletteCommands } from "../layout/paletteContributions";
import { PluginOverlayLayer } from "../extensions/pluginSurfaces";
import { PromptDialog } from "./PromptDialog";
import { NotAvailable } from "./NotAvailable";
import { QuickOpen } from "../search/QuickOpen";
import { lazyScreen } from "./lazyScreen";

// The dialogs load when first opened; the palettes, the switcher, Go to File,
// prompts and toasts are here from the start.
const KeyboardShortcuts = lazyScreen<object>(() => import("../layout/WorkbenchDialogs").then((m) => ({ default: m.KeyboardShortcuts })));
const LayoutPopup = lazyScreen<object>(() => import("../layout/WorkbenchDialogs").then((m) => ({ default: m.LayoutPopup })));
const SnippetLibrary = lazyScreen<object>(() => import("../layout/WorkbenchDialogs").then((m) => ({ default: m.SnippetLibrary })));
const TaskRunner = lazyScreen<object>(() => import("../layout/WorkbenchDialogs").then((m) => ({ default: m.TaskRunner })));
const ProfileDashboard = lazyScreen<{ tab: string }>(() => import("../settings/ProfileDashboard").then((m) => ({ default: m.ProfileDashboard })));
const ElvyMascotStudio = lazyScreen<{ onClose: () => void }>(() => import("../ELVY/ElvyMascot").then((m) => ({ default: m.ElvyMascotStudio })));
const CompanionHub = lazyScreen<object>(() => import("../workspaces/agent/AgentModals").then((m) => ({ default: m.CompanionHub })));
const WeeklyRecap = lazyScreen<object>(() => import("../workspaces/agent/AgentModals").then((m) => ({ default: m.WeeklyRecap })));

const loading = <div className="zem-empty">Loading…</div>;

function Palette({
  label,
  placeholder,
  commands,
  run,
}: {
  label: string;
  placeholder: string;
  commands: readonly PaletteCommand[];
  run: (c: PaletteCommand) => void;
}) {
  const [query, setQuery] = useState("");
  const [index, setIndex] = useState(0);
  const list = useMemo(() => filterPalette(query, commands), [query, commands]);
  const close = useShell((s) => s.closeOverlays);
  return (
    <div className="zem-overlay-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="zem-palette" role="dialog" aria-label={label}>
        <input
          autoFocus
          placeholder={placeholder}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setIndex(0);
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") setIndex((i) => Math.min(list.length - 1, i + 1));
            else if (e.key === "ArrowUp") setIndex((i) => Math.max(0, i - 1));
            else if (e.key === "Enter" && list[index]) run(list[index]);
            else if (e.key === "Escape") close();
            else return;
            e.preventDefault();
            e.stopPropagation();
          }}
        />
        <ul role="listbox">
          {list.map((c, i) => (
            <li key={c.id} role="option" aria-selected={i === index} onMouseEnter={() => setIndex(i)} onClick={() => run(c)}>
              <span>{c.label}</span>
              <small>{c.id}</small>
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}

function WorkbenchPalette() {
  const items = useMemo(() => [...workbenchCommands(), ...contributedPaletteCommands()], []);
  return (
    <Palette
      label="Workbench command palette"
      placeholder="Type a command"
      commands={items}
      run={(c) => {
        useShell.getState().closeOverlays();
        items.find((i) => i.id === c.id)?.run?.();
      }}
    />
  );
}

// The small palette lists its own commands, then the workbench's, then
// those other features contribute (the enabled plugins' commands).
function ZemoraPalette() {
  const items = useMemo(() => [...PALETTE_COMMANDS, ...workbenchCommands(), ...contributedPaletteCommands()], []);
  return (
    <Palette
      label="Zemora command palette"
      placeholder="Search Zemora commands"
      commands={items}
      run={(c) => {
        const workbench = items.find((i) => i.id === c.id && "run" in i) as { run?: () => void } | undefined;
        if (!workbench) return runPaletteCommand(c);
        window.dispatchEvent(new CustomEvent("zemra:command", { detail: { id: c.id, label: c.label } }));
        useShell.getState().closeOverlays();
        workbench.run?.();
      }}
    />
  );
}

function WorkspaceSwitcher() {
  const { switcherIndex, activateMode } = useShell();
  return (
    <div className="zem-overlay-backdrop" onMouseDown={(e) => e.target === e.currentTarget && useShell.getState().closeOverlays()}>
      <div className="zem-switcher" role="dialog" aria-label="Workspace switcher">
        {MODES.map((m, i) => (
          <button key={m.id} type="button" aria-selected={i === switcherIndex} onClick={() => activateMode(m.id)} data-mode={m.id}>
            <strong>{m.shortLabel}</strong>
            <div style={{ color: "#9a9ca3", fontSize: 11 }}>{m.label}</div>
          </button>
        ))}
      </div>
    </div>
  );
}

// A modal takes the focus on opening, so typing never lands in the editor
// behind it; Escape or "Close" ends it.
function Modal({ label, children }: { label: string; children: ReactNode }) {
  const close = useShell((s) => s.closeOverlays);
  const button = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    // A field of the dialog that took the focus on mounting keeps it.
    if (!box.current?.contains(document.activeElement)) button.current?.focus();
    return () => {
      if (before && document.contains(before)) before.focus();
    };
  }, []);
  return (
    <div className="zem-overlay-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div
        ref={box}
        className="zem-palette"
        role="dialog"
        aria-modal="true"
        aria-label={label}
        style={{ padding: 8 }}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            close();
          } else if (e.key === "Tab") {
            // The keys stay in the dialog: past its last control, back to its first.
            const all = [...(box.current?.querySelectorAll<HTMLElement>("button:not([disabled]), input:not([disabled]), select, textarea, [tabindex='0']") ?? [])];
            const i = all.indexOf(document.activeElement as HTMLElement);
            const next = e.shiftKey ? (i <= 0 ? all.length - 1 : -1) : i === all.length - 1 || i < 0 ? 0 : -1;
            if (next >= 0) {
              e.preventDefault();
              all[next]?.focus();
            }
          }
        }}
      >
        {children}
        <div style={{ display: "flex", justifyContent: "flex-end", padding: "0 8px 8px" }}>
          <button ref={button} type="button" className="zem-secondary-btn zem-modal-close" onClick={close}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

const OVERLAY_TITLES: Record<string, string> = {
  studio: "Companion & Wardrobe Studio",
  hub: "Companion Command Hub",
  recap: "Weekly Productivity Recap",
  shortcuts: "Keyboard Shortcuts",
  taskRunner: "Task Runner",
  snippets: "Snippet Library",
  layoutPopup: "Layout",
};

const BUILT: Record<string, () => ReactNode> = {
  hub: () => <CompanionHub />,
  recap: () => <WeeklyRecap />,
  shortcuts: () => <KeyboardShortcuts />,
  taskRunner: () => <TaskRunner />,
  layoutPopup: () => <LayoutPopup />,
  snippets: () => <SnippetLibrary />,
};

export function Overlays() {
  const { overlay, profileTab, notice } = useShell();
  return (
    <>
      {overlay === "palette" && <ZemoraPalette />}
      {overlay === "workbenchPalette" && <WorkbenchPalette />}
      {overlay === "switcher" && <WorkspaceSwitcher />}
      {overlay === "filePicker" && <QuickOpen />}
      {overlay === "studio" && (
        <div className="zem-overlay-backdrop" onMouseDown={(e) => e.target === e.currentTarget && useShell.getState().closeOverlays()}>
          <Suspense fallback={loading}>
            <ElvyMascotStudio onClose={() => useShell.getState().closeOverlays()} />
          </Suspense>
        </div>
      )}
      {overlay && BUILT[overlay] && (
        <Modal label={OVERLAY_TITLES[overlay]}>
          <Suspense fallback={loading}>{BUILT[overlay]()}</Suspense>
        </Modal>
      )}
      {overlay === "notice" && notice && (
        <Modal label={notice.title}>
          {notice.unavailable ? (
            <NotAvailable title={notice.title} detail={notice.detail} />
          ) : (
            <div className="zem-na" data-notice={notice.title}>
              <h2>{notice.title}</h2>
              {notice.detail && <p>{notice.detail}</p>}
            </div>
          )}
        </Modal>
      )}
      {profileTab && (
        <Suspense fallback={null}>
          <ProfileDashboard tab={profileTab} />
        </Suspense>
      )}
      <PluginOverlayLayer />
      <PromptDialog />
      <Toasts />
    </>
  );
}

export function Toasts() {
  const toasts = useNotifications((s) => s.toasts);
  return (
    <div className="zem-toasts" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`zem-toast ${t.type}`} role="status">
          <strong>{t.title}</strong>
          {t.message}
        </div>
      ))}
    </div>
  );
}

