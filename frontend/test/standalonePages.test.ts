// The documents served beside the application: what each must hold, and the
// animation add-on run in a DOM.
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import { describe, expect, it, vi } from "vitest";
import { VIDEO_GUIDES } from "../src/services/onboarding/videoGuides";
import { FORWARDING_PAGES, forwardingPage, siteAddress } from "../policyPages";

const here = (p: string) => fileURLToPath(new URL(`../${p}`, import.meta.url));
const read = (p: string) => readFileSync(here(p), "utf8");

describe("the video-guide catalogue", () => {
  it("the published copy is the application's own list, and every clip is an MP4", () => {
    expect(JSON.parse(read("public/promotion-videos/catalog.json"))).toEqual(VIDEO_GUIDES);
    expect(VIDEO_GUIDES).toHaveLength(22);
    const names = VIDEO_GUIDES.map((g) => g.sourceName);
    expect(names.indexOf("HOLD IT WITHOUT MARK.mp4")).toBeLessThan(names.indexOf("HOLD IT.mp4"));
    const clips = readdirSync(here("public/promotion-videos")).filter((f) => f.endsWith(".mp4"));
    expect(clips.sort()).toEqual(VIDEO_GUIDES.map((g) => g.file).sort());
    for (const clip of clips) expect(readFileSync(here(`public/promotion-videos/${clip}`)).subarray(4, 8).toString("latin1")).toBe("ftyp");
  });
});

describe("standalone pages", () => {
  const pages = [
    ...readdirSync(here("public"))
      .filter((f) => f.endsWith(".html"))
      .map((f) => `public/${f}`),
    "corvanta-sign-in.html",
    "zemora-sign-in.html",
  ];

  it.each(pages)("%s runs no inline handler or script address", (page) => {
    const html = read(page);
    expect(html).not.toMatch(/\son[a-z]+\s*=/i);
    expect(html).not.toMatch(/javascript:/i);
    // Only the module entry of a sign-in page is a script; the rest carry none.
    const scripts = [...html.matchAll(/<script\b([^>]*)>/gi)].map((m) => m[1]);
    for (const attrs of scripts) expect(attrs).toMatch(/\bsrc=/);
  });

  it("the local engine setup binds the engine to this computer only", () => {
    const html = read("public/phonara-local-setup.html");
    expect(html).toContain("uvicorn server:app --host 127.0.0.1 --port 8010");
    expect(html).not.toContain("0.0.0.0");
    expect(html).toContain("<title>Phonara Local Engine Setup — Zemora</title>");
  });

  it("the Telugu sample player embeds four playable WAV samples", () => {
    const html = read("public/phonara_telugu_player.html");
    const samples = [...html.matchAll(/src="data:audio\/wav;base64,([A-Za-z0-9+/=]+)"/g)].map((m) => Buffer.from(m[1], "base64"));
    expect(samples).toHaveLength(4);
    for (const s of samples) expect(s.subarray(0, 4).toString("latin1") + s.subarray(8, 12).toString("latin1")).toBe("RIFFWAVE");
    for (const name of ["మాధురి", "ఆదిత్య", "ప్రియ", "విక్రమ్"]) expect(html).toContain(name);
  });

  it("the return policy links the refund policy; the static policies link back to the app", () => {
    expect(read("public/return-policy.html")).toContain('href="/refund-policy.html"');
    for (const p of ["refund", "return", "shipping"]) expect(read(`public/${p}-policy.html`)).toContain('<a class="back" href="/">← Back to App</a>');
  });
});

