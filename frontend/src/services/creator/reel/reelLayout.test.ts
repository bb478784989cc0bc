import { describe, expect, it } from "vitest";
import { ctaButton, ctaLabel, endCardTile, hookTextY, isPackshot, logoRect, packshotRect, reelTheme } from "./reelLayout";

describe("the brand theme", () => {
  it.each([
    [{}, { accent: "rgb(16,185,129)", name: "", cta: "", website: "" }],
    [{ color: "#ff0000", name: "Acme", cta: "Book a table", website: "https://acme.example/" }, { accent: "rgb(255,0,0)", name: "Acme", cta: "Book a table", website: "acme.example" }],
    [{ color: "red", colorTheme: "00ff00", ctaText: "Call us" }, { accent: "rgb(0,255,0)", cta: "Call us" }],
    [{ name: "N".repeat(60), cta: "C".repeat(50), website: "http://w.example/" + "p".repeat(60) }, { name: "N".repeat(40), cta: "C".repeat(34) }],
    [{ color: "#12345", website: "  " }, { accent: "rgb(16,185,129)", website: "" }],
  ])("%#", (brand, want) => expect(reelTheme(brand)).toMatchObject(want));

  it("mixes the accent 82% toward the dark for the deep tone and labels the button with an arrow", () => {
    const t = reelTheme({ color: "ffffff", cta: "Order" });
    expect(t.deep).toBe("rgb(52,56,62)");
    expect(t.dark).toBe("rgb(8,12,20)");
    expect(ctaLabel(t)).toBe("Order →");
  });
});

describe("packshots", () => {
  it.each([
    // A wide product photo in the tall frame is shown whole.
    [{ width: 1600, height: 900, still: true }, 1080, 1920, undefined, true],
    [{ width: 1080, height: 1920, still: true }, 1080, 1920, undefined, false],
    // Just inside the 1.4 factor is still cropped.
    [{ width: 1000, height: 1300, still: true }, 1080, 1080, undefined, false],
    [{ width: 1000, height: 1500, still: true }, 1080, 1080, undefined, true],
    [{ width: 1600, height: 900, still: false }, 1080, 1920, undefined, false],
    [{ width: 1600, height: 900, still: true }, 1080, 1920, "detail", false],
    [{ width: 1600, height: 900, still: true }, 1080, 1920, "push-in", false],
    [{ width: 1600, height: 900, still: true }, 1080, 1920, "pan-left", true],
    [{ width: 0, height: 0, still: true }, 1080, 1920, undefined, false],
  ])("%o in %ix%i under %s: %s", (m, w, h, camera, want) => expect(isPackshot(m, w, h, camera)).toBe(want));

  it("is contained at 95% and centred in its box", () => {
    const r = packshotRect(1600, 900, 0, 0, 1080, 1920);
    expect(r.w).toBeCloseTo(1026, 5);
    expect(r.h).toBeCloseTo(577.125, 3);
    expect(r.x).toBeCloseTo(27, 5);
    expect(r.y + r.h / 2).toBeCloseTo(960, 5);
  });
});

describe("logo and end-card button", () => {
  it.each([
    [400, 200, 1080, { x: 1080 - 48 - 151.2, y: 72, w: 151.2, h: 75.6 }],
    [100, 100, 1080, { x: 1080 - 48 - 151.2, y: 72, w: 151.2, h: 151.2 }],
  ])("a %ix%i logo on a %i-wide frame", (lw, lh, fw, want) => {
    const r = logoRect(lw, lh, fw)!;
    for (const k of ["x", "y", "w", "h"] as const) expect(r[k]).toBeCloseTo(want[k], 5);
  });

  it("draws no logo that has no size", () => expect(logoRect(0, 10)).toBeNull());

  it.each([
    [1000, 0, 1060, 1],
    [1700, 0, 1920 - 1920 * 0.16, 1],
    [1000, Math.PI / 10, 1060, 1.035],
  ])("text ending at %i, %fs in: the button at %f, scale %f", (bottom, s, top, scale) => {
    const b = ctaButton(bottom, s);
    expect(b.top).toBeCloseTo(top, 5);
    expect(b.scale).toBeCloseTo(scale, 5);
    expect(b.websiteY).toBeCloseTo(top + 200, 5);
  });
});

describe("openings and end cards", () => {
  it.each([
    ["headline-first", false, 1920 * 0.26],
    ["photo-first", true, 1920 * 0.67],
    [undefined, true, 960],
    [undefined, false, 1920 * 0.58],
  ])("a %s opening (subtitle %s) sets its headline at %f", (opening, sub, y) => expect(hookTextY(opening, sub)).toBeCloseTo(y, 5));

  it.each([
    [undefined, 1080, 1920, { side: 729.6, top: 230.4 }],
    ["contact", 1080, 1920, { side: 518.4, top: 230.4 }],
    ["showcase", 1080, 1920, { side: 729.6, top: 364.8 }],
    [undefined, 1080, 1080, { side: 410.4, top: 129.6 }],
  ])("a %s end card on %ix%i", (card, w, h, want) => {
    const t = endCardTile(card, w, h);
    expect(t.side).toBeCloseTo(want.side, 5);
    expect(t.top).toBeCloseTo(want.top, 5);
  });
});
