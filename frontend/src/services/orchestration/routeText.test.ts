import { describe, expect, it } from "vitest";
import { normalizeRoutingText, routeInput } from "./routing";

describe("routing text with one rewrite each", () => {
  // A text that needs none of the rewrites is only lower-cased and trimmed;
  // each row needs exactly one, so a rewrite the quick check misses shows.
  it.each([
    [" Plain Text ", "plain text"],
    ["kaavali", "kavali"],
    ["cheyi", "chey"],
    ["CHAYYI", "chey"],
    ["cheyali", "chey"],
    ["a\tb", "a b"],
    ["a  b", "a b"],
    ["a\u00a0b", "a b"],
    ["a\u2028b", "a b"],
    ["\u200dapp", "app"],
    ["ఆట", "game"],
    ["check the cache", "check the cache"],
  ])("%j → %j", (input, out) => expect(normalizeRoutingText(input)).toBe(out));

  it.each([
    ["website cheyyi", "engineer.build"],
    ["app\tkaavali", "engineer.build"],
    ["యాప్ సృష్టించు", "engineer.build"],
  ])("%j routes as its rewritten text does", (input, capability) => expect(routeInput(input, "agent").capability).toBe(capability));
});
