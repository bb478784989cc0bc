import { describe, expect, it } from "vitest";
import { autoLayout, besidePlacement, connectNodes, convertToSubflow, duplicateNode, fitViewport, groupBox, groupSelection, libraryPlacement, MAX_HISTORY, nextCounter, nodeOfType, pastedNode, pointerPlacement, removeNodes, stepZoom, UndoHistory, wheelViewport } from "./canvasRules";
import { recommendRuntime } from "./runtime";

const vp = { x: 0, y: 0, zoom: 1 };

describe("canvas rules", () => {
  it.each([
    [{ deltaX: 0, deltaY: 10, deltaMode: 0 }, { x: 0, y: -10, zoom: 1 }],
    [{ deltaX: 0, deltaY: 3, deltaMode: 1 }, { x: 0, y: -48, zoom: 1 }],
    [{ deltaX: 0, deltaY: 1, deltaMode: 2 }, { x: 0, y: -800, zoom: 1 }],
    [{ deltaX: 0, deltaY: 3, deltaMode: 1, shiftKey: true }, { x: -48, y: 0, zoom: 1 }],
    [{ deltaX: 0, deltaY: -100, deltaMode: 0, ctrlKey: true }, { x: 0, y: 0, zoom: 1.1 }],
    [{ deltaX: 0, deltaY: 5000, deltaMode: 0, metaKey: true }, { x: 0, y: 0, zoom: 0.25 }],
    [{ deltaX: 0, deltaY: -5000, deltaMode: 0, ctrlKey: true }, { x: 0, y: 0, zoom: 2 }],
  ])("wheel %j", (ev, expected) => {
    const out = wheelViewport(vp, ev);
    expect(out.x).toBeCloseTo(expected.x);
    expect(out.y).toBeCloseTo(expected.y);
    expect(out.zoom).toBeCloseTo(expected.zoom);
  });

  it("zoom buttons step by 0.1 within 0.25..2", () => {
    expect(stepZoom({ ...vp, zoom: 1.95 }, 1).zoom).toBe(2);
    expect(stepZoom({ ...vp, zoom: 0.3 }, -1).zoom).toBe(0.25);
    expect(stepZoom(vp, 1).zoom).toBe(1.1);
  });

  it.each([
    [0, { x: 120, y: 132 }],
    [10, { x: 120 + (560 % 520), y: 132 + (440 % 260) }],
  ])("library placement %i", (k, expected) => expect(libraryPlacement(k)).toEqual(expected));

  it.each([
    ["beside an alone node, on its row", { x: 176, y: 176 }, [{ x: 176, y: 176 }], { x: 448, y: 176 }],
    ["below a node already on that spot", { x: 96, y: 120 }, [{ x: 96, y: 120 }, { x: 368, y: 120 }], { x: 368, y: 272 }],
    ["below two stacked there", { x: 96, y: 120 }, [{ x: 96, y: 120 }, { x: 378, y: 130 }, { x: 358, y: 280 }], { x: 368, y: 424 }],
  ])("a node added %s", (_what, anchor, nodes, expected) => expect(besidePlacement(anchor, nodes)).toEqual(expected));

  it.each([
    [5, 5, { x: 12, y: 74 }],
    [130, 211, { x: 120, y: 216 }],
  ])("pointer placement (%i, %i) snaps to the grid", (x, y, expected) => expect(pointerPlacement(x, y)).toEqual(expected));

  it("fits: empty canvas is zoom 1 with no pan; bounds are centred and clamped", () => {
    expect(fitViewport([], 1000, 800)).toEqual({ x: 0, y: 0, zoom: 1 });
    const one = fitViewport([{ x: 0, y: 0 }], 1144, 1144);
    expect(one.zoom).toBe(2);
    const wide = fitViewport([{ x: 0, y: 0 }, { x: 4000, y: 0 }], 1144, 800);
    expect(wide.zoom).toBe(0.25);
  });

  it("auto-layout and group box", () => {
    expect(autoLayout([{ x: 0, y: 0 }, { x: 0, y: 0 }, { x: 0, y: 0 }, { x: 0, y: 0 }]).map((n) => [n.x, n.y])).toEqual([[96, 120], [366, 120], [636, 120], [96, 280]]);
    expect(groupBox([{ x: 100, y: 100 }])).toEqual({ x: 80, y: 56, width: 264, height: 176 });
  });

  it("history ignores no-op changes, caps at 100 and clears redo on a new change", () => {
    const snap = (n: number) => ({ nodes: [{ id: `n${n}`, typeId: "t", x: n, y: 0, label: "", config: {} }], edges: [], groups: [], subflows: [] });
    const h = UndoHistory.of(snap(0));
    expect(h.push(snap(0))).toBe(false);
    for (let i = 1; i <= 150; i++) h.push(snap(i));
    expect(h.past.length).toBe(MAX_HISTORY);
    expect(h.undo()?.nodes[0].x).toBe(149);
    expect(h.redo()?.nodes[0].x).toBe(150);
    h.undo();
    h.push(snap(999));
    expect(h.redo()).toBeNull();
  });

  it("removing nodes drops their edges, shrinks groups and removes empty ones", () => {
    const s = {
      nodes: ["n1", "n2", "n3"].map((id) => ({ id, typeId: "t", x: 0, y: 0, label: "", config: {} })),
      edges: [{ id: "e1", from: "n1", to: "n2" }, { id: "e2", from: "n2", to: "n3" }],
      groups: [{ id: "g1", label: "Group 1", nodeIds: ["n1", "n2"], x: 0, y: 0, width: 1, height: 1, collapsed: false }, { id: "g2", label: "Group 2", nodeIds: ["n2"], x: 0, y: 0, width: 1, height: 1, collapsed: false }],
      subflows: [],
    };
    const out = removeNodes(s, new Set(["n2"]));
    expect(out.edges).toEqual([]);
    expect(out.groups.map((g) => [g.id, g.nodeIds])).toEqual([["g1", ["n1"]]]);
  });

  it("counters continue after the highest id", () => {
    expect(nextCounter(["n1", "n12", "node-x", "n3"], "n")).toBe(13);
    expect(nextCounter([], "e")).toBe(1);
  });

  it.each([
    [["trigger-file", "ai-agent"], "desktop-background"],
    [["trigger-webhook", "ai-agent"], "cloud"],
    [["trigger-manual", "ai-agent"], "app-only"],
  ])("recommends a runtime for %j", (types, target) => expect(recommendRuntime(types).target).toBe(target));
});

