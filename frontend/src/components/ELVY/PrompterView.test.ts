// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { getPrompterStore } from "../../services/companion/prompter";
import { MAX_DROPPED_BYTES, loadDroppedScript } from "./PrompterView";

describe("a file dropped on the notch", () => {
  it.each([
    [new File(["# Talk\nhello"], "talk.md", { type: "text/markdown" }), ""],
    [new File(["x".repeat(MAX_DROPPED_BYTES + 1)], "huge.txt", { type: "text/plain" }), "huge.txt is larger than 512 KB."],
    [new File([new Uint8Array([1, 2, 3])], "photo.png", { type: "image/png" }), "photo.png is not a text file."],
    [new File(["   "], "blank.txt", { type: "text/plain" }), "blank.txt is empty."],
    [null, "No file was dropped."],
  ])("%#: %j", async (file, problem) => {
    expect(await loadDroppedScript(file)).toBe(problem);
  });

  it("loads a text file as the script, titled by its name", async () => {
    await loadDroppedScript(new File(["First line\n\nSecond"], "keynote.txt", { type: "text/plain" }));
    const s = getPrompterStore().getState();
    expect(s.mode).toBe("presentation");
    expect(s.presentation.title).toBe("keynote");
    expect(s.presentation.slides.map((x) => x.coreMessage)).toEqual(["First line", "Second"]);
  });
});
