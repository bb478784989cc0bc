// The shell's overlays: the two command palettes, the workspace switcher,
// the profile dashboard and the companion's studio, hub and recap.
import { useMemo, useState, type ReactNode } from "react";
import { MODES, modeInfo } from "../../services/shell/modes";
import { useShell } from "../../store/shellStore";
import { useNotifications } from "../../store/notificationStore";
import { filterPalette, runPaletteCommand, type PaletteCommand } from "../layout/shellActions";
import { workbenchMenus } from "../layout/menus";
import { NotAvailable } from "./NotAvailable";
import { ProfileDashboard } from "../settings/ProfileDashboard";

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
  const items = useMemo(
    () => workbenchMenus().flatMap((m) => m.items.map((i) => ({ id: `${m.label}: ${i.label}`, label: i.label, run: i.run }))),
    [],
  );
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

function Modal({ label, children }: { label: string; children: ReactNode }) {
  const close = useShell((s) => s.closeOverlays);
  return (
    <div className="zem-overlay-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="zem-palette" role="dialog" aria-label={label} style={{ padding: 8 }}>
        {children}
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
  smartRename: "AI Smart Rename",
  filePicker: "Go to File",
  quickSearch: "Workspace Search",
  layoutPopup: "Layout",
};

export function Overlays() {
  const { overlay, profileTab, screen } = useShell();
  void screen;
  return (
    <>
      {overlay === "palette" && (
        <Palette label="Zemora command palette" placeholder="Search Zemora commands" commands={filterPalette("")} run={runPaletteCommand} />
      )}
      {overlay === "workbenchPalette" && <WorkbenchPalette />}
      {overlay === "switcher" && <WorkspaceSwitcher />}
      {overlay && OVERLAY_TITLES[overlay] && (
        <Modal label={OVERLAY_TITLES[overlay]}>
          <NotAvailable title={OVERLAY_TITLES[overlay]} />
        </Modal>
      )}
      {profileTab && <ProfileDashboard tab={profileTab} />}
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

export { modeInfo };
