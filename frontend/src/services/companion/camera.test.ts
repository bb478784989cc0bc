import { describe, expect, it } from "vitest";
import { cameraError } from "./camera";

describe("camera failures", () => {
  it.each([
    [null, "this window has no camera access"],
    [{ name: "NotAllowedError" }, "camera access was refused"],
    [{ name: "NotFoundError" }, "no camera was found"],
    [{ name: "NotReadableError" }, "the camera is in use by another application or could not be read"],
    [new Error("device lost"), "device lost"],
  ])("%j", (e, why) => {
    expect(cameraError(e)).toBe(`Camera could not start: ${why}`);
  });
});
