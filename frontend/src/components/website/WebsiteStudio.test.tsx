import { describe, expect, it } from "vitest";
import { briefFromVoice, DEFAULT_BRIEF } from "./WebsiteStudio";

describe("a spoken website command as a brief", () => {
  it.each([
    ["/core build a website studio for my bakery with pricing", "a for my bakery with pricing"],
    ["open the landing page", "the landing page"],
    ["make ui", DEFAULT_BRIEF], // too short once the command words go
    ["summarize the sales pipeline", null], // not about a site
    ["guidance notes", null], // "ui" only as a whole word
  ])("%j → %j", (text, brief) => {
    expect(briefFromVoice(text)).toBe(brief);
  });
});
