// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ProviderDef } from "../../services/providers/catalogue";
import { cardStatus, keySave, type ProviderCard } from "../../services/integrations/hub";
import { IntegrationsHub } from "./IntegrationsHub";

vi.mock("../panels/McpSection", () => ({ McpSection: () => null }));
vi.mock("../localModel/LocalModelSetup", () => ({ LocalModelSetup: () => null }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const def = (over: Partial<ProviderDef>): ProviderDef => ({ id: "x", label: "X", icon: "X", color: "#333", requiresApiKey: true, costPer1k: 0, defaultModel: "m1", models: ["m1", "m2"], ...over });
const CLOUD = def({ id: "groq", label: "Groq", apiKeyHint: "gsk_..." });
const IMAGE = def({ id: "openai", label: "OpenAI", imageModels: ["dall-e-3", "gpt-image-1"], defaultImageModel: "dall-e-3" });
const LOCAL = def({ id: "ollama", label: "Ollama", local: true, requiresApiKey: false, baseUrl: "http://127.0.0.1:11434/", pingPath: "/api/tags" });
const MANAGED = def({ id: "zemcloud", label: "Zemora Cloud", managed: true });

describe("card status", () => {
  const card = (d: ProviderDef, runnable: boolean[], probe: ProviderCard["probe"] = "unknown"): ProviderCard => ({
    def: d,
    accounts: runnable.map((r, i) => ({ id: `a${i}`, provider: d.id, runnable: r })),
    probe,
  });
  it.each([
    [card(CLOUD, [true, false]), "1 connected", "connected"],
    [card(CLOUD, [false]), "Not connected", "off"],
    [card(LOCAL, []), "Checking", "pending"],
    [card(LOCAL, [true], "unreachable"), "Running", "connected"],
    [card(LOCAL, [], "reachable"), "Ready to add", "pending"],
    [card(LOCAL, [], "unreachable"), "Not running", "error"],
  ])("%#: %s", (c, text, dot) => expect(cardStatus(c)).toEqual({ text, dot }));

  it.each([
    ["blank key keeps the stored key", CLOUD, { id: "a", provider: "groq", apiKey: "••••", runnable: true }, { label: " Work ", model: "m2", imageModel: "", apiKey: "  " }, { kind: "update", id: "a", patch: { label: "Work", model: "m2" } }],
    ["a typed key is trimmed", CLOUD, { id: "a", provider: "groq", runnable: true }, { label: "", model: "m1", imageModel: "", apiKey: " gsk_1 " }, { kind: "update", id: "a", patch: { label: "Groq", model: "m1", apiKey: "gsk_1" } }],
    ["image providers carry the image model", IMAGE, undefined, { label: "", model: "m1", imageModel: "gpt-image-1", apiKey: "sk-1" }, { kind: "add", account: { provider: "openai", label: "OpenAI", model: "m1", imageModel: "gpt-image-1", apiKey: "sk-1" } }],
    ["a new account needs a key", CLOUD, undefined, { label: "", model: "m1", imageModel: "", apiKey: "" }, { kind: "invalid", error: "Enter an API key to connect this provider." }],
  ])("%s", (_what, d, account, input, plan) => expect(keySave(d, account, input)).toEqual(plan));
});

describe("the hub", () => {
  let root: Root | null = null;
  let box: HTMLDivElement;
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    box?.remove();
  });

  function manager(accounts: { id: string; provider: string; label?: string; apiKey?: string; runnable: boolean }[]) {
    const state = { accounts: [...accounts] };
    return {
      state,
      getStatus: vi.fn(() => ({ accounts: state.accounts, activeId: null, active: null })),
      add: vi.fn(async (a: { provider: string }) => {
        const acc = { id: `new-${a.provider}`, runnable: false, ...a };
        state.accounts.push(acc);
        return acc;
      }),
      update: vi.fn(async (id: string, patch: Record<string, unknown>) => {
        const a = state.accounts.find((x) => x.id === id)!;
        Object.assign(a, { ...patch, apiKey: patch.apiKey ? "••••" : a.apiKey });
        return a;
      }),
      remove: vi.fn(async (id: string) => {
        state.accounts = state.accounts.filter((a) => a.id !== id);
      }),
      testAccount: vi.fn(async () => ({ ok: true, message: "" })),
    };
  }

  async function mount(m: ReturnType<typeof manager>, fetcher: (url: string) => Promise<Response>) {
    box = document.createElement("div");
    document.body.append(box);
    root = createRoot(box);
    await act(async () => {
      root!.render(<IntegrationsHub accountManager={m as never} catalogue={[MANAGED, CLOUD, IMAGE, LOCAL]} fetcher={(u) => fetcher(u)} />);
    });
    await act(async () => {});
  }

  const card = (id: string) => box.querySelector(`[data-provider-card='${id}']`)!;
  const buttonIn = (el: Element, text: string) => [...el.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement | undefined;

  it("shows no managed provider; a local server answering 404 is ready to add, and Add sets it up", async () => {
    const m = manager([]);
    const urls: string[] = [];
    await mount(m, async (u) => (urls.push(u), new Response("", { status: 404 })));
    expect(box.querySelector("[data-provider-card='zemcloud']")).toBeNull();
    expect(urls).toEqual(["http://127.0.0.1:11434/api/tags"]);
    expect(card("ollama").querySelector("[data-status-text]")!.textContent).toBe("Ready to add");
    const add = buttonIn(card("ollama"), "Add")!;
    expect(add.disabled).toBe(false);
    await act(async () => add.click());
    expect(m.add).toHaveBeenCalledWith({ provider: "ollama", label: "Ollama", model: "m1", baseUrl: "http://127.0.0.1:11434/" });
    expect(m.testAccount).toHaveBeenCalledWith("new-ollama");
    expect(card("ollama").querySelector("[data-card-note]")!.textContent).toBe("Ollama added.");
  });

  it.each([
    ["its test fails", (m: ReturnType<typeof manager>) => m.testAccount.mockResolvedValueOnce({ ok: false, message: "Ollama is not running at http://127.0.0.1:11434" }), "Ollama was added, but its test failed: Ollama is not running at http://127.0.0.1:11434"],
    ["the account cannot be added", (m: ReturnType<typeof manager>) => m.add.mockRejectedValueOnce(new Error("Failed to save API key securely: locked. Account not added.")), "Could not add Ollama: Failed to save API key securely: locked. Account not added."],
  ])("Add says so when %s", async (_what, arrange, text) => {
    const m = manager([]);
    arrange(m);
    await mount(m, async () => new Response("", { status: 200 }));
    await act(async () => buttonIn(card("ollama"), "Add")!.click());
    expect(card("ollama").querySelector("[data-card-note]")!.textContent).toBe(text);
  });

  it("a cloud provider with two accounts, one runnable, shows 1 connected and Remove removes both", async () => {
    const m = manager([
      { id: "g1", provider: "groq", runnable: true },
      { id: "g2", provider: "groq", runnable: false },
    ]);
    await mount(m, async () => Promise.reject(new TypeError("down")));
    expect(card("groq").querySelector("[data-status-text]")!.textContent).toBe("1 connected");
    expect(card("ollama").querySelector("[data-status-text]")!.textContent).toBe("Not running");
    await act(async () => buttonIn(card("groq"), "Remove")!.click());
    expect(m.remove.mock.calls.map((c) => c[0])).toEqual(["g1", "g2"]);
    expect(card("groq").querySelector("[data-status-text]")!.textContent).toBe("Not connected");
  });

  it("editing only the label with a blank key keeps the key; a provider without image models shows no image field", async () => {
    const m = manager([{ id: "g1", provider: "groq", label: "Old", apiKey: "••••", runnable: true }]);
    await mount(m, async () => new Response("{}"));
    await act(async () => buttonIn(card("groq"), "Edit")!.click());
    const dialog = box.querySelector("[role='dialog']")!;
    expect(dialog.querySelector("[aria-label='Image model']")).toBeNull();
    const key = dialog.querySelector("[aria-label='API Key']") as HTMLInputElement;
    expect(key.placeholder).toBe("Leave blank to keep current key");
    const label = dialog.querySelector("[aria-label='Label']") as HTMLInputElement;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(label, "New label");
      label.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => buttonIn(dialog, "Save")!.click());
    expect(m.update).toHaveBeenCalledWith("g1", { label: "New label", model: "m1" });
    expect(box.querySelector("[role='dialog']")).toBeNull();
  });

  it("Save stays disabled for a new account until a key is typed", async () => {
    const m = manager([]);
    await mount(m, async () => new Response("{}"));
    await act(async () => buttonIn(card("groq"), "Connect")!.click());
    const dialog = box.querySelector("[role='dialog']")!;
    expect((dialog.querySelector("[aria-label='API Key']") as HTMLInputElement).placeholder).toBe("gsk_...");
    expect(buttonIn(dialog, "Save")!.disabled).toBe(true);
  });
});
