// Our MP4 writer: the encoder's H.264 and AAC samples in one contiguous file
// with the index (moov) ahead of the media (mdat), so the file plays while
// it downloads. Every sample is its own chunk; sizes and offsets are
// computed exactly, and a layout that moved between the two passes is
// refused rather than written wrong.

export interface EncodedChunkLike {
  type: "key" | "delta" | string;
  timestamp: number;
  duration?: number | null;
  byteLength: number;
  copyTo(dest: Uint8Array | ArrayBuffer): void;
}

export interface ChunkMetadataLike {
  decoderConfig?: { description?: ArrayBuffer | ArrayBufferView | null; sampleRate?: number; numberOfChannels?: number } | null;
}

export interface MuxerOptions {
  width: number;
  height: number;
  fps?: number;
  audioSampleRate?: number;
  audioChannels?: number;
  audioBitrate?: number;
}

interface Sample {
  data: Uint8Array;
  key: boolean;
  time: number; // microseconds
  kind: "video" | "audio";
}

export const NO_VIDEO_FRAMES = "No video frames were encoded.";
export const NO_H264_CONFIG = "The video encoder returned no H.264 configuration.";
export const LAYOUT_CHANGED = "MP4 layout changed while finalizing.";

const VIDEO_TIMESCALE = 90_000;
const AAC_FRAME = 1024;

function bytesOf(v: ArrayBuffer | ArrayBufferView): Uint8Array {
  if (v instanceof ArrayBuffer) return new Uint8Array(v.slice(0));
  return new Uint8Array(v.buffer.slice(v.byteOffset, v.byteOffset + v.byteLength));
}

// A growable big-endian writer.
class Out {
  private buf = new Uint8Array(1024);
  length = 0;
  private room(n: number) {
    if (this.length + n <= this.buf.length) return;
    let size = this.buf.length * 2;
    while (size < this.length + n) size *= 2;
    const next = new Uint8Array(size);
    next.set(this.buf.subarray(0, this.length));
    this.buf = next;
  }
  u8(v: number) {
    this.room(1);
    this.buf[this.length++] = v & 0xff;
  }
  u16(v: number) {
    this.u8(v >>> 8);
    this.u8(v);
  }
  u24(v: number) {
    this.u8(v >>> 16);
    this.u16(v & 0xffff);
  }
  u32(v: number) {
    this.room(4);
    const d = new DataView(this.buf.buffer);
    d.setUint32(this.length, v >>> 0);
    this.length += 4;
  }
  bytes(b: Uint8Array) {
    this.room(b.length);
    this.buf.set(b, this.length);
    this.length += b.length;
  }
  ascii(s: string) {
    for (let i = 0; i < s.length; i++) this.u8(s.charCodeAt(i));
  }
  zeros(n: number) {
    for (let i = 0; i < n; i++) this.u8(0);
  }
  result(): Uint8Array {
    return this.buf.slice(0, this.length);
  }
}

type Body = (o: Out) => void;

function box(type: string, body: Body): Uint8Array {
  const o = new Out();
  body(o);
  const inner = o.result();
  const out = new Out();
  out.u32(inner.length + 8);
  out.ascii(type);
  out.bytes(inner);
  return out.result();
}

function fullBox(type: string, version: number, flags: number, body: Body): Uint8Array {
  return box(type, (o) => {
    o.u8(version);
    o.u24(flags);
    body(o);
  });
}

const MATRIX = [0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000];

function matrix(o: Out) {
  for (const v of MATRIX) o.u32(v);
}

function descriptor(tag: number, payload: Uint8Array): Uint8Array {
  if (payload.length > 127) throw new Error("An audio descriptor is too long for this writer.");
  const o = new Out();
  o.u8(tag);
  o.u8(payload.length);
  o.bytes(payload);
  return o.result();
}

export class ZemMp4Muxer {
  readonly width: number;
  readonly height: number;
  readonly fps: number;
  readonly audioSampleRate: number;
  readonly audioChannels: number;
  readonly audioBitrate: number;
  private avcC: Uint8Array | null = null;
  private audioConfig: Uint8Array | null = null;
  private video: Sample[] = [];
  private audio: Sample[] = [];

  constructor({ width, height, fps = 30, audioSampleRate = 48_000, audioChannels = 2, audioBitrate = 128_000 }: MuxerOptions) {
    this.width = width;
    this.height = height;
    this.fps = fps;
    this.audioSampleRate = audioSampleRate;
    this.audioChannels = audioChannels;
    this.audioBitrate = audioBitrate;
  }

  setVideoConfig(description: ArrayBuffer | ArrayBufferView | null | undefined): void {
    if (description && description.byteLength > 0) this.avcC = bytesOf(description);
  }

  setAudioConfig(description: ArrayBuffer | ArrayBufferView | null | undefined): void {
    if (description && description.byteLength > 0) this.audioConfig = bytesOf(description);
  }

