import { ModeScreen } from "./ModeScreen";

export default function GuardMode() {
  return <ModeScreen id="guard" />;
}
