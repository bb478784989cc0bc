// The writer is fed real encoder output: ffmpeg makes raw H.264 (Annex B,
// one access-unit delimiter per frame) and ADTS AAC, the test turns them
// into the samples and configurations an encoder hands over, and ffprobe
// and ffmpeg then read and decode the file the writer made.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NO_H264_CONFIG, NO_VIDEO_FRAMES, ZemMp4Muxer, type EncodedChunkLike } from "./mp4Muxer";

const dir = mkdtempSync(join(tmpdir(), "zem-mux-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function nalUnits(stream: Uint8Array): Uint8Array[] {
  const starts: Array<{ at: number; len: number }> = [];
  for (let i = 0; i + 3 <= stream.length; i++) {
    if (stream[i] === 0 && stream[i + 1] === 0 && stream[i + 2] === 1) {
      starts.push({ at: i + 3, len: i > 0 && stream[i - 1] === 0 ? 4 : 3 });
      i += 2;
    }
  }
  return starts.map((s, k) => {
    const next = starts[k + 1];
    const end = next ? next.at - next.len : stream.length;
    return stream.subarray(s.at, end);
  });
}

interface Frame {
  data: Uint8Array;
  key: boolean;
}

function h264Samples(stream: Uint8Array): { frames: Frame[]; avcC: Uint8Array } {
  let sps: Uint8Array | null = null;
  let pps: Uint8Array | null = null;
  const frames: Frame[] = [];
  let current: Uint8Array[] = [];
  let key = false;
  const flush = () => {
    if (!current.length) return;
    const size = current.reduce((n, u) => n + 4 + u.length, 0);
    const data = new Uint8Array(size);
    let at = 0;
    for (const u of current) {
      new DataView(data.buffer).setUint32(at, u.length);
      data.set(u, at + 4);
      at += 4 + u.length;
    }
    frames.push({ data, key });
    current = [];
    key = false;
  };
  for (const unit of nalUnits(stream)) {
    const type = unit[0]! & 0x1f;
    if (type === 9) {
      flush();
      continue;
    }
    if (type === 7) sps ??= unit.slice();
    if (type === 8) pps ??= unit.slice();
    if (type === 5) key = true;
    current.push(unit);
  }
  flush();
  if (!sps || !pps) throw new Error("no parameter sets");
  const avcC = new Uint8Array([1, sps[1]!, sps[2]!, sps[3]!, 0xff, 0xe1, sps.length >> 8, sps.length & 0xff, ...sps, 1, pps.length >> 8, pps.length & 0xff, ...pps]);
  return { frames, avcC };
}

function adtsFrames(stream: Uint8Array): { frames: Uint8Array[]; config: Uint8Array; rate: number; channels: number } {
  const rates = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];
  const frames: Uint8Array[] = [];
  let profile = 1;
  let rateIndex = 3;
  let channels = 2;
  for (let at = 0; at + 7 <= stream.length; ) {
    const protectionAbsent = stream[at + 1]! & 1;
    profile = (stream[at + 2]! >> 6) + 1;
    rateIndex = (stream[at + 2]! >> 2) & 0xf;
    channels = ((stream[at + 2]! & 1) << 2) | (stream[at + 3]! >> 6);
    const length = ((stream[at + 3]! & 3) << 11) | (stream[at + 4]! << 3) | (stream[at + 5]! >> 5);
    const header = protectionAbsent ? 7 : 9;
    frames.push(stream.slice(at + header, at + length));
    at += length;
  }
  const config = new Uint8Array([(profile << 3) | (rateIndex >> 1), ((rateIndex & 1) << 7) | (channels << 3)]);
  return { frames, config, rate: rates[rateIndex]!, channels };
}

function chunk(data: Uint8Array, key: boolean, timestamp: number): EncodedChunkLike {
  return { type: key ? "key" : "delta", timestamp, byteLength: data.length, copyTo: (d) => (d instanceof Uint8Array ? d : new Uint8Array(d)).set(data) };
}

const probe = (file: string) =>
  JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_streams", "-show_format", "-count_frames", "-of", "json", file], { encoding: "utf8" })) as {
    streams: Array<Record<string, string>>;
    format: Record<string, string>;
  };

let video: ReturnType<typeof h264Samples>;
let audio: ReturnType<typeof adtsFrames>;

