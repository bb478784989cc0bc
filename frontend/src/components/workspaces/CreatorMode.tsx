import { useShell } from "../../store/shellStore";
import { CreatorStudio } from "../creator/CreatorStudio";

export default function CreatorMode() {
  const text = useShell((s) => s.modeText.creator);
  return (
    <div className="zem-fullbleed" data-mode-screen="creator">
      <CreatorStudio initialRequest={text} />
    </div>
  );
}