  addVideoChunk(chunk: EncodedChunkLike, metadata?: ChunkMetadataLike | null): void {
    if (!this.avcC && metadata?.decoderConfig?.description) this.setVideoConfig(metadata.decoderConfig.description);
    const data = new Uint8Array(chunk.byteLength);
    chunk.copyTo(data);
    this.video.push({ data, key: chunk.type === "key", time: chunk.timestamp, kind: "video" });
  }

  addAudioChunk(chunk: EncodedChunkLike, metadata?: ChunkMetadataLike | null): void {
    if (!this.audioConfig && metadata?.decoderConfig?.description) this.setAudioConfig(metadata.decoderConfig.description);
    const data = new Uint8Array(chunk.byteLength);
    chunk.copyTo(data);
    this.audio.push({ data, key: true, time: chunk.timestamp, kind: "audio" });
  }

  private get frameTicks(): number {
    return Math.round(VIDEO_TIMESCALE / this.fps);
  }

  private get hasAudio(): boolean {
    return this.audio.length > 0 && !!this.audioConfig;
  }

  videoDurationMs(): number {
    return Math.round((this.video.length * this.frameTicks * 1000) / VIDEO_TIMESCALE);
  }

  audioDurationMs(): number {
    return this.hasAudio ? Math.round((this.audio.length * AAC_FRAME * 1000) / this.audioSampleRate) : 0;
  }

  // The media in presentation order, a video sample before an audio
  // sample of the same time.
  private interleaved(): Sample[] {
    const all = [...this.video.map((s, i) => ({ s, i })), ...(this.hasAudio ? this.audio.map((s, i) => ({ s, i })) : [])];
    all.sort((a, b) => a.s.time - b.s.time || (a.s.kind === b.s.kind ? a.i - b.i : a.s.kind === "video" ? -1 : 1));
    return all.map((x) => x.s);
  }

  private ftyp(): Uint8Array {
    return box("ftyp", (o) => {
      o.ascii("isom");
      o.u32(512);
      for (const b of ["isom", "iso2", "avc1", "mp41"]) o.ascii(b);
    });
  }

  private dinf(): Uint8Array {
    return box("dinf", (o) => o.bytes(fullBox("dref", 0, 0, (d) => (d.u32(1), d.bytes(fullBox("url ", 0, 1, () => {}))))));
  }

  private table(samples: Sample[], offsets: Map<Sample, number>): { stsc: Uint8Array; stsz: Uint8Array; stco: Uint8Array } {
    return {
      stsc: fullBox("stsc", 0, 0, (o) => (o.u32(1), o.u32(1), o.u32(1), o.u32(1))),
      stsz: fullBox("stsz", 0, 0, (o) => {
        o.u32(0);
        o.u32(samples.length);
        for (const s of samples) o.u32(s.data.length);
      }),
      stco: fullBox("stco", 0, 0, (o) => {
        o.u32(samples.length);
        for (const s of samples) o.u32(offsets.get(s) ?? 0);
      }),
    };
  }

  private tkhd(id: number, durationMs: number, audio: boolean): Uint8Array {
    return fullBox("tkhd", 0, 3, (o) => {
      o.u32(0);
      o.u32(0);
      o.u32(id);
      o.u32(0);
      o.u32(durationMs);
      o.zeros(8);
      o.u16(0); // layer
      o.u16(audio ? 1 : 0); // alternate group
      o.u16(audio ? 0x0100 : 0);
      o.u16(0);
      matrix(o);
      o.u32(audio ? 0 : this.width * 65536);
      o.u32(audio ? 0 : this.height * 65536);
    });
  }

  private mdhd(timescale: number, duration: number): Uint8Array {
    return fullBox("mdhd", 0, 0, (o) => {
      o.u32(0);
      o.u32(0);
      o.u32(timescale);
      o.u32(duration);
      o.u16(21956);
      o.u16(0);
    });
  }

  private hdlr(type: string, name: string): Uint8Array {
    return fullBox("hdlr", 0, 0, (o) => {
      o.u32(0);
      o.ascii(type);
      o.zeros(12);
      o.ascii(name);
      o.u8(0);
    });
  }

