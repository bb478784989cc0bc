// The side views as the workbench mounts them: bound to the active
// workspace and to the editor.
import { useEffect, useState } from "react";
import { getActiveWorkspace, onWorkspaceChange } from "../../services/workspace/workspaceState";
import { useShell } from "../../store/shellStore";
import type { SourceLocation } from "../../services/devrunner/testOutput";
import { GitPanel } from "./GitPanel";
import { RunDebugPanel } from "./RunDebugPanel";
import { TestPanel } from "./TestPanel";

export { GitPanel, RunDebugPanel, TestPanel };

export function useWorkspaceRoot(): string | null {
  const [root, setRoot] = useState(() => getActiveWorkspace() || null);
  useEffect(() => onWorkspaceChange(() => setRoot(getActiveWorkspace() || null)), []);
  return root;
}

function useOpenLocation() {
  const openFile = useShell((s) => s.openFile);
  return (loc: SourceLocation) => openFile(loc.file, { line: loc.line, column: loc.column });
}

export function WorkspaceGitPanel() {
  return <GitPanel workspaceRoot={useWorkspaceRoot()} />;
}

export function WorkspaceRunPanel() {
  return <RunDebugPanel workspaceRoot={useWorkspaceRoot()} onOpenFile={useOpenLocation()} />;
}

export function WorkspaceTestPanel() {
  return <TestPanel workspaceRoot={useWorkspaceRoot()} onOpenFile={useOpenLocation()} />;
}

