// What the starters share: the text escapes for the files they write and
// the base style every starter's stylesheet begins with.
export const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/\{/g, "&#123;").replace(/\}/g, "&#125;");
// A text as a JavaScript string literal.
export const js = (s: unknown) => JSON.stringify(s);

export const BASE_CSS = `:root { color-scheme: dark; font-family: system-ui, sans-serif; background: #0f1117; color: #e8eaf0; }
body { margin: 0; min-height: 100vh; }
button { font: inherit; padding: 0.5rem 1rem; border-radius: 6px; border: 1px solid #3a3f4b; background: #1c2030; color: inherit; cursor: pointer; }
button:hover { background: #262b3d; }
button:disabled { opacity: 0.5; cursor: default; }
input, select, textarea { font: inherit; padding: 0.5rem; border-radius: 6px; border: 1px solid #3a3f4b; background: #161a26; color: inherit; }
`;
