import { describe, expect, it } from "vitest";
import { evaluateRagSample, sentences } from "./ragQuality";

describe("sentences", () => {
  it.each([
    ["One. Two! Three? Four", ["One.", "Two!", "Three?", "Four"]],
    ["line one\nline two", ["line one", "line two"]],
    ["ok. a. bcd", ["ok.", "bcd"]],
    ["", []],
  ])("%j", (text, expected) => {
    expect(sentences(text)).toEqual(expected);
  });
});

describe("evaluateRagSample", () => {
  const contexts = [
    "The cart total adds the price of every item. Taxes are added at checkout.",
    "Login uses the auth client with email and password.",
  ];

  it("scores an answer drawn from its contexts", async () => {
    const s = await evaluateRagSample({
      question: "How is the cart total computed?",
      answer: "The cart total adds the price of every item. Taxes are added at checkout.",
      contexts,
      groundTruth: "The cart total adds the price of every item.",
    });
    expect(s).toMatchObject({ faithfulness: 1, contextRecall: 1, method: "embedding", provider: "local", threshold: 0.6 });
    // The relevant context comes first: full precision.
    expect(s.contextPrecision).toBe(1);
    expect(s.answerRelevancy).toBeGreaterThan(0);
  });

  it("scores an invented answer and a misplaced context low", async () => {
    const s = await evaluateRagSample({
      question: "How is the cart total computed?",
      answer: "Quantum flux capacitors reticulate splines nightly.",
      contexts: [...contexts].reverse(),
      groundTruth: "The cart total adds the price of every item.",
    });
    expect(s.faithfulness).toBe(0);
    // The one relevant context sits second: precision 1/2.
    expect(s.contextPrecision).toBe(0.5);
  });
});
