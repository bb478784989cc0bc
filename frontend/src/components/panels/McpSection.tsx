// The integrations hub's MCP section: the built-in filesystem row, the
// servers of this page, the presets not yet connected, and a custom server.
import { useEffect, useState } from "react";
import { isDesktop } from "../../lib/runMode";
import { errorText } from "../../lib/invoke";
import { MCP_COMMANDS, MCP_PRESETS, displayCommand, parseMcpArguments, zemMCPManager, type McpPreset } from "../../services/mcp/mcpManager";
import "./panels.css";

function useServers() {
  const [, tick] = useState(0);
  useEffect(() => zemMCPManager.subscribe(() => tick((n) => n + 1)), []);
  return zemMCPManager.listServers();
}

export function McpSection() {
  const servers = useServers();
  const [dialog, setDialog] = useState<McpPreset | "custom" | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const known = new Set(servers.map((s) => s.name));
  return (
    <div className="zem-panel" data-panel="mcp">
      <div className="zem-panel-section">MCP Servers</div>
      {!isDesktop && <div className="zem-panel-hint">MCP servers run as local processes — install the Zemora desktop app to connect them.</div>}
      <ul className="zem-panel-list">
        <li>
          <div className="zem-panel-file">
            <span className="zem-path">
              <strong>Filesystem MCP</strong> — Enhanced file read/write — built into Zemora
            </span>
            <span>Built-in</span>
          </div>
        </li>
        {servers.map((s) => (
          <li key={s.name} data-mcp-server={s.name} data-connected={s.connected ? "yes" : "no"} data-tools={zemMCPManager.getToolList().filter((t) => t.server === s.name).map((t) => t.name).join(" ")}>
            <div className="zem-panel-file">
              <span className="zem-path">
                <strong>{s.name}</strong> <code>{displayCommand(s)}</code>
              </span>
              <span className={s.connected ? "zem-panel-ok" : "zem-panel-error"}>{s.connected ? "Connected" : s.error || "Failed"}</span>
              <button
                type="button"
                disabled={busy === s.name}
                onClick={async () => {
                  setBusy(s.name);
                  await zemMCPManager.disconnect(s.name);
                  setBusy(null);
                }}
              >
                {busy === s.name ? "..." : "Disconnect"}
              </button>
            </div>
          </li>
        ))}
        {MCP_PRESETS.filter((p) => !known.has(p.id)).map((p) => (
          <li key={p.id}>
            <div className="zem-panel-file">
              <span className="zem-path" title={p.description}>
                <strong>{p.label}</strong> — {p.description}
              </span>
              <span>Not connected</span>
              <button type="button" disabled={!isDesktop} onClick={() => setDialog(p)}>
                Connect
              </button>
            </div>
          </li>
        ))}
      </ul>
      <button type="button" disabled={!isDesktop} onClick={() => setDialog("custom")}>
        + Add custom MCP server
      </button>
      {dialog && <ConnectDialog preset={dialog === "custom" ? null : dialog} onClose={() => setDialog(null)} />}
    </div>
  );
}

function ConnectDialog({ preset, onClose }: { preset: McpPreset | null; onClose: () => void }) {
  const [name, setName] = useState(preset?.id ?? "");
  const [command, setCommand] = useState(preset?.command ?? "npx");
  const [argsText, setArgsText] = useState("");
  const [env, setEnv] = useState<Record<string, string>>({});
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const connect = async () => {
    setError("");
    if (!name.trim()) return setError("Server name is required.");
    let args: string[];
    try {
      if (preset?.argField) args = [...preset.args, ...(argsText.trim() ? [argsText.trim()] : [])];
      else if (preset) args = [...preset.args];
      else args = parseMcpArguments(argsText);
    } catch (e) {
      return setError(errorText(e));
    }
    for (const f of preset?.env ?? []) if (!env[f.key]?.trim()) return setError(`${f.label} is required.`);
    const set = Object.fromEntries(Object.entries(env).filter(([, v]) => v.trim() !== ""));
    setBusy(true);
    const r = await zemMCPManager.connect(name, { command, args, env: Object.keys(set).length ? set : undefined });
    setBusy(false);
    if (r.success) onClose();
    else setError(r.error || "Failed to connect.");
  };

  return (
    <div role="dialog" aria-label={preset ? preset.label : "Custom MCP Server"} className="zem-panel">
      <strong>{preset ? preset.label : "Custom MCP Server"}</strong>
      {!preset && <div className="zem-panel-hint">Connect any stdio-based MCP server.</div>}
      {!preset && (
        <>
          <label>
            Server name
            <input value={name} placeholder="my-mcp-server" onChange={(e) => setName(e.target.value)} />
          </label>
          <label>
            Command
            <select value={command} onChange={(e) => setCommand(e.target.value)}>
              {MCP_COMMANDS.map((c) => (
                <option key={c}>{c}</option>
              ))}
            </select>
          </label>
          <label>
            Arguments (quote paths with spaces, or use a JSON array)
            <input value={argsText} placeholder="-y @modelcontextprotocol/server-example" onChange={(e) => setArgsText(e.target.value)} />
          </label>
        </>
      )}
      {preset?.argField && (
        <label>
          {preset.argField.label}
          <input type="password" autoComplete="off" value={argsText} placeholder={preset.argField.placeholder} onChange={(e) => setArgsText(e.target.value)} />
        </label>
      )}
      {preset?.env?.map((f) => (
        <label key={f.key}>
          {f.label}
          <input type="password" autoComplete="off" value={env[f.key] ?? ""} onChange={(e) => setEnv((m) => ({ ...m, [f.key]: e.target.value }))} />
          <span className="zem-panel-hint">{f.hint}</span>
        </label>
      ))}
      <div className="zem-panel-hint">Runs as a local process via {command}. Tools require your approval before an agent can call them.</div>
      {error && <div className="zem-panel-error" role="alert">{error}</div>}
      <div className="zem-panel-row">
        <button type="button" disabled={busy} onClick={connect}>
          {busy ? "Connecting..." : "Connect"}
        </button>
        <button type="button" onClick={onClose}>
          Cancel
        </button>
      </div>
    </div>
  );
}

