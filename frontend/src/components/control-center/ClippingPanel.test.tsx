// @vitest-environment jsdom
// The clipping tool on the desktop host: the picked file is read, the
// segments fit the video, and "Cut clip" sends the segment's numbers (never
// the shown command line); a cancel goes to the cut's own call id.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { fakeHost, removeHost } from "../../lib/testHost";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const PICKED = '/home/u/Videos/beach "day".mp4';
const host = fakeHost();
let finishCut: ((v: unknown) => void) | null = null;
host.answer = (cmd) => {
  if (cmd === "plugin:dialog|open") return PICKED;
  if (cmd === "creator_clip_probe") return { durationSeconds: 12.04, width: 320, height: 180, hasAudio: true };
  if (cmd === "creator_clip_slice") return new Promise((ok) => (finishCut = ok));
  return null;
};
let Panel: typeof import("./ClippingPanel").ClippingPanel;
let root: Root;
let box: HTMLDivElement;

beforeAll(async () => {
  host.install();
  vi.resetModules();
  Panel = (await import("./ClippingPanel")).ClippingPanel;
  box = document.createElement("div");
  document.body.append(box);
  root = createRoot(box);
  await act(async () => root.render(<Panel />));
});
afterAll(() => {
  act(() => root.unmount());
  removeHost();
});

const button = (text: string, within: ParentNode = box) => [...within.querySelectorAll("button")].find((b) => b.textContent === text)!;
const click = (el: Element) => act(async () => void el.dispatchEvent(new MouseEvent("click", { bubbles: true })));
const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));

describe("the clipping tool", () => {
  it("reads the picked video, fits the segments to it and cuts one from its numbers", async () => {
    await click(button("Choose a video"));
    await flush();
    expect(box.querySelector("[data-clip-source]")!.textContent).toBe('beach "day".mp4 · 0:12 · 320×180');
    const shape = box.querySelector<HTMLSelectElement>("select[aria-label='Clip shape']")!;
    await act(async () => {
      shape.value = "4:5";
      shape.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await click(button("Find highlights"));
    const cards = [...box.querySelectorAll("[data-clip]")];
    expect(cards.map((c) => c.querySelector("p")!.textContent)).toEqual(["0:00–0:12 (12 s)", "0:08–0:12 (4 s)"]);
    expect(box.querySelector("[data-clip-cost]")!.textContent).toContain("Estimated cost: $0.20");
    expect(cards[1].querySelector("[data-clip-command]")!.textContent).toBe(
      'ffmpeg -y -ss 8 -i "/home/u/Videos/beach \\"day\\".mp4" -t 4 -vf "crop=ih*(4/5):ih" -c:v libx264 -preset fast -crf 20 -c:a aac -b:a 192k "clip-2-4x5.mp4"',
    );

    await click(button("Cut clip", cards[1]));
    const slice = host.calls.find((c) => c.cmd === "creator_clip_slice")!;
    expect(slice.args).toEqual({ callId: expect.stringMatching(/^[0-9a-f-]{36}$/), inputPath: PICKED, startSec: 8, durationSec: 4, aspectRatio: "4:5" });
    await click(button("Cancel", cards[1]));
    expect(host.calls.find((c) => c.cmd === "creator_ffmpeg_cancel")!.args).toEqual({ callId: slice.args.callId });
    await act(async () => finishCut!({ success: false, cancelled: true, outputPath: null }));
    await flush();
    expect(cards[1].querySelector("[role='status']")!.textContent).toBe("Cut cancelled; no clip was saved.");
  });
});
