import { useShell } from "../../store/shellStore";
import { NotAvailable } from "../core/NotAvailable";

// The workflow canvas.
export default function RudoCanvas() {
  const prompt = useShell((s) => s.modeText.rudo);
  return (
    <NotAvailable
      title="Zemora Rudo"
      detail={prompt ? `Workflows are not available in this build yet. Request kept: ${prompt}` : "The workflow canvas is not available in this build yet."}
    />
  );
}
