// The companion in the real window. On a desktop without a compositing
// manager its popup is drawn opaque at the size of what it shows (no black
// area around it); with one it stays see-through. A screen question typed
// in the popup is answered through the user's own vision-capable account
// (a fake OpenAI-compatible provider on loopback added on the Accounts
// screen), and "eyes off" hides the eyes.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, describe, it } from "node:test";
import { startFakeProvider } from "../e2e/fakeProvider.mjs";
import { Key, byCss, byLabel, byRole, gone, launchApp, startDesktop, typeInto, until } from "./realWindow.mjs";

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c().catch(() => {});
});

// The share of pure black pixels in a region of the X screen, as the user
// sees it (what the X server shows, not what the page believes it drew).
function blackShare(display, { x, y, width, height }) {
  const raw = execFileSync(
    "ffmpeg",
    ["-loglevel", "error", "-f", "x11grab", "-video_size", `${width}x${height}`, "-i", `${display}+${x},${y}`, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
    { maxBuffer: 64 * 1024 * 1024 },
  );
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

describe("the companion's eyes and screen questions", () => {
  it("answers what is on the screen through the connected account, and hides the eyes on 'eyes off'", async () => {
    const desktop = startDesktop();
    cleanups.push(async () => desktop.stop());
    const fake = await startFakeProvider();
    cleanups.push(() => fake.close());
    const app = await launchApp(desktop);
    cleanups.push(() => app.quit({ keepProfile: false }));
    const { driver } = app;
    await app.window("main", { timeout: 60_000 });
    await pastFirstRun(driver);

    await (await byCss(driver, "button[title='Settings']")).click();
    const form = await byRole(driver, "group", "Add an account");
    const provider = await byLabel(driver, "Provider", { within: form });
    await provider.click();
    await (await provider.findElement({ css: "option[value='chatgpt']" })).click();
    await typeInto(await byLabel(driver, "Account label", { within: form }), "Eyes");
    await typeInto(await byLabel(driver, "API key", { within: form }), "sk-live-journey-bbbbbbbbbbbbbbbb");
    await typeInto(await byLabel(driver, "Base address", { within: form }), `${fake.url}/v1`);
    await typeInto(await byLabel(driver, "Model", { within: form }), "gpt-4o");
    await (await byRole(driver, "button", "Add account", { within: form })).click();
    await byCss(driver, "tr[data-account-label='Eyes']");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone(driver, "[data-accounts-panel]");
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
