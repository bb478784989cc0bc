import { describe, expect, it } from "vitest";
import { classifyAgentActionRisk, createZemAgentWorkPacket, stablePacketHash } from "./packets";

const F = "```";
// What the packet made of an answer's text finds, one list at a time.
const packetOf = (text: string) => createZemAgentWorkPacket(text);

describe("the answer scan by line offsets", () => {
  it.each([
    // text, fences [language, content], task lines, citations
    ["", [], [], []],
    [`- [ ] one\n${F}js\na\nb\n${F}\n- [ ] two\n`, [["js", "a\nb"]], [1, 6], []],
    [`${F}ts\n${F}\n- [ ] after an empty fence`, [], [3], []],
    [`- [ ] before\n${F}py\nx = 1\n- [ ] inside an unclosed fence`, [["py", "x = 1\n- [ ] inside an unclosed fence"]], [1], []],
    [`${F}sh\nnpm test\n  ${F}  \nTODO: close with blanks`, [["sh", "npm test"]], [4], []],
    [`${F}md\nnot a close: ${F} here\n${F}\nsee https://a.test/x).`, [["md", `not a close: ${F} here`]], [], ["https://a.test/x"]],
    [`- [ ] crlf one\r\n${F}js\r\nq\r\n${F}\r\n- [x] crlf two\r\n`, [["js", "q"]], [1, 5], []],
    [`<zem-artifact type="html" title="T">\n<p>hi</p>\n</zem-artifact> dropped\n- [ ] after the tag`, [], [4], []],
    [`${F}\n${F}\n${F}\n${F}js\nz\n${F}`, [["", `${F}js\nz`]], [], []],
    ["\u00a0- [ ] after a no-break space\n\ufeff1. Build it\n\u3000todo: wide blank\n9 lives", [], [1, 2, 3], []],
  ] as Array<[string, Array<[string, string]>, number[], string[]]>)("%j", (text, fences, taskLines, urls) => {
    const fenced = packetOf(text).artifacts.filter((a) => a.source === "fenced_block");
    expect(fenced.map((a) => [a.language, a.content])).toEqual(fences);
    expect(packetOf(text).tasks.map((t) => t.sourceLine)).toEqual(taskLines);
    expect(packetOf(text).citations.map((c) => c.url)).toEqual(urls);
  });

  it("a tagged artifact keeps its lines and the prose around it", () => {
    const text = `Intro\n<ZEM-ARTIFACT type="svg" title="Logo"><svg>\n<g/>\n</svg></zem-artifact>\nOutro https://b.test/`;
    const packet = createZemAgentWorkPacket(text);
    expect(packet.artifacts.map((a) => [a.source, a.type, a.title, a.content])).toEqual([["zem_artifact_tag", "svg", "Logo", "<svg>\n<g/>\n</svg>"]]);
    expect(packet.summary).toBe("Intro");
    expect(packet.citations.map((c) => c.url)).toEqual(["https://b.test/"]);
  });

  it.each([
    // the one-pass word search of a long text answers as the short form does
    ["short", "please rm -rf build", "high"],
    ["long", `${"x ".repeat(2_000)}\nplease rm -rf build`, "high"],
    ["long, a word inside a longer one", `${"y ".repeat(2_000)}\nundelete from t;`, "low"],
    ["long, delete implies del", `${"y ".repeat(2_000)}\nDELETE FROM users;`, "high"],
    ["long, medium", `${"z ".repeat(2_000)}\nnpm install left-pad`, "medium"],
    ["long, nothing", "quiet ".repeat(1_000), "low"],
  ])("risk of a %s text", (_label, text, level) => {
    expect(classifyAgentActionRisk(text).level).toBe(level);
  });

  // Each rule is tried only where one of its words begins a word, so every
  // form a rule accepts is listed here, in mixed case, after a long text
  // and in the middle of a line.
  const pad = "lorem ipsum ".repeat(300);
  it.each([
    ["Remove-Item .\\out -Recurse", ["destructive_file"]],
    ["then RMDIR /S build", ["destructive_file"]],
    ["erase /q *.tmp", ["destructive_file"]],
    ["git clean -fdx", ["destructive_file"]],
    ["Format C: now", ["destructive_file"]],
    ["Truncate Table sessions", ["database_destructive"]],
    ["delete\nfrom\nusers;", ["database_destructive"]],
    ["invoice send to acme", ["money_movement"]],
    ["issue a Payout today", ["money_movement"]],
    ["sign the NDA first", ["legal_commitment"]],
    ["file the taxes", []],
    ["File tax returns", ["legal_commitment"]],
    ["start LIVE trading", ["live_trading"]],
    ["place an order", ["live_trading"]],
    ["sell 5 units", ["live_trading"]],
    ["an options trade", ["live_trading"]],
    ["disable admin access", ["identity_access"]],
    ["restart computer", ["system_control"]],
    ["reg delete HKCU", ["system_control"]],
    ["disable firewall", ["system_control"]],
    ["kill process 42", ["system_control"]],
    ["pnpm add zod", ["dependency_install"]],
    ["pip3 install rich", ["dependency_install"]],
    ["cargo update", ["dependency_install"]],
    ["Deployed yesterday", ["deploy_or_release"]],
    ["OVERWRITE the config", ["writes_or_migrations"]],
    ["run the migrations", ["writes_or_migrations"]],
    ["Minimise the window", ["local_app_control"]],
    ["open the browser", ["local_app_control"]],
    ["undeploy it", []],
    ["a transferable skill", []],
    ["the xrm -rf path", []],
  ])("%j", (phrase, reasons) => {
    for (const text of [phrase, `${pad}\n  and then: ${phrase} (end)`]) expect(classifyAgentActionRisk(text).reasons).toEqual(reasons);
  });
});

