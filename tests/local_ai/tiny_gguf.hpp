// Writes a tiny llama model in the GGUF (version 3) format: one block of
// random F32 weights and a tokenizer whose only text tokens are the ASCII
// bytes, so whatever the model says is valid UTF-8.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zem::test {

// Builds a GGUF file in memory and writes it in one go. The kv_ calls and tensor() append to
// separate buffers and count their entries, because the header with both counts comes first in the
// file; write() then joins header, metadata, tensor descriptions and data. write_tiny_llama()
// drives it, and there the metadata and the tensor shapes have to agree.
class GgufWriter {
 public:
  // Copies the bytes in the host's own order, which gives little-endian numbers on a little-endian
  // machine.
  void u32(std::string& o, std::uint32_t v) { o.append(reinterpret_cast<const char*>(&v), 4); }
  void u64(std::string& o, std::uint64_t v) { o.append(reinterpret_cast<const char*>(&v), 8); }
  void f32(std::string& o, float v) { o.append(reinterpret_cast<const char*>(&v), 4); }
  // A string is a 64-bit length followed by its bytes, with no terminator.
  void str(std::string& o, const std::string& s) {
    u64(o, s.size());
    o += s;
  }

  // These type codes are stored in the file, so their values are fixed by the format.
  enum : std::uint32_t { kU32 = 4, kI32 = 5, kF32 = 6, kBool = 7, kString = 8, kArray = 9 };

  void kv_bool(const std::string& k, bool v) {
    // The comma operator runs these from left to right, and that order is the layout in the file:
    // key, type, value. A bool takes a single byte.
    str(kv_, k), u32(kv_, kBool), kv_.push_back(v ? 1 : 0), ++kv_count_;
  }

  void kv_u32(const std::string& k, std::uint32_t v) {
    str(kv_, k), u32(kv_, kU32), u32(kv_, v), ++kv_count_;
  }
  void kv_f32(const std::string& k, float v) { str(kv_, k), u32(kv_, kF32), f32(kv_, v), ++kv_count_; }
  void kv_str(const std::string& k, const std::string& v) { str(kv_, k), u32(kv_, kString), str(kv_, v), ++kv_count_; }
  void kv_strings(const std::string& k, const std::vector<std::string>& v) {
    // An array names its element type once, then gives a 64-bit count, then the bare elements.
    str(kv_, k), u32(kv_, kArray), u32(kv_, kString), u64(kv_, v.size());
    for (const auto& s : v) str(kv_, s);
    ++kv_count_;
  }
  void kv_f32s(const std::string& k, const std::vector<float>& v) {
    str(kv_, k), u32(kv_, kArray), u32(kv_, kF32), u64(kv_, v.size());
    for (float f : v) f32(kv_, f);
    ++kv_count_;
  }
  void kv_i32s(const std::string& k, const std::vector<std::int32_t>& v) {
    str(kv_, k), u32(kv_, kArray), u32(kv_, kI32), u64(kv_, v.size());
    for (auto i : v) u32(kv_, static_cast<std::uint32_t>(i));
    ++kv_count_;
  }

  // An F32 tensor; `ne` is fastest-varying first, as GGUF stores it.
  void tensor(const std::string& name, std::vector<std::uint64_t> ne, float constant, bool random) {
    // For {64, 131} this gives 8384 elements, or 33,536 bytes of F32.
    std::uint64_t n = 1;
    for (auto d : ne) n *= d;
    str(info_, name);
    u32(info_, static_cast<std::uint32_t>(ne.size()));
    for (auto d : ne) u64(info_, d);
    u32(info_, 0);  // F32
    // The offset counts from the start of the data section and is taken before the data is
    // appended. It is aligned because each tensor is padded to a multiple of 32, the value given
    // as general.alignment.
    u64(info_, data_.size());
    std::uniform_real_distribution<float> dist(-0.05f, 0.05f);
    for (std::uint64_t i = 0; i < n; ++i) f32(data_, random ? dist(gen_) : constant);
    while (data_.size() % 32) data_.push_back('\0');
    ++tensor_count_;
  }

