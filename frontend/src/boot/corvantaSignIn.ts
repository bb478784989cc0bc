// The unified sign-in page.
import { mountSignInPage } from "./signInPage";

mountSignInPage({ badge: "Zemora unified account" });
