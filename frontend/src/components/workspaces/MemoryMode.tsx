import { ModeScreen } from "./ModeScreen";

export default function MemoryMode() {
  return <ModeScreen id="memory" />;
}
