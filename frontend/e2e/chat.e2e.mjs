// The chat panel of the agent mode in desktop emulation, on the real
// native commands of `zemora-cli session` and the fake provider's
// scripted, streamed replies: a question gets a streamed answer; the agent
// edits a file only after the user's go-ahead and the approval prompt, and
// undo and redo put the file back and forth on disk; a file saved in the
// workspace is found by retrieval and sent as context; an answer carrying
// an <img onerror> stays inert.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { requestImages, startFakeProvider, writePng } from "./fakeProvider.mjs";
import { DIST, bridgeInitScript, launchBrowser, servePages, startBridge, until } from "./support.mjs";

let browser, app, bridge, fake, work;

const MATH_BUGGY = "exports.add = (a, b) => a - b;\n";
const MATH_FIXED = "exports.add = (a, b) => a + b;\n";

before(async () => {
  browser = await launchBrowser();
  app = await servePages(DIST);
  bridge = await startBridge();
  // Every streamed word waits a little, so the page shows the answer growing.
  fake = await startFakeProvider({ chunkDelayMs: 30, models: ["fake-model", "gpt-4o-mini", "llama3.2", "llava"] });
  work = realpathSync(mkdtempSync(join(tmpdir(), "zem-chat-")));
  mkdirSync(join(work, "src"));
  writeFileSync(join(work, "src", "math.js"), MATH_BUGGY);
  writeFileSync(join(work, "README.md"), "# Demo\n\nA small project.\n");
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await app?.close();
  await fake?.close();
  if (work) rmSync(work, { recursive: true, force: true });
  rmSync(join(tmpdir(), `zem-chat-shot-${process.pid}.png`), { force: true });
});

const nativeCalls = (cmd) => bridge.state.calls.filter((c) => c.cmd === cmd);
const call = (tool, args) => `<tool_call>${JSON.stringify({ tool, args })}</tool_call>`;
const chatRequests = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));

// zemora-cli has no settings-store plug-in; the page's store calls are kept here.
function initScriptWithStore(label) {
  const script = bridgeInitScript(bridge.port, bridge.token, label);
  const marker = "const invoke = (cmd, args) =>";
  if (!script.includes(marker)) throw new Error("the bridge's page script changed");
  return script
    .replace(marker, "const sendInvoke = (cmd, args) =>")
    .replace(
      "Object.defineProperty(window",
      'const invoke = (cmd, args) => String(cmd).startsWith("plugin:store|") ? window.__zemStore(String(cmd), args ?? {}) : sendInvoke(cmd, args);\n    Object.defineProperty(window',
    );
}

const CHAT_ACCOUNT = { provider: "chatgpt", label: "Chat", key: "sk-live-chat-panel-aaaaaaaaaaaaaaaaa", base: "/v1", model: "gpt-4o" };

// `open`: a workspace file to open in the editor first.
async function chatPage(account = CHAT_ACCOUNT, { open } = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
  const stores = new Map();
  await context.exposeBinding("__zemStore", (_s, cmd, args) => {
    const op = cmd.split("|")[1];
    if (op === "load") {
      if (!stores.has(args.path)) stores.set(args.path, new Map());
      return [...stores.keys()].indexOf(args.path) + 1;
    }
    const store = [...stores.values()][args.rid - 1];
    if (op === "get") return store.has(args.key) ? [store.get(args.key), true] : [null, false];
    if (op === "set") return void store.set(args.key, args.value);
    if (op === "delete") return store.delete(args.key);
    if (op === "entries") return [...store.entries()];
    return null;
  });
  // Ghost-text completions (sent after a pause in typing) would take the
  // scripted answers meant for the questions; on a loaded machine the pause
  // between filling the box and pressing Enter is long enough to send one.
  await context.route("**/chat/completions", (route) =>
    (route.request().postData() ?? "").includes("Complete the user's unfinished message")
      ? route.fulfill({ status: 503, body: "no completions in this test" })
      : route.continue(),
  );
  const page = await context.newPage();
  await page.addInitScript(initScriptWithStore("main"));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${app.url}/index.html#code`);
  await page.waitForSelector("[data-zem-titlebar]");
  await page.getByTitle("Settings").click();
  const form = page.getByRole("group", { name: "Add an account" });
  await form.getByLabel("Provider").selectOption(account.provider);
  await form.getByLabel("Account label").fill(account.label);
  if (account.key) await form.getByLabel("API key").fill(account.key);
  await form.getByLabel("Base address").fill(`${fake.url}${account.base}`);
  await form.getByLabel("Model").fill(account.model);
  await form.getByRole("button", { name: "Add account" }).click();
  await page.waitForSelector(`tr[data-account-label='${account.label}']`);
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-accounts-panel]", { state: "detached" });
  bridge.state.dialogOpen = work;
  await page.getByRole("button", { name: "File", exact: true }).click();
  await page.getByRole("menuitem", { name: /Open Folder/ }).click();
  await page.waitForSelector(`[data-explorer-root='${work}']`);
  await until(() => nativeCalls("set_workspace_folders").length > 0, { what: "workspace sync" });
  if (open) await page.locator(`[data-path='${open}']`).click();
  // The Zemora Agent activity opens the agent mode with the chat panel.
  await page.getByRole("button", { name: "Zemora Agent" }).click();
  await page.locator("[data-chat-panel]").waitFor();
  return { page, errors, context };
}

async function send(page, text) {
  const box = page.getByLabel("Message");
  await box.fill(text);
  await box.press("Enter");
}

