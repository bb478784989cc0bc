// The frame of a full-bleed mode whose screens come later.
import { modeInfo, type ScreenId } from "../../services/shell/modes";
import { useShell } from "../../store/shellStore";
import { NotAvailable } from "../core/NotAvailable";

export function ModeScreen({ id, detail }: { id: ScreenId; detail?: string }) {
  const text = useShell((s) => s.modeText[id]);
  const label = modeInfo(id)?.label ?? id;
  return (
    <div className="zem-fullbleed" data-mode-screen={id}>
      <NotAvailable title={label} detail={detail ?? `${label} is not available in this build yet.`} items={text ? [`Request kept: ${text}`] : undefined} />
    </div>
  );
}
