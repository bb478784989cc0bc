import { ModeScreen } from "./ModeScreen";

export default function CoreMode() {
  return <ModeScreen id="core" />;
}
