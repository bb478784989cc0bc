// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  ANSWER_TIMEOUT_MS,
  API_UNAVAILABLE,
  BUTTON_OPTIONS,
  CANCELLED,
  createGoogleWebSignIn,
  NO_CREDENTIAL,
  NOT_SET_UP,
  SCRIPT_FAILED,
  SCRIPT_MARK,
  TIMED_OUT,
  type GoogleCredentialResponse,
  type GoogleHost,
  type GoogleIdConfiguration,
  type GooglePromptMoment,
} from "./googleWeb";

const SCRIPT = "https://id.example.test/gsi/client";

// A scripted identity API: `moment` is what its prompt reports (null: it
// reports nothing), and the test answers through `answer`.
function fakeApi(moment: GooglePromptMoment | null = null) {
  let config: GoogleIdConfiguration | null = null;
  return {
    api: {
      initialize: vi.fn((c: GoogleIdConfiguration) => void (config = c)),
      prompt: vi.fn((listener?: (m: GooglePromptMoment) => void) => moment && listener?.(moment)),
      renderButton: vi.fn((parent: HTMLElement) => parent.append(document.createElement("iframe"))),
      cancel: vi.fn(),
    },
    config: () => config,
    answer: (response: GoogleCredentialResponse) => config!.callback(response),
  };
}

function setup({ clientId = "web-client.apps.example" } = {}) {
  const win: GoogleHost = {};
  const signIn = createGoogleWebSignIn({ clientId: () => clientId, scriptUrl: () => SCRIPT, doc: () => document, win: () => win });
  const scripts = () => [...document.querySelectorAll<HTMLScriptElement>(`script[${SCRIPT_MARK}]`)];
  const settle = () => new Promise((r) => setTimeout(r, 0));
  // The browser finishing the script: with the API installed, or without.
  const loaded = async (api?: object) => {
    if (api) win.google = { accounts: { id: api } };
    scripts().at(-1)!.dispatchEvent(new Event("load"));
    await settle();
  };
  const failed = async () => {
    scripts().at(-1)!.dispatchEvent(new Event("error"));
    await settle();
  };
  return { win, signIn, scripts, loaded, failed, settle };
}

afterEach(() => {
  vi.useRealTimers();
  document.head.replaceChildren();
});

describe("Google's own prompt", () => {
  it("loads the script once, initialises without FedCM, and takes the first credential", async () => {
    const { signIn, scripts, loaded } = setup();
    const fake = fakeApi();
    const token = signIn.idToken();
    expect(scripts().map((s) => s.src)).toEqual([SCRIPT]);
    await loaded(fake.api);
    expect(fake.config()).toMatchObject({ client_id: "web-client.apps.example", use_fedcm_for_prompt: false, cancel_on_tap_outside: false, itp_support: true });
    expect(fake.api.prompt).toHaveBeenCalledTimes(1);
    fake.answer({ credential: "first" });
    fake.answer({ credential: "second" });
    await expect(token).resolves.toBe("first");
    expect(fake.api.cancel).not.toHaveBeenCalled();

    // The next sign-in uses the loaded script.
    const again = signIn.idToken();
    await new Promise((r) => setTimeout(r, 0));
    expect(scripts()).toHaveLength(1);
    expect(fake.api.initialize).toHaveBeenCalledTimes(2);
    fake.answer({ credential: "third" });
    await expect(again).resolves.toBe("third");
  });

  it.each([
    ["no credential", (f: ReturnType<typeof fakeApi>) => f.answer({}), NO_CREDENTIAL],
    ["an empty credential", (f: ReturnType<typeof fakeApi>) => f.answer({ credential: "" }), NO_CREDENTIAL],
  ])("%s fails", async (_name, act, message) => {
    const { signIn, loaded, win } = setup();
    const fake = fakeApi();
    const token = signIn.idToken();
    await loaded(fake.api);
    act(fake);
    await expect(token).rejects.toThrow(message);
    expect(win.__elvyOAuthCancel).toBeUndefined();
  });
});

