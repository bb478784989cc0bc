// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { notAvailableCatalogues, setWorkPacketCatalogues } from "../../services/builder/catalogues";
import { buildCoreGraph, getVisibleGraph, mergeServiceGraph } from "../../services/core/graph";
import { CoreMap } from "./CoreMap";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const HOSTILE = `<img src=x onerror="window.__pwned=1">`;
let root: Root;
let box: HTMLDivElement;

beforeEach(() => {
  box = document.body.appendChild(document.createElement("div"));
  root = createRoot(box);
});
afterEach(() => {
  act(() => root.unmount());
  box.remove();
  setWorkPacketCatalogues(null);
});

describe("map labels", () => {
  it.each([
    ["a catalogue entry", "elvy_forge", "forge_evil"],
    ["a public connector", "public_api_connectors", "public_api_evil"],
  ])("%s label stays text", async (_name, parent, id) => {
    setWorkPacketCatalogues({ ...notAvailableCatalogues, available: true, status: "ready", entries: (kind) => (kind === "forge_recipes" ? [{ id: "evil", label: HOSTILE }] : []) });
    const graph = mergeServiceGraph(buildCoreGraph({ connectors: [{ service: "evil", label: HOSTILE, health: "missing_key" }] }), { nodes: [{ id, summary: HOSTILE }] });
    // No canvas in jsdom: the 2D context is absent and the labels still render.
    await act(async () => root.render(<CoreMap graph={graph} visible={getVisibleGraph(graph, parent)} selectedId={parent} speed="paused" onSelect={() => {}} onOpen={() => {}} />));
    const button = box.querySelector(`[data-core-node='${id}']`)!;
    expect(button.textContent).toBe(HOSTILE);
    expect(button.getAttribute("title")).toBe(HOSTILE);
    expect(box.querySelector("img")).toBeNull();
  });

  it("a second click on the same node within the window opens it", async () => {
    const graph = buildCoreGraph();
    const events: string[] = [];
    await act(async () => root.render(<CoreMap graph={graph} visible={getVisibleGraph(graph)} selectedId="company_brain" speed="paused" onSelect={(id) => events.push(`select ${id}`)} onOpen={(id) => events.push(`open ${id}`)} />));
    const sales = box.querySelector<HTMLButtonElement>("[data-core-node='zemrabusiness']")!;
    await act(async () => sales.click());
    await act(async () => sales.click());
    expect(events).toEqual(["select zemrabusiness", "open zemrabusiness"]);
  });
});
