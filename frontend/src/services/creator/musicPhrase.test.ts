// "with … music" in a reel request is the music choice, never the topic.
import { describe, expect, it } from "vitest";
import { parseCreatorRequest } from "./request";

describe("the music phrase of a request", () => {
  it.each([
    ["make a 15 sec reel about teak sofas with upbeat music", "teak sofas", "upbeat", 15],
    ["make a reel about oak tables with some calm piano music", "oak tables", "calm piano", 30],
    ["reel about lamps with background music please", "lamps", "", 30],
    ["With an Upbeat Background Music, 20s reel about brass lamps", "brass lamps", "upbeat", 20],
    ["make a 45 sec reel about teak sofas in telugu with music", "teak sofas", "", 45],
    ["make a reel about music boxes", "music boxes", undefined, 30],
    ["make a reel about sofas with cushions", "sofas with cushions", undefined, 30],
  ])("%s", (text, topic, musicMood, seconds) => {
    const r = parseCreatorRequest(text);
    expect([r.topic, r.musicMood, r.durationSeconds]).toEqual([topic, musicMood, seconds]);
  });
});
