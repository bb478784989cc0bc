import type { RuntimeTarget } from "./library";

// Where a workflow should listen, judged from its node types.
export function recommendRuntime(types: string[]): { target: RuntimeTarget; reason: string } {
  const all = types.join(" ").toLowerCase();
  if (/file|terminal|browser|desktop|ollama|local|device/.test(all)) return { target: "desktop-background", reason: "This workflow uses local computer capabilities." };
  if (/webhook|schedule|social|gmail|slack|whatsapp|telegram|http|api|crm/.test(all)) return { target: "cloud", reason: "This workflow can run reliably from an always-on cloud runner." };
  return { target: "app-only", reason: "Use app-only mode while you test this workflow." };
}
