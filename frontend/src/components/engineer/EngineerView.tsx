import { useShell } from "../../store/shellStore";
import { NotAvailable } from "../core/NotAvailable";

// The engineer's live build view.
export default function EngineerView() {
  const task = useShell((s) => s.modeText.engineer);
  return (
    <NotAvailable
      title="Zemora Engineer"
      detail={task ? `The engineer is not available in this build yet. Task kept: ${task}` : "The engineer build pipeline is not available in this build yet."}
    />
  );
}
