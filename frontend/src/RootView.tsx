import { inDesktop } from "./lib/host";

// Chooses the view for this window: the "panel" query parameter names a
// panel, otherwise the main workspace. The workspace itself lives elsewhere;
// this root only shows which view was chosen.
export function chooseRootView(search: string, pathname: string): string {
  const panel = new URLSearchParams(search).get("panel");
  if (panel) return panel;
  if (pathname.replace(/\/+$/, "").endsWith("/reset-password")) return "reset-password";
  return "workspace";
}

export function RootView({ view }: { view: string }) {
  return (
    <div className="zem-root" data-view={view} style={{ width: "100%", height: "100%", background: "#0b0b14", color: "#d8d8e8", fontFamily: "DM Sans, system-ui, sans-serif", display: "flex", alignItems: "center", justifyContent: "center" }}>
      <div>
        <h1 style={{ fontFamily: "Syne, system-ui, sans-serif", fontWeight: 800, margin: 0 }}>Zemora</h1>
        <p style={{ opacity: 0.7 }}>{inDesktop() ? "Desktop" : "Web"} · {view}</p>
      </div>
    </div>
  );
}
