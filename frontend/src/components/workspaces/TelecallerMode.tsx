import { ModeScreen } from "./ModeScreen";

export default function TelecallerMode() {
  return <ModeScreen id="telecaller" />;
}
