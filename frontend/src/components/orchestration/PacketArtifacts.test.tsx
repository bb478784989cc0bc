// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeHost, removeHost, type FakeHost } from "../../lib/testHost";
import { createZemAgentWorkPacket } from "../../services/orchestration/packets";
import { PacketArtifacts } from "./PacketArtifacts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let box: HTMLDivElement;
let host: FakeHost;
const PREVIEW_URL = `zemora-preview://${"b".repeat(32)}/`;

beforeEach(() => {
  box = document.body.appendChild(document.createElement("div"));
  root = createRoot(box);
  host = fakeHost();
  host.answer = (cmd) => (cmd === "plugin:preview|register" ? { id: "p1", url: PREVIEW_URL } : null);
  host.install();
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  box.remove();
  removeHost();
});

async function show(answer: string, kind: string) {
  await act(async () => root!.render(<PacketArtifacts packet={createZemAgentWorkPacket(answer)} />));
  const item = box.querySelector(`[data-packet-artifact='${kind}']`)!;
  await act(async () => item.querySelector("button")!.click());
  await act(async () => {});
  return item;
}

const registered = () => host.calls.filter((c) => c.cmd === "plugin:preview|register").map((c) => (c.args as { html: string }).html);

describe("a work packet's artifacts", () => {
  it.each([
    ["html", "```html\n<p id=x>hi</p><script>parent.hacked = 1</script>\n```", "<p id=x>hi</p><script>parent.hacked = 1</script>"],
    ["svg", "```svg\n<svg xmlns=\"http://www.w3.org/2000/svg\"><circle r=\"4\"/></svg>\n```", "<circle r=\"4\"/>"],
    ["react", "```jsx\nexport default function App() { return <b>&</b>; }\n```", "export default function App() { return &lt;b&gt;&amp;&lt;/b&gt;; }"],
  ])("%s opens in the sandboxed preview frame, never in the page", async (kind, answer, inFrame) => {
    const item = await show(answer, kind);
    const frame = item.querySelector("iframe")!;
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("src")).toBe(PREVIEW_URL);
    expect(registered()).toHaveLength(1);
    expect(registered()[0]).toContain(inFrame);
    expect(item.querySelector("script, svg, b")).toBeNull();
    expect((window as { hacked?: number }).hacked).toBeUndefined();
  });

  it("markdown goes through the shared renderer: a script in it stays inert", async () => {
    const item = await show("```md\n# Notes\n\n<script>window.hacked = 1</script>\n<img src=x onerror=\"window.hacked = 2\">\n```", "markdown");
    expect(item.querySelector(".zem-md h1")!.textContent).toBe("Notes");
    expect(item.querySelector("script")).toBeNull();
    expect(item.querySelector("[onerror]")).toBeNull();
    expect(registered()).toEqual([]);
    expect((window as { hacked?: number }).hacked).toBeUndefined();
  });

  it("code is shown as text", async () => {
    const item = await show("```ts\nconst a = '<b>x</b>';\n```", "code");
    expect(item.querySelector("pre")!.textContent).toBe("const a = '<b>x</b>';");
    expect(item.querySelector("b, iframe")).toBeNull();
  });

  it("only http(s) sources become links", async () => {
    const packet = createZemAgentWorkPacket({
      text: "See [the docs](https://docs.example.test/a).",
      sources: [{ url: "javascript:alert(1)", title: "script" }],
    });
    // A source that reached the packet some other way is still checked here.
    packet.citations.push({ id: "c-js", title: "Run me", url: "javascript:alert(1)", type: "source", snippet: "" });
    await act(async () => root!.render(<PacketArtifacts packet={packet} />));
    const links = [...box.querySelectorAll("a")];
    expect(links.map((a) => a.getAttribute("href"))).toEqual(["https://docs.example.test/a"]);
    expect(links[0].getAttribute("rel")).toBe("noopener noreferrer");
    expect(box.textContent).toContain("Run me");
  });
});
