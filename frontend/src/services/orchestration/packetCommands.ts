// A command listed in a work packet runs only from the user's click, and
// even then the security setting decides: the packet's own
// `approvalRequired` flag is advisory and never lets a command through.
import { awaitApproval } from "../approvals";
import { createShellAdapter, type AdapterOptions } from "../agents/adapters";
import type { ZemAgentWorkPacket } from "./packets";

export const UNKNOWN_PACKET_COMMAND = "This command is not part of the work packet.";

export async function runPacketCommand(
  packet: Pick<ZemAgentWorkPacket, "commands">,
  commandId: string,
  options: AdapterOptions = {},
): Promise<{ status: "ok" | "error" | "denied"; stdout: string; stderr: string; exitCode: number | null }> {
  const command = packet.commands.find((c) => c.id === commandId);
  if (!command) return { status: "error", stdout: "", stderr: UNKNOWN_PACKET_COMMAND, exitCode: null };
  const answer = await awaitApproval({
    surface: "packet",
    tool: "run_command",
    action: "shell_execution",
    command: command.command,
    preview: command.command,
    reason: command.risk.reasons.length ? `Risk: ${command.risk.reasons.join(", ")}` : "Runs a command from an agent's answer.",
    args: { command: command.command },
    ask: true,
  });
  if (!answer.approved) return { status: "denied", stdout: "", stderr: answer.reason, exitCode: null };
  const shell = createShellAdapter(options);
  const result = await shell.runCommand(String(answer.call.args.command ?? command.command), { approved: true, doubleConfirmed: true });
  return { status: result.status === "ok" ? "ok" : result.status === "error" ? "error" : "denied", stdout: result.stdout, stderr: result.stderr, exitCode: result.exitCode };
}
