import { CredentialsPanel } from "../vault/CredentialsPanel";

export default function VaultMode() {
  return (
    <div className="zem-fullbleed" data-mode-screen="vault" style={{ overflow: "auto" }}>
      <CredentialsPanel />
    </div>
  );
}
