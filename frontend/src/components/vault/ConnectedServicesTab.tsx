// Settings → Connected Services Directory: the one place where services are
// connected (Instagram, YouTube and Drive sign in from their rows) and
// their credentials kept.
import { CredentialsPanel } from "./CredentialsPanel";

export function ConnectedServicesTab() {
  return <CredentialsPanel />;
}