describe("forwarding policy pages", () => {
  it.each([
    ["https://zemora.example", "privacy-policy", "https://zemora.example/privacy-policy"],
    ["https://zemora.example/site/", "terms-of-service", "https://zemora.example/site/terms-of-service"],
    ["javascript:alert(1)//", "terms-of-service", null],
    ["not a url", "privacy-policy", null],
  ])("site %s, page %s → %s", (site, path, target) => expect(siteAddress(site, path)).toBe(target));

  it("forward with a zero-delay refresh and a canonical link, escaped; without a site they send nowhere", () => {
    const html = forwardingPage("Privacy", 'https://zemora.example/p?a="b"');
    expect(html).toContain('<meta http-equiv="refresh" content="0; url=https://zemora.example/p?a=&quot;b&quot;" />');
    expect(html).toContain('<link rel="canonical" href="https://zemora.example/p?a=&quot;b&quot;" />');
    expect(html).toContain("This page has moved to <a");
    const none = forwardingPage("Privacy", null);
    expect(none).not.toContain("refresh");
    expect(none).not.toContain("<a ");
    // Both addresses of a page are one document.
    for (const page of FORWARDING_PAGES) expect(page.files).toHaveLength(2);
  });
});

describe("the animation add-on", () => {
  async function page(body: string) {
    const observed: { cb: (e: { target: Element; isIntersecting: boolean }[]) => void; unobserved: Element[] }[] = [];
    const dom = new JSDOM(`<!doctype html><body>${body}</body>`, { url: "http://localhost/", runScripts: "outside-only", pretendToBeVisual: true });
    const win = dom.window as unknown as Window & typeof globalThis & { zemAnimations: { typewriter(el: Element, texts: string[], speed?: number): void } };
    (win as unknown as { IntersectionObserver: unknown }).IntersectionObserver = class {
      unobserved: Element[] = [];
      constructor(cb: (e: { target: Element; isIntersecting: boolean }[]) => void) {
        observed.push({ cb, unobserved: this.unobserved });
      }
      observe() {}
      unobserve(el: Element) {
        this.unobserved.push(el);
      }
    };
    (win as unknown as { eval(s: string): void }).eval(read("public/zem-animations.js"));
    if (win.document.readyState === "loading") await new Promise((ok) => win.document.addEventListener("DOMContentLoaded", ok));
    return { win, doc: win.document, observed };
  }

  it("an element scrolled into view, out and back keeps its visible class", async () => {
    const { doc, observed } = await page('<div class="fade-up" id="a"></div>');
    const el = doc.getElementById("a")!;
    observed[0].cb([{ target: el, isIntersecting: true }]);
    observed[0].cb([{ target: el, isIntersecting: false }]);
    observed[0].cb([{ target: el, isIntersecting: true }]);
    expect(el.classList.contains("visible")).toBe(true);
    expect(observed[0].unobserved[0]).toBe(el);
  });

  it("adds the two pointer circles and moves the magnetic element by 0.22 of the offset", async () => {
    const { win, doc } = await page('<button class="magnetic" id="m">x</button>');
    expect(doc.querySelectorAll(".zem-cursor-dot, .zem-cursor-ring")).toHaveLength(2);
    const m = doc.getElementById("m")!;
    m.getBoundingClientRect = () => ({ left: 0, top: 0, width: 100, height: 100, right: 100, bottom: 100, x: 0, y: 0, toJSON() {} }) as DOMRect;
    m.dispatchEvent(new win.MouseEvent("pointermove", { clientX: 100, clientY: 50, bubbles: true }));
    expect(m.style.transform).toBe("translate(11px, 0px)");
    m.dispatchEvent(new win.MouseEvent("pointerleave"));
    expect(m.style.transform).toBe("");
  });

  it("the typewriter types, holds, deletes and moves to the next text", async () => {
    const { win, doc } = await page('<span id="t"></span>');
    vi.useFakeTimers();
    try {
      win.setTimeout = setTimeout as unknown as typeof win.setTimeout;
      const t = doc.getElementById("t")!;
      win.zemAnimations.typewriter(t, ["ab", "c"], 80);
      expect(t.textContent).toBe("a");
      vi.advanceTimersByTime(80);
      expect(t.textContent).toBe("ab");
      vi.advanceTimersByTime(1200);
      expect(t.textContent).toBe("a");
      vi.advanceTimersByTime(40);
      expect(t.textContent).toBe("");
      vi.advanceTimersByTime(40);
      expect(t.textContent).toBe("c");
    } finally {
      vi.useRealTimers();
    }
  });
});
