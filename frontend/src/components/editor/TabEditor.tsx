// The code editor bound to the shell's open tabs: edits go to the tab,
// Ctrl+S saves it to disk, and a closed tab's model is disposed so its
// markers stop being reported.
import { useEffect } from "react";
import { isDirty, useShell, type EditorTab } from "../../store/shellStore";
import { disposeClosedModels } from "../../services/editor/models";
import { loadMonaco } from "../../services/editor/monacoSetup";
import { MonacoCodeEditor } from "./MonacoCodeEditor";
import { askAgentAboutSelection } from "../layout/editorActions";

export default function TabEditor({ tab }: { tab: EditorTab }) {
  const { editTab, saveTab, fontSize, setCursor, tabs, reveal, wordWrap, layout } = useShell();
  const openPaths = tabs.map((t) => t.path).join("\n");
  useEffect(() => {
    disposeClosedModels(loadMonaco(), openPaths.split("\n"));
  }, [openPaths]);
  return (
    <MonacoCodeEditor
      key={tab.path}
      filePath={tab.path}
      value={tab.content}
      language={tab.lang}
      fontSize={fontSize}
      wordWrap={wordWrap}
      showMinimap={layout.minimap}
      dirty={isDirty(tab)}
      onChange={(text) => editTab(tab.path, text)}
      onCursorChange={({ line, col }) => setCursor(line, col)}
      onSave={() => void saveTab(tab.path)}
      reveal={reveal && reveal.path === tab.path ? reveal : null}
      // The context menu's entries: the selection, its file and lines go to the coding agent.
      onExplainSelection={() => askAgentAboutSelection("explain")}
      onReviewSelection={() => askAgentAboutSelection("review")}
      onFixError={() => askAgentAboutSelection("fixError")}
    />
  );
}