describe("the dialog with Google's button", () => {
  it.each([
    ["not displayed", { isNotDisplayed: () => true, isSkippedMoment: () => false }],
    ["skipped", { isNotDisplayed: () => false, isSkippedMoment: () => true }],
  ])("shows when the prompt is %s, renders the button anew on each try, and ends with the credential", async (_n, moment) => {
    const { signIn, loaded } = setup();
    const fake = fakeApi(moment);
    const seen: unknown[] = [];
    signIn.subscribe(() => seen.push(signIn.current()));
    const token = signIn.idToken();
    await loaded(fake.api);
    const dialog = signIn.current();
    expect(dialog).not.toBeNull();
    const slot = document.createElement("div");
    dialog!.renderButton(slot);
    dialog!.renderButton(slot);
    expect(fake.api.renderButton).toHaveBeenCalledTimes(2);
    expect(fake.api.renderButton).toHaveBeenLastCalledWith(slot, BUTTON_OPTIONS);
    expect(slot.children).toHaveLength(1);
    fake.answer({ credential: "from-button" });
    await expect(token).resolves.toBe("from-button");
    expect(signIn.current()).toBeNull();
    expect(seen).toEqual([dialog, null]);
  });

  it("stays away while the prompt shows", async () => {
    const { signIn, loaded } = setup();
    const fake = fakeApi({ isNotDisplayed: () => false, isSkippedMoment: () => false });
    void signIn.idToken().catch(() => {});
    await loaded(fake.api);
    expect(signIn.current()).toBeNull();
  });

  it.each([
    ["the dialog's Cancel", (s: ReturnType<typeof setup>) => s.signIn.current()!.cancel()],
    ["the sign-in screen's Cancel", (s: ReturnType<typeof setup>) => s.win.__elvyOAuthCancel!()],
    ["a new sign-in", (s: ReturnType<typeof setup>) => void s.signIn.idToken().catch(() => {})],
  ])("%s ends the wait as cancelled and closes Google's prompt", async (_n, cancel) => {
    const s = setup();
    const fake = fakeApi({ isNotDisplayed: () => true });
    const token = s.signIn.idToken();
    await s.loaded(fake.api);
    cancel(s);
    await expect(token).rejects.toThrow(CANCELLED);
    expect(fake.api.cancel).toHaveBeenCalled();
    // A credential after the end changes nothing.
    expect(() => fake.answer({ credential: "late" })).not.toThrow();
  });
});

describe("failures", () => {
  it("gives up after 60 s without an answer", async () => {
    vi.useFakeTimers();
    const { signIn, scripts, win } = setup();
    const fake = fakeApi();
    const token = signIn.idToken();
    let outcome: unknown = "pending";
    token.catch((e: Error) => (outcome = e.message));
    win.google = { accounts: { id: fake.api } };
    scripts()[0].dispatchEvent(new Event("load"));
    await vi.advanceTimersByTimeAsync(ANSWER_TIMEOUT_MS - 1);
    expect(outcome).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBe(TIMED_OUT);
    expect(fake.api.cancel).toHaveBeenCalled();
  });

  it("a script that fails to load is reported, removed, and tried again next time", async () => {
    const { signIn, scripts, failed, loaded } = setup();
    const first = expect(signIn.idToken()).rejects.toThrow(SCRIPT_FAILED);
    await failed();
    await first;
    expect(scripts()).toHaveLength(0);
    const fake = fakeApi();
    const second = signIn.idToken();
    expect(scripts()).toHaveLength(1);
    await loaded(fake.api);
    fake.answer({ credential: "ok" });
    await expect(second).resolves.toBe("ok");
  });

  it.each([
    ["no identity API", undefined],
    ["an API without renderButton", { initialize() {}, prompt() {}, cancel() {} }],
  ])("a script that offers %s is unavailable", async (_n, api) => {
    const { signIn, loaded } = setup();
    const token = expect(signIn.idToken()).rejects.toThrow(API_UNAVAILABLE);
    await loaded(api);
    await token;
  });

  it("without a web client id nothing is loaded", async () => {
    const { signIn, scripts } = setup({ clientId: " " });
    await expect(signIn.idToken()).rejects.toThrow(NOT_SET_UP);
    expect(scripts()).toHaveLength(0);
  });
});
