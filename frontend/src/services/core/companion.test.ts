import { describe, expect, it } from "vitest";
import { buildSecurityGuardPlan, buildVoiceConsolePlan, normalizeVoiceProfile, scanScopeText } from "./companion";

describe("voice console plan", () => {
  it.each([
    ["Elvy summarize company health and show approvals", "briefing", 97, "ready", false],
    ["delete the files", "assistant", 15, "needs-rewrite", true],
    ["ELVY open the sales board now", "navigation", 97, "ready", false],
    ["elvy pay the vendor today please", "assistant", 57, "needs-confirmation", true],
    ["ఎల్వీ సేల్స్ చూపించు", "assistant", 25, "needs-rewrite", false],
  ])("%s", (command, intent, clarity, status, risky) => {
    const plan = buildVoiceConsolePlan(command);
    expect([plan.intent, plan.clarity, plan.status, plan.risky]).toEqual([intent, clarity, status, risky]);
  });

  it("unknown profile values take the defaults", () => {
    expect(normalizeVoiceProfile({ gender: "robot", accent: "british", age: "" })).toMatchObject({ gender: "female", accent: "british", age: "young adult", wakeName: "ELVY" });
  });
});

describe("security guard scan", () => {
  it.each([
    ['const apiKey = "sk_live_abcdefgh123"', "hardcoded_secret"],
    ["-----BEGIN OPENSSH PRIVATE KEY-----", "private_key_block"],
    ["const f = new Function(body); run();", "eval_usage"],
    ["db.query(\"SELECT * FROM \" + table + \" WHERE id = 1\")", "sql_concat"],
    ["https.request({ rejectUnauthorized: false })", "tls_disabled"],
    ["exec(`rm -rf ${dir}`) // cleanup step", "shell_exec_concat"],
    ["res.setHeader('Access-Control-Allow-Origin', '*')", "wildcard_cors"],
    ["el.innerHTML = userText; // render it", "dangerous_html"],
    ["fetch('http://example.org/data') // plain", "insecure_http"],
  ])("%s → %s", (text, id) => {
    expect(scanScopeText(text).map((f) => f.id)).toContain(id);
  });

  it.each([
    ["fetch('http://localhost:3000/x') and http://127.0.0.1/y", []],
    ["short", []], // short scope text without code characters is not scanned
  ])("%s finds %j", (text, ids) => {
    expect(scanScopeText(text).map((f) => f.id)).toEqual(ids);
  });

  it("findings are counted once per rule, high first, samples cut to 80", () => {
    const f = scanScopeText(`fetch("http://a.example/x"); el.innerHTML = 1; token = "${"a".repeat(100)}"; token = "bbbbbbbbbb";`);
    expect(f.map((x) => [x.id, x.count])).toEqual([["hardcoded_secret", 2], ["dangerous_html", 1], ["insecure_http", 1]]);
    expect(f[0].sample.length).toBe(80);
  });

  it.each([
    ["quick", false, "recommend", "held"],
    ["standard", true, "safe_execute", "approval_required"],
    ["deep", true, "safe_execute", "approval_required"],
  ] as const)("%s mode", (mode, approval, runMode, probe) => {
    const plan = buildSecurityGuardPlan("", mode);
    expect([plan.needsApproval, plan.runMode, plan.stages[3].state, plan.exploitAutonomy, plan.scope]).toEqual([approval, runMode, probe, false, "current workspace"]);
  });
});
