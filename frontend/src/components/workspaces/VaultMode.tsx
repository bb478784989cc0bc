import { ModeScreen } from "./ModeScreen";

export default function VaultMode() {
  return <ModeScreen id="vault" />;
}
