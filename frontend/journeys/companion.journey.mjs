// The companion in the real window. On a desktop without a compositing
// manager its popup is drawn opaque at the size of what it shows (no black
// area around it); with one it stays see-through. A screen question typed
// in the popup is answered through the user's own vision-capable account
// (a fake OpenAI-compatible provider on loopback added on the Accounts
// screen), and "eyes off" hides the eyes. Marking the screen works on
// either desktop: without a compositor over a still picture of the screen
// (what the user marks is what is answered about), with one see-through.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, describe, it } from "node:test";
import { startFakeProvider } from "../e2e/fakeProvider.mjs";
import { Key, addAccountFromSettings, byCss, byLabel, byRole, gone, launchApp, startDesktop, typeInto, until } from "./realWindow.mjs";

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c().catch(() => {});
});

// A region of the X screen as the user sees it (what the X server shows,
// not what the page believes it drew), without the pointer, as RGB bytes.
function grab(display, { x, y, width, height }) {
  return execFileSync(
    "ffmpeg",
    ["-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", `${width}x${height}`, "-i", `${display}+${x},${y}`, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
    { maxBuffer: 64 * 1024 * 1024 },
  );
}

// A JPEG's pixels as RGB bytes.
function decodeJpeg(base64) {
  return execFileSync("ffmpeg", ["-loglevel", "error", "-f", "image2pipe", "-c:v", "mjpeg", "-i", "-", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], {
    input: Buffer.from(base64, "base64"),
    maxBuffer: 64 * 1024 * 1024,
  });
}

// The share of pixels of two pictures of one size that differ noticeably
// (more than compression changes).
function changedShare(a, b) {
  assert.equal(a.length, b.length, "pictures of one size");
  let changed = 0;
  for (let i = 0; i + 2 < a.length; i += 3) if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 40) changed++;
  return changed / (a.length / 3);
}

// The share of pure black pixels in a region of the X screen.
function blackShare(display, region) {
  const raw = grab(display, region);
  let black = 0;
  for (let i = 0; i + 2 < raw.length; i += 3) if (raw[i] < 4 && raw[i + 1] < 4 && raw[i + 2] < 4) black++;
  return black / (raw.length / 3);
}

async function popupOnScreen(desktop, app) {
  await app.window("elvy-companion-popup", { timeout: 60_000 });
  const { driver } = app;
  // Settled: the popup has placed itself for what it shows.
  await byCss(driver, "[data-root-view='elvy-companion-popup']", { timeout: 30_000 });
  await new Promise((r) => setTimeout(r, 1_500));
  const rect = await driver.manage().window().getRect();
  const inner = await driver.executeScript("return { width: innerWidth, height: innerHeight, opaque: document.documentElement.classList.contains('opaque-panel-window'), see: document.documentElement.classList.contains('transparent-panel-window') }");
  return { rect, inner, black: blackShare(desktop.env.DISPLAY, { x: Math.max(0, rect.x), y: Math.max(0, rect.y), width: inner.width, height: inner.height }) };
}

async function pastFirstRun(driver) {
  await byRole(driver, "dialog", "Welcome to Zemora", { timeout: 60_000 });
  await (await byRole(driver, "button", "Skip")).click();
  const gate = await byRole(driver, "dialog", "Pick your workspace");
  await (await byRole(driver, "button", "Launch Workspace", { within: gate })).click();
  await gone(driver, "[role='dialog'][aria-label='Pick your workspace']");
}

