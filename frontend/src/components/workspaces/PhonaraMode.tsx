import { ModeScreen } from "./ModeScreen";

export default function PhonaraMode() {
  return <ModeScreen id="phonara" />;
}
