// A work packet's artifacts and sources under the run that made them. Pages,
// drawings and components open in the sandboxed preview frame, Markdown
// through the shared renderer, everything else as text; a source becomes a
// link only when its address is http(s).
import { useState } from "react";
import { renderMarkdown } from "../../lib/markdown";
import { safeHref } from "../../lib/safeUrls";
import { runPacketCommand } from "../../services/orchestration/packetCommands";
import { artifactPreviewHtml, artifactView } from "../../services/orchestration/packetPreview";
import type { AgentCommand, ZemAgentWorkPacket } from "../../services/orchestration/packets";
import { PreviewFrame } from "../core/PreviewFrame";

type CommandRun = { state: "running" } | { state: "ok" | "error" | "denied"; output: string; exitCode: number | null };

// A command from the answer runs only when the user clicks it, in the
// workspace, after the approval the security setting asks for.
function PacketCommands({ packet, root }: { packet: Pick<ZemAgentWorkPacket, "commands">; root: string }) {
  const [runs, setRuns] = useState<Record<string, CommandRun>>({});
  const run = async (c: AgentCommand) => {
    setRuns((r) => ({ ...r, [c.id]: { state: "running" } }));
    const done = await runPacketCommand(packet, c.id, { rootPath: root, workspaceRoot: root }).catch((e: unknown) => ({
      status: "error" as const,
      stdout: "",
      stderr: e instanceof Error ? e.message : String(e),
      exitCode: null,
    }));
    setRuns((r) => ({ ...r, [c.id]: { state: done.status, output: [done.stdout, done.stderr].filter(Boolean).join("\n"), exitCode: done.exitCode } }));
  };
  return (
    <>
      <span className="zem-muted">Commands:</span>
      <ul style={{ listStyle: "none", padding: 0, margin: 0 }}>
        {packet.commands.map((c) => {
          const r = runs[c.id];
          return (
            <li key={c.id} data-packet-command={c.command} data-run-state={r?.state ?? "idle"}>
              <code>{c.command}</code> {c.approvalRequired && <span className="zem-muted">(asks first)</span>}{" "}
              <button type="button" disabled={r?.state === "running" || !root} title={root ? undefined : "Open a workspace folder first."} onClick={() => void run(c)}>
                {r?.state === "running" ? "Running…" : "Run"}
              </button>
              {r && r.state !== "running" && (
                <pre style={{ whiteSpace: "pre-wrap", maxHeight: 200, overflow: "auto" }}>
                  {r.state === "denied" ? `Not run: ${r.output || "denied"}` : `${r.output || "(no output)"}${r.exitCode != null ? `\nexit ${r.exitCode}` : ""}`}
                </pre>
              )}
            </li>
          );
        })}
      </ul>
    </>
  );
}

export function PacketArtifacts({ packet, root = "" }: { packet: Pick<ZemAgentWorkPacket, "artifacts" | "citations"> & Partial<Pick<ZemAgentWorkPacket, "commands">>; root?: string }) {
  const [shown, setShown] = useState<string | null>(null);
  const commands = packet.commands ?? [];
  if (!packet.artifacts.length && !packet.citations.length && !commands.length) return null;
  return (
    <div data-packet-artifacts={packet.artifacts.length}>
      {packet.artifacts.length > 0 && (
        <>
          <span className="zem-muted">Artifacts:</span>
          <ul style={{ listStyle: "none", padding: 0, margin: 0 }}>
            {packet.artifacts.map((a) => {
              const view = artifactView(a);
              const open = shown === a.id;
              return (
                <li key={a.id} data-packet-artifact={a.type}>
                  <code>{a.title}</code> <span className="zem-muted">{a.type}</span>{" "}
                  <button type="button" aria-pressed={open} onClick={() => setShown(open ? null : a.id)}>
                    {view === "frame" ? "Preview" : "Show"}
                  </button>
                  {open && view === "frame" && <PreviewFrame source={{ html: artifactPreviewHtml(a) }} title={`Preview of ${a.title}`} />}
                  {open && view === "markdown" && <div className="zem-md" dangerouslySetInnerHTML={{ __html: renderMarkdown(a.content) }} />}
                  {open && view === "text" && <pre style={{ whiteSpace: "pre-wrap", maxHeight: 320, overflow: "auto" }}>{a.content}</pre>}
                </li>
              );
            })}
          </ul>
        </>
      )}
      {packet.citations.length > 0 && (
        <>
          <span className="zem-muted">Sources:</span>
          <ul>
            {packet.citations.map((c) => {
              const href = safeHref(c.url);
              return (
                <li key={c.id} data-packet-citation={c.type}>
                  {href ? (
                    <a href={href} target="_blank" rel="noopener noreferrer">
                      {c.title}
                    </a>
                  ) : (
                    <span>{c.title}</span>
                  )}
                </li>
              );
            })}
          </ul>
        </>
      )}
      {commands.length > 0 && <PacketCommands packet={{ commands }} root={root} />}
    </div>
  );
}