  private videoTrak(offsets: Map<Sample, number>): Uint8Array {
    const ticks = this.frameTicks;
    const n = this.video.length;
    const t = this.table(this.video, offsets);
    const avc1 = box("avc1", (o) => {
      o.zeros(6);
      o.u16(1);
      o.zeros(16);
      o.u16(this.width);
      o.u16(this.height);
      o.u32(0x00480000);
      o.u32(0x00480000);
      o.u32(0);
      o.u16(1);
      o.zeros(32);
      o.u16(24);
      o.u16(0xffff);
      o.bytes(box("avcC", (c) => c.bytes(this.avcC!)));
    });
    const keys = this.video.map((s, i) => (s.key ? i + 1 : 0)).filter(Boolean);
    const stbl = box("stbl", (o) => {
      o.bytes(fullBox("stsd", 0, 0, (d) => (d.u32(1), d.bytes(avc1))));
      o.bytes(fullBox("stts", 0, 0, (d) => (d.u32(1), d.u32(n), d.u32(ticks))));
      o.bytes(fullBox("stss", 0, 0, (d) => (d.u32(keys.length), keys.forEach((k) => d.u32(k)))));
      o.bytes(t.stsc);
      o.bytes(t.stsz);
      o.bytes(t.stco);
    });
    const minf = box("minf", (o) => {
      o.bytes(fullBox("vmhd", 0, 1, (v) => v.zeros(8)));
      o.bytes(this.dinf());
      o.bytes(stbl);
    });
    return box("trak", (o) => {
      o.bytes(this.tkhd(1, this.videoDurationMs(), false));
      o.bytes(box("mdia", (m) => (m.bytes(this.mdhd(VIDEO_TIMESCALE, ticks * n)), m.bytes(this.hdlr("vide", "VideoHandler")), m.bytes(minf))));
    });
  }

  private audioTrak(offsets: Map<Sample, number>): Uint8Array {
    const n = this.audio.length;
    const t = this.table(this.audio, offsets);
    const es = new Out();
    es.u16(1); // ES id
    es.u8(0);
    const dc = new Out();
    dc.u8(0x40);
    dc.u8(0x15);
    dc.u24(0);
    dc.u32(this.audioBitrate);
    dc.u32(this.audioBitrate);
    dc.bytes(descriptor(5, this.audioConfig!));
    es.bytes(descriptor(4, dc.result()));
    es.bytes(descriptor(6, new Uint8Array([2])));
    const mp4a = box("mp4a", (o) => {
      o.zeros(6);
      o.u16(1);
      o.zeros(8);
      o.u16(this.audioChannels);
      o.u16(16);
      o.u16(0);
      o.u16(0);
      o.u32((this.audioSampleRate * 65536) >>> 0);
      o.bytes(fullBox("esds", 0, 0, (e) => e.bytes(descriptor(3, es.result()))));
    });
    const stbl = box("stbl", (o) => {
      o.bytes(fullBox("stsd", 0, 0, (d) => (d.u32(1), d.bytes(mp4a))));
      o.bytes(fullBox("stts", 0, 0, (d) => (d.u32(1), d.u32(n), d.u32(AAC_FRAME))));
      o.bytes(t.stsc);
      o.bytes(t.stsz);
      o.bytes(t.stco);
    });
    const minf = box("minf", (o) => {
      o.bytes(fullBox("smhd", 0, 0, (s) => (s.u16(0), s.u16(0))));
      o.bytes(this.dinf());
      o.bytes(stbl);
    });
    return box("trak", (o) => {
      o.bytes(this.tkhd(2, this.audioDurationMs(), true));
      o.bytes(box("mdia", (m) => (m.bytes(this.mdhd(this.audioSampleRate, AAC_FRAME * n)), m.bytes(this.hdlr("soun", "SoundHandler")), m.bytes(minf))));
    });
  }

  private moov(offsets: Map<Sample, number>): Uint8Array {
    const audio = this.hasAudio;
    return box("moov", (o) => {
      o.bytes(
        fullBox("mvhd", 0, 0, (m) => {
          m.u32(0);
          m.u32(0);
          m.u32(1000);
          m.u32(Math.max(this.videoDurationMs(), this.audioDurationMs()));
          m.u32(0x00010000);
          m.u16(0x0100);
          m.u16(0);
          m.u32(0);
          m.u32(0);
          matrix(m);
          m.zeros(24);
          m.u32(audio ? 3 : 2);
        }),
      );
      o.bytes(this.videoTrak(offsets));
      if (audio) o.bytes(this.audioTrak(offsets));
    });
  }

  finalize(): Uint8Array {
    if (this.video.length === 0) throw new Error(NO_VIDEO_FRAMES);
    if (!this.avcC) throw new Error(NO_H264_CONFIG);
    const ftyp = this.ftyp();
    const order = this.interleaved();
    const first = this.moov(new Map());
    const offsets = new Map<Sample, number>();
    let at = ftyp.length + first.length + 8;
    let mediaBytes = 0;
    for (const s of order) {
      offsets.set(s, at);
      at += s.data.length;
      mediaBytes += s.data.length;
    }
    if (at > 0xffffffff) throw new Error("The reel is too large for one MP4 file.");
    const moov = this.moov(offsets);
    if (moov.length !== first.length) throw new Error(LAYOUT_CHANGED);
    const out = new Uint8Array(ftyp.length + moov.length + 8 + mediaBytes);
    out.set(ftyp, 0);
    out.set(moov, ftyp.length);
    const mdatAt = ftyp.length + moov.length;
    new DataView(out.buffer).setUint32(mdatAt, mediaBytes + 8);
    out.set([0x6d, 0x64, 0x61, 0x74], mdatAt + 4);
    for (const s of order) out.set(s.data, offsets.get(s)!);
    return out;
  }
}
