// Addresses of the parser runtime and its grammars in this build. Naming a
// file here only gives it an address; it is fetched when a file of its
// language is first parsed.
import runtime from "web-tree-sitter/tree-sitter.wasm?url";
import bash from "tree-sitter-wasms/out/tree-sitter-bash.wasm?url";
import c from "tree-sitter-wasms/out/tree-sitter-c.wasm?url";
import c_sharp from "tree-sitter-wasms/out/tree-sitter-c_sharp.wasm?url";
import cpp from "tree-sitter-wasms/out/tree-sitter-cpp.wasm?url";
import css from "tree-sitter-wasms/out/tree-sitter-css.wasm?url";
import dart from "tree-sitter-wasms/out/tree-sitter-dart.wasm?url";
import go from "tree-sitter-wasms/out/tree-sitter-go.wasm?url";
import html from "tree-sitter-wasms/out/tree-sitter-html.wasm?url";
import java from "tree-sitter-wasms/out/tree-sitter-java.wasm?url";
import javascript from "tree-sitter-wasms/out/tree-sitter-javascript.wasm?url";
import kotlin from "tree-sitter-wasms/out/tree-sitter-kotlin.wasm?url";
import lua from "tree-sitter-wasms/out/tree-sitter-lua.wasm?url";
import php from "tree-sitter-wasms/out/tree-sitter-php.wasm?url";
import python from "tree-sitter-wasms/out/tree-sitter-python.wasm?url";
import ruby from "tree-sitter-wasms/out/tree-sitter-ruby.wasm?url";
import rust from "tree-sitter-wasms/out/tree-sitter-rust.wasm?url";
import swift from "tree-sitter-wasms/out/tree-sitter-swift.wasm?url";
import tsx from "tree-sitter-wasms/out/tree-sitter-tsx.wasm?url";
import typescript from "tree-sitter-wasms/out/tree-sitter-typescript.wasm?url";

export const RUNTIME_URL: string = runtime;

export const GRAMMAR_URLS: Record<string, string> = {
  bash, c, c_sharp, cpp, css, dart, go, html, java, javascript, kotlin, lua, php, python, ruby, rust, swift, tsx, typescript,
};