describe("the companion popup", () => {
  it("on first start without a compositor is opaque, sized to its content, with no black area", async () => {
    const desktop = startDesktop();
    cleanups.push(async () => desktop.stop());
    const app = await launchApp(desktop);
    cleanups.push(() => app.quit({ keepProfile: false }));
    const seen = await popupOnScreen(desktop, app);
    assert.equal(seen.inner.opaque, true, "the page knows it is drawn opaque");
    assert.ok(seen.black < 0.02, `black share of the popup's region: ${seen.black}`);
    assert.ok(seen.inner.width < 880 || seen.inner.height < 620, `the popup is its content's size, not the 880x620 box: ${JSON.stringify(seen.inner)}`);
    await app.quit({ keepProfile: false });
  });

  it("with a compositor stays see-through", async () => {
    const desktop = startDesktop({ compositor: true });
    cleanups.push(async () => desktop.stop());
    const app = await launchApp(desktop);
    cleanups.push(() => app.quit({ keepProfile: false }));
    const seen = await popupOnScreen(desktop, app);
    assert.equal(seen.inner.opaque, false);
    assert.equal(seen.inner.see, true);
    await app.quit({ keepProfile: false });
  });
});

// A desktop without a compositor, the program past its first start, and a
// vision-capable account (a fake OpenAI-compatible provider on loopback)
// added on the Accounts screen as a user adds one.
async function withVisionAccount() {
  const desktop = startDesktop();
  cleanups.push(async () => desktop.stop());
  const fake = await startFakeProvider();
  cleanups.push(() => fake.close());
  const app = await launchApp(desktop);
  cleanups.push(() => app.quit({ keepProfile: false }));
  await app.window("main", { timeout: 60_000 });
  await pastFirstRun(app.driver);
  await addAccountFromSettings(app.driver, { provider: "chatgpt", label: "Eyes", apiKey: "sk-live-journey-bbbbbbbbbbbbbbbb", baseUrl: `${fake.url}/v1`, model: "gpt-4o" });
  return { desktop, fake, app };
}

const xdo = (desktop, args) => execFileSync("/usr/bin/xdotool", args, { env: { ...desktop.env, PATH: "/usr/bin:/bin" }, encoding: "utf8" }).trim();
const guideShown = (desktop) => {
  try {
    return xdo(desktop, ["search", "--onlyvisible", "--name", "^Zoda Ri DO Screen Guide$"]).split("\n").filter(Boolean);
  } catch {
    return [];
  }
};

// A lasso drawn with the real mouse around the rectangle, as a user circles
// an area: press, go round it in small steps, release.
function drawLasso(desktop, { x, y, width, height }) {
  const corners = [
    [x, y],
    [x + width, y],
    [x + width, y + height],
    [x, y + height],
    [x, y + 4],
  ];
  xdo(desktop, ["mousemove", String(x), String(y)]);
  xdo(desktop, ["mousedown", "1"]);
  let [px, py] = corners[0];
  for (const [cx, cy] of corners.slice(1)) {
    for (let i = 1; i <= 8; i++) xdo(desktop, ["mousemove", String(Math.round(px + ((cx - px) * i) / 8)), String(Math.round(py + ((cy - py) * i) / 8))]);
    [px, py] = [cx, cy];
  }
  xdo(desktop, ["mouseup", "1"]);
}

// The region as it is once nothing moves there any more (the mouse rests
// elsewhere): two looks in a row that agree.
async function settled(desktop, region) {
  let last = grab(desktop.env.DISPLAY, region);
  return until(
    () => {
      const now = grab(desktop.env.DISPLAY, region);
      const same = changedShare(last, now) === 0;
      last = now;
      return same ? now : null;
    },
    { timeout: 20_000, what: "the screen at rest" },
  );
}

const lowerLeft = (main) => ({ x: Math.max(0, main.x) + 60, y: Math.max(640, Math.max(0, main.y) + main.height - 330), width: 240, height: 200 });

// The popup's "Mark the screen" button, as the user presses it.
async function markTheScreen(app) {
  await app.window("elvy-companion-popup", { timeout: 60_000 });
  await (await byRole(app.driver, "button", "Mark the screen", { timeout: 30_000 })).click();
}

