// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import {
  COLLAPSED_SURFACES,
  collapsedSize,
  createToggleGate,
  dragNotch,
  controlInputRegions,
  drawerInputRegions,
  popupWindowSize,
  guideSeen,
  keepActiveAgentIndex,
  keepCustomSize,
  keepDock,
  keepGuideSeen,
  keepNotchHidden,
  keepCubeFloated,
  keepDismissed,
  keepNotificationPreview,
  readActiveAgentIndex,
  readCubeFloated,
  readDismissed,
  readFloatRequest,
  readNotificationPreview,
  readCustomSize,
  readDockCoords,
  readDockPosition,
  readDrawerHeight,
  readNotchHidden,
  readTileSizes,
  DEFAULT_WIDGET_SIZES,
  resizeCompanion,
  showNotchSize,
  mayAutoHide,
  type PopupSurfaces,
} from "./layout";
import { NoticeQueue, stripMarkup } from "./activity";
import { FEATURES, PHONE_WIDGETS, createWheelStepper, installedTiles, normaliseBoardLayout, tileAction, visibleWindow } from "./tiles";

beforeEach(() => localStorage.clear());

const s = (patch: Partial<PopupSurfaces>): PopupSurfaces => ({ ...COLLAPSED_SURFACES, ...patch });

describe("the popup window's size", () => {
  it.each<[string, Partial<PopupSurfaces>, [number, number]]>([
    ["hidden wins over everything", { hidden: true, expanded: true, settingsOpen: true }, [140, 32]],
    ["auto-hidden", { autoHidden: true }, [140, 32]],
    ["a notice on the collapsed notch", { noticeShowing: true }, [540, 560]],
    ["a notice does not resize the teleprompter notch", { noticeShowing: true, prompterNotch: true }, [780, 340]],
    ["settings", { settingsOpen: true, dashboardOpen: true }, [980, 720]],
    ["dashboard", { dashboardOpen: true, musicOpen: true }, [880, 620]],
    ["permissions guide", { permissionsOpen: true }, [880, 620]],
    ["mascot studio", { studioOpen: true }, [880, 620]],
    ["music shelf", { musicOpen: true, expanded: true }, [520, 560]],
    ["expanded on the teleprompter tab", { expanded: true, tab: "prompter" }, [680, 420]],
    ["enlarged feature panel", { expanded: true, featureEnlarged: true }, [880, 640]],
    ["expanded uses the stored size", { expanded: true, customSize: { width: 1000, height: 634 } }, [1000, 634]],
    ["apps drawer", { drawerOpen: true, hudOpen: true }, [760, 520]],
    ["dashboard HUD", { hudOpen: true }, [860, 420]],
    ["teleprompter notch, preset S", { prompterNotch: true, prompter: { preset: "S", customW: 0, customH: 0 } }, [600, 260]],
    ["teleprompter notch, preset XL", { prompterNotch: true, prompter: { preset: "XL", customW: 0, customH: 0 } }, [1160, 560]],
    ["teleprompter notch, small custom size", { prompterNotch: true, prompter: { preset: "custom", customW: 300, customH: 100 } }, [520, 240]],
    ["teleprompter notch, large custom size", { prompterNotch: true, prompter: { preset: "custom", customW: 900, customH: 400 } }, [920, 420]],
    ["collapsed", {}, [480, 52]],
  ])("%s", (_name, patch, [width, height]) => {
    expect(popupWindowSize(s(patch))).toEqual({ width, height });
  });

  it.each([
    [{ musicOpen: true, noticeShowing: true }, [500, 480]],
    [{ musicOpen: false, noticeShowing: true }, [540, 560]],
    [{ musicOpen: false, noticeShowing: false }, [380, 52]],
  ])("showing the notch again %j", (state, [width, height]) => {
    expect(showNotchSize(state)).toEqual({ width, height });
  });

  const closed = { musicOpen: false, noticeShowing: false, dashboardOpen: false, prompterNotch: false, drawerOpen: false, drawerHeight: 320 };
  it.each<[Partial<typeof closed>, [number, number]]>([
    [{ musicOpen: true }, [500, 480]],
    [{ noticeShowing: true }, [540, 560]],
    [{ dashboardOpen: true }, [860, 420]],
    [{ prompterNotch: true }, [520, 180]],
    [{ drawerOpen: true, drawerHeight: 200 }, [440, 220]],
    [{ drawerOpen: true, drawerHeight: 320 }, [440, 320]],
    [{ drawerOpen: true, drawerHeight: 560 }, [440, 440]],
    [{}, [440, 52]],
  ])("after collapsing %j", (patch, [width, height]) => {
    expect(collapsedSize({ ...closed, ...patch })).toEqual({ width, height });
  });
});

