import { ModeScreen } from "./ModeScreen";

export default function AgentMode() {
  return <ModeScreen id="agent" />;
}
