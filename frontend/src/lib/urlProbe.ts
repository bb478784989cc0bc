// Is something answering at an address? The native probe on the desktop; the
// browser's own HEAD request otherwise, retried once with localhost and
// 127.0.0.1 swapped.
import { invoke as hostInvoke } from "./host";
import { isDesktop } from "./runMode";

export type Fetcher = (url: string, init: RequestInit) => Promise<unknown>;

async function browserProbe(url: string, fetcher: Fetcher): Promise<boolean> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), 2500);
  try {
    await fetcher(url, { method: "HEAD", mode: "no-cors", cache: "no-store", signal: controller.signal });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

export function swapLoopbackHost(url: string): string | null {
  if (url.includes("localhost")) return url.replace("localhost", "127.0.0.1");
  if (url.includes("127.0.0.1")) return url.replace("127.0.0.1", "localhost");
  return null;
}

export async function checkUrlAlive(url: string, fetcher: Fetcher = (u, i) => fetch(u, i)): Promise<boolean> {
  if (isDesktop) {
    try {
      return (await hostInvoke<boolean>("check_url_alive", { url })) === true;
    } catch {
      // The browser probes the address itself.
    }
  }
  if (await browserProbe(url, fetcher)) return true;
  const other = swapLoopbackHost(url);
  return other ? browserProbe(other, fetcher) : false;
}
