// The flow credential vault bound to the page's account session.
import { zemAuth } from "../auth";
import { zemAuthVaultAccount } from "./account";
import { setVaultAccount, vaultAccount } from "./vault";

let installed = false;

// Binds the vault to the account session once; later calls do nothing.
export function installVaultAccount(): void {
  if (installed) return;
  installed = true;
  setVaultAccount(zemAuthVaultAccount(zemAuth));
}

export { vaultAccount };
export * from "./definitions";
export * from "./vault";
export * from "./publicApi";
export * from "./place";
