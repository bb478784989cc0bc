import { ModeScreen } from "./ModeScreen";

export default function WebsiteMode() {
  return <ModeScreen id="website" />;
}
