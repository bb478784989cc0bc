// Where the user connects services and keeps their credentials: the
// settings dashboard's integrations tab, which every "connect it" message
// names and every "open it" link opens.
export const CONNECTED_SERVICES_PLACE = "Settings → Connected Services Directory";
export const CONNECTED_SERVICES_TAB = "integrations";

// Asks the main window to open the settings dashboard on that tab.
export function openConnectedServices(): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(new CustomEvent("zem:open-profile-dashboard", { detail: { tab: CONNECTED_SERVICES_TAB } }));
}