const lastAnswer = (page) => page.locator("[data-chat-message='assistant']").last();

describe("the chat panel", () => {
  it("streams the answer to a question in the Chat tab", async () => {
    fake.clear();
    const words = "Closures keep the variables of the scope they were made in, even after it returns.";
    fake.script(words);
    const { page, errors, context } = await chatPage();
    await page.getByRole("tab", { name: "Chat", exact: true }).click();
    // Record every length the answer had while it came in.
    await page.evaluate(() => {
      window.__lengths = [];
      new MutationObserver(() => {
        const a = [...document.querySelectorAll("[data-chat-message='assistant'] .zem-md")].at(-1);
        if (a) window.__lengths.push(a.textContent.trim().length);
      }).observe(document.querySelector("[data-chat-messages]"), { subtree: true, childList: true, characterData: true });
    });
    await send(page, "What is a closure?");
    const answerText = () => lastAnswer(page).locator(".zem-md").textContent();
    await until(async () => (await answerText()).trim() === words, { what: "the whole answer", timeout: 20_000 });
    const lengths = await page.evaluate(() => window.__lengths);
    assert.ok(lengths.some((n) => n > 0 && n < words.length), `the answer grew in steps: ${lengths.join(",")}`);
    const request = chatRequests().at(-1);
    assert.equal(request.body.stream, true, "the provider was asked to stream");
    assert.match(JSON.stringify(request.body), /What is a closure\?/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("History lists every conversation: one left with New session is there to open again", async () => {
    fake.clear();
    fake.script("The first answer.", "The second answer.");
    const { page, errors, context } = await chatPage();
    await page.getByRole("tab", { name: "Chat", exact: true }).click();
    await send(page, "first question about quokkas");
    await until(async () => (await lastAnswer(page).textContent()).includes("The first answer."), { what: "the first answer" });
    await page.getByRole("region", { name: "Chat panel" }).getByRole("button", { name: "New session", exact: true }).click();
    await page.locator("[data-chat-message]").first().waitFor({ state: "detached" });
    await send(page, "second question about wombats");
    await until(async () => (await lastAnswer(page).textContent()).includes("The second answer."), { what: "the second answer" });

    const panel = page.getByRole("region", { name: "Chat panel" });
    await panel.getByRole("button", { name: "History", exact: true }).click();
    const items = panel.locator("[data-chat-history-item]");
    await until(async () => (await items.count()) >= 2, { what: "both conversations in History" });
    const listed = await items.allTextContents();
    assert.ok(listed.some((t) => t.includes("quokkas")) && listed.some((t) => t.includes("wombats")), listed.join(" | "));
    await items.filter({ hasText: "quokkas" }).click();
    await until(async () => (await lastAnswer(page).textContent()).includes("The first answer."), { what: "the first conversation again" });
    assert.equal(await page.locator("[data-chat-message]").filter({ hasText: "wombats" }).count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a task asked in the Chat tab is answered and offers the Agent or the Engineer, which get the prompt", async () => {
    fake.clear();
    fake.script(["Change the minus to a plus.", "Start with a list and a form."]);
    const { page, errors, context } = await chatPage();
    await page.getByRole("tab", { name: "Chat", exact: true }).click();
    await send(page, "please fix the add function in src/math.js");
    await until(async () => ((await lastAnswer(page).textContent()) ?? "").includes("Change the minus to a plus."), { what: "the chat answer", timeout: 20_000 });
    const hint = page.locator("[data-chat-mode-hint='agent']");
    assert.equal(await hint.innerText(), "This looks like a Agent task. Switch modes for workspace access? Switch to Agent");
    await hint.getByRole("button", { name: "Switch to Agent" }).click();
    assert.equal(await page.getByRole("tab", { name: "Agent", exact: true }).getAttribute("aria-selected"), "true");
    assert.equal(await page.getByLabel("Message").inputValue(), "please fix the add function in src/math.js");
    assert.equal(await page.evaluate(() => localStorage.getItem("zem_ai_mode")), "agent");
    // Sent from the Agent tab it is an agent task: the go-ahead comes first.
    await page.getByLabel("Message").press("Enter");
    await page.getByRole("button", { name: "Yes, proceed" }).waitFor();
    assert.equal(readFileSync(join(work, "src", "math.js"), "utf8"), MATH_BUGGY, "nothing ran before the go-ahead");
    await page.getByRole("button", { name: "Cancel" }).click();

    await page.getByRole("tab", { name: "Chat", exact: true }).click();
    await send(page, "hello there");
    await until(async () => ((await lastAnswer(page).textContent()) ?? "").includes("Start with a list and a form."), { what: "the second chat answer", timeout: 20_000 });
    // A prompt sent while the answer is still finishing is not a new request.
    await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });
    assert.equal(await page.locator("[data-chat-mode-hint]").count(), 0, "a greeting stays in the chat");
    await send(page, "build me a todo app");
    await page.locator("[data-chat-mode-hint='engineer']").getByRole("button", { name: "Switch to Engineer" }).click();
    const brief = page.getByLabel("Describe the app to build");
    await brief.waitFor();
    assert.equal(await brief.inputValue(), "build me a todo app");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the agent edits a file after the go-ahead and the approval; undo and redo change it on disk", async () => {
    fake.clear();
    // The run, then the two calls after it: what to remember (nothing) and
    // the completion summary.
    fake.script(call("Edit", { path: "src/math.js", old_string: "a - b", new_string: "a + b" }), "Fixed add in src/math.js.", "NONE", "## Done\nAdded instead of subtracting.");
    const { page, errors, context } = await chatPage();
    await page.getByRole("tab", { name: "Agent", exact: true }).click();
    // Manual: the edit waits for the approval prompt.
    await page.getByRole("region", { name: "Chat panel" }).getByLabel("Approval mode").selectOption("manual");
    await send(page, "fix the add function in src/math.js");
    await page.getByText("Should I proceed?").waitFor();
    assert.equal(chatRequests().length, 0, "nothing is asked of the model before the go-ahead");
    await page.getByRole("button", { name: "Yes, proceed" }).click();

    const dialog = page.getByRole("alertdialog", { name: "Approve this action?" });
    await dialog.waitFor({ timeout: 20_000 });
    assert.equal(await dialog.locator("[data-approval=path]").textContent(), join(work, "src", "math.js"));
    assert.equal(readFileSync(join(work, "src", "math.js"), "utf8"), MATH_BUGGY, "nothing written before the approval");
    await dialog.getByRole("button", { name: "Approve", exact: true }).click();
    await until(() => readFileSync(join(work, "src", "math.js"), "utf8") === MATH_FIXED, { what: "the edit on disk" });
    await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });
    await page.locator("[data-chat-message='assistant']", { hasText: "Fixed add in src/math.js." }).first().waitFor();
    assert.match(await lastAnswer(page).textContent(), /Added instead of subtracting\./);

    const row = page.locator("[data-chat-file-change='src/math.js']");
    await row.getByRole("button", { name: "Undo" }).click();
    await page.locator("[data-chat-file-change='src/math.js'][data-change-state='reverted']").waitFor();
    assert.equal(readFileSync(join(work, "src", "math.js"), "utf8"), MATH_BUGGY);
    await page.getByText("Reverted src/math.js to its state before this edit.").waitFor();
    await row.getByRole("button", { name: "Redo" }).click();
    await page.locator("[data-chat-file-change='src/math.js'][data-change-state='applied']").waitFor();
    assert.equal(readFileSync(join(work, "src", "math.js"), "utf8"), MATH_FIXED);

    // The snapshots are the workspace's file history, listed by /rewind.
    await send(page, "/rewind");
    await page.getByText("Rewind Snapshots").waitFor();
    assert.match(await lastAnswer(page).textContent(), / - src\/math\.js \(/);
    assert.equal(fake.pending(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the agent creates a new file; Undo removes it from disk, Redo brings it back, and one changed since is kept", async () => {
    fake.clear();
    fake.script(
      call("Write", { path: "src/greet.js", content: "exports.greet = () => 'hi';\n" }),
      call("Write", { path: "src/kept.js", content: "exports.kept = 1;\n" }),
      "Created src/greet.js and src/kept.js.",
      "NONE",
      "## Done\nTwo files created.",
    );
    const { page, errors, context } = await chatPage();
    await page.getByRole("tab", { name: "Agent", exact: true }).click();
    await page.getByRole("region", { name: "Chat panel" }).getByLabel("Approval mode").selectOption("manual");
    await send(page, "create src/greet.js and src/kept.js");
    await page.getByRole("button", { name: "Yes, proceed" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Approve this action?" });
    for (const file of ["greet.js", "kept.js"]) {
      await dialog.waitFor({ timeout: 20_000 });
      assert.equal(await dialog.locator("[data-approval=path]").textContent(), join(work, "src", file));
      await dialog.getByRole("button", { name: "Approve", exact: true }).click();
      await until(() => existsSync(join(work, "src", file)), { what: `${file} on disk` });
    }
    await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });

    const greet = page.locator("[data-chat-file-change='src/greet.js']");
    await greet.getByRole("button", { name: "Undo" }).click();
    await page.locator("[data-chat-file-change='src/greet.js'][data-change-state='reverted']").waitFor();
    assert.equal(existsSync(join(work, "src", "greet.js")), false, "undo removed the file the agent created");
    await page.getByText("Removed src/greet.js: the agent created it in this edit.").waitFor();
    await greet.getByRole("button", { name: "Redo" }).click();
    await page.locator("[data-chat-file-change='src/greet.js'][data-change-state='applied']").waitFor();
    assert.equal(readFileSync(join(work, "src", "greet.js"), "utf8"), "exports.greet = () => 'hi';\n");
    assert.ok(nativeCalls("delete_path").some((c) => c.args.path === join(work, "src", "greet.js")), "removed through the native file command");

    // The user changed the other file since: undo says so and keeps it.
    writeFileSync(join(work, "src", "kept.js"), "exports.kept = 2; // mine now\n");
    await page.locator("[data-chat-file-change='src/kept.js']").getByRole("button", { name: "Undo" }).click();
    await page.getByText("src/kept.js was changed after the agent created it, so it was kept.", { exact: false }).waitFor();
    assert.equal(readFileSync(join(work, "src", "kept.js"), "utf8"), "exports.kept = 2; // mine now\n");
    assert.equal(await page.locator("[data-chat-file-change='src/kept.js']").getAttribute("data-change-state"), "applied");

    // /rewind lists every snapshot of the session, the creations among them.
    await send(page, "/rewind");
    await page.getByText("Rewind Snapshots").waitFor();
    const listed = await lastAnswer(page).textContent();
    assert.match(listed, / - src\/kept\.js \(created by the agent\)/);
    assert.match(listed, / - src\/greet\.js \(created by the agent\)/);
    const index = JSON.parse(readFileSync(join(work, ".zemra", "file-history", "index.json"), "utf8")).filter((e) => e.sessionId === "agent-ui");
    assert.ok(index.length >= 4);
    for (const e of index) assert.ok(listed.includes(e.id), `snapshot ${e.id} (${e.relativePath}) is listed`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  // A real 2×2 PNG, made fresh for each case.
  const PNG = { path: join(tmpdir(), `zem-chat-shot-${process.pid}.png`), make: () => writePng(PNG.path) };

  for (const [account, path, format] of [
    [CHAT_ACCOUNT, "/chat/completions", "image_url"],
    [{ provider: "claude", label: "Claude", key: "sk-ant-fake-aaaaaaaaaaaaaaaa", base: "", model: "claude-haiku-4-5" }, "/v1/messages", "anthropic"],
    [{ provider: "gemini", label: "Gemini", key: "AIza-fake-aaaaaaaaaaaaaaaaaa", base: "", model: "gemini-flash-latest" }, ":streamGenerateContent", "inline_data"],
    [{ provider: "ollama", label: "Ollama", key: "", base: "", model: "llava" }, "/api/chat", "ollama"],
  ]) {
    it(`an attached PNG reaches ${account.label} as its own image part (${format})`, async () => {
      fake.clear();
      const bytes = PNG.make();
      const { page, errors, context } = await chatPage(account);
      await page.getByRole("tab", { name: "Chat", exact: true }).click();
      await page.getByLabel("Attach files").setInputFiles(PNG.path);
      await page.getByRole("list", { name: "Attachments" }).getByText(/shot-\d+\.png/).waitFor();
      await send(page, "What colour is this picture?");
      await until(() => fake.requests.some((r) => r.path.endsWith(path)), { what: `the ${account.label} request` });
      await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });
      const request = fake.requests.find((r) => r.path.endsWith(path));
      const images = requestImages(request.body);
      assert.equal(images.length, 1, "one image part");
      assert.equal(images[0].format, format);
      assert.equal(images[0].data, bytes, "the PNG's own bytes reached the provider");
      if (format !== "ollama") assert.equal(images[0].mime, "image/png");
      assert.match(JSON.stringify(request.body), /What colour is this picture\?/);
      assert.equal(await page.getByText("cannot see images", { exact: false }).count(), 0);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("an image attached to an agent task goes with the run's model call", async () => {
    fake.clear();
    fake.script("It shows a red square.", "NONE");
    const bytes = PNG.make();
    const { page, errors, context } = await chatPage();
    await page.getByRole("tab", { name: "Agent", exact: true }).click();
    await page.getByLabel("Attach files").setInputFiles(PNG.path);
    await page.getByRole("list", { name: "Attachments" }).getByText(/shot-\d+\.png/).waitFor();
    await send(page, "describe this screenshot");
    await page.locator("[data-chat-message='assistant']", { hasText: "It shows a red square." }).waitFor({ timeout: 20_000 });
    await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });
    const [run] = chatRequests();
    assert.deepEqual(requestImages(run.body).map((i) => [i.format, i.mime, i.data]), [["image_url", "image/png", bytes]]);
    assert.match(JSON.stringify(run.body), /describe this screenshot/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("an account that cannot see images says so and gets the text; a PDF goes as the text of its pages", async () => {
    fake.clear();
    PNG.make();
    const pdf = join(tmpdir(), `zem-chat-plan-${process.pid}.pdf`);
    execFileSync("/usr/bin/python3", ["-c", [
      "import sys",
      "content = b'BT /F1 12 Tf 72 720 Td (Launch checklist: rotate the keys) Tj ET'",
      "objs = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>', b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>', b'<< /Length %d >>\\nstream\\n' % len(content) + content + b'\\nendstream', b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']",
      "out = b'%PDF-1.4\\n'; offs = []",
      "for i, o in enumerate(objs): offs.append(len(out)); out += b'%d 0 obj\\n' % (i + 1) + o + b'\\nendobj\\n'",
      "x = len(out); out += b'xref\\n0 %d\\n0000000000 65535 f \\n' % (len(objs) + 1) + b''.join(b'%010d 00000 n \\n' % o for o in offs)",
      "out += b'trailer\\n<< /Size %d /Root 1 0 R >>\\nstartxref\\n%d\\n%%%%EOF\\n' % (len(objs) + 1, x)",
      "open(sys.argv[1], 'wb').write(out)",
    ].join("\n"), pdf]);
    const { page, errors, context } = await chatPage({ provider: "ollama", label: "Text only", key: "", base: "", model: "llama3.2" });
    await page.getByRole("tab", { name: "Chat", exact: true }).click();
    await page.getByLabel("Attach files").setInputFiles([PNG.path, pdf]);
    await page.getByRole("list", { name: "Attachments" }).getByText(/zem-chat-plan-\d+\.pdf/).waitFor();
    await send(page, "Summarise the attachments");
    await page.locator("[data-chat-message='assistant']", { hasText: "Text only cannot see images, so the attached image was left out of the request." }).waitFor({ timeout: 20_000 });
    await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });
    const request = fake.requests.find((r) => r.path.endsWith("/api/chat"));
    assert.deepEqual(requestImages(request.body), [], "no image went to an account that cannot see it");
    const sent = JSON.stringify(request.body);
    assert.match(sent, /## PDF: zem-chat-plan-\d+\.pdf \(\d+B, 1 page\)\\n### Page 1\\nLaunch checklist: rotate the keys/);
    assert.doesNotMatch(sent, /application\/pdf as base64/);
    rmSync(pdf, { force: true });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a file saved in the workspace is found by retrieval and sent with the question", async () => {
    fake.clear();
    fake.script("It retries three times.");
    const { page, errors, context } = await chatPage();
    await page.getByRole("tab", { name: "Chat", exact: true }).click();
    writeFileSync(
      join(work, "src", "retryPolicy.js"),
      "// How often the uploader retries a failed chunk.\nexports.quokkaRetryBudget = function quokkaRetryBudget(attempt) {\n  return attempt < 3;\n};\n",
    );
    // What the editor announces when it saved a file.
    await page.evaluate((path) => window.dispatchEvent(new CustomEvent("zemra:file:saved", { detail: { filePath: path } })), join(work, "src", "retryPolicy.js"));
    await send(page, "How does quokkaRetryBudget decide to retry?");
    await page.locator("[data-chat-sources*='src/retryPolicy.js']").waitFor({ timeout: 20_000 });
    await until(async () => (await lastAnswer(page).textContent()).includes("It retries three times."), { what: "the answer" });
    const body = JSON.stringify(chatRequests().at(-1).body);
    assert.match(body, /Relevant code from the workspace/);
    assert.match(body, /return attempt < 3;/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("an answer with <img onerror> stays inert", async () => {
    fake.clear();
    fake.script('Here you go: <img src="x" onerror="window.__pwned = 1"> and <script>window.__pwned = 2</script> [link](javascript:window.__pwned=3)');
    const { page, errors, context } = await chatPage();
    await page.getByRole("tab", { name: "Chat", exact: true }).click();
    await send(page, "Show me an image");
    await until(async () => (await lastAnswer(page).textContent()).includes("Here you go"), { what: "the answer" });
    await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });
    await page.waitForTimeout(300);
    const report = await lastAnswer(page).evaluate((el) => ({
      pwned: window.__pwned ?? null,
      images: el.querySelectorAll("img").length,
      scripts: el.querySelectorAll("script").length,
      handlers: [...el.querySelectorAll("*")].flatMap((n) => n.getAttributeNames().filter((a) => a.startsWith("on"))),
      jsLinks: [...el.querySelectorAll("a")].filter((a) => /^javascript:/i.test(a.getAttribute("href") ?? "")).length,
      text: el.textContent,
    }));
    assert.deepEqual({ ...report, text: undefined }, { pwned: null, images: 0, scripts: 0, handlers: [], jsLinks: 0, text: undefined });
    assert.match(report.text, /<img src="x" onerror="window.__pwned = 1">/, "the markup is shown as text");
    assert.deepEqual(errors, []);
    await context.close();
  });
  it("/create-agent saves an agent the menu then offers; /multi runs architect, executor and reviewer after the go-ahead; /compress reports", async () => {
    fake.clear();
    const { page, errors, context } = await chatPage();
    await page.getByRole("tab", { name: "Agent", exact: true }).click();
    await send(page, "/create-agent writes the docs");
    const wizard = page.getByRole("dialog", { name: "Create agent" });
    await wizard.getByLabel("Documenter").check();
    await wizard.getByRole("button", { name: "Next" }).click();
    await wizard.getByLabel("Agent name").fill("Doc Helper");
    for (let i = 0; i < 7; i++) await wizard.getByRole("button", { name: "Next" }).click();
    await wizard.getByRole("button", { name: "Create agent" }).click();
    await page.getByText("Created custom agent Doc Helper.").waitFor();
    const saved = JSON.parse(readFileSync(join(work, ".zem-agents", "doc-helper.json"), "utf8"));
    assert.equal(saved.identifier, "doc-helper");
    assert.match(saved.systemPrompt, /^You are a documenter\./);
    await page.getByLabel("Message").fill("/doc-h");
    await page.getByRole("option", { name: /\/doc-helper/ }).waitFor();
    await page.getByLabel("Message").fill("");

    // Each role is one agent run. Planning and reviewing end with a plain
    // answer; the executor, held to making changes, is nudged once first.
    fake.script("1. Add bin/cli.js with a --help flag.", "I will add bin/cli.js.", "Added bin/cli.js.", "Looks fine to me.");
    await send(page, "/multi build a CLI");
    await page.getByText("Should I proceed?").waitFor();
    assert.equal(chatRequests().length, 0, "nothing runs before the go-ahead");
    await page.getByRole("button", { name: "Yes, proceed" }).click();
    await page.getByText("Multi-agent task complete.").waitFor({ timeout: 20_000 });
    for (const heading of ["Architecture Plan", "Implementation", "Review"]) await page.locator("[data-chat-message='assistant'] h2", { hasText: heading }).first().waitFor();
    const asked = chatRequests().map((r) => JSON.stringify(r.body));
    assert.equal(asked.length, 4);
    assert.match(asked[0], /You are the architect/);
    assert.match(asked[1], /You are the executor/);
    assert.match(asked[3], /You are the reviewer/);
    assert.match(asked[3], /Added bin\/cli\.js\./, "the reviewer reads the implementation");
    assert.match(asked[0], /build a CLI/);

    await send(page, "/compress");
    await page.locator("[data-chat-message='assistant']", { hasText: /Compressed: \d+ to \d+ tokens \(saved \d+, \d+%\)/ }).waitFor();
    assert.equal(fake.pending(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

});

// The agent in the Agent tab under each approval mode: what asks, what is
// applied at once with its diff, plans approved only by the user, and the
// agent's questions answered by clicking.
describe("the Agent tab's approval modes, plans and questions", () => {
  // A new workspace file per case, so the cases do not see each other's edits.
  const fresh = (name, text) => {
    mkdirSync(join(work, "cases"), { recursive: true });
    writeFileSync(join(work, "cases", name), text);
    return `cases/${name}`;
  };
  const dialog = (page) => page.getByRole("alertdialog", { name: "Approve this action?" });
  // Counts every approval prompt the page ever shows.
  const countDialogs = (page) =>
    page.evaluate(() => {
      window.__dialogs = 0;
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.nodeType === 1 && (n.matches("[role=alertdialog]") || n.querySelector("[role=alertdialog]"))) window.__dialogs++;
      }).observe(document.body, { subtree: true, childList: true });
    });
  const proceed = async (page) => {
    await page.getByRole("button", { name: "Yes, proceed" }).click();
  };
  const agentTab = async (page, mode) => {
    await page.getByRole("tab", { name: "Agent", exact: true }).click();
    await page.getByRole("region", { name: "Chat panel" }).getByLabel("Approval mode").selectOption(mode);
  };
  const settled = (page) => page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 30_000 });

  it("the reply streams in as it comes, the tool step runs between the replies, and Stop ends the model call", async () => {
    fake.clear();
    const readme = fresh("stream.md", "# Streams\n");
    const long = Array.from({ length: 150 }, (_, i) => `word${i}`).join(" ");
    fake.script(`Reading the file first. ${call("Read", { path: readme })}`, `It is a short note. ${long}`);
    const { page, errors, context } = await chatPage();
    await agentTab(page, "auto");
    // The first-task card speaks the interface language only.
    await send(page, `explain ${readme} to me`);
    const card = page.locator("[data-chat-message='assistant']", { hasText: "Should I proceed?" });
    await card.waitFor();
    assert.match(await card.innerText(), /Approving once lets later requests of this session run without asking\./);
    assert.doesNotMatch(await card.innerText(), /cheste|adagakunda/);
    await proceed(page);

    await page.locator("[data-chat-message='assistant']", { hasText: "Reading the file first." }).waitFor({ timeout: 20_000 });
    // The step sits between the reply that asked for it and the next one.
    await page.locator("[data-chat-message='assistant']", { hasText: "Reading the file first." }).locator("[data-agent-step='Read'][data-agent-step-status='done']").waitFor({ state: "attached", timeout: 20_000 });
    const growing = page.locator("[data-chat-streaming='yes']");
    await until(async () => (await growing.count()) > 0 && /word3\b/.test(await growing.textContent()), { what: "the second reply arriving", timeout: 20_000 });
    assert.equal(await page.locator("[data-chat-message='assistant']", { hasText: "<tool_call>" }).count(), 0, "tool-call blocks are not shown");
    await page.getByRole("region", { name: "Chat panel" }).getByRole("button", { name: "Stop", exact: true }).click();
    await settled(page);
    await until(() => chatRequests().at(-1)?.aborted === true, { what: "the model call closed by Stop" });
    const kept = await page.locator("[data-chat-message='assistant']", { hasText: "It is a short note." }).textContent();
    assert.doesNotMatch(kept, /word149/, "the reply stopped where Stop came");
    assert.equal(await growing.count(), 0);
    assert.equal(chatRequests().at(-1).body.stream, true, "the agent's model call streams");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("Edit automatically applies edits without a dialog, lists each diff, and the picker is the coding panel's too", async () => {
    fake.clear();
    const a = fresh("auto-a.txt", "alpha\n");
    const b = fresh("auto-b.txt", "beta\n");
    fake.script(
      [call("Edit", { path: a, old_string: "alpha", new_string: "ALPHA" }), call("Edit", { path: b, old_string: "beta", new_string: "BETA" })].join("\n"),
      "Both files are upper-case now.",
      "NONE",
      "## Done\nUpper-cased two files.",
    );
    const { page, errors, context } = await chatPage();
    await agentTab(page, "auto_edit");
    assert.match(await page.getByRole("region", { name: "Chat panel" }).locator("[data-approval-mode-note]").innerText(), /^Apply edits without asking, and show every diff\. Edits are applied at once/);
    await countDialogs(page);
    await send(page, `upper-case ${a} and ${b}`);
    await proceed(page);
    await settled(page);
    assert.equal(readFileSync(join(work, a), "utf8"), "ALPHA\n");
    assert.equal(readFileSync(join(work, b), "utf8"), "BETA\n");
    assert.equal(await page.evaluate(() => window.__dialogs), 0, "no approval prompt");
    for (const [path, line] of [[a, "+ALPHA"], [b, "+BETA"]]) {
      const row = page.locator(`[data-chat-file-change='${path}']`);
      await row.getByText("Diff").click();
      assert.match(await row.locator("[data-file-change-diff] pre").textContent(), new RegExp(`^\\${line}$`, "m"));
    }
    assert.equal(await page.evaluate(() => localStorage.getItem("zemra.approvalMode.v1.agent")), "auto_edit");
    // The coding panel shows the same choice.
    await page.evaluate(() => (location.hash = "#agent"));
    await page.getByLabel("Coding task").waitFor();
    assert.equal(await page.getByRole("region", { name: "Coding agent" }).getByLabel("Approval mode").inputValue(), "auto_edit");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("under Plan nothing changes until the user approves the plan the agent asks about, then the edit is made", async () => {
    fake.clear();
    const target = fresh("plan.txt", "one\n");
    fake.script(
      call("Write", { path: target, content: "two\n" }),
      call("EnterPlanMode", { plan: "1. Write two into the file." }),
      call("ExitPlanMode", {}),
      call("Write", { path: target, content: "two\n" }),
      "Wrote two.",
      "NONE",
      "## Done\nWrote two.",
    );
    const { page, errors, context } = await chatPage();
    await agentTab(page, "plan");
    await countDialogs(page);
    await send(page, `write two into ${target}`);
    await proceed(page);
    const card = page.locator("[data-chat-agent-plan='waiting']");
    await card.waitFor({ timeout: 20_000 });
    const plan = page.locator("[data-chat-message='assistant']", { has: card });
    assert.match(await plan.innerText(), /Here is my plan before I start:\s+Write two into the file\./);
    // The run waits on the user's answer to ExitPlanMode.
    await until(() => chatRequests().length === 3, { what: "the model asking to leave plan mode" });
    assert.equal(readFileSync(join(work, target), "utf8"), "one\n");
    assert.match(JSON.stringify(chatRequests()[1].body), /Plan mode does not make changes\. Approve the plan to continue\./);
    await card.getByRole("button", { name: "Approve plan" }).click();
    await settled(page);
    assert.equal(readFileSync(join(work, target), "utf8"), "two\n");
    assert.match(JSON.stringify(chatRequests()[3].body), /<tool_result tool=\\"ExitPlanMode\\">\\nPlan approved\. Executing now\./);
    assert.equal(await page.evaluate(() => window.__dialogs), 0, "the approved plan's edit asked nothing more");
    assert.equal(await page.locator("[data-chat-agent-plan]").last().innerText(), "Plan approved");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the agent's question shows its options, the run waits, and goes on with the option clicked; a denied write shows as blocked", async () => {
    fake.clear();
    const target = fresh("ask.txt", "keep\n");
    fake.script(
      call("AskUser", { question: "Which greeting should the file get?", options: ["Hello", "Hi there"], default: "Hello" }),
      call("Write", { path: target, content: "Hi there\n" }),
      "Left the file as it was.",
      "NONE",
      "## Done\nAsked.",
    );
    const { page, errors, context } = await chatPage();
    await agentTab(page, "manual");
    await send(page, `put a greeting into ${target}`);
    await proceed(page);
    const question = page.getByRole("group", { name: "Agent question" });
    await question.waitFor({ timeout: 20_000 });
    assert.equal(await page.locator("[data-chat-message='assistant']", { has: question }).locator(".zem-md").innerText(), "Which greeting should the file get?");
    assert.deepEqual(await question.getByRole("button").allInnerTexts(), ["Hello", "Hi there", "Answer"]);
    assert.equal(chatRequests().length, 1, "the run waits for the answer");
    await question.getByRole("button", { name: "Hi there" }).click();
    await page.locator("[data-agent-question='answered']").waitFor();
    assert.equal(await page.locator("[data-agent-question='answered']").innerText(), "Answered: Hi there");
    await dialog(page).waitFor({ timeout: 20_000 });
    assert.match(JSON.stringify(chatRequests()[1].body), /<tool_result tool=\\"AskUser\\">\\nHi there\\n<\/tool_result>/);
    await dialog(page).getByRole("button", { name: "Deny", exact: true }).click();
    await settled(page);
    assert.equal(readFileSync(join(work, target), "utf8"), "keep\n");
    const step = page.locator("[data-agent-step='Write']");
    assert.equal(await step.getAttribute("data-agent-step-status"), "blocked");
    assert.match(await step.textContent(), /Write cancelled by user: cases\/ask\.txt/);
    assert.deepEqual(errors, []);
    await context.close();
  });
  it("a request the Delivery Loop sends runs as an agent task only after the user accepts it in the chat, once", async () => {
    fake.clear();
    fake.script(call("Read", { path: "src/math.js" }), "Read src/math.js; nothing else to change.");
    const { page, errors, context } = await chatPage();
    await page.getByRole("navigation", { name: "Customise" }).getByRole("button", { name: "Delivery Loop" }).click();
    await page.getByLabel("Outcome").fill("the login form");
    const card = page.locator("[data-chat-proceed='waiting']");
    const question = "The Delivery Loop asks the agent to run this request in the workspace. Run it?";

    await page.getByRole("button", { name: "Run Build" }).click();
    await card.waitFor();
    assert.match(await page.locator("[data-chat-message='assistant']", { has: card }).textContent(), new RegExp(`${question.replace(/[.?]/g, "\\$&")}\\s*Implement the approved delivery plan for: the login form\\.`));
    await card.getByRole("button", { name: "Cancel" }).click();
    await page.getByText("Cancelled. Let me know if you want to try differently.").waitFor();
    assert.equal(chatRequests().length, 0, "nothing reached the model without the user's yes");

    await page.getByRole("button", { name: "Run Build" }).click();
    await card.waitFor();
    await card.getByRole("button", { name: "Yes, proceed" }).click();
    await page.locator("[data-chat-message='assistant']", { hasText: "nothing else to change" }).first().waitFor({ timeout: 30_000 });
    await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });
    assert.match(JSON.stringify(chatRequests()[0].body), /Implement the approved delivery plan for: the login form/);
    assert.equal(await page.getByText("Should I proceed?").count(), 0, "the accepted request is not asked about twice");

    // Accepting one request lets that one run; the next is asked about again.
    await page.getByRole("button", { name: "Run Verify" }).click();
    await card.waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("what the agent's prompt carries, and the context window", () => {
  // Answers by what the request asks, so the calls after a run (memories,
  // summaries) get their own answers whatever their number.
  const promptText = (body) => (Array.isArray(body?.messages) ? body.messages.map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content))).join("\n") : "");
  const answers = (replies) => (body) => {
    const text = promptText(body);
    if (text.includes("keep only durable facts")) return "NONE";
    if (text.includes("Consolidate the project memory")) return "## Durable Project Memory\n- nothing new";
    if (text.includes("Summarise this coding conversation")) return "SUMMARY: add in src/math.js subtracts; nobody changed it yet.";
    // A question can read like a task to the agent, which then asks once more.
    if (text.trimEnd().split("USER:\n").at(-1).startsWith("You described this instead")) return "Nothing to change: it was a question.";
    return replies.shift() ?? "No more scripted replies.";
  };
  const agentRequest = (asked) => chatRequests().find((r) => promptText(r.body).includes(`USER:\n${asked}`));

  it("the prompt carries the open file, the file tree, the project's records and recalled work; ultrathink and a token budget say so; the gauge and /context count the system prompt; /compact asks the model and the next run gets the summary", async () => {
    fake.clear();
    mkdirSync(join(work, ".zemra"), { recursive: true });
    writeFileSync(join(work, ".zemra", "prompts.json"), JSON.stringify([{ prompt: "make the header blue" }]));
    writeFileSync(join(work, ".zemra", "preview.json"), JSON.stringify({ url: "http://127.0.0.1:5173", connection: "connected" }));
    const router = answers(["The add function in src/math.js subtracts its arguments.", "We found that add subtracts.", "After the summary."]);
    fake.script(...Array.from({ length: 12 }, () => router));
    const { page, errors, context } = await chatPage(CHAT_ACCOUNT, { open: "README.md" });
    await page.getByRole("tab", { name: "Agent", exact: true }).click();
    assert.equal(await page.locator("[data-chat-context]").innerText(), "0% ctx");

    await send(page, "ultrathink: explain what src/math.js exports +500k");
    await page.getByRole("button", { name: "Yes, proceed" }).click();
    await page.locator("[data-chat-message='assistant']", { hasText: "subtracts its arguments" }).waitFor({ timeout: 20_000 });
    await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });
    await page.locator("[data-chat-message='assistant']", { hasText: "Ultrathink mode - deep analysis (16k tokens)" }).waitFor();
    await page.locator("[data-chat-logs] li", { hasText: "Token budget: 500k tokens" }).waitFor({ state: "attached" });
    const first = promptText(agentRequest("ultrathink: explain what src/math.js exports +500k").body);
    assert.match(first, /Currently open file: README\.md/);
    assert.match(first, /## File tree\n(?:.*\n)*src\/math\.js/);
    assert.match(first, /## Project memory \(\.zemra\)\nRecent prompts:\n- make the header blue\nPreview: http:\/\/127\.0\.0\.1:5173 \(connected\)/);
    assert.doesNotMatch(first, /## File tree\n(?:.*\n)*\.zemra\/prompts/, "the tree lists the project, not the app's records");

    // The gauge counts what was sent: the system prompt, its tools and the
    // conversation, not the chat's own few lines.
    const shown = Number((await page.locator("[data-chat-context]").innerText()).replace("% ctx", ""));
    const sent = Math.ceil(first.length / 4) / 1280;
    assert.ok(Math.abs(shown - sent) < 0.5, `the gauge shows ${shown}% for a prompt of ${sent.toFixed(1)}%`);
    assert.ok(shown > 1, `the gauge shows ${shown}%`);

    await send(page, "what did we find about src/math.js before?");
    await page.locator("[data-chat-message='assistant']", { hasText: "We found that add subtracts." }).waitFor({ timeout: 20_000 });
    await page.locator("[data-chat-running]").waitFor({ state: "detached", timeout: 20_000 });
    assert.match(promptText(agentRequest("what did we find about src/math.js before?").body), /## Recalled from earlier work\n(?:.*\n)*.*The add function in src\/math\.js subtracts its arguments\./);

    await send(page, "/context");
    const report = page.locator("[data-chat-message='assistant']", { hasText: "% used (" });
    await report.waitFor();
    assert.match(await report.innerText(), /\d+(\.\d)?% used \(\d+k \/ 128k tokens\)/);
    assert.match(await report.innerText(), /System prompt: [1-9]\d* tokens/);

    const before = await page.locator("[data-chat-message]").count();
    const calls = chatRequests().length;
    await send(page, "/compact");
    await page.getByText(/Context compacted\. Compacted \d+ chars to \d+ chars\./).waitFor({ timeout: 20_000 });
    assert.equal(chatRequests().length, calls + 1, "/compact made one model call");
    assert.match(promptText(chatRequests().at(-1).body), /Summarise this coding conversation(?:.*\n)*.*ultrathink: explain what src\/math\.js exports/);
    assert.ok((await page.locator("[data-chat-message]").count()) < before, "the conversation shrank");

    await send(page, "and now?");
    await page.locator("[data-chat-message='assistant']", { hasText: "After the summary." }).waitFor({ timeout: 20_000 });
    const last = promptText(agentRequest("and now?").body);
    // The earlier turns go as messages before the request: the summary, not the turns it folded.
    const earlier = last.slice(0, last.indexOf("USER:\nand now?"));
    assert.match(earlier, /USER:\n\[Conversation summary\]\nSUMMARY: add in src\/math\.js subtracts/);
    assert.doesNotMatch(earlier, /USER:\nultrathink: explain/, "the compacted turns are not sent again");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
