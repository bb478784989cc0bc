import { ModeScreen } from "./ModeScreen";

export default function JobsMode() {
  return <ModeScreen id="jobs" />;
}
