// The opt-in usage log for later local fine-tuning: metadata only (tool,
// outcome, task category, file extension, time), never contents, code,
// diffs, prompts or secrets, and nothing at all before the user agreed.
import { readJson, writeJson } from "../../lib/storage";
import { redactSecrets } from "../../lib/redact";

export const CONSENT_KEY = "zemra.dataCollection.consent.v1";
export const USAGE_LOG_KEY = "zemra.dataCollection.log.v1";
export const MAX_USAGE_ENTRIES = 5000;

export const CONSENT_TEXT =
  "Help improve Zemora on this device?\n\n" +
  "Zemora can keep anonymised metadata of what the agents do — the tool name, whether you accepted or rejected it, " +
  "the kind of task, the file extension and the time — on this computer only, for future local fine-tuning. " +
  "It never keeps file contents, code, diffs, prompts or secrets, and nothing leaves this device.\n\n" +
  "You can turn this off at any time in Settings.";

export interface UsageEntry {
  ts: string;
  kind: string;
  tool: string;
  outcome: string;
  taskCategory: string;
  ext: string;
}

const field = (v: unknown) => redactSecrets(String(v ?? "")).slice(0, 60);

function consent(): { enabled: boolean; updatedAt: string } | null {
  const c = readJson<{ enabled?: unknown; updatedAt?: unknown } | null>(CONSENT_KEY, null);
  return c && typeof c === "object" && typeof c.enabled === "boolean" ? { enabled: c.enabled, updatedAt: String(c.updatedAt ?? "") } : null;
}

export const usageLog = {
  isEnabled: () => consent()?.enabled === true,
  hasBeenAsked: () => consent() !== null,
  setEnabled(enabled: boolean) {
    return writeJson(CONSENT_KEY, { enabled: enabled === true, updatedAt: new Date().toISOString() });
  },
  // Asks once with the explanation; the answer is stored either way.
  requestConsent(ask: (text: string) => boolean = (text) => window.confirm(text)): boolean {
    const yes = ask(CONSENT_TEXT) === true;
    usageLog.setEnabled(yes);
    return yes;
  },
  // Only the named metadata fields are read from the payload; anything
  // else it carries (content, diff, prompt) is never looked at.
  recordEvent(kind: string, payload: { tool?: unknown; outcome?: unknown; taskCategory?: unknown; ext?: unknown; path?: unknown } = {}): boolean {
    if (!usageLog.isEnabled()) return false;
    const ext = payload.ext ?? (typeof payload.path === "string" ? (/\.([A-Za-z0-9]{1,10})$/.exec(payload.path)?.[1] ?? "") : "");
    const entry: UsageEntry = {
      ts: new Date().toISOString(),
      kind: field(kind),
      tool: field(payload.tool),
      outcome: field(payload.outcome),
      taskCategory: field(payload.taskCategory),
      ext: field(ext),
    };
    const stored = readJson<unknown>(USAGE_LOG_KEY, []);
    const list = Array.isArray(stored) ? stored : [];
    return writeJson(USAGE_LOG_KEY, [...list, entry].slice(-MAX_USAGE_ENTRIES)).ok;
  },
  entries(): UsageEntry[] {
    const stored = readJson<unknown>(USAGE_LOG_KEY, []);
    return Array.isArray(stored) ? (stored as UsageEntry[]) : [];
  },
};
