// Windows the screen eye never looks at. The focused window's title and path
// are matched, case-insensitively, against words that name password
// managers, banks and payment services, and files that hold secrets.
export const BLOCKED_WORDS: readonly string[] = [
  // password managers
  "keepass", "bitwarden", "1password", "lastpass", "dashlane", "authenticator", "password safe", "enpass", "keychain", "nordpass", "keeper",
  // banking and finance
  "hdfc", "icici", "sbi", "state bank", "bank of india", "axis bank", "kotak", "chase", "bank of america", "wellsfargo", "citi", "netbanking",
  "banking", "paypal", "paytm", "stripe", "coinbase", "binance", "credit card",
  // secrets and credentials
  ".env", "id_rsa", "id_ed25519", "credentials.json", "private_key", ".pem", "secrets.yaml", "master.key", "wp-config.php",
];

export interface ActiveWindow {
  windowId?: unknown;
  title?: string | null;
  path?: string | null;
  is_terminal?: boolean;
  [key: string]: unknown;
}

// The first blocked word the window names, or null.
export function blockedWord(win: ActiveWindow | null | undefined): string | null {
  if (!win) return null;
  const haystack = `${String(win.title ?? "")} ${String(win.path ?? "")}`.toLowerCase();
  for (const word of BLOCKED_WORDS) if (haystack.includes(word)) return word;
  return null;
}

export function privacyReason(word: string, title: string): string {
  return `Sensitive window detected matching '${word}' in '${title}'. Screen Eye capture aborted for user privacy.`;
}
