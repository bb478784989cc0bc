// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { SearchIo } from "./workspaceSearch";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let box: HTMLDivElement;
beforeEach(() => {
  localStorage.clear();
  box = document.body.appendChild(document.createElement("div"));
});
afterEach(() => {
  act(() => root?.unmount());
  box.remove();
});

async function mount(io: SearchIo) {
  localStorage.setItem("zemra_workspace_state_v1", JSON.stringify({ activeWorkspacePath: "/w" }));
  const { useShell } = await import("../../store/shellStore");
  const opened: Array<[string, unknown]> = [];
  useShell.setState({ openFile: async (p: string, pos?: unknown) => void opened.push([p, pos]) });
  const { SearchView } = await import("./SearchView");
  root = createRoot(box);
  await act(async () => root!.render(<SearchView io={io} />));
  return opened;
}

async function search(text: string) {
  const input = box.querySelector<HTMLInputElement>("input[aria-label='Search in files']")!;
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    set.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => box.querySelector("form")!.requestSubmit());
  await act(async () => new Promise((r) => setTimeout(r, 0)));
}

describe("the Search sidebar", () => {
  it("lists hits by file and opens the file at the match's line and column", async () => {
    const asked: string[] = [];
    const opened = await mount({
      grep: async (pattern) => (asked.push(pattern), "/w/src/a.ts:3: const total = 1\n/w/src/a.ts:9:total()\n/w/b.md:1:Total\n"),
      names: async () => [],
      writeFile: async () => {},
      readFile: async () => "x\ny\n    const total = 1\n",
    });
    await search("total");
    expect(asked).toEqual(["(?i)total"]);
    expect(box.querySelector("[data-search-summary]")!.textContent).toBe("3 results in 2 files");
    await act(async () => box.querySelector<HTMLButtonElement>("[data-search-hit='src/a.ts:3']")!.click());
    expect(opened).toEqual([["/w/src/a.ts", { line: 3, column: 11 }]]);
  });

  it("a failing search shows its reason and no stale results", async () => {
    let fail = false;
    await mount({
      grep: async () => {
        if (fail) throw new Error("Invalid pattern: missing )");
        return "/w/a.ts:1:x\n";
      },
      names: async () => [],
      writeFile: async () => {},
      readFile: async () => "",
    });
    await search("x");
    expect(box.querySelector("[data-search-results]")).not.toBeNull();
    fail = true;
    await search("(x");
    expect(box.querySelector("[role='alert']")!.textContent).toBe("Invalid pattern: missing )");
    expect(box.querySelector("[data-search-results]")).toBeNull();
  });
});
