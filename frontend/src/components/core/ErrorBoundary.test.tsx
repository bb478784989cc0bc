// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CRASH_LOG_KEY, SENT_KEY } from "../../services/update/crashReporter";
import { ErrorBoundary } from "./ErrorBoundary";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let box: HTMLDivElement;
const SECRET = "Bearer abcdefghijklmnopqrstuv0123";

function Thrower({ line }: { line: number }): never {
  throw new Error(`Request failed at line ${line} with ${SECRET}`);
}

beforeEach(() => {
  localStorage.clear();
  // The account server has no built-in address; reports go to the configured one.
  window.__ZEMORA_CONFIG__ = { apiBase: "https://api.test" };
  box = document.createElement("div");
  document.body.appendChild(box);
  root = createRoot(box);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  act(() => root.unmount());
  box.remove();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete window.__ZEMORA_CONFIG__;
});

describe("ErrorBoundary crash hooks", () => {
  it("logs the crash redacted, sends it once, and shows the fallback without the secret", async () => {
    const fetchMock = vi.fn(async () => new Response("{}", { status: 200 }));
    vi.stubGlobal("fetch", fetchMock);
    await act(async () => root.render(<ErrorBoundary surface="mode:code"><Thrower line={12} /></ErrorBoundary>));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(box.textContent).toContain("Something went wrong");
    expect(box.textContent).not.toContain("abcdefghijklmnop");

    const logs = JSON.parse(localStorage.getItem(CRASH_LOG_KEY) ?? "[]");
    expect(logs).toHaveLength(1);
    expect(logs[0].message).toContain("[REDACTED]");
    expect(JSON.stringify(logs)).not.toContain("abcdefghijklmnop");

    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toMatch(/\/api\/crash\/report$/);
    const body = JSON.parse(String(init.body));
    expect(body.message).toContain("[redacted]");
    expect(body.surface).toBe("mode:code");
    expect(JSON.stringify(body)).not.toContain("abcdefghijklmnop");
    expect(JSON.parse(localStorage.getItem(SENT_KEY) ?? "[]")).toHaveLength(1);

    // The same crash at another line is the same crash: logged, not sent again.
    act(() => root.unmount());
    root = createRoot(box);
    await act(async () => root.render(<ErrorBoundary><Thrower line={99} /></ErrorBoundary>));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(JSON.parse(localStorage.getItem(CRASH_LOG_KEY) ?? "[]").length).toBeGreaterThanOrEqual(1);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });
});
