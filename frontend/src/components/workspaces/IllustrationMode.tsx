import { FileConverter } from "../creator/FileConverter";
import "../creator/creator.css";

export default function IllustrationMode() {
  return (
    <div className="zem-fullbleed" data-mode-screen="illustration">
      <p className="zem-creator-note" style={{ textAlign: "center", marginTop: 16 }}>
        Image generation is not available on this screen yet; here you can convert files.
      </p>
      <FileConverter />
    </div>
  );
}
