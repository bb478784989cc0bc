// The Zemora account from the real window: the account server's address in
// the user's settings, an e-mail sign-in against a stand-in service on
// loopback, an AI account added with its key kept in the Zemora account, and,
// on a new computer (a fresh profile), the same sign-in bringing the account
// and its key back, which then answers a chat.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fakeAccountService } from "../e2e/fakeAccountService.mjs";
import { startFakeProvider } from "../e2e/fakeProvider.mjs";
import { addAccountFromSettings, byCss, byLabel, byRole, freshProfile, gone, Key, launchApp, scrollTo, skipFirstRun, startDesktop, typeInto, until } from "./realWindow.mjs";

const EMAIL = "ada@example.org";
const PASSWORD = "correct horse battery";
const KEY = "sk-journey-key-5c1d9e";
let desktop, service, provider;

before(async () => {
  desktop = startDesktop();
  service = await fakeAccountService();
  service.addUser(EMAIL, PASSWORD, "Ada");
  provider = await startFakeProvider({ port: 0 });
});

after(async () => {
  await service?.close();
  await provider?.close();
  desktop?.stop();
});

async function signIn(driver) {
  await typeInto(await byLabel(driver, "Email address", { timeout: 60_000 }), EMAIL);
  await typeInto(await byLabel(driver, "Password"), PASSWORD);
  await (await byRole(driver, "button", "Sign in")).click();
  await gone(driver, "[data-sign-in-screen]", { timeout: 30_000 });
}

// Settings → Models, with the Zemora account section in view.
async function openModels(driver) {
  await (await byCss(driver, "button[title='Settings']")).click();
  return byCss(driver, "section[aria-label='Zemora account']", { timeout: 30_000 });
}

async function closeSettings(driver) {
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await gone(driver, "[data-accounts-panel]");
}

describe("the Zemora account in the real window", () => {
  it("signs in with the address from the settings, keeps a key in the account and brings it back on a new profile", async () => {
    const settings = { account_service_base: service.url };
    const first = await launchApp(desktop, { settings, profile: freshProfile() });
    try {
      await signIn(first.driver);
      assert.ok(service.requests.some((r) => r.path === "/auth/login"), "the sign-in reached the account server from the settings");
      await skipFirstRun(first.driver);
      const section = await openModels(first.driver);
      const keep = await byRole(first.driver, "checkbox", "Keep these accounts and keys in my Zemora account", { within: section });
      await (await scrollTo(keep)).click();
      assert.equal(await keep.isSelected(), true);
      await closeSettings(first.driver);
      await addAccountFromSettings(first.driver, { provider: "openrouter", label: "Journey Router", apiKey: KEY, baseUrl: `${provider.url}/v1`, model: "echo-model" });
      await until(() => service.user(EMAIL).providerAccounts.find((a) => a.label === "Journey Router")?.apiKey === KEY, { timeout: 30_000, what: "the account and its key kept in the Zemora account" });
    } catch (e) {
      if (process.env.ZEM_SHOT) (await import("node:fs")).writeFileSync(process.env.ZEM_SHOT, await first.driver.takeScreenshot(), "base64");
      throw e;
    } finally {
      await first.quit({ keepProfile: false });
    }

    // Another computer: nothing of the first profile is left.
    const second = await launchApp(desktop, { settings, profile: freshProfile() });
    try {
      await signIn(second.driver);
      await skipFirstRun(second.driver);
      await openModels(second.driver);
      const row = await byCss(second.driver, "tr[data-account-label='Journey Router']", { timeout: 30_000 });
      provider.clear();
      await (await scrollTo(await byRole(second.driver, "button", "Test", { within: row }))).click();
      await until(async () => /connection ok/i.test(await row.getText()), { timeout: 30_000, what: "the restored account answering its test" });
      assert.ok(provider.requests.some((r) => r.headers.authorization === `Bearer ${KEY}`), "the restored key is the one the provider got");
    } finally {
      await second.quit({ keepProfile: false });
    }
  });
});
