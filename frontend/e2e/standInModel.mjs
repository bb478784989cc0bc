// Writes a small stand-in for the shipped sentence model: the same folder
// layout and file names, a word-piece tokenizer over letters and a few
// words, and an ONNX graph that looks each token up in a fixed table of 384
// values (one Gather), so mean pooling gives a vector that depends on the
// words. Protocol-buffer bytes are written here by hand; nothing is fetched.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const DIMS = 384;
const SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]"];
const WORDS = ["cart", "login", "user", "password", "voucher", "code", "total", "price", "item", "export", "function", "return", "const", "file", "src", "ts"];
const LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789".split("");
const PUNCT = ".,:;()[]{}'\"=+-*/<>!?_&|`#@$%^~\\".split("");

function vocabulary() {
  const tokens = [...SPECIALS, ...WORDS, ...LETTERS, ...LETTERS.map((l) => `##${l}`), ...PUNCT];
  return Object.fromEntries(tokens.map((t, i) => [t, i]));
}

// ---- protocol buffers -------------------------------------------------------------

function varint(n) {
  const out = [];
  let v = BigInt(n);
  do {
    let b = Number(v & 0x7fn);
    v >>= 7n;
    if (v) b |= 0x80;
    out.push(b);
  } while (v);
  return Buffer.from(out);
}
const key = (field, wire) => varint((field << 3) | wire);
const int = (field, n) => Buffer.concat([key(field, 0), varint(n)]);
const bytes = (field, buf) => Buffer.concat([key(field, 2), varint(buf.length), buf]);
const str = (field, s) => bytes(field, Buffer.from(s, "utf8"));
const msg = (field, ...parts) => bytes(field, Buffer.concat(parts));

function valueInfo(field, name, elemType, dims) {
  const shape = Buffer.concat(dims.map((d) => msg(1, typeof d === "number" ? int(1, d) : str(2, d))));
  return msg(field, str(1, name), msg(2, msg(1, int(1, elemType), bytes(2, shape))));
}

export function standInOnnx(vocabSize) {
  // A fixed table: each token's row is a pseudo-random unit-ish vector.
  const table = new Float32Array(vocabSize * DIMS);
  let s = 12345;
  for (let i = 0; i < table.length; i++) {
    s = (Math.imul(s, 1103515245) + 12345) >>> 0;
    table[i] = (s / 4294967296) * 2 - 1;
  }
  const initializer = msg(5, int(1, vocabSize), int(1, DIMS), int(2, 1), str(8, "table"), bytes(9, Buffer.from(table.buffer)));
  const node = msg(1, str(1, "table"), str(1, "input_ids"), str(2, "last_hidden_state"), str(3, "lookup"), str(4, "Gather"), msg(5, str(1, "axis"), int(3, 0), int(20, 2)));
  const graph = msg(
    7,
    node,
    str(2, "stand-in"),
    initializer,
    valueInfo(11, "input_ids", 7, ["batch", "sequence"]),
    valueInfo(12, "last_hidden_state", 1, ["batch", "sequence", DIMS]),
  );
  return Buffer.concat([int(1, 8), str(2, "zemora-test"), graph, msg(8, str(1, ""), int(2, 13))]);
}

export function writeStandInModel(modelsRoot, id = "Xenova/all-MiniLM-L6-v2") {
  const dir = join(modelsRoot, id);
  mkdirSync(join(dir, "onnx"), { recursive: true });
  const vocab = vocabulary();
  const special = (content, id) => ({ id, content, single_word: false, lstrip: false, rstrip: false, normalized: false, special: true });
  writeFileSync(join(dir, "config.json"), JSON.stringify({ model_type: "bert", architectures: ["BertModel"], hidden_size: DIMS, vocab_size: Object.keys(vocab).length }));
  writeFileSync(
    join(dir, "tokenizer_config.json"),
    JSON.stringify({ tokenizer_class: "BertTokenizer", do_lower_case: true, model_max_length: 512, cls_token: "[CLS]", sep_token: "[SEP]", pad_token: "[PAD]", unk_token: "[UNK]" }),
  );
  writeFileSync(
    join(dir, "tokenizer.json"),
    JSON.stringify({
      version: "1.0",
      truncation: null,
      padding: null,
      added_tokens: SPECIALS.map((t, i) => special(t, i)),
      normalizer: { type: "BertNormalizer", clean_text: true, handle_chinese_chars: true, strip_accents: null, lowercase: true },
      pre_tokenizer: { type: "BertPreTokenizer" },
      post_processor: {
        type: "TemplateProcessing",
        single: [{ SpecialToken: { id: "[CLS]", type_id: 0 } }, { Sequence: { id: "A", type_id: 0 } }, { SpecialToken: { id: "[SEP]", type_id: 0 } }],
        pair: [
          { SpecialToken: { id: "[CLS]", type_id: 0 } }, { Sequence: { id: "A", type_id: 0 } }, { SpecialToken: { id: "[SEP]", type_id: 0 } },
          { Sequence: { id: "B", type_id: 1 } }, { SpecialToken: { id: "[SEP]", type_id: 1 } },
        ],
        special_tokens: {
          "[CLS]": { id: "[CLS]", ids: [2], tokens: ["[CLS]"] },
          "[SEP]": { id: "[SEP]", ids: [3], tokens: ["[SEP]"] },
        },
      },
      decoder: { type: "WordPiece", prefix: "##", cleanup: true },
      model: { type: "WordPiece", unk_token: "[UNK]", continuing_subword_prefix: "##", max_input_chars_per_word: 100, vocab },
    }),
  );
  writeFileSync(join(dir, "onnx", "model_quantized.onnx"), standInOnnx(Object.keys(vocab).length));
  return dir;
}
