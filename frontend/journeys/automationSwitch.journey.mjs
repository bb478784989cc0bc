// Only a start with "--automation" can be driven. An ordinary start ignores
// the environment that would open WebKit's remote inspector to any local
// process; a start with the switch lets a driver in and shows it every
// window the program has opened.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createConnection } from "node:net";
import { after, before, describe, it } from "node:test";
import { appPath, freshProfile, launchApp, startDesktop, until } from "./realWindow.mjs";

let desktop;

before(() => {
  desktop = startDesktop();
});

after(() => desktop?.stop());

const listening = (port) =>
  new Promise((ok) => {
    const socket = createConnection({ host: "127.0.0.1", port }, () => {
      socket.destroy();
      ok(true);
    });
    socket.on("error", () => ok(false));
  });

describe("the automation switch", () => {
  it("an ordinary start opens no inspector, whatever its environment says", async () => {
    const profile = freshProfile();
    const port = 40000 + (process.pid % 20000);
    const env = { PATH: process.env.PATH, LANG: "C.UTF-8", ...desktop.env, ...profile.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}`, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port + 1}` };
    const child = spawn(appPath(), [], { env, stdio: "ignore" });
    try {
      await until(() => /page-load: label=main event=Finished/.test(profile.startupLog()), { timeout: 60_000, what: "the main window's page" });
      assert.equal(await listening(port), false, "no remote inspector");
      assert.equal(await listening(port + 1), false, "no inspector over HTTP");
      assert.doesNotMatch(profile.startupLog(), /automation:/);
    } finally {
      child.kill("SIGKILL");
      await new Promise((ok) => (child.exitCode !== null || child.signalCode ? ok() : child.once("exit", ok)));
      await profile.remove();
    }
  });

  it("a start with the switch is driven, and every window it opened is a driver's window", async () => {
    const app = await launchApp(desktop);
    try {
      // The main window, the screen guide and the companion popup (a window
      // that goes while this looks fails the round, and the next one looks
      // again).
      const labels = await until(async () => {
        const found = [];
        for (const handle of await app.driver.getAllWindowHandles()) {
          await app.driver.switchTo().window(handle);
          found.push(await app.driver.executeScript("return window.__ZEMORA_INTERNALS__ ? window.__ZEMORA_INTERNALS__.label : null"));
        }
        return found.length >= 3 && found.every(Boolean) ? found.sort() : null;
      }, { timeout: 60_000, what: "the program's windows" });
      assert.deepEqual(labels, ["elvy-companion-popup", "elvy-screen-guide", "main"]);
      assert.match(app.profile.startupLog(), /automation: allowed \(started with --automation\)\n[\s\S]*automation: the session drives window main/);
    } finally {
      await app.quit({ keepProfile: false });
    }
  });
});
