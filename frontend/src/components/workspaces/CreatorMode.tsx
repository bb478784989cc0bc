import { ModeScreen } from "./ModeScreen";

export default function CreatorMode() {
  return <ModeScreen id="creator" />;
}
