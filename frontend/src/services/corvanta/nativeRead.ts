import { brainTools } from "../../lib/nativeCommands";

export async function readFileBase64(path: string): Promise<string> {
  return String(await brainTools.readFileBase64({ path, workspaceRoot: null }));
}