describe("line patterns tried by a line's first mark", () => {
  // A line is tried only when its first mark can begin the pattern: each
  // row is one first letter, in either case where the pattern ignores it.
  it.each([
    ["Review: the list", ["the list"], []],
    ["UPGRADE: zod", ["zod"], []],
    ["\u3000follow-up: later", ["later"], []],
    ["* Wire: the bus", ["the bus"], []],
    ["Step 3: nothing to do", [], []],
    ["> npm test", [], ["npm test"]],
    ["$ zemora run", [], ["zemora run"]],
    ["\tvitest run", [], ["vitest run"]],
    ["python3 -m http.server", [], ["python3 -m http.server"]],
    ["NPM test", [], []],
    ["See npm test", [], []],
  ])("%j", (line, tasks, commands) => {
    expect(packetOf(line).tasks.map((t) => t.text)).toEqual(tasks);
    expect(packetOf(line).commands.map((c) => c.command)).toEqual(commands);
  });

  it.each([
    ["$ npm ci", "npm ci"],
    ["$npm ci", "$npm ci"],
    ["npm $ ci", "npm $ ci"],
  ])("a fenced shell line %j loses only its prompt", (line, command) => {
    expect(packetOf(`${F}bash\n${line}\n${F}`).commands.map((c) => c.command)).toEqual([command]);
  });
});

describe("ids hashed part by part", () => {
  // The parts are hashed without being joined; a CR ending a cut-off part
  // is followed by the separator in the joined key, so it is kept.
  it.each([
    ["a CRLF across the 160th character", "c".repeat(159) + "\r\nrest"],
    ["a CRLF inside the first 160", "a\r\nb"],
    ["a lone CR at the end", "x\r"],
  ])("an artifact's id is the hash of its joined key: %s", (_name, content) => {
    const [a] = createZemAgentWorkPacket({ text: "", artifacts: [{ title: "T\r", path: "p", content }] }).artifacts;
    expect(a.id).toBe(stablePacketHash(`T\r|p|${content.slice(0, 160)}|0`));
  });

  it("a packet's id is the hash of its run, its first 400 characters and its counts", () => {
    const text = "x".repeat(399) + "\r\n- [ ] later";
    const p = createZemAgentWorkPacket(text, { runId: "r" });
    expect(p.id).toBe(stablePacketHash(`r|${text.slice(0, 400)}|0|0|1|0`));
    expect(p.tasks[0].id).toBe(stablePacketHash("task|2|later"));
  });
});

describe("task and command risks", () => {
  it.each([
    "- [ ] review the list\n- [ ] write the notes\n$ npm test",
    "Quiet answer.\r\n- [ ] rm -rf build\r\n```bash\r\ngit reset --hard\r\n```",
    "TODO:delete from users;\rnext: send the report to customers\n1. Deploy it",
    "```sh\n$ npm install left-pad\n```\n- [x] drop table t",
  ])("each is the risk of its own text: %j", (text) => {
    const packet = createZemAgentWorkPacket(text);
    expect(packet.tasks.length + packet.commands.length).toBeGreaterThan(0);
    for (const item of [...packet.tasks.map((t) => [t.text, t.risk] as const), ...packet.commands.map((c) => [c.command, c.risk] as const)]) {
      expect(item[1]).toEqual(classifyAgentActionRisk(item[0]));
    }
  });
});

describe("duplicate artifacts", () => {
  const long = "x".repeat(120);
  it.each([
    // explicit artifacts, the contents kept
    [[{ content: `${long}A` }, { content: `${long}B` }], [`${long}A`]],
    [[{ content: "same", language: "js" }, { content: "same", language: "ts" }], ["same", "same"]],
    // the same hash (CRLF is read as LF), other characters: both stay
    [[{ content: "a\r\nb" }, { content: "a\nb" }], ["a\r\nb", "a\nb"]],
    // type and language are compared as one joined kind
    [[{ content: "k", type: "x|y", language: "z" }, { content: "k", type: "x", language: "y|z" }], ["k"]],
    // a CR as the 120th character is part of the compared head, whatever follows it
    [[{ content: `${long.slice(1)}\r\nA` }, { content: `${long.slice(1)}\rB` }], [`${long.slice(1)}\r\nA`]],
  ])("%j", (artifacts, kept) => {
    expect(createZemAgentWorkPacket({ text: "", artifacts }).artifacts.map((a) => a.content)).toEqual(kept);
  });
});