beforeAll(() => {
  const h264 = join(dir, "in.h264");
  const aac = join(dir, "in.aac");
  const run = (args: string[]) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
  run(["-f", "lavfi", "-i", "testsrc2=size=160x284:rate=30:duration=2.5", "-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "baseline", "-g", "60", "-bf", "0", "-x264-params", "aud=1", "-pix_fmt", "yuv420p", "-f", "h264", h264]);
  run(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2.5", "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts", aac]);
  video = h264Samples(new Uint8Array(readFileSync(h264)));
  audio = adtsFrames(new Uint8Array(readFileSync(aac)));
}, 60_000);

function muxed(withAudio: boolean, frames = video.frames): Uint8Array {
  const m = new ZemMp4Muxer({ width: 160, height: 284, fps: 30, audioSampleRate: audio.rate, audioChannels: audio.channels });
  frames.forEach((f, i) => m.addVideoChunk(chunk(f.data, f.key, Math.round((i * 1e6) / 30)), i === 0 ? { decoderConfig: { description: video.avcC } } : undefined));
  if (withAudio) audio.frames.forEach((f, i) => m.addAudioChunk(chunk(f, true, Math.round((i * 1024 * 1e6) / audio.rate)), i === 0 ? { decoderConfig: { description: audio.config } } : undefined));
  return m.finalize();
}

function boxAt(bytes: Uint8Array, path: string[]): Uint8Array | null {
  let view = bytes;
  for (const name of path) {
    let found: Uint8Array | null = null;
    for (let at = 0; at + 8 <= view.length; ) {
      const size = new DataView(view.buffer, view.byteOffset + at).getUint32(0);
      const type = String.fromCharCode(...view.subarray(at + 4, at + 8));
      if (size < 8) return null;
      if (type === name) {
        found = view.subarray(at + 8, at + size);
        break;
      }
      at += size;
    }
    if (!found) return null;
    view = found;
  }
  return view;
}

describe("the MP4 writer on real encoder output", () => {
  it("writes a file ffprobe reads with both tracks, and ffmpeg decodes it without an error", () => {
    const file = join(dir, "both.mp4");
    writeFileSync(file, muxed(true));
    const info = probe(file);
    const v = info.streams.find((s) => s.codec_type === "video")!;
    const a = info.streams.find((s) => s.codec_type === "audio")!;
    expect([v.codec_name, v.width, v.height, v.nb_read_frames]).toEqual(["h264", 160, 284, String(video.frames.length)]);
    expect([a.codec_name, a.sample_rate, a.channels]).toEqual(["aac", "48000", 2]);
    expect(Number(info.format.duration)).toBeCloseTo(2.5, 1);
    const decoded = spawnSync("ffmpeg", ["-v", "error", "-i", file, "-f", "null", "-"], { encoding: "utf8" });
    expect([decoded.status, decoded.stderr]).toEqual([0, ""]);
  }, 60_000);

  it("indexes frames as the format says: one stts run, key frames 1 and 61, the movie's length in ms, moov before mdat", () => {
    const bytes = muxed(false, video.frames.slice(0, 75));
    const stts = boxAt(bytes, ["moov", "trak", "mdia", "minf", "stbl", "stts"])!;
    const d = new DataView(stts.buffer, stts.byteOffset);
    expect([d.getUint32(4), d.getUint32(8), d.getUint32(12)]).toEqual([1, 75, 3000]);
    const stss = boxAt(bytes, ["moov", "trak", "mdia", "minf", "stbl", "stss"])!;
    const k = new DataView(stss.buffer, stss.byteOffset);
    expect([k.getUint32(4), k.getUint32(8), k.getUint32(12)]).toEqual([2, 1, 61]);
    const mvhd = boxAt(bytes, ["moov", "mvhd"])!;
    expect(new DataView(mvhd.buffer, mvhd.byteOffset).getUint32(16)).toBe(2500);
    expect(String.fromCharCode(...bytes.subarray(4, 8))).toBe("ftyp");
    const ftypSize = new DataView(bytes.buffer).getUint32(0);
    expect(String.fromCharCode(...bytes.subarray(ftypSize + 4, ftypSize + 8))).toBe("moov");
    // Every chunk offset points at its sample's bytes.
    const stco = boxAt(bytes, ["moov", "trak", "mdia", "minf", "stbl", "stco"])!;
    const c = new DataView(stco.buffer, stco.byteOffset);
    for (const i of [0, 1, 74]) expect(bytes.subarray(c.getUint32(8 + 4 * i), c.getUint32(8 + 4 * i) + 8)).toEqual(video.frames[i]!.data.subarray(0, 8));
  });

  it.each([
    ["no frames", () => new ZemMp4Muxer({ width: 2, height: 2 }).finalize(), NO_VIDEO_FRAMES],
    [
      "frames without a configuration",
      () => {
        const m = new ZemMp4Muxer({ width: 2, height: 2 });
        m.addVideoChunk(chunk(new Uint8Array([0, 0, 0, 1, 0x65]), true, 0));
        return m.finalize();
      },
      NO_H264_CONFIG,
    ],
  ])("refuses %s", (_what, run, message) => {
    expect(run).toThrow(message);
  });
});
