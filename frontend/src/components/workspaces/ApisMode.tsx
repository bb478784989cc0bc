import { useShell } from "../../store/shellStore";
import { PublicApisPanel } from "../vault/PublicApisPanel";

export default function ApisMode() {
  const activateMode = useShell((s) => s.activateMode);
  return (
    <div className="zem-fullbleed" data-mode-screen="apis" style={{ overflow: "auto" }}>
      <PublicApisPanel onOpenVault={() => activateMode("vault")} />
    </div>
  );
}
