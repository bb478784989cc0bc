// Setup of the DOM suites (vite.config.ts). Each of their files runs in a
// jsdom window of its own, made the global of a fresh VM context inside a
// reused worker, so jsdom loads once per worker rather than once per file.
// What follows gives such a file what it would have had in a process of its
// own: the rest of Node's globals, and no state left by the files before it.
import { webcrypto } from "node:crypto";
import { runInThisContext } from "node:vm";
import { afterAll } from "vitest";

const host = runInThisContext("globalThis") as Record<string, unknown>;
if (host !== globalThis) {
  // A window has only what jsdom implements; a process whose global the
  // window's properties are laid over also has Node's: the stream classes
  // fetch bodies are read with, compression streams, performance entries.
  for (const name of Object.getOwnPropertyNames(host)) {
    if (name.startsWith("__") || name in globalThis) continue;
    const descriptor = Object.getOwnPropertyDescriptor(host, name);
    if (descriptor) Object.defineProperty(globalThis, name, descriptor);
  }
  // jsdom's `crypto` has random values only; Node's has `subtle` too.
  if (!globalThis.crypto?.subtle) {
    Object.defineProperty(globalThis, "crypto", { value: webcrypto, configurable: true, writable: true, enumerable: true });
  }

  // Node's BroadcastChannel reaches every channel of the same name in the
  // process, so a store an earlier file left open would answer this file's
  // messages. Each file's channels get names of their own and are closed
  // when it ends.
  const NodeBroadcastChannel = globalThis.BroadcastChannel;
  if (NodeBroadcastChannel) {
    const scope = `${webcrypto.randomUUID()}:`;
    const open = new Set<BroadcastChannel>();
    class FileBroadcastChannel extends NodeBroadcastChannel {
      readonly #name: string;
      constructor(name: string) {
        super(scope + String(name));
        this.#name = String(name);
        open.add(this);
      }
      override get name(): string {
        return this.#name;
      }
      override close(): void {
        open.delete(this);
        super.close();
      }
    }
    Object.defineProperty(globalThis, "BroadcastChannel", { value: FileBroadcastChannel, configurable: true, writable: true });
    afterAll(() => {
      for (const channel of [...open]) channel.close();
    });
  }

  // The worker's environment variables are the next file's too (a file that
  // sets TZ would change every later file's clock).
  const env = { ...process.env };
  afterAll(() => {
    for (const key of Object.keys(process.env)) if (!(key in env)) delete process.env[key];
    for (const [key, value] of Object.entries(env)) if (process.env[key] !== value) process.env[key] = value;
  });
}
