// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { renderMarkdown, sanitizeHtml } from "./markdown";
import { safeHref, safeMediaSrc } from "./safeUrls";

describe("safeHref", () => {
  it.each([
    ["https://example.test/a?b=1#c", "https://example.test/a?b=1#c"],
    ["  http://example.test  ", "http://example.test/"],
    ["HTTPS://EXAMPLE.test", "https://example.test/"],
    ["mailto:someone@example.test", "mailto:someone@example.test"],
    ["javascript:alert(1)", null],
    ["JavaScript:alert(1)", null],
    ["java\tscript:alert(1)", null],
    ["\u0001javascript:alert(1)", null],
    ["data:text/html,<script>alert(1)</script>", null],
    ["vbscript:msgbox", null],
    ["file:///etc/passwd", null],
    ["zemora://app/index.html", null],
    ["blob:zemora://app/5f0c", null],
    ["/index.html?panel=x", null],
    ["#section", null],
    ["//evil.test/x", null],
    ["http://", null],
    ["", null],
    [42, null],
  ])("%j → %j", (href, out) => expect(safeHref(href)).toBe(out));
});

describe("safeMediaSrc", () => {
  it.each([
    ["blob:zemora://app/7c9e-41", "blob:zemora://app/7c9e-41"],
    ["data:image/png;base64,iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="],
    ["data:image/svg+xml;charset=utf-8,%3Csvg%3E", "data:image/svg+xml;charset=utf-8,%3Csvg%3E"],
    ["zemora://app/assets/intro.mp4", "zemora://app/assets/intro.mp4"],
    ["http://127.0.0.1:8188/view?filename=a.png", "http://127.0.0.1:8188/view?filename=a.png"],
    ["http://localhost:7860/file=out.wav", "http://localhost:7860/file=out.wav"],
    ["data:text/html;base64,PHNjcmlwdD4=", null],
    ["data:image/png", null],
    ["data:;base64,AAAA", null],
    ["https://images.example.test/a.png", null],
    ["http://127.0.0.2:8188/a.png", null],
    ["http://localhost.evil.test/a.png", null],
    ["http://127.0.0.1.evil.test/a.png", null],
    ["https://127.0.0.1:8188/a.png", null],
    ["zemora://other/a.png", null],
    ["zemora-ipc://localhost/x", null],
    ["javascript:alert(1)", null],
    ["file:///home/u/a.png", null],
    ["a.png", null],
    [null, null],
  ])("%j → %j", (src, out) => expect(safeMediaSrc(src)).toBe(out));
});

// Parses what the renderer made, as the page would.
function dom(html: string): HTMLElement {
  const box = document.createElement("div");
  box.innerHTML = html;
  return box;
}

function dangerous(box: HTMLElement): string[] {
  const found: string[] = [];
  for (const el of box.querySelectorAll("*")) {
    const tag = el.tagName.toLowerCase();
    if (["script", "iframe", "object", "embed", "svg", "math", "style", "form", "video", "audio", "base", "meta", "link"].includes(tag)) found.push(tag);
    for (const attr of el.getAttributeNames()) {
      if (/^on/i.test(attr) || attr === "style" || attr.startsWith("data-") || attr === "srcset" || attr === "formaction") found.push(`${tag}@${attr}`);
    }
    const href = el.getAttribute("href");
    if (href != null && !safeHref(href)) found.push(`${tag}[href=${href}]`);
    const src = el.getAttribute("src");
    if (src != null && !safeMediaSrc(src)) found.push(`${tag}[src=${src}]`);
  }
  return found;
}

