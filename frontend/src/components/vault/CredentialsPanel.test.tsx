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

const TOKEN = "ghp_panelTokenValue0123456789abcdef";

async function mount() {
  vi.resetModules();
  const vault = await import("../../services/vault");
  vault.installVaultAccount();
  vault.setVaultAccount(null); // signed out, nothing to wait for
  const { CredentialsPanel } = await import("./CredentialsPanel");
  root = createRoot(box);
  await act(async () => root!.render(<CredentialsPanel />));
  await act(async () => new Promise((r) => setTimeout(r, 50)));
  return vault;
}

const button = (text: string) => [...box.querySelectorAll("button")].find((b) => b.textContent === text || b.getAttribute("aria-label") === text)!;

function type(input: HTMLInputElement, value: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

async function saveGithub(token: string) {
  if (!box.querySelector("form[aria-label='GitHub credential']")) await act(async () => button("Edit GitHub").click());
  const form = box.querySelector<HTMLFormElement>("form[aria-label='GitHub credential']")!;
  type(form.querySelector<HTMLInputElement>("input[name='token']")!, token);
  await act(async () => form.requestSubmit());
  // The seal goes through the store; a loaded machine can take a while.
  const status = () => box.querySelector("[data-credentials-status]")?.textContent ?? "";
  for (let i = 0; i < 250 && (i === 0 || status().startsWith("Saving")); i++) await act(async () => new Promise((r) => setTimeout(r, 20)));
}

describe("the credentials panel", () => {
  it("keeps a stored secret when its field is left blank and never shows it back", async () => {
    const vault = await mount();
    await saveGithub(TOKEN);
    expect(box.querySelector("[data-credentials-status]")!.textContent).toBe("GitHub saved on this device.");
    expect(box.querySelector("li[data-credential-service='github']")!.getAttribute("data-connected")).toBe("true");
    await saveGithub("");
    expect(await vault.resolveRudoCredential("github")).toBe(TOKEN);
    const field = box.querySelector<HTMLInputElement>("input[name='token']")!;
    expect(field.value).toBe("");
    expect(field.getAttribute("data-stored")).toBe("true");
    expect(box.innerHTML).not.toContain(TOKEN.slice(4, 20));
    expect(JSON.stringify(localStorage)).not.toContain(TOKEN.slice(4, 20));
  });

  it("filters by search and hides excluded categories that hold nothing", async () => {
    await mount();
    const search = box.querySelector<HTMLInputElement>("input[aria-label='Search credentials']")!;
    await act(async () => type(search, "drive"));
    expect([...box.querySelectorAll("li[data-credential-service]")].map((l) => l.getAttribute("data-credential-service"))).toEqual(["gdrive", "onedrive", "pipedrive"]);
    expect(box.querySelector("li[data-credential-service='icloud']")).toBeNull();
  });
});
