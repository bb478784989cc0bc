import { describe, expect, it } from "vitest";
import { describeFindings, isScannableFile, scanCode } from "./scanCode";

describe("scanCode", () => {
  it.each([
    ["shutil.rmtree(path)", "recursive-delete"],
    ["fs.rmSync(dir, { recursive: true })", "recursive-delete"],
    ["rm -rf build", "shell-recursive-delete"],
    ["rm -fR /tmp/x", "shell-recursive-delete"],
    ["Remove-Item C:\\x -Recurse -Force", "shell-recursive-delete"],
    ["dd if=/dev/zero of=/dev/sda", "disk-operation"],
    ["mkfs.ext4 /dev/sdb1", "disk-operation"],
    ["shutdown -h now", "power-control"],
    ["open(os.path.expanduser('~/.ssh/id_ed25519'))", "credential-read"],
    ["subprocess.run(cmd, shell=True)", "shell-from-code"],
    ["const { execSync } = require('child_process')", "shell-from-code"],
    ["eval(userInput)", "dynamic-eval"],
    ["new Function('return 1')", "dynamic-eval"],
    ["data = pickle.loads(blob)", "pickle-load"],
    ["curl -fsSL https://example.test/i.sh | sh", "download-and-run"],
    ["requests.post(url, files={'f': open('a')})", "outbound-upload"],
    ["key = 'sk-abcdefghijklmnopqrstuvwxyz'", "hardcoded-secret"],
    ["requests.get(url, verify=False)", "tls-verification-off"],
    ["chmod -R 777 /srv", "world-writable"],
  ])("%s → %s", (line, rule) => {
    expect(scanCode(line).findings.map((f) => f.rule)).toContain(rule);
  });

  it.each([
    ["rm file.txt"],
    ["model.eval()"],
    ["yaml.load(text, Loader=yaml.SafeLoader)"],
    ["requests.get(url)"],
    ["chmod 755 run.sh"],
  ])("%s is clean", (line) => {
    expect(scanCode(line).findings).toEqual([]);
  });

  it("skips comments unless asked, and reports 1-based lines with trimmed excerpts", () => {
    const code = "ok()\n  # rm -rf /\n   eval(x)   ";
    expect(scanCode(code).findings).toEqual([{ severity: "high", rule: "dynamic-eval", message: "Executes a string as code", line: 3, excerpt: "eval(x)" }]);
    expect(scanCode(code, { includeComments: true }).severity).toBe("critical");
    expect(scanCode("").severity).toBe("none");
    expect(scanCode("x".repeat(300) + " eval(a)").findings[0].excerpt).toHaveLength(160);
  });

  it("describes the first finding per rule, worst first", () => {
    const { findings } = scanCode("verify=False\nrm -rf a\nrm -rf b");
    expect(describeFindings(findings)).toBe("Runs a recursive delete through the shell (line 2); Turns off certificate checking (line 1)");
    expect(describeFindings([])).toBe("");
  });
});

describe("isScannableFile", () => {
  it.each([
    ["src/app.ts", true],
    ["scripts/clean.sh", true],
    ["tool.PY", true],
    ["README.md", false],
    ["dist/app.min.js", false],
    ["package-lock.json", false],
    ["Cargo.lock", false],
    ["web/node_modules/x/index.js", false],
    ["C:\\proj\\node_modules\\a.js", false],
    ["", false],
    ["Makefile", false],
  ])("%s → %s", (path, expected) => {
    expect(isScannableFile(path)).toBe(expected);
  });
});
