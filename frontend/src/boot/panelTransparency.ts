// Companion panel windows are see-through; this finishes what the boot
// page's early script started, so no later style paints a background.
export const TRANSPARENT_PANELS = ["elvy-eyes-pinned", "elvy-screen-guide", "elvy-companion-popup", "elvy-timer"];

const FORCE_CSS =
  "html,body,#root,#root>*,.elvy-buddy-overlay,.elvy-cursor-overlay{background:transparent!important;" +
  "background-color:transparent!important;background-image:none!important;box-shadow:none!important}" +
  "*,*::before,*::after{box-shadow:none!important;text-shadow:none!important}" +
  "html::before,html::after,body::before,body::after{display:none!important}" +
  "#boot-splash{display:none!important}";

export function applyPanelTransparency(search: string): void {
  const panel = new URLSearchParams(search).get("panel");
  if (!panel || !TRANSPARENT_PANELS.includes(panel)) return;
  const html = document.documentElement;
  html.setAttribute("data-panel", panel);
  // Drawn opaque by the desktop: the window's own panel colour shows through
  // the page, and nothing pretends to be see-through.
  if (new URLSearchParams(search).get("opaque") === "1") {
    html.classList.add("opaque-panel-window");
    return;
  }
  html.classList.add("transparent-panel-window");
  document.body.classList.add("transparent-panel-window");
  const style = document.createElement("style");
  style.id = "zem-force-transparent-last";
  style.textContent = FORCE_CSS;
  document.head.appendChild(style);
  for (const el of [html, document.body, document.getElementById("root")]) {
    if (!el) continue;
    el.style.setProperty("background", "transparent", "important");
    el.style.setProperty("background-color", "transparent", "important");
    el.style.setProperty("background-image", "none", "important");
  }
}
