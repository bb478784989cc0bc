// An object that stands for a window's single instance, made on first use,
// so importing a module never builds one (nor reads storage) by itself.
export function lazyInstance<T extends object>(get: () => T): T {
  return new Proxy({} as T, {
    get(_t, key) {
      const target = get();
      const v = (target as unknown as Record<string | symbol, unknown>)[key];
      return typeof v === "function" ? (v as (...a: unknown[]) => unknown).bind(target) : v;
    },
  });
}
