// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeHost, removeHost, type FakeHost } from "../../lib/testHost";
import { NO_PREVIEW_HOST } from "../../lib/preview";
import { PreviewFrame } from "./PreviewFrame";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let box: HTMLDivElement;
let host: FakeHost;
const URL_A = `zemora-preview://${"a".repeat(32)}/`;

beforeEach(() => {
  box = document.body.appendChild(document.createElement("div"));
  root = createRoot(box);
  host = fakeHost();
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  box.remove();
  removeHost();
});

async function render(el: React.ReactElement) {
  await act(async () => root!.render(el));
  await act(async () => {});
}

describe("the preview frame", () => {
  it("registers the document, shows it sandboxed to scripts alone, and drops it when unmounted", async () => {
    host.answer = (cmd) => (cmd === "plugin:preview|register" ? { id: "p1", url: URL_A } : null);
    host.install();
    await render(<PreviewFrame source={{ html: "<p>hi</p>" }} title="Generated page" />);
    const frame = box.querySelector("iframe")!;
    expect(frame.getAttribute("src")).toBe(URL_A);
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(host.calls[0]).toEqual({ cmd: "plugin:preview|register", args: { html: "<p>hi</p>" } });
    await act(async () => root!.unmount());
    root = null;
    expect(host.calls.at(-1)).toEqual({ cmd: "plugin:preview|unregister", args: { id: "p1" } });
  });

  it.each([
    ["a foreign address", { id: "p1", url: "https://evil.example/" }],
    ["the app's own origin", { id: "p1", url: "zemora://app/index.html" }],
    ["a blob", { id: "p1", url: "blob:zemora://app/x" }],
    ["no id", { url: URL_A }],
  ])("refuses %s as the frame's address", async (_name, answer) => {
    host.answer = () => answer;
    host.install();
    await render(<PreviewFrame source={{ folder: "/w/site" }} title="Site" />);
    expect(box.querySelector("iframe")).toBeNull();
    expect(box.textContent).toContain("unexpected address");
  });

  it("says so outside the desktop app", async () => {
    await render(<PreviewFrame source={{ html: "<p>x</p>" }} title="x" />);
    expect(box.querySelector("iframe")).toBeNull();
    expect(box.textContent).toBe(NO_PREVIEW_HOST);
  });

  it("shows the host's refusal", async () => {
    host.answer = () => {
      throw "Blocked preview: /etc is outside active workspace /w";
    };
    host.install();
    await render(<PreviewFrame source={{ folder: "/etc" }} title="x" />);
    expect(box.textContent).toContain("outside active workspace");
  });
});