describe("stored popup state", () => {
  it.each([
    [null, 320],
    ["700", 320],
    ["179", 320],
    ["180", 180],
    ["600", 600],
    ["450", 450],
    ["tall", 320],
  ])("drawer height stored as %j reads %d", (stored, height) => {
    if (stored !== null) localStorage.setItem("zem.drawer.customHeight", stored);
    expect(readDrawerHeight()).toBe(height);
  });

  it.each([
    [null, 10, 0],
    ["12", 10, 2],
    ["-1", 10, 9],
    ["x", 10, 0],
  ])("agent index %j over a roster of %d reads %d", (stored, n, index) => {
    if (stored !== null) localStorage.setItem("zem.companion.activeAgentIndex", stored);
    expect(readActiveAgentIndex(n)).toBe(index);
  });

  it("free notch coordinates default to the centre of the screen, never left of 10", () => {
    expect(readDockCoords(1920)).toEqual({ x: 720, y: 0 });
    expect(readDockCoords(300)).toEqual({ x: 10, y: 0 });
    localStorage.setItem("zem.notch.dock_coords", JSON.stringify({ x: 50, y: 200 }));
    expect(readDockCoords(1920)).toEqual({ x: 50, y: 200 });
  });

  it("companion size defaults to 820 × 520 and a stored size is kept within bounds", () => {
    expect(readCustomSize()).toEqual({ width: 820, height: 520 });
    localStorage.setItem("zem.companion.customSize", JSON.stringify({ width: 5000, height: 10 }));
    expect(readCustomSize()).toEqual({ width: 1400, height: 340 });
  });

  // What the popup keeps is what it reads back on the next start.
  it.each([
    ["the notch hidden", () => keepNotchHidden(true), () => readNotchHidden(), true],
    ["the notch shown", () => keepNotchHidden(false), () => readNotchHidden(), false],
    ["the active agent", () => keepActiveAgentIndex(3), () => readActiveAgentIndex(10), 3],
    ["a free dock", () => keepDock({ position: "free", coords: { x: 40, y: 90 } }), () => [readDockPosition(), readDockCoords(1920)], ["free", { x: 40, y: 90 }]],
    ["a resized companion", () => keepCustomSize({ width: 900, height: 600 }), () => readCustomSize(), { width: 900, height: 600 }],
    ["the guide seen", () => keepGuideSeen(), () => guideSeen(), true],
    ["a floating cube", () => keepCubeFloated(true), () => readCubeFloated(), true],
    ["a docked cube", () => keepCubeFloated(false), () => readCubeFloated(), false],
    ["the notice preview on", () => keepNotificationPreview(true), () => readNotificationPreview(), true],
    ["a suggestion dismissed twice once", () => (keepDismissed("a"), keepDismissed("b"), keepDismissed("a")), () => readDismissed(), ["a", "b"]],
  ])("keeps %s", (_what, keep, read, expected) => {
    keep();
    expect(read()).toEqual(expected);
  });

  it.each([
    ["nothing stored", null, null, false, false],
    ["other text", "yes", "1", false, false],
    ["the stored words", "true", "true", true, true],
  ])("with %s the cube floats: %j → %s, the preview: %j → %s", (_what, cube, preview, floats, previews) => {
    if (cube !== null) localStorage.setItem("zem.cube.floated", cube);
    if (preview !== null) localStorage.setItem("zem.notch.notificationPreview", preview);
    expect([readCubeFloated(), readNotificationPreview()]).toEqual([floats, previews]);
  });

  it("dismissed suggestions read only the ids from what is stored", () => {
    localStorage.setItem("zem.companion.dismissedSuggestions", JSON.stringify(["a", 3, null, "b"]));
    expect(readDismissed()).toEqual(["a", "b"]);
    localStorage.setItem("zem.companion.dismissedSuggestions", "{broken");
    expect(readDismissed()).toEqual([]);
  });

  it.each([
    [{ action: "float", id: "lead" }, { action: "float", id: "lead" }],
    [{ action: "unfloat", id: " mentor " }, { action: "unfloat", id: "mentor" }],
    [{ action: "hide" }, { action: "hide", id: null }],
    [{ action: "float", id: "" }, { action: "float", id: null }],
    [{ action: "float", id: 7 }, { action: "float", id: null }],
    [{ action: "toggle", id: "lead" }, null],
    ["float", null],
    [null, null],
  ])("the float request %j reads %j", (detail, request) => {
    expect(readFloatRequest(detail)).toEqual(request);
  });

  it("tile sizes keep the defaults and take only known sizes from storage", () => {
    localStorage.setItem("zem.widgets.sizes", JSON.stringify({ spotify: "2x2", chrome: "9x9", drive: "2x1" }));
    const sizes = readTileSizes("zem.widgets.sizes", DEFAULT_WIDGET_SIZES);
    expect(sizes.spotify).toBe("2x2");
    expect(sizes.chrome).toBe("1x1");
    expect(sizes.drive).toBe("2x1");
    expect(sizes.gmail).toBe("2x1");
  });
});