  void write(const std::filesystem::path& path) {
    std::string out = "GGUF";
    u32(out, 3);
    u64(out, tensor_count_);
    u64(out, kv_count_);
    out += kv_;
    // The descriptions are padded next, so that the data section, from which the tensor offsets
    // count, also starts at a multiple of 32.
    out += info_;
    while (out.size() % 32) out.push_back('\0');
    out += data_;
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  }

 private:
  std::string kv_, info_, data_;
  std::uint64_t kv_count_ = 0, tensor_count_ = 0;
  // The fixed seed gives the same weights on each run with the same standard library.
  std::mt19937 gen_{42};
};

inline void write_tiny_llama(const std::filesystem::path& path) {
  constexpr std::uint32_t kEmbd = 64, kFf = 128, kHeads = 4;
  // Three parallel lists indexed by token id, so each token needs one entry in every list.
  std::vector<std::string> tokens = {"<unk>", "<s>", "</s>"};
  std::vector<float> scores = {0, 0, 0};
  std::vector<std::int32_t> types = {2, 3, 3};  // unknown, control, control
  // Byte b gets the id b + 3, after the three special tokens: 'A' is 65, written "<0x41>", with id
  // 68. Such a name has six characters and fits the buffer with its terminator.
  for (int b = 0; b < 128; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    tokens.emplace_back(name);
    scores.push_back(0);
    types.push_back(6);  // byte
  }
  const auto vocab = static_cast<std::uint64_t>(tokens.size());
  GgufWriter w;
  w.kv_str("general.architecture", "llama");
  w.kv_str("general.name", "tiny");
  w.kv_u32("general.alignment", 32);
  w.kv_u32("llama.context_length", 4096);
  w.kv_u32("llama.embedding_length", kEmbd);
  w.kv_u32("llama.block_count", 1);
  w.kv_u32("llama.feed_forward_length", kFf);
  w.kv_u32("llama.attention.head_count", kHeads);
  w.kv_u32("llama.attention.head_count_kv", kHeads);
  // Each head gets 64 / 4 = 16 dimensions, so kHeads must divide kEmbd.
  w.kv_u32("llama.rope.dimension_count", kEmbd / kHeads);
  w.kv_f32("llama.attention.layer_norm_rms_epsilon", 1e-5f);
  w.kv_u32("llama.vocab_size", static_cast<std::uint32_t>(vocab));
  w.kv_str("tokenizer.ggml.model", "llama");
  w.kv_strings("tokenizer.ggml.tokens", tokens);
  w.kv_f32s("tokenizer.ggml.scores", scores);
  w.kv_i32s("tokenizer.ggml.token_type", types);
  // No "▁" before the text: it is not ASCII and has no byte token here.
  w.kv_bool("tokenizer.ggml.add_space_prefix", false);
  w.kv_u32("tokenizer.ggml.unknown_token_id", 0);
  w.kv_u32("tokenizer.ggml.bos_token_id", 1);
  w.kv_u32("tokenizer.ggml.eos_token_id", 2);
  // The vocabulary size is 3 + 128 = 131 and has to match the token list above.
  w.tensor("token_embd.weight", {kEmbd, vocab}, 0, true);
  w.tensor("output_norm.weight", {kEmbd}, 1, false);
  w.tensor("output.weight", {kEmbd, vocab}, 0, true);
  w.tensor("blk.0.attn_norm.weight", {kEmbd}, 1, false);
  w.tensor("blk.0.attn_q.weight", {kEmbd, kEmbd}, 0, true);
  w.tensor("blk.0.attn_k.weight", {kEmbd, kEmbd}, 0, true);
  w.tensor("blk.0.attn_v.weight", {kEmbd, kEmbd}, 0, true);
  w.tensor("blk.0.attn_output.weight", {kEmbd, kEmbd}, 0, true);
  w.tensor("blk.0.ffn_norm.weight", {kEmbd}, 1, false);
  w.tensor("blk.0.ffn_gate.weight", {kEmbd, kFf}, 0, true);
  // The shape is reversed here, because this matrix leads from the feed-forward width back to the
  // embedding width.
  w.tensor("blk.0.ffn_down.weight", {kFf, kEmbd}, 0, true);
  w.tensor("blk.0.ffn_up.weight", {kEmbd, kFf}, 0, true);
  w.write(path);
}

}  // namespace zem::test
