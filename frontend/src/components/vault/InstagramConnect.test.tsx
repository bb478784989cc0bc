// @vitest-environment jsdom
import "fake-indexeddb/auto";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let box: HTMLDivElement;
beforeEach(() => {
  localStorage.clear();
  box = document.body.appendChild(document.createElement("div"));
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  box.remove();
});

const IG_TOKEN = "EAAinstagramLongLivedToken0123456789";
const APP_SECRET = "meta-app-secret-abcdef0123";

function type(input: HTMLInputElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

async function mount(props: Record<string, unknown>) {
  vi.resetModules();
  const vault = await import("../../services/vault");
  vault.setVaultAccount(null);
  const { InstagramConnect } = await import("./InstagramConnect");
  root = createRoot(box);
  const settings = async () => ({ appId: "", appSecretSet: false, dialogUrl: "https://meta.example/dialog/oauth", graphBase: "https://graph.example/v23.0" });
  await act(async () => root!.render(<InstagramConnect available={() => true} settings={settings} {...props} />));
  return vault;
}

async function submit(appId: string, secret: string) {
  const form = box.querySelector<HTMLFormElement>("form[aria-label='Connect Instagram']")!;
  await act(async () => {
    type(form.querySelector<HTMLInputElement>("input[name='igAppId']")!, appId);
    type(form.querySelector<HTMLInputElement>("input[name='igAppSecret']")!, secret);
  });
  await act(async () => form.requestSubmit());
  // The vault seals through the store; wait for the form to settle.
  for (let i = 0; i < 200 && box.querySelector("button[type='submit']")?.hasAttribute("disabled"); i++) await act(async () => new Promise((r) => setTimeout(r, 20)));
}

describe("connecting Instagram from the vault", () => {
  it("saves the returned account as the sealed Instagram credential and forgets the app secret", async () => {
    const asked: unknown[] = [];
    let saved = 0;
    const vault = await mount({
      connect: async (o: unknown) => (asked.push(o), { accessToken: IG_TOKEN, igUserId: "1784", igUsername: "acme", pageName: "Acme Studio" }),
      onSaved: () => void saved++,
    });
    await submit(" 123 ", APP_SECRET);
    expect(asked).toEqual([{ appId: " 123 ", appSecret: APP_SECRET }]);
    expect(box.querySelector("[data-instagram-status]")!.textContent).toBe("Connected @acme (account ID 1784) through the page Acme Studio. Flows and paired browsers can publish with it.");
    expect(await vault.resolveRudoCredential("instagram")).toMatchObject({ accessToken: IG_TOKEN, accountId: "1784" });
    expect(saved).toBe(1);
    expect(box.querySelector<HTMLInputElement>("input[name='igAppSecret']")!.value).toBe("");
    const everywhere = JSON.stringify(localStorage) + box.innerHTML;
    expect(everywhere).not.toContain(IG_TOKEN);
    expect(everywhere).not.toContain(APP_SECRET);
    // The account stays shown, and Disconnect removes the sealed token.
    for (let i = 0; i < 100 && !box.querySelector("[data-connected-account='instagram']"); i++) await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(box.querySelector("[data-connected-account='instagram'] span")!.textContent).toBe("Connected as @acme (account ID 1784) through the page Acme Studio");
    const disconnect = [...box.querySelectorAll("button")].find((b) => b.textContent === "Disconnect Instagram")!;
    await act(async () => disconnect.click());
    for (let i = 0; i < 100 && box.querySelector("[data-connected-account='instagram']"); i++) await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(box.querySelector("[data-connected-account='instagram']")).toBeNull();
    expect(await vault.getRudoCredentialRecord("instagram")).toBeNull();
  });

  it("names the settings its Meta app comes from when they are missing", async () => {
    await mount({});
    expect(box.textContent).toContain("set instagram_app_id and instagram_app_secret in Zemora's settings.json");
  });

  it("a failed connection says why and saves nothing", async () => {
    const vault = await mount({ connect: async () => Promise.reject(new Error("Instagram connect was answered for a different request. Please try again.")) });
    await vault.saveRudoCredential("instagram", "");
    await submit("1", "s");
    expect(box.querySelector("[role='alert']")!.textContent).toBe("Instagram connect was answered for a different request. Please try again.");
    expect(await vault.getRudoCredentialRecord("instagram")).toBeNull();
  });

  it("in a web page it says the desktop app is needed", async () => {
    await mount({ available: () => false });
    expect(box.textContent).toBe("Instagram publishing requires the desktop app.");
  });
});
