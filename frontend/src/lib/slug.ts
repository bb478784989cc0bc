// Names made from outside text (titles, prompts, project names) for use as
// a file or folder name or an id part. The result is never empty, never
// "." or "..", never starts with a dot and never holds a path separator,
// so it cannot climb out of, or hide in, the folder it is put in.

export interface SlugOptions {
  // Characters kept (ASCII letters and digits unless given), tested one at
  // a time after any lower-casing. Slashes, backslashes and control
  // characters are never kept whatever this says.
  keep?: RegExp;
  // What runs of other characters become.
  separator?: string;
  // true: other characters are dropped and only white space becomes the
  // separator.
  dropOthers?: boolean;
  maxLength?: number;
  lowerCase?: boolean;
  // Used when nothing usable is left.
  fallback?: string;
}

const NEVER = /[\\/\u0000-\u001f\u007f]/;
const DEFAULT_FALLBACK = "item";

function clean(text: string, o: Required<Omit<SlugOptions, "fallback">>): string {
  // Latin letters lose their accents ("Café" → "cafe"); marks on other
  // scripts (Telugu vowel signs) are part of the letter and stay.
  let s = String(text ?? "")
    .normalize("NFKD")
    .replace(/([A-Za-z])\p{M}+/gu, "$1")
    .normalize("NFC");
  if (o.lowerCase) s = s.toLowerCase();
  const sep = o.separator;
  let out = "";
  let pendingSep = false;
  for (const ch of s) {
    const kept = !NEVER.test(ch) && o.keep.test(ch) && ch !== sep;
    if (kept) {
      if (pendingSep && out) out += sep;
      pendingSep = false;
      out += ch;
    } else if (!o.dropOthers || /\s/u.test(ch) || ch === sep) {
      pendingSep = true;
    }
  }
  let cut = [...out].slice(0, Math.max(1, o.maxLength)).join("");
  // Leading dots and separators go (in any mix), trailing separators too.
  for (let before = ""; before !== cut; ) {
    before = cut;
    cut = cut.replace(/^\.+/, "");
    if (sep && cut.startsWith(sep)) cut = cut.slice(sep.length);
    if (sep && cut.endsWith(sep)) cut = cut.slice(0, -sep.length);
  }
  return cut;
}

export function slugify(text: string, options: SlugOptions = {}): string {
  const separator = options.separator ?? "-";
  const o = {
    keep: options.keep ?? /[a-z0-9]/i,
    separator: NEVER.test(separator) || separator === "." ? "-" : separator,
    dropOthers: options.dropOthers ?? false,
    maxLength: options.maxLength ?? 64,
    lowerCase: options.lowerCase ?? true,
  };
  const slug = clean(text, o);
  if (slug) return slug;
  const fallback = clean(options.fallback ?? DEFAULT_FALLBACK, { ...o, keep: /[^]/u, dropOthers: false, lowerCase: false });
  return fallback || DEFAULT_FALLBACK;
}
