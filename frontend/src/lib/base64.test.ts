// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { blobToDataUrl } from "./base64";

describe("a blob as a data address", () => {
  it("reads a blob as a data address, and a failed read with the caller's words", async () => {
    expect(await blobToDataUrl(new Blob(["hi"], { type: "text/plain" }), "unused")).toBe("data:text/plain;base64,aGk=");
    const fail = vi.spyOn(FileReader.prototype, "readAsDataURL").mockImplementation(function (this: FileReader) {
      setTimeout(() => this.onerror?.(new ProgressEvent("error") as ProgressEvent<FileReader>), 0);
    });
    try {
      await expect(blobToDataUrl(new Blob(["x"]), "Could not read photo.png.")).rejects.toThrow("Could not read photo.png.");
    } finally {
      fail.mockRestore();
    }
  });
});
