// The host's settings-store plug-in: keyed values in a file of the
// application's data folder. The host seals the values of "secure.bin" at
// rest; a page only ever sees plain texts.
import { invoke } from "./host";

export interface HostStore {
  get<T = unknown>(key: string): Promise<T | null>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  entries<T = unknown>(): Promise<Array<[string, T]>>;
  save(): Promise<void>;
}

export async function loadHostStore(path: string, options: { autoSave?: boolean } = {}): Promise<HostStore> {
  const rid = await invoke<number>("plugin:store|load", { path, autoSave: options.autoSave ?? true });
  const call = <T>(op: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:store|${op}`, { rid, ...args });
  return {
    async get<T>(key: string) {
      const [value, exists] = (await call<[T, boolean]>("get", { key })) ?? [null, false];
      return exists ? value : null;
    },
    async set(key, value) {
      await call("set", { key, value });
    },
    delete: (key) => call<boolean>("delete", { key }),
    entries: <T>() => call<Array<[string, T]>>("entries"),
    async save() {
      await call("save");
    },
  };
}
