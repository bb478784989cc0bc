import { ModeScreen } from "./ModeScreen";

export default function IllustrationMode() {
  return <ModeScreen id="illustration" />;
}
