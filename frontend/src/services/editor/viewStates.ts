// Where each file was left in the editor (cursor and scroll), so a tab
// opened again, or restored after a restart, shows the same place.
import { readJson, writeJson } from "../../lib/storage";

export interface ViewState {
  line: number;
  column: number;
  scrollTop: number;
}

export const VIEW_STATES_KEY = "zemra_editor_views_v1";
const LIMIT = 200;

export function loadViewState(path: string): ViewState | null {
  const all = readJson<Record<string, ViewState>>(VIEW_STATES_KEY, {});
  const v = all && typeof all === "object" ? all[path] : undefined;
  return v && typeof v.line === "number" && typeof v.column === "number" && typeof v.scrollTop === "number" ? v : null;
}

// The newest places are kept; the oldest go past the limit.
export function saveViewState(path: string, view: ViewState): void {
  const all = readJson<Record<string, ViewState>>(VIEW_STATES_KEY, {});
  const rest = Object.entries(all && typeof all === "object" ? all : {}).filter(([p]) => p !== path);
  writeJson(VIEW_STATES_KEY, Object.fromEntries([...rest.slice(-(LIMIT - 1)), [path, view]]));
}
