import { useShell } from "../../store/shellStore";
import { FootageStudio } from "../studios/FootageStudio";

export default function MontageMode() {
  const text = useShell((s) => s.modeText.montage);
  return (
    <div className="zem-fullbleed" data-mode-screen="montage">
      <FootageStudio initialRequest={text} />
    </div>
  );
}
