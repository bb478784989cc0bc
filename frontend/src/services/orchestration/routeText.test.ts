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

describe("routing word search", () => {
  // The search matches the character before each word; a word that begins
  // inside another one found, or after a character that is not a letter or
  // digit, still lets its signal be tried.
  it.each([
    ["flow node system", "agent.spatial_graph"],
    ["3d graph layout", "agent.spatial_graph"],
    ["my_research notes", "agent.research"],
    ["(rag) pipeline ideas", "agent.elvy_forge"],
    ["rag", "agent.elvy_forge"],
    ["drag and drop", "agent.execute"],
  ])("%j → %s", (input, capability) => expect(routeInput(input, "agent").capability).toBe(capability));
});
