// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LAUNCH_TIMEOUT, LAUNCHED, type EngineMeta, type StudioClient } from "../../services/phonara/voiceStudio";
import { PhonaraStudio } from "./PhonaraStudio";

const ensure = vi.fn(async () => null);
vi.mock("../../services/localRuntime/localRuntime", () => ({ ensureZemEngine: () => ensure() }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let box: HTMLDivElement;

beforeEach(() => {
  localStorage.clear();
  ensure.mockClear();
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  box?.remove();
  vi.useRealTimers();
});

function fakeClient(meta: (engine: string, tries: number) => EngineMeta | null, generate?: () => Promise<Blob>) {
  let tries = 0;
  return {
    meta: vi.fn(async (t: { engine: string }) => meta(t.engine, t.engine === "local" ? ++tries : tries)),
    audition: vi.fn(),
    generate: vi.fn(generate ?? (async () => new Blob(["RIFF"]))),
    branding: vi.fn(async () => {}),
  } as unknown as StudioClient;
}

async function mount(client: StudioClient) {
  box = document.createElement("div");
  document.body.append(box);
  root = createRoot(box);
  await act(async () => root!.render(<PhonaraStudio client={client} />));
  await act(async () => {});
}

const button = (text: string) => [...box.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;

describe("the voice studio", () => {
  it("gives up on a local engine that never answers after fifteen tries", async () => {
    vi.useFakeTimers();
    await mount(fakeClient(() => null));
    await act(async () => button("⚡ 1-Click Launch Local Server").click());
    expect(ensure).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 20; i++) await act(async () => void (await vi.advanceTimersByTimeAsync(800)));
    expect(box.querySelector("[role='alert']")?.textContent).toContain(LAUNCH_TIMEOUT);
  });

  it("a launch that finds the engine makes it ready and says so", async () => {
    vi.useFakeTimers();
    await mount(fakeClient((engine, tries) => (engine === "local" && tries >= 4 ? { languages: ["Telugu (తెలుగు)"], ready: true } : null)));
    await act(async () => button("⚡ 1-Click Launch Local Server").click());
    for (let i = 0; i < 4; i++) await act(async () => void (await vi.advanceTimersByTimeAsync(800)));
    expect(box.textContent).toContain(LAUNCHED);
    expect(box.querySelector("[data-backend-state]")?.textContent).toBe("ready");
  });

  it("generating without text says so and sends nothing", async () => {
    const client = fakeClient(() => null);
    await mount(client);
    await act(async () => button("Generate").click());
    expect(box.querySelector("[role='alert']")?.textContent).toContain("Enter the text to synthesize.");
    expect(client.generate).not.toHaveBeenCalled();
  });

  it("a local failure offers the cloud engine", async () => {
    const client = fakeClient(
      (engine, tries) => (engine === "local" && tries === 1 ? { languages: ["Telugu (తెలుగు)"], ready: true } : null),
      async () => Promise.reject(new Error("Local backend error (HTTP 500)")),
    );
    await mount(client);
    const area = box.querySelector("[aria-label='Text to speak']") as HTMLTextAreaElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, "నమస్కారం");
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => button("Generate").click());
    const alert = box.querySelector("[role='alert']")!;
    expect(alert.textContent).toContain("Local backend error (HTTP 500)");
    await act(async () => [...alert.querySelectorAll("button")].find((b) => b.textContent === "⚡ Switch to Cloud Engine")!.click());
    expect(localStorage.getItem("zemra.phonara.engine")).toBe("cloud");
  });
});
