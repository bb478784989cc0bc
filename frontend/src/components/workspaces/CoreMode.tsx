import { CoreWorkspace } from "../core-workspace/CoreWorkspace";

export default function CoreMode() {
  return (
    <div className="zem-fullbleed" data-mode-screen="core">
      <CoreWorkspace />
    </div>
  );
}
