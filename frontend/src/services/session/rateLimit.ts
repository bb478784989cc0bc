// A per-key call budget within the current minute, for actions a page may
// fire in a loop (model calls, uploads).
const windows = new Map<string, { minute: number; count: number }>();

export function clientRateLimit(key: string, maxPerMinute = 30, now = Date.now()): boolean {
  const minute = Math.floor(now / 60_000);
  const w = windows.get(key);
  if (!w || w.minute !== minute) {
    windows.set(key, { minute, count: 1 });
    return maxPerMinute >= 1;
  }
  if (w.count >= maxPerMinute) return false;
  w.count++;
  return true;
}
