// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { readEngineerRouting, routedStageModel, saveEngineerRouting, stageRouteOptions, type EngineerRouting, type RoutedCaller } from "./routing";
import type { RouteOptions } from "../providers/types";

const auto: EngineerRouting = { mode: "auto", preference: "auto-smart", accountId: "", model: "" };
const manual: EngineerRouting = { mode: "manual", preference: "auto-economy", accountId: "acc-claude", model: "claude-sonnet-4-5" };

beforeEach(() => localStorage.clear());

describe("the engineer's route for each step", () => {
  it.each([
    ["auto plan", "generate_plan", auto, {}, { stage: "generate_plan", routingMode: "auto", routingPreference: "auto-smart", currentProject: null, retryCount: 0 }],
    ["auto repair, second try", "fix_errors", auto, { projectRoot: "/p/snake", retryCount: 2 }, { stage: "fix_errors", routingMode: "auto", currentProject: { path: "/p/snake" }, retryCount: 2 }],
    ["manual locks account and model", "fix_errors", manual, {}, { routingMode: "manual", routingPreference: "auto-economy", lockedAccountId: "acc-claude", lockedModel: "claude-sonnet-4-5" }],
    ["manual without an account stays automatic", "generate_plan", { ...manual, accountId: "" }, {}, { routingMode: "auto" }],
  ] as const)("%s", (_n, stage, r, ctx, expected) => {
    const o = stageRouteOptions(stage, r, ctx);
    expect(o).toMatchObject(expected);
    if (r.mode === "auto" || !r.accountId) expect(o.lockedAccountId).toBeUndefined();
  });

  it("the routing choice survives a reload, and bad stored values fall back", () => {
    saveEngineerRouting(manual);
    expect(readEngineerRouting()).toEqual(manual);
    localStorage.setItem("zem-engineer-routing-preference", JSON.stringify("fastest"));
    localStorage.setItem("zem-engineer-routing-mode", "manual");
    expect(readEngineerRouting()).toMatchObject({ mode: "manual", preference: "auto-smart" });
  });
});

function caller(accounts: ReturnType<RoutedCaller["accounts"]>, answer: (o: RouteOptions) => string | Error) {
  const asked: RouteOptions[] = [];
  const c: RoutedCaller = {
    accounts: () => accounts,
    call: async (_p, o) => {
      asked.push(o.routeOptions!);
      const a = answer(o.routeOptions!);
      if (a instanceof Error) throw a;
      return { result: a };
    },
  };
  return { c, asked };
}
const long = (tag: string) => `${tag}:${"x".repeat(120)}`;
const all = [
  { id: "g", provider: "groq", runnable: true },
  { id: "c", provider: "claude", runnable: true },
  { id: "o", provider: "chatgpt", runnable: true },
  { id: "l", provider: "ollama", runnable: true, local: true },
];

describe("whole files come from the file writers first", () => {
  it.each([
    ["the first writer answers", all, () => long("groq"), ["g"], "groq"],
    ["a short answer goes on to the next writer", all, (o: RouteOptions) => (o.lockedAccountId === "g" ? "tiny" : long(o.lockedAccountId ?? "auto")), ["g", "c"], "c"],
    ["failing writers end at the router, without them", all, (o: RouteOptions) => (o.lockedAccountId ? new Error("429") : long("auto")), ["g", "c", "o", "auto"], "auto"],
    ["a writer that is not runnable is skipped", [{ ...all[0], runnable: false }, all[2]], (o: RouteOptions) => long(o.lockedAccountId ?? "auto"), ["o"], "o"],
    ["local accounts only: the router decides", [all[3]], () => long("auto"), ["auto"], "auto"],
    ["nothing answers: the starter stays", all, () => "", ["g", "c", "o", "auto"], null],
  ] as const)("%s", async (_n, accounts, answer, order, from) => {
    const { c, asked } = caller([...accounts], answer);
    const got = await routedStageModel(c, () => auto)("write src/App.jsx", "generate_project", { projectRoot: "/p" });
    expect(asked.map((o) => o.lockedAccountId ?? "auto")).toEqual(order);
    for (const o of asked.filter((x) => x.lockedAccountId)) expect(o).toMatchObject({ routingMode: "manual", noFallback: true, stage: "generate_project" });
    const last = asked.at(-1)!;
    if (!last.lockedAccountId && order.length > 1) expect(last.excludeAccountIds).toEqual(order.slice(0, -1));
    expect(got === null ? null : got.split(":")[0]).toBe(from);
  });

  it("the user's own choice is the only route, for files too", async () => {
    const { c, asked } = caller(all, () => long("mine"));
    expect(await routedStageModel(c, () => manual)("write a file", "generate_project")).toMatch(/^mine:/);
    expect(asked).toEqual([expect.objectContaining({ lockedAccountId: "acc-claude", lockedModel: "claude-sonnet-4-5" })]);
  });
});