describe("the Markdown renderer", () => {
  it.each([
    ["script tag", "hi <script>alert(1)</script>", "hi <script>alert(1)</script>"],
    ["script block", "<script>\nalert(1)\n</script>", "<script>\nalert(1)\n</script>"],
    ["onerror attribute", '<img src="x" onerror="alert(1)">', '<img src="x" onerror="alert(1)">'],
    ["raw HTML inline", "a <b onclick=x>bold</b> c", "a <b onclick=x>bold</b> c"],
    ["raw HTML block", '<div style="position:fixed">cover</div>', '<div style="position:fixed">cover</div>'],
    ["iframe", '<iframe src="https://evil.test"></iframe>', '<iframe src="https://evil.test"></iframe>'],
    ["SVG payload", '<svg><script>alert(1)</script><a xlink:href="javascript:alert(1)">x</a></svg>', '<svg><script>alert(1)</script><a xlink:href="javascript:alert(1)">x</a></svg>'],
    ["HTML comment", "<!-- hidden --> shown", "<!-- hidden --> shown"],
  ])("%s shows as text", (_name, source, text) => {
    const box = dom(renderMarkdown(source));
    expect(dangerous(box)).toEqual([]);
    expect(box.textContent?.trim()).toBe(text);
  });

  it.each([
    ["javascript: link", "[click](javascript:alert(1))", "click"],
    ["entity-hidden javascript: link", "[click](jav&#x61;script:alert(1))", "click"],
    ["data:text/html link", "[open](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)", "open"],
    ["relative link", "[home](/index.html)", "home"],
    ["autolink of another scheme", "<vbscript:msgbox>", "vbscript:msgbox"],
    ["remote image", "![tracker](https://evil.test/pixel.png)", "tracker"],
    ["image with a script address", "![x](javascript:alert(1))", "x"],
    ["SVG document as image", "![logo](data:text/xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+)", "logo"],
  ])("%s is refused", (_name, source, text) => {
    const box = dom(renderMarkdown(source));
    expect(dangerous(box)).toEqual([]);
    expect(box.querySelector("a[href], img")).toBeNull();
    expect(box.textContent?.trim()).toBe(text);
  });

  it("makes http, https and mailto links that open outside, without a referrer", () => {
    const box = dom(renderMarkdown('[docs](https://example.test/d "Docs") <https://example.test/auto> [mail](mailto:a@example.test) www.example.test'));
    const links = [...box.querySelectorAll("a")].map((a) => [a.getAttribute("href"), a.getAttribute("rel"), a.getAttribute("target")]);
    expect(links).toEqual([
      ["https://example.test/d", "noopener noreferrer", "_blank"],
      ["https://example.test/auto", "noopener noreferrer", "_blank"],
      ["mailto:a@example.test", "noopener noreferrer", "_blank"],
      ["http://www.example.test/", "noopener noreferrer", "_blank"],
    ]);
    expect(box.querySelector("a")?.getAttribute("title")).toBe("Docs");
  });

  it("keeps images from admitted sources", () => {
    const box = dom(renderMarkdown("![a](blob:zemora://app/1) ![b](http://127.0.0.1:8188/view?x=1) ![c](data:image/png;base64,iVBORw0KGgo=)"));
    expect([...box.querySelectorAll("img")].map((i) => i.getAttribute("alt"))).toEqual(["a", "b", "c"]);
    expect(dangerous(box)).toEqual([]);
  });

  it("renders ordinary Markdown", () => {
    const box = dom(renderMarkdown("# Title\n\n**bold** _em_ ~~gone~~ `code`\n\n```ts\nconst a = 1 < 2;\n```\n\n- [x] done\n- item\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> quote"));
    expect(box.querySelector("h1")?.textContent).toBe("Title");
    expect(box.querySelector("strong")?.textContent).toBe("bold");
    expect(box.querySelector("del")?.textContent).toBe("gone");
    expect(box.querySelector("pre code")?.textContent).toBe("const a = 1 < 2;\n");
    expect(box.querySelector("pre code")?.className).toBe("language-ts");
    const box2 = box.querySelector('input[type="checkbox"]');
    expect(box2?.hasAttribute("disabled")).toBe(true);
    expect(box.querySelectorAll("td")).toHaveLength(2);
    expect(box.querySelector("blockquote")?.textContent?.trim()).toBe("quote");
    expect(dangerous(box)).toEqual([]);
  });

  it("keeps only code-language classes", () => {
    const box = dom(renderMarkdown('```x" onmouseover="alert(1)\ncode\n```\n\n```app-shell fullscreen\nx\n```'));
    expect(dangerous(box)).toEqual([]);
    for (const code of box.querySelectorAll("code")) expect(code.className === "" || /^language-[\w+#.-]+$/.test(code.className)).toBe(true);
  });
});

describe("the HTML sanitiser", () => {
  it.each([
    '<img src="x" onerror="alert(1)">',
    '<a href="javascript:alert(1)">x</a>',
    '<a href="data:text/html,<script>alert(1)</script>">x</a>',
    "<svg><g onload=alert(1)></g></svg>",
    '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>',
    '<form><button formaction="javascript:alert(1)">x</button></form>',
    '<p style="background:url(https://evil.test/leak)" data-x="1">styled</p>',
    '<input type="text" value="typed"><input type="checkbox" checked>',
    '<a href="https://ok.test" target="_self" rel="opener">ok</a>',
    '<img src="https://evil.test/pixel.png" alt="pixel">',
  ])("%s", (html) => {
    const box = dom(sanitizeHtml(html));
    expect(dangerous(box)).toEqual([]);
    for (const a of box.querySelectorAll("a[href]")) expect(a.getAttribute("rel")).toBe("noopener noreferrer");
    for (const input of box.querySelectorAll("input")) {
      expect(input.getAttribute("type")).toBe("checkbox");
      expect(input.hasAttribute("disabled")).toBe(true);
    }
  });
});