describe("resizing and dragging", () => {
  it.each<[Parameters<typeof resizeCompanion>, [number, number]]>([
    [[{ width: 820, height: 520 }, "bottom", 0, 100], [978, 620]],
    [[{ width: 820, height: 520 }, "bottom", 0, 1000], [1400, 960]],
    [[{ width: 820, height: 520 }, "bottom", 0, -1000], [536, 340]],
    [[{ width: 820, height: 520 }, "bottom-right", 50, 0], [920, 583]],
    [[{ width: 820, height: 520 }, "bottom-left", 50, 0], [720, 457]],
    [[{ width: 820, height: 520 }, "bottom-left", 1000, 0], [480, 340]],
  ])("%j", (args, [width, height]) => {
    expect(resizeCompanion(...args)).toEqual({ width, height });
  });

  it.each([
    [500, 30, "top", 500, 0],
    [500, 41, "free", 500, 41],
    [0, 300, "free", 10, 300],
    [5000, 5000, "free", 1430, 1032],
  ])("dropping the notch at %d,%d", (x, y, position, cx, cy) => {
    expect(dragNotch(x, y, { width: 1920, height: 1080 })).toEqual({ position, coords: { x: cx, y: cy } });
  });
});

describe("the toggle gate", () => {
  it("ignores a toggle within 450 ms of the last accepted one", () => {
    let now = 1000;
    const gate = createToggleGate(() => now);
    const seen = [0, 300, 449, 460, 900, 1400].map((t) => {
      now = 1000 + t;
      return gate();
    });
    expect(seen).toEqual([true, false, false, true, false, true]);
  });
});

describe("the drawer's input regions", () => {
  it("follow the buttons while open and are cleared when the drawer closes", () => {
    const rects = [
      { left: 10.4, top: 0, width: 480, height: 38 },
      { left: 30, top: 60.6, width: 64.2, height: 64 },
      { left: 0, top: 0, width: 0, height: 10 },
    ];
    expect(drawerInputRegions(true, rects)).toEqual([
      { x: 10, y: 0, width: 480, height: 38 },
      { x: 30, y: 61, width: 65, height: 64 },
    ]);
    expect(drawerInputRegions(false, rects)).toBeNull();
  });
});

describe("the lesson overlay's input regions", () => {
  it("grow each control by 4 pixels, keep it at least 8 × 8, skip hidden ones and send at most 128", () => {
    const rects = [{ left: 100, top: 50, width: 40, height: 20 }, { left: 10, top: 10, width: 1, height: 1 }, { left: 5, top: 5, width: 0, height: 0 }, ...Array.from({ length: 130 }, () => ({ left: 0, top: 0, width: 10, height: 10 }))];
    const r = controlInputRegions(rects);
    expect(r).toHaveLength(128);
    expect(r.slice(0, 3)).toEqual([
      { x: 96, y: 46, width: 48, height: 28 },
      { x: 6, y: 6, width: 9, height: 9 },
      { x: -4, y: -4, width: 18, height: 18 },
    ]);
  });
});

describe("auto-hide", () => {
  const idle = { expanded: false, prompterNotch: false, drawerOpen: false, hiddenByUser: false, mediaPlaying: false, noticeShowing: false, pointerInside: false, surfaceOpen: false };
  it.each(Object.keys(idle))("%s keeps the notch up", (key) => {
    expect(mayAutoHide(idle)).toBe(true);
    expect(mayAutoHide({ ...idle, [key]: true })).toBe(false);
  });
});

