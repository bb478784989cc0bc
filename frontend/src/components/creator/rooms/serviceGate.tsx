// The rooms that work on the creator service say, before any request, what
// is missing: the service's address (a setting) or the user's sign-in.
import { apiBase } from "../../../lib/config";
import { storedAuthToken } from "../../../lib/authToken";
import { NO_API_BASE } from "../../../lib/productApi";

export const SIGN_IN_FOR_CREATOR = "Sign in to use the Creator Studio service.";

export function creatorServiceGap(): string | null {
  if (!apiBase()) return NO_API_BASE;
  if (!storedAuthToken()) return SIGN_IN_FOR_CREATOR;
  return null;
}

export function ServiceNotice({ gap }: { gap: string }) {
  return (
    <p className="zem-room-notice" role="note" data-service-gap>
      {gap}
    </p>
  );
}
