// The command wrappers. Every module that calls a native command uses one of
// these families:
//   invoke        desktop: the host; web: POST to the product API's /fs/ route
//   invokeDirect  desktop: the host; web: fails (the host is absent)
//   desktopOnly   desktop: the host; web: fails at once with the module's message
//   invokeGuarded desktop: the host; web: null without calling
import { invoke as hostInvoke } from "./host";
import { isDesktop } from "./runMode";
import { postFsCommand } from "./productApi";

export type Args = Record<string, unknown>;

export function invoke<T = unknown>(command: string, args: Args = {}): Promise<T> {
  if (isDesktop) return hostInvoke<T>(command, args);
  return postFsCommand(command, args) as Promise<T>;
}

export function invokeDirect<T = unknown>(command: string, args: Args = {}): Promise<T> {
  return hostInvoke<T>(command, args);
}

export function desktopOnly(message: string) {
  return function call<T = unknown>(command: string, args: Args = {}): Promise<T> {
    if (!isDesktop) return Promise.reject(new Error(message));
    return hostInvoke<T>(command, args);
  };
}

export async function invokeGuarded<T = unknown>(command: string, args: Args = {}): Promise<T | null> {
  if (!isDesktop) return null;
  return hostInvoke<T>(command, args);
}

// A failure as the text a user sees: native failures are plain strings,
// front-end ones are Error objects.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

// A native command that no subsystem of this build binds yet answers this.
export function isNotAvailableYet(error: unknown): boolean {
  return / is not available in this build yet$/.test(errorText(error));
}
