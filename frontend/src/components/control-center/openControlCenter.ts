// Asks the shell's control center host to open the control center.
export const OPEN_CONTROL_CENTER_EVENT = "zemra:open-creative-control-center";

export function openControlCenter(): void {
  window.dispatchEvent(new Event(OPEN_CONTROL_CENTER_EVENT));
}
