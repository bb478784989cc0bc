// A tiny llama model in the GGUF (version 3) format that the real
// llama-server loads and answers with, always "Hi", quickly: a tokenizer of
// the 256 bytes, one block whose attention and feed-forward weights are
// zero, so each next token follows from the current one alone. Every token
// leads to "H", "H" to "i", "i" to the end of the answer; the margins are
// so wide that sampling does not change it. The layout of the native tests'
// writer, with all 256 bytes and fixed weights.
import { writeFileSync } from "node:fs";

const U32 = 4, I32 = 5, F32 = 6, BOOL = 7, STRING = 8, ARRAY = 9;

class Bytes {
  parts = [];
  size = 0;
  push(buf) {
    this.parts.push(buf);
    this.size += buf.length;
  }
  u32(v) {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(v >>> 0);
    this.push(b);
  }
  u64(v) {
    const b = Buffer.alloc(8);
    b.writeBigUInt64LE(BigInt(v));
    this.push(b);
  }
  f32(v) {
    const b = Buffer.alloc(4);
    b.writeFloatLE(v);
    this.push(b);
  }
  str(s) {
    const b = Buffer.from(s, "utf8");
    this.u64(b.length);
    this.push(b);
  }
  pad(to) {
    if (this.size % to) this.push(Buffer.alloc(to - (this.size % to)));
  }
  buffer() {
    return Buffer.concat(this.parts);
  }
}

export function writeTinyLlama(path) {
  const EMBD = 64, FF = 128, HEADS = 4;
  const tokens = ["<unk>", "<s>", "</s>"];
  const scores = [0, 0, 0];
  const types = [2, 3, 3];
  for (let b = 0; b < 256; b++) {
    tokens.push(`<0x${b.toString(16).toUpperCase().padStart(2, "0")}>`);
    scores.push(0);
    types.push(6);
  }
  const vocab = tokens.length;
  const kv = new Bytes();
  let kvCount = 0;
  const key = (k, type) => (kv.str(k), kv.u32(type), kvCount++);
  const kvStr = (k, v) => (key(k, STRING), kv.str(v));
  const kvU32 = (k, v) => (key(k, U32), kv.u32(v));
  const kvF32 = (k, v) => (key(k, F32), kv.f32(v));
  const kvBool = (k, v) => (key(k, BOOL), kv.push(Buffer.from([v ? 1 : 0])));
  const kvArray = (k, type, list, put) => {
    key(k, ARRAY);
    kv.u32(type);
    kv.u64(list.length);
    list.forEach(put);
  };
  kvStr("general.architecture", "llama");
  kvStr("general.name", "tiny");
  kvU32("general.alignment", 32);
  kvU32("llama.context_length", 32768);
  kvU32("llama.embedding_length", EMBD);
  kvU32("llama.block_count", 1);
  kvU32("llama.feed_forward_length", FF);
  kvU32("llama.attention.head_count", HEADS);
  kvU32("llama.attention.head_count_kv", HEADS);
  kvU32("llama.rope.dimension_count", EMBD / HEADS);
  kvF32("llama.attention.layer_norm_rms_epsilon", 1e-5);
  kvU32("llama.vocab_size", vocab);
  kvStr("tokenizer.ggml.model", "llama");
  kvArray("tokenizer.ggml.tokens", STRING, tokens, (t) => kv.str(t));
  kvArray("tokenizer.ggml.scores", F32, scores, (s) => kv.f32(s));
  kvArray("tokenizer.ggml.token_type", I32, types, (t) => kv.u32(t));
  // No "▁" before the text: it is not ASCII and has no byte token here.
  kvBool("tokenizer.ggml.add_space_prefix", false);
  kvU32("tokenizer.ggml.unknown_token_id", 0);
  kvU32("tokenizer.ggml.bos_token_id", 1);
  kvU32("tokenizer.ggml.eos_token_id", 2);

  const info = new Bytes();
  const data = new Bytes();
  let tensorCount = 0;
  // `value(row, col)`: row is the slowest index (a token for the embedding
  // and the output), col the fastest.
  const tensor = (name, ne, value) => {
    const n = ne.reduce((a, d) => a * d, 1);
    info.str(name);
    info.u32(ne.length);
    ne.forEach((d) => info.u64(d));
    info.u32(0); // F32
    info.u64(data.size);
    const b = Buffer.alloc(n * 4);
    for (let i = 0; i < n; i++) b.writeFloatLE(value(Math.floor(i / ne[0]), i % ne[0]), i * 4);
    data.push(b);
    data.pad(32);
    tensorCount++;
  };
  const byte = (c) => 3 + c.charCodeAt(0);
  const [H, I, EOS] = [byte("H"), byte("i"), 2];
  // The state of a token: dimension 1 for "H", 2 for "i", 0 for all others.
  const state = (t) => (t === H ? 1 : t === I ? 2 : 0);
  const NEXT = { 0: H, 1: I, 2: EOS };
  const zero = () => 0;
  const one = () => 1;
  tensor("token_embd.weight", [EMBD, vocab], (t, d) => (d === state(t) ? 1 : 0));
  tensor("output_norm.weight", [EMBD], one);
  tensor("output.weight", [EMBD, vocab], (t, d) => (d <= 2 && NEXT[d] === t ? 10 : 0));
  tensor("blk.0.attn_norm.weight", [EMBD], one);
  for (const p of ["q", "k", "v", "output"]) tensor(`blk.0.attn_${p}.weight`, [EMBD, EMBD], zero);
  tensor("blk.0.ffn_norm.weight", [EMBD], one);
  tensor("blk.0.ffn_gate.weight", [EMBD, FF], zero);
  tensor("blk.0.ffn_down.weight", [FF, EMBD], zero);
  tensor("blk.0.ffn_up.weight", [EMBD, FF], zero);

  const out = new Bytes();
  out.push(Buffer.from("GGUF"));
  out.u32(3);
  out.u64(tensorCount);
  out.u64(kvCount);
  out.push(kv.buffer());
  out.push(info.buffer());
  out.pad(32);
  out.push(data.buffer());
  writeFileSync(path, out.buffer());
}
