// The connection with the paired browser application: the loopback bridge
// of the native core, started, stopped and its trusted browsers revoked
// from the control center. The bridge's token is the pairing code: it is a
// secret, so nothing here stores, logs or puts it in an error text; the
// caller shows it in one read-only field only.
import { creativeBridge } from "../../lib/nativeCommands";
import { removeKey, writeText } from "../../lib/storage";
import type { CreativeSettings } from "./creativeSettings";

export const BRIDGE_STOP_MARKER_KEY = "zemra_corvanta_bridge_disabled";
export const PAIRING_STATUS_EVENT = "zemra:corvanta-pairing-status";

export const ENABLE_IMAGE_ENGINE = "Enable the local image engine first.";
export const IMAGE_ADDRESS_RULE = "Use an HTTP 127.0.0.1 address for the Zem Image Engine, without a path.";

// Plain http on 127.0.0.1, an optional port, at most a "/" after it: no
// user, password, other path, query or fragment. The text itself is read,
// not a parsed URL, since the parser turns forms such as "0x7f.1" into
// 127.0.0.1 and drops an empty "?" or "#".
const PLAIN_LOOPBACK = /^http:\/\/127\.0\.0\.1(?::(\d{1,5}))?\/?$/i;

export type PortResult = { ok: true; port: number } | { ok: false; error: string };

export function bridgeImagePort(address: unknown): PortResult {
  const text = typeof address === "string" ? address.trim() : "";
  const m = PLAIN_LOOPBACK.exec(text);
  if (!m) return { ok: false, error: IMAGE_ADDRESS_RULE };
  const port = m[1] === undefined ? 80 : Number(m[1]);
  if (!Number.isInteger(port) || port < 1 || port > 65_535) return { ok: false, error: IMAGE_ADDRESS_RULE };
  return { ok: true, port };
}

export interface BridgeInfo {
  port: number;
  token: string;
}

export interface BridgeCommands {
  info(): Promise<unknown>;
  start(imagePort: number): Promise<unknown>;
  stop(): Promise<unknown>;
  revoke(): Promise<unknown>;
}

export const nativeBridgeCommands: BridgeCommands = {
  info: () => creativeBridge.info(),
  start: (imagePort) => creativeBridge.start({ imagePort }),
  stop: () => creativeBridge.stop(),
  revoke: () => creativeBridge.pairRevoke(),
};

function asInfo(value: unknown): BridgeInfo | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  return typeof v.token === "string" && v.token.length > 0 && typeof v.port === "number" ? { port: v.port, token: v.token } : null;
}

// A failure from the native side, as the user should read it. The token
// is never part of it: the bridge's answers carry it only on success.
function failure(error: unknown): Error {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return new Error(text || "The connection could not be changed.");
}

// The running bridge's pairing code, or null when none runs.
export async function currentPairingCode(commands: BridgeCommands = nativeBridgeCommands): Promise<string | null> {
  try {
    return asInfo(await commands.info())?.token ?? null;
  } catch (error) {
    throw failure(error);
  }
}

export async function startConnection(
  settings: Pick<CreativeSettings, "localImageEngine" | "localImageUrl">,
  commands: BridgeCommands = nativeBridgeCommands,
): Promise<string> {
  if (settings.localImageEngine === "none") throw new Error(ENABLE_IMAGE_ENGINE);
  const port = bridgeImagePort(settings.localImageUrl);
  if (!port.ok) throw new Error(port.error);
  removeKey(BRIDGE_STOP_MARKER_KEY);
  try {
    const running = asInfo(await commands.info());
    if (running) return running.token;
    const started = asInfo(await commands.start(port.port));
    if (!started) throw new Error("The bridge started without a pairing code.");
    return started.token;
  } catch (error) {
    throw failure(error);
  }
}

// The marker goes first: even when the native stop fails, the pairing
// worker must not start the bridge again behind the user's back.
export async function stopConnection(commands: BridgeCommands = nativeBridgeCommands): Promise<void> {
  const marked = writeText(BRIDGE_STOP_MARKER_KEY, "true");
  try {
    await commands.stop();
  } catch (error) {
    throw failure(error);
  }
  if (!marked.ok) throw new Error(`The bridge stopped, but ${marked.error} It may start again after a restart.`);
}

export async function revokeTrustedBrowsers(commands: BridgeCommands = nativeBridgeCommands): Promise<void> {
  try {
    await commands.revoke();
  } catch (error) {
    throw failure(error);
  }
}