describe("marking the screen", () => {
  it("without a compositor marks on a still picture of the screen, and the question is answered about that picture", async () => {
    const { desktop, fake, app } = await withVisionAccount();
    const { driver } = app;
    const main = await driver.manage().window().getRect();
    // A part of the main window at its lower left (its side bar), clear of
    // the popup (at most 620 high at the top), the guide's card (bottom
    // centre) and the companion's pointer (beside the mouse, bottom right).
    const area = lowerLeft(main);
    xdo(desktop, ["mousemove", "1590", "990"]);
    const before = await settled(desktop, area);

    await markTheScreen(app);
    await until(() => guideShown(desktop).length === 1, { timeout: 30_000, what: "the screen guide on the screen" });
    await app.window("elvy-screen-guide");
    const picture = await byCss(driver, "img[data-frozen-frame='shown']", { timeout: 30_000 });
    assert.equal(await driver.executeScript("return arguments[0].naturalWidth + 'x' + arguments[0].naturalHeight", picture), "1600x1000", "the whole display at its own size");
    assert.equal(await driver.executeScript("return document.documentElement.classList.contains('opaque-panel-window')"), true);
    assert.equal((await driver.findElements({ css: ".elvy-error" })).length, 0, "no error on the overlay");
    // What the X server shows now is the still picture: the main window as
    // it was, not black and not a blank panel.
    const during = await until(
      () => {
        const now = grab(desktop.env.DISPLAY, area);
        return changedShare(before, now) < 0.03 ? now : null;
      },
      { timeout: 20_000, what: "the still picture of the screen on the X screen" },
    );
    assert.ok(blackShare(desktop.env.DISPLAY, area) < 0.5, "not a black window");
    assert.ok(during.length > 0);

    drawLasso(desktop, area);
    const dialog = await byRole(driver, "dialog", "Ask about the marked area", { timeout: 20_000 });
    fake.clear();
    fake.script("A list of settings rows.");
    await typeInto(await byLabel(driver, "Question about the marked area", { within: dialog }), "what is this?");
    await (await byRole(driver, "button", "Ask", { within: dialog })).click();
    const answer = await byCss(driver, "[data-region-answer]", { timeout: 60_000 });
    assert.match(await answer.getText(), /A list of settings rows\./);
    // The area sent is cut from the still picture, not from the screen with
    // the lasso drawn over it: it is the marked part of the main window as
    // it was before marking.
    const sent = fake.requests.filter((r) => r.path.endsWith("/chat/completions")).at(-1);
    const jpeg = /data:image\/jpeg;base64,([A-Za-z0-9+/=]+)/.exec(JSON.stringify(sent?.body ?? {}))?.[1];
    assert.ok(jpeg, "the marked area went to the account as an image");
    const crop = decodeJpeg(jpeg);
    assert.equal(crop.length, area.width * area.height * 3, "the marked area's size");
    assert.ok(changedShare(before, crop) < 0.03, `the marked area as it was: ${changedShare(before, crop)}`);

    // Closed with the mouse, as the user closes it (the window hides under
    // the click, which a driver's click would wait on).
    const close = await (await byRole(driver, "button", "Close", { within: dialog })).getRect();
    xdo(desktop, ["mousemove", String(Math.round(close.x + close.width / 2)), String(Math.round(close.y + close.height / 2))]);
    xdo(desktop, ["click", "1"]);
    await until(() => guideShown(desktop).length === 0, { timeout: 20_000, what: "the screen guide gone" });
  });

  it("holding Ctrl+Shift without a compositor marks on a still picture of the screen", async () => {
    const { desktop, app } = await withVisionAccount();
    const { driver } = app;
    const main = await driver.manage().window().getRect();
    const area = lowerLeft(main);
    xdo(desktop, ["mousemove", "1590", "990"]);
    const before = await settled(desktop, area);
    xdo(desktop, ["keydown", "ctrl+shift"]);
    cleanups.push(async () => xdo(desktop, ["keyup", "ctrl+shift"]));
    await until(() => guideShown(desktop).length === 1, { timeout: 30_000, what: "the screen guide on the screen while the keys are held" });
    await app.window("elvy-screen-guide");
    await byCss(driver, "canvas[data-hold-marking]", { timeout: 30_000 });
    await byCss(driver, "img[data-frozen-frame='shown']", { timeout: 30_000 });
    await until(() => changedShare(before, grab(desktop.env.DISPLAY, area)) < 0.03, { timeout: 20_000, what: "the still picture of the screen on the X screen" });
    // A lasso drawn while the keys are held is taken: the guide closes at once.
    drawLasso(desktop, area);
    await until(() => guideShown(desktop).length === 0, { timeout: 20_000, what: "the screen guide closing with the mark taken" });
    xdo(desktop, ["keyup", "ctrl+shift"]);
    await app.window("elvy-companion-popup");
    const chat = await driver.executeScript("return document.body.innerText");
    assert.doesNotMatch(chat, /Screen marking could not start/);
  });

  it("with a compositor marks see-through over the live desktop", async () => {
    const desktop = startDesktop({ compositor: true });
    cleanups.push(async () => desktop.stop());
    const app = await launchApp(desktop);
    cleanups.push(() => app.quit({ keepProfile: false }));
    const { driver } = app;
    await app.window("main", { timeout: 60_000 });
    await pastFirstRun(driver);
    const main = await driver.manage().window().getRect();
    await markTheScreen(app);
    await until(() => guideShown(desktop).length === 1, { timeout: 30_000, what: "the screen guide on the screen" });
    await app.window("elvy-screen-guide");
    await byCss(driver, "[data-lasso]", { timeout: 30_000 });
    assert.equal(await driver.executeScript("return document.documentElement.classList.contains('transparent-panel-window')"), true);
    assert.equal((await driver.findElements({ css: "img[data-frozen-frame]" })).length, 0, "no still picture over a composited desktop");
    // A busy two-core machine can take the overlay's first stroke before it
    // listens; a user whose lasso left nothing draws it again.
    for (let attempt = 1; ; attempt++) {
      drawLasso(desktop, lowerLeft(main));
      try {
        await byRole(driver, "dialog", "Ask about the marked area", { timeout: 15_000 });
        break;
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }
  });
});

describe("the companion's eyes and screen questions", () => {
  it("answers what is on the screen through the connected account, and hides the eyes on 'eyes off'", async () => {
    const { fake, app } = await withVisionAccount();
    const { driver } = app;
    // The eyes in the title bar, before.
    await byCss(driver, ".elvy-eyes");

    fake.script("A code editor with one file open.");
    await app.window("elvy-companion-popup", { timeout: 30_000 });
    await (await byRole(driver, "button", "Expand the companion", { timeout: 30_000 })).click();
    await (await byRole(driver, "tab", "Chat")).click();
    const input = await byLabel(driver, "Message to ELVY");
    await typeInto(input, "what's on my screen?");
    await input.sendKeys(Key.ENTER);
    const answer = await until(
      async () => {
        const replies = await driver.findElements({ css: "[data-chat-role='assistant']" });
        const last = replies.length ? await replies[replies.length - 1].getText() : "";
        return /code editor with one file open/.test(last) ? last : null;
      },
      { timeout: 60_000, what: "the vision answer in the chat" },
    );
    assert.match(answer, /A code editor with one file open\./);
    const sent = fake.requests.filter((r) => r.path.endsWith("/chat/completions")).at(-1);
    assert.match(JSON.stringify(sent?.body ?? {}), /image/, "the screenshot went to the account");

    await typeInto(input, "eyes off");
    await input.sendKeys(Key.ENTER);
    await until(
      async () => {
        const replies = await driver.findElements({ css: "[data-chat-role='assistant']" });
        return replies.length && /The eyes are hidden\./.test(await replies[replies.length - 1].getText());
      },
      { timeout: 20_000, what: "the eyes' own answer" },
    );
    await app.window("main");
    await gone(driver, ".elvy-eyes", { timeout: 10_000 });
  });
});
