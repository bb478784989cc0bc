// The pieces every command-line tab shares: the install button, the model
// picker and the account strip.
import { useEffect, useState } from "react";
import { cliAccess } from "../../lib/nativeCommands";
import { errorText } from "../../lib/invoke";
import { CLI_MODELS, writeCliModel } from "../../services/cli/models";
import { TOOL_NAMES, type CliTool } from "../../services/cli/turnCore";


const SITES: Record<CliTool, string> = {
  "claude-code": "docs.anthropic.com/claude-code",
  codex: "github.com/openai/codex",
  gemini: "github.com/google-gemini/gemini-cli",
};
const NODE_SITE = "nodejs.org";

export function CliInstallButton({ tool, onInstalled }: { tool: CliTool; onInstalled: () => void }) {
  const [npm, setNpm] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState("");
  useEffect(() => {
    cliAccess.npmAvailable<boolean>().then(
      (v) => setNpm(v === true),
      () => setNpm(false),
    );
  }, []);
  if (npm === null) return null;
  if (!npm) {
    return (
      <div className="zem-panel-hint" data-cli-install="no-npm">
        Install it from {SITES[tool]}, then recheck. (Automatic install needs Node.js and npm, which were not found on this machine; get them from {NODE_SITE}.)
      </div>
    );
  }
  return (
    <div data-cli-install="npm">
      <button
        type="button"
        disabled={busy}
        onClick={async () => {
          setBusy(true);
          setNote("Running the vendor's npm install. This can take a minute.");
          try {
            const r = await cliAccess.install<{ ok?: boolean; package?: string; version?: string | null }>({ tool });
            setNote(`Installed ${r?.package ?? tool} (${r?.version ?? "unknown version"}).`);
            onInstalled();
          } catch (e) {
            setNote(errorText(e));
          } finally {
            setBusy(false);
          }
        }}
      >
        {busy ? "Installing…" : `Install ${TOOL_NAMES[tool]} CLI`}
      </button>
      {note && <div className="zem-panel-hint" role="status">{note}</div>}
    </div>
  );
}

export function CliModelPicker({ tool, value, onChange }: { tool: CliTool; value: string; onChange: (v: string) => void }) {
  return (
    <select
      aria-label={`${TOOL_NAMES[tool]} model`}
      value={CLI_MODELS[tool].some((m) => m.value === value) ? value : ""}
      onChange={(e) => {
        writeCliModel(tool, e.target.value);
        onChange(e.target.value);
      }}
    >
      {CLI_MODELS[tool].map((m) => (
        <option key={m.value} value={m.value}>
          {m.label}
        </option>
      ))}
    </select>
  );
}

export interface AccountStripProps {
  tool: CliTool;
  statusLabel: string;
  ready: boolean;
  signInLabel: string;
  keyLabel: string;
  note: string;
  onSignIn: () => void;
  onSaveKey: (key: string) => Promise<void> | void;
  onRecheck: () => void;
  onLogout: () => void;
  extra?: React.ReactNode;
}

export function CliAccountAccess(p: AccountStripProps) {
  const [configuring, setConfiguring] = useState(false);
  const [key, setKey] = useState("");
  return (
    <div className="zem-panel-row" data-cli-account={p.tool} data-ready={p.ready ? "yes" : "no"}>
      <span className={p.ready ? "zem-panel-ok" : "zem-panel-error"} data-cli-status>
        {p.statusLabel}
      </span>
      <button type="button" onClick={p.onSignIn}>
        {p.signInLabel}
      </button>
      <button type="button" onClick={() => setConfiguring((c) => !c)}>
        {p.keyLabel}
      </button>
      <button type="button" onClick={p.onRecheck}>
        Recheck
      </button>
      <button type="button" onClick={p.onLogout}>
        Logout
      </button>
      {p.extra}
      {configuring && (
        <span className="zem-panel-row">
          <input type="password" autoComplete="off" aria-label={p.keyLabel} value={key} onChange={(e) => setKey(e.target.value)} />
          <button
            type="button"
            disabled={!key.trim()}
            onClick={async () => {
              await p.onSaveKey(key.trim());
              setKey("");
              setConfiguring(false);
            }}
          >
            Save key
          </button>
        </span>
      )}
      {p.note && <div className="zem-panel-hint" style={{ width: "100%" }}>{p.note}</div>}
    </div>
  );
}
