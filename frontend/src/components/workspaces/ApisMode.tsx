import { ModeScreen } from "./ModeScreen";

export default function ApisMode() {
  return <ModeScreen id="apis" />;
}
