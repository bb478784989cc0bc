// The three tabs side by side in one panel, until the chat panel hosts them.
import { useState } from "react";
import { accountManager } from "../../services/providers/AccountManager";
import { ClaudeCodeCliTab, CodexCliTab, GeminiCliTab } from "./CliTab";
import type { CliTool } from "../../services/cli/turnCore";

const TABS: Array<{ id: CliTool; label: string }> = [
  { id: "claude-code", label: "Claude Code" },
  { id: "codex", label: "Codex" },
  { id: "gemini", label: "Gemini" },
];

export function CliTabsPanel({ workspaceRoot, activeFile }: { workspaceRoot: string | null; activeFile?: string | null }) {
  const [tab, setTab] = useState<CliTool>("claude-code");
  const manager = accountManager();
  const props = { manager, workspaceRoot, activeFile };
  return (
    <section aria-label="Coding agent command lines" data-cli-tabs>
      <div className="zem-tabs" role="tablist">
        {TABS.map((t) => (
          <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} onClick={() => setTab(t.id)}>
            {t.label}
          </button>
        ))}
      </div>
      {tab === "claude-code" && <ClaudeCodeCliTab {...props} />}
      {tab === "codex" && <CodexCliTab {...props} />}
      {tab === "gemini" && <GeminiCliTab {...props} />}
    </section>
  );
}
