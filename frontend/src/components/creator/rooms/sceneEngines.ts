// What the rooms draw and speak with: the illustration adapter over the
// user's connected image accounts, and the voice-over chain's routes (the
// speech key, this computer's voice engine, the account service's voice),
// read again for every scene so a newly connected account counts at once.
import type { ImageAccounts } from "../../../services/creative/generation";
import { accountVoiceRoute, localVoiceRoute, speechKeyRoute } from "../../../services/creator/narration";
import { accountManager } from "../../../services/providers/AccountManager";

export function illustrationAccounts(): ImageAccounts {
  return accountManager();
}

export function speechRoutes() {
  return { key: speechKeyRoute(accountManager()), local: localVoiceRoute(), managed: accountVoiceRoute() };
}
