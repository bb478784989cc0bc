import { ModeScreen } from "./ModeScreen";

export default function MontageMode() {
  return <ModeScreen id="montage" />;
}
