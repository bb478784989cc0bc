import { NotAvailable } from "./NotAvailable";
import "../layout/shell.css";

// The password-reset page of the account service.
export default function ResetPasswordPage() {
  return (
    <div className="zem-app" data-root-view="reset-password">
      <div className="zem-fullbleed">
        <NotAvailable title="Reset password" detail="Password reset through the Zemora account service is not available in this build yet." />
      </div>
    </div>
  );
}
