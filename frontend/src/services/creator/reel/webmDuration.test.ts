import { describe, expect, it } from "vitest";
import { fixWebmDuration } from "./webmDuration";

// EBML elements by hand: an id's bytes, then a size and the body.
const el = (id: number[], body: number[], size?: number[]) => [...id, ...(size ?? [0x80 | body.length]), ...body];
const EBML = el([0x1a, 0x45, 0xdf, 0xa3], el([0x42, 0x82], [...new TextEncoder().encode("webm")]));
const scale = (ns: number) => el([0x2a, 0xd7, 0xb1], [(ns >> 16) & 0xff, (ns >> 8) & 0xff, ns & 0xff]);
const app = el([0x4d, 0x80], [...new TextEncoder().encode("Chrome")]);
const info = (children: number[]) => el([0x15, 0x49, 0xa9, 0x66], children);
const tracks = el([0x16, 0x54, 0xae, 0x6b], [0xae, 0x80]);
const cluster = el([0x1f, 0x43, 0xb6, 0x75], [0xe7, 0x81, 0x00], [0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]);
const UNKNOWN = [0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff];
const file = (segmentBody: number[], size = UNKNOWN) => new Uint8Array([...EBML, ...el([0x18, 0x53, 0x80, 0x67], segmentBody, size)]);

// The Duration element's float and where the Info ends.
function durationOf(bytes: Uint8Array): number | null {
  for (let i = 0; i + 3 < bytes.length; i++) {
    if (bytes[i] === 0x44 && bytes[i + 1] === 0x89) {
      const v = new DataView(bytes.buffer, bytes.byteOffset + i + 3);
      return bytes[i + 2] === 0x88 ? v.getFloat64(0) : v.getFloat32(0);
    }
  }
  return null;
}

const indexOf = (hay: Uint8Array, needle: number[]) => {
  for (let i = 0; i + needle.length <= hay.length; i++) if (needle.every((b, k) => hay[i + k] === b)) return i;
  return -1;
};

describe("the WebM length", () => {
  it.each([
    ["milliseconds (the default scale)", [app], 12.5, 12_500],
    ["a scale of 100 µs", [scale(100_000), app], 2, 20_000],
  ])("is added to an Info without one, in %s", (_, children, seconds, ticks) => {
    const before = file([...info(children.flat()), ...tracks, ...cluster]);
    const after = fixWebmDuration(before, seconds);
    expect(durationOf(after)).toBeCloseTo(ticks, 6);
    // Everything after the Info is untouched, byte for byte.
    expect(Array.from(after.subarray(indexOf(after, tracks)))).toEqual([...tracks, ...cluster]);
    expect(after.length).toBe(before.length + 11 + 7);
  });

  it("rewrites a Duration that is there", () => {
    const v = new DataView(new ArrayBuffer(8));
    v.setFloat64(0, 1);
    const before = file([...info([...app, ...el([0x44, 0x89], Array.from(new Uint8Array(v.buffer)))]), ...tracks]);
    const after = fixWebmDuration(before, 3);
    expect(after.length).toBe(before.length);
    expect(durationOf(after)).toBe(3000);
  });

  it("grows a Segment of known size by what the Info gained", () => {
    const body = [...info(app), ...tracks];
    const after = fixWebmDuration(file(body, [0x40, body.length]), 1);
    const segment = indexOf(after, [0x18, 0x53, 0x80, 0x67]);
    expect(((after[segment + 4]! & 0x3f) << 8) | after[segment + 5]!).toBe(after.length - segment - 6);
  });

  it.each([
    ["a seek index", file([...el([0x11, 0x4d, 0x9b, 0x74], [0xec, 0x80]), ...info(app), ...tracks])],
    ["no Info before the first cluster", file([...tracks, ...cluster, ...info(app)])],
    ["not WebM at all", new Uint8Array([0, 0, 0, 24, 0x66, 0x74, 0x79, 0x70])],
    ["a cut-off file", file([...info(app), ...tracks]).subarray(0, 30)],
  ])("leaves a file with %s as it is", (_, bytes) => {
    expect(fixWebmDuration(bytes, 5)).toBe(bytes);
  });
});