describe("the apps drawer", () => {
  it("has its 26 catalogue tiles with unique ids, web tiles carrying addresses", () => {
    expect(new Set(PHONE_WIDGETS.map((t) => t.id)).size).toBe(PHONE_WIDGETS.length);
    for (const t of PHONE_WIDGETS) if (t.isUrl) expect(t.launchTarget).toMatch(/^https:\/\//);
    expect(PHONE_WIDGETS.find((t) => t.id === "terminal")?.launchTarget).toBe("wt");
    expect(PHONE_WIDGETS.find((t) => t.id === "paint")?.launchTarget).toBe("mspaint");
  });

  it.each([
    ["spotify", { kind: "music" }],
    ["prompter", { kind: "prompter" }],
    ["youtube", { kind: "web", url: "https://www.youtube.com" }],
    ["terminal", { kind: "launch", appIdentifier: "wt" }],
    ["calc", { kind: "launch", appIdentifier: "calc" }],
  ])("choosing %s", (id, action) => {
    expect(tileAction(PHONE_WIDGETS.find((t) => t.id === id)!)).toEqual(action);
  });

  it("appends installed applications once each, launched by their id", () => {
    const tiles = installedTiles([{ id: "org.gnome.Maps", name: "Maps" }, { id: "org.gnome.Maps", name: "Again" }, { name: "no id" }, null]);
    expect(tiles.map((t) => [t.id, t.name, t.category])).toEqual([["installed:org.gnome.Maps", "Maps", "system"]]);
    expect(tileAction(tiles[0])).toEqual({ kind: "installed", id: "org.gnome.Maps" });
  });

  it.each([
    [26, 2, [0, 1, 2, 3, 4]],
    [26, 0, [0, 1, 2, 3, 4]],
    [26, 25, [21, 22, 23, 24, 25]],
    [26, 10, [8, 9, 10, 11, 12]],
    [3, 1, [0, 1, 2]],
    [0, 0, []],
  ])("%d tiles around %d show %j", (count, selected, indices) => {
    expect(visibleWindow(count, selected)).toEqual(indices);
  });

  it("wheel movement moves one tile per 30 units", () => {
    const step = createWheelStepper();
    expect([10, 10, 9, 1, -50, 29].map(step)).toEqual([0, 0, 0, 1, -1, 0]);
  });
});

describe("the feature board's stored layout", () => {
  const ids = FEATURES.map((f) => f.id);
  it.each([
    ["nothing stored", null, ids],
    ["another version", { version: 2, order: ["chat"], pinned: [] }, ids],
    ["unknown ids dropped, missing appended", { version: 1, order: ["studio", "nope", "chat", "studio"], pinned: ["chat"] }, ["studio", "chat", ...ids.filter((i) => i !== "studio" && i !== "chat")]],
  ])("%s", (_n, stored, order) => {
    expect(normaliseBoardLayout(stored).order).toEqual(order);
  });
});

describe("notch notices", () => {
  it("learns existing notifications on the first poll and shows only new ones", () => {
    const q = new NoticeQueue();
    expect(q.addNotifications([{ id: "1", app: "Mail", title: "Old", body: "x" }])).toBe(0);
    expect(q.addNotifications([{ id: "1" }, { id: "2", app: "Chat", title: "<b>Ana</b>", body: "Hi &amp; <i>bye</i>" }])).toBe(1);
    expect(q.list().map((n) => [n.app, n.title, n.body])).toEqual([["Chat", "Ana", "Hi & bye"]]);
  });

  it("takes replies once and skips bare acknowledgements, keeping at most twenty", () => {
    const q = new NoticeQueue();
    expect(q.addReply("Listening...")).toBe(false);
    expect(q.addReply("Here is the plan")).toBe(true);
    expect(q.addReply("Here is the plan")).toBe(false);
    q.addAgentCompleted({ success: false, summary: "Build broke" });
    expect(q.list().map((n) => n.title)).toEqual(["Response received", "Task failed"]);
    for (let i = 0; i < 30; i += 1) q.addReply(`reply ${i}`);
    expect(q.list()).toHaveLength(20);
    expect(q.list().at(-1)?.body).toBe("reply 29");
  });

  it("strips markup from notification text", () => {
    expect(stripMarkup('<a href="x">link</a> &lt;3')).toBe("link <3");
  });
});
