// The product's own sign-in page: without a known `target` it signs in to
// Zemora itself and returns to the product's web application.
import { mountSignInPage } from "./signInPage";

const SUBTITLES: Record<string, string> = {
  code: "Use Google or your Zemora account to access your unified workspace.",
  corvanta: "Use Google or your Zemora account. Choose the account you want to use in the app.",
};

mountSignInPage({
  badge: "ZEMORA UNIFIED ACCOUNT",
  fallback: (targets) => targets.code ?? { id: "code", name: "Zemora", audience: "zemra", buttonText: "Open Zemora", callback: "" },
  subtitle: (t) => SUBTITLES[t.id] ?? "",
});
