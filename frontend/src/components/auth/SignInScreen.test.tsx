// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const auth = vi.hoisted(() => ({
  server: true,
  google: true,
  signInWithGoogle: vi.fn(),
  signInWithEmail: vi.fn(),
  signUpWithEmail: vi.fn(),
  continueAsGuest: vi.fn(),
}));

vi.mock("../../services/auth", () => ({
  accountServiceConfigured: () => auth.server,
  googleAvailability: async () => auth.google,
  zemAuth: auth,
}));

import { SignInScreen } from "./SignInScreen";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let box: HTMLDivElement;

beforeEach(() => {
  auth.server = true;
  auth.google = true;
  box = document.createElement("div");
  document.body.appendChild(box);
  root = createRoot(box);
});

afterEach(() => {
  act(() => root.unmount());
  box.remove();
  vi.clearAllMocks();
});

async function show(props: Parameters<typeof SignInScreen>[0] = {}) {
  await act(async () => root.render(<SignInScreen {...props} />));
  await act(async () => {});
}

const button = (text: string) => [...box.querySelectorAll("button")].find((b) => b.textContent === text) ?? null;

async function click(text: string) {
  await act(async () => button(text)!.click());
  await act(async () => {});
}

const alertText = () => box.querySelector("[role=alert]")?.textContent ?? null;

describe("what the sign-in screen shows of a failure", () => {
  it.each([
    [new Error("Cancelled"), null],
    [new Error("Sign-in was cancelled on the Google consent screen."), null],
    [new Error("{}"), "Google login failed"],
    [new Error(""), "Google login failed"],
    [new Error("Google sign-in failed (no_code)."), "Google sign-in failed (no_code)."],
  ])("Google: %s → %s", async (error, shown) => {
    auth.signInWithGoogle.mockRejectedValueOnce(error);
    await show();
    await click("Continue with Google");
    expect(alertText()).toBe(shown);
    expect(button("Continue with Google")).not.toBeNull();
  });

  it.each([
    [new Error("Invalid email or password"), "Invalid email or password"],
    [new Error("{}"), "Email sign-in failed"],
  ])("e-mail: %s → %s", async (error, shown) => {
    auth.signInWithEmail.mockRejectedValueOnce(error);
    await show();
    await act(async () => box.querySelector("form")!.requestSubmit());
    await act(async () => {});
    expect(alertText()).toBe(shown);
  });
});

describe("what the sign-in screen offers", () => {
  it.each([
    ["a server with Google", true, true, { google: true, form: true, note: null }],
    ["a server without Google", true, false, { google: false, form: true, note: "no-google" }],
    ["no server", false, false, { google: false, form: false, note: "no-server" }],
  ])("%s", async (_what, server, google, expected) => {
    auth.server = server;
    auth.google = google;
    await show();
    expect(button("Continue with Google") !== null).toBe(expected.google);
    expect(box.querySelector("form") !== null).toBe(expected.form);
    expect(box.querySelector("[data-sign-in-note]")?.getAttribute("data-sign-in-note") ?? null).toBe(expected.note);
    // A new user is never locked out.
    await click("Skip, use without account (local only)");
    expect(auth.continueAsGuest).toHaveBeenCalledTimes(1);
  });

  it("as a modal has no guest choice, and switches to sign-up with its fields", async () => {
    await show({ asModal: true });
    expect(button("Skip, use without account (local only)")).toBeNull();
    await click("Sign up free");
    expect(box.textContent).toContain("Create your account");
    expect(box.querySelector("input[autocomplete=new-password]")).not.toBeNull();
    expect(button("Create account")).not.toBeNull();
  });
});