describe("groups and subflows", () => {
  const mk = (id: string, x = 0, y = 0) => ({ id, typeId: "logic-set-variable", x, y, label: id, config: {} });
  const base = {
    nodes: [mk("n1"), mk("n2", 300), mk("n3", 600), mk("n4", 900)],
    edges: [
      { id: "e1", from: "n1", to: "n2" },
      { id: "e2", from: "n2", to: "n3" },
      { id: "e3", from: "n1", to: "n3" },
      { id: "e4", from: "n3", to: "n4" },
    ],
    groups: [],
    subflows: [],
  };

  it("groups the selection in a box around it", () => {
    const g = groupSelection(base, ["n1", "n2"], 1700000000000).groups[0];
    expect(g).toMatchObject({ label: "Group 1", nodeIds: ["n1", "n2"], x: -20, y: -44, width: 300 + 224 + 40, height: 112 + 64, collapsed: false });
    expect(g.id).toMatch(/^group-1700000000000-[0-9a-z]{5}$/);
  });

  it("replaces the selection with one node, re-points crossing edges and drops duplicates", () => {
    const out = convertToSubflow(base, ["n2", "n3"], 1700000000000);
    const node = out.nodes.find((n) => n.typeId === "logic-subflow")!;
    expect(node).toMatchObject({ label: "Subflow 1", desc: "2 nested nodes", x: 300, y: 0 });
    expect(out.subflows[0].edges.map((e) => e.id)).toEqual(["e2"]);
    expect(out.edges.map((e) => [e.from, e.to])).toEqual([["n1", node.id], [node.id, "n4"]]);
  });

  it.each([
    [["n1"], "Select at least two nodes to create a subflow"],
    [["n1", "zz"], "Subflow selection contains an unknown node"],
  ])("refuses %j", (ids, message) => {
    expect(() => convertToSubflow(base, ids)).toThrow(message);
  });
});

// The canvas's edits: a node made from its type, a connection made once,
// and the two kinds of copy.
describe("canvas edits", () => {
  it.each([
    ["by its type's name", "logic-wait", undefined, {}, { label: "Wait", config: { duration: 5, unit: "seconds" } }],
    ["by a label, settings over the defaults", "logic-wait", "Pause", { duration: 9 }, { label: "Pause", config: { duration: 9, unit: "seconds" } }],
  ])("a node named %s", (_what, typeId, label, config, expected) => {
    expect(nodeOfType(typeId, "n4", { x: 10, y: 20 }, label, config)).toMatchObject({ id: "n4", typeId, x: 10, y: 20, status: "idle", ...expected });
  });

  it("makes no node of an unknown type", () => {
    expect(nodeOfType("no-such-node", "n1", { x: 0, y: 0 })).toBeNull();
  });

  const s = { nodes: [], edges: [{ id: "e1", from: "n1", to: "n2" }], groups: [], subflows: [] };
  it.each([
    ["a new connection", "n2", "n3", undefined, [{ id: "e2", from: "n2", to: "n3" }]],
    ["a branch", "n2", "n3", "true", [{ id: "e2", from: "n2", to: "n3", branch: "true" }]],
    ["the same connection again", "n1", "n2", undefined, []],
    ["a node to itself", "n2", "n2", undefined, []],
  ])("connects %s", (_what, from, to, branch, added) => {
    let taken = 0;
    const out = connectNodes(s, from, to, () => `e${++taken + 1}`, branch);
    expect(out.edges.slice(1)).toEqual(added);
    expect(taken).toBe(added.length);
    if (!added.length) expect(out).toBe(s);
  });

  it("copies a node two ways", () => {
    const n = { id: "n1", typeId: "logic-wait", x: 100, y: 50, label: "Wait", status: "done", config: { duration: 5 } };
    expect(duplicateNode(n, "n7")).toEqual({ ...n, id: "n7", x: 136, y: 86, label: "Wait copy", status: "idle" });
    expect(pastedNode(n, "n8")).toEqual({ ...n, id: "n8", x: 148, y: 98 });
  });
});
