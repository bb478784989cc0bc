// @vitest-environment jsdom
// The studio's Corvanta ads: opening the list fetches it once, using an ad
// makes its narration the storyboard the plan shows, and a failure is said.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const list = vi.fn();
const importOne = vi.fn();
// Only the calls to the service are faked; what the studio makes of an ad is the service's own.
vi.mock("../../services/creator/corvantaImport", async (real) => ({
  ...(await real<typeof import("../../services/creator/corvantaImport")>()),
  listCorvantaTransfers: () => list(),
  importCorvantaTransfer: (ref: string) => importOne(ref),
}));

let root: Root | null = null;
let box: HTMLDivElement;
beforeEach(() => {
  localStorage.clear();
  list.mockReset();
  importOne.mockReset();
  box = document.body.appendChild(document.createElement("div"));
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  box.remove();
});

async function mount() {
  const { CreatorStudio } = await import("./CreatorStudio");
  await act(async () => {
    root = createRoot(box);
    // A request handed over from elsewhere renders at once; this one is typed.
    root.render(<CreatorStudio />);
  });
}

async function openAds() {
  const details = box.querySelector("details.zem-creator-import") as HTMLDetailsElement;
  await act(async () => {
    details.open = true;
    details.dispatchEvent(new Event("toggle"));
  });
  await act(async () => {});
}

describe("Corvanta ads in the creator studio", () => {
  it("turns an ad into the storyboard the plan shows, and names a frame that could not be fetched", async () => {
    list.mockResolvedValue([{ ref: "t1", title: "Teak week" }]);
    importOne.mockResolvedValue({
      reopened: true,
      stored: null,
      draft: { title: "Teak week", storyboard: [{ narration: "Meet the sofa.", duration: 3 }, { narration: "Solid teak.", duration: 4 }, { caption: "Order today.", duration: 3 }] },
      scenes: [{ imageUrl: "blob:1" }, { imageUrl: "blob:2" }, { imageUrl: "", mediaError: "asset removed" }],
    });
    await mount();
    await openAds();
    expect(list).toHaveBeenCalledTimes(1);
    const use = [...box.querySelectorAll("button")].find((b) => b.textContent === "Use as storyboard")!;
    await act(async () => use.click());
    await act(async () => {});
    expect(importOne).toHaveBeenCalledWith("t1");
    expect(box.querySelector("[data-testid='creator-imported']")!.textContent).toContain("Reopened “Teak week”: 3 storyboard lines.");
    expect(box.querySelector("[data-testid='creator-imported']")!.textContent).toContain("Scene 3: asset removed");
    expect((box.querySelector("[aria-label='Reel request']") as HTMLTextAreaElement).value).toBe("make a 10 sec reel about Teak week");
    expect(box.querySelector("[data-testid='creator-plan']")!.textContent).toContain("3 scenes: Beat 1");
  });

  it("says why the list could not be read", async () => {
    list.mockRejectedValue(new Error("Sign in to Zemora first."));
    await mount();
    await openAds();
    expect(box.querySelector(".zem-creator-import [role='alert']")!.textContent).toBe("Sign in to Zemora first.");
  });
});
