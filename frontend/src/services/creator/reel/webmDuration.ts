// Writes a WebM file's length into its Segment Info. The page's recorder
// streams WebM without one, so players can neither show the length nor
// seek. Files laid out in a way this does not expect (a seek index whose
// positions would move, no Info before the first cluster) are returned as
// they are.

const SEGMENT = 0x18538067;
const INFO = 0x1549a966;
const DURATION = 0x4489;
const TIMECODE_SCALE = 0x2ad7b1;
const SEEK_HEAD = 0x114d9b74;
const CLUSTER = 0x1f43b675;

interface Vint {
  value: number;
  length: number;
  unknown: boolean;
}

function readId(b: Uint8Array, at: number): Vint | null {
  const first = b[at];
  if (first === undefined || first === 0) return null;
  const length = Math.clz32(first) - 23;
  if (length > 4 || at + length > b.length) return null;
  let value = 0;
  for (let i = 0; i < length; i++) value = value * 256 + b[at + i]!;
  return { value, length, unknown: false };
}

function readSize(b: Uint8Array, at: number): Vint | null {
  const first = b[at];
  if (first === undefined || first === 0) return null;
  const length = Math.clz32(first) - 23;
  if (at + length > b.length) return null;
  let value = first & (0xff >> length);
  let allOnes = value === 0xff >> length;
  for (let i = 1; i < length; i++) {
    value = value * 256 + b[at + i]!;
    if (b[at + i] !== 0xff) allOnes = false;
  }
  return { value, length, unknown: allOnes };
}

// An element's size as an 8-byte vint.
function size8(n: number): number[] {
  const out = [0x01];
  for (let i = 6; i >= 0; i--) out.push(Math.floor(n / 2 ** (8 * i)) & 0xff);
  return out;
}

function float64(value: number): number[] {
  const v = new DataView(new ArrayBuffer(8));
  v.setFloat64(0, value);
  return Array.from(new Uint8Array(v.buffer));
}

function readUint(b: Uint8Array, at: number, length: number): number {
  let v = 0;
  for (let i = 0; i < length; i++) v = v * 256 + b[at + i]!;
  return v;
}

export function fixWebmDuration(bytes: Uint8Array, seconds: number): Uint8Array {
  if (!(seconds > 0)) return bytes;
  let at = 0;
  // The EBML header, then the Segment.
  const headId = readId(bytes, at);
  const headSize = headId && readSize(bytes, at + headId.length);
  if (!headId || !headSize || headSize.unknown) return bytes;
  at += headId.length + headSize.length + headSize.value;
  const segId = readId(bytes, at);
  const segSize = segId && readSize(bytes, at + segId.length);
  if (!segId || segId.value !== SEGMENT || !segSize) return bytes;
  const segSizeAt = at + segId.length;
  at = segSizeAt + segSize.length;
  while (at < bytes.length) {
    const id = readId(bytes, at);
    const size = id && readSize(bytes, at + id.length);
    if (!id || !size || size.unknown) return bytes;
    if (id.value === SEEK_HEAD || id.value === CLUSTER) return bytes;
    const body = at + id.length + size.length;
    if (id.value !== INFO) {
      at = body + size.value;
      continue;
    }
    const end = body + size.value;
    if (end > bytes.length) return bytes;
    let scale = 1_000_000;
    let durationAt = -1;
    let durationLength = 0;
    for (let p = body; p < end; ) {
      const cid = readId(bytes, p);
      const csize = cid && readSize(bytes, p + cid.length);
      if (!cid || !csize || csize.unknown) return bytes;
      const cbody = p + cid.length + csize.length;
      if (cid.value === TIMECODE_SCALE) scale = readUint(bytes, cbody, csize.value) || scale;
      if (cid.value === DURATION) {
        durationAt = cbody;
        durationLength = csize.value;
      }
      p = cbody + csize.value;
    }
    const ticks = (seconds * 1e9) / scale;
    if (durationAt >= 0 && (durationLength === 8 || durationLength === 4)) {
      const out = bytes.slice();
      const view = new DataView(out.buffer, out.byteOffset, out.byteLength);
      if (durationLength === 8) view.setFloat64(durationAt, ticks);
      else view.setFloat32(durationAt, ticks);
      return out;
    }
    if (durationAt >= 0) return bytes;
    // A new Info: the old children and a Duration, under an 8-byte size.
    const extra = [0x44, 0x89, 0x88, ...float64(ticks)];
    const infoId = bytes.subarray(at, at + id.length);
    const header = [...infoId, ...size8(size.value + extra.length)];
    const grown = header.length + size.value + extra.length - (end - at);
    if (!segSize.unknown) {
      // A Segment of known size must say it grew, in the same width.
      const total = segSize.value + grown;
      if (total >= 2 ** (7 * segSize.length) - 1) return bytes;
    }
    const out = new Uint8Array(bytes.length + grown);
    out.set(bytes.subarray(0, at), 0);
    out.set(header, at);
    out.set(bytes.subarray(body, end), at + header.length);
    out.set(extra, at + header.length + size.value);
    out.set(bytes.subarray(end), at + header.length + size.value + extra.length);
    if (!segSize.unknown) {
      let total = segSize.value + grown;
      for (let i = segSize.length - 1; i >= 0; i--) {
        out[segSizeAt + i] = total & 0xff;
        total = Math.floor(total / 256);
      }
      out[segSizeAt] = (out[segSizeAt]! & (0xff >> segSize.length)) | (0x80 >> (segSize.length - 1));
    }
    return out;
  }
  return bytes;
}
