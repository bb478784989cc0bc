// A small arithmetic evaluator for the agent calculator. The page's CSP
// forbids eval and Function, and an expression typed by a user or a model
// must never become code anyway: only numbers, + - * / ( ) and a postfix %
// (which divides by 100) are understood. Commas are read as thousands
// separators ("1,250 * 2").

export const NUMERIC_ONLY = "calculator only accepts numeric expressions";
const ALLOWED = /^[\d\s+\-*/().,%]*$/;
const MAX_LENGTH = 500;
const MAX_DEPTH = 64;

export type Arithmetic = { ok: true; value: number } | { ok: false; error: string };

export function evaluateArithmetic(expression: string): Arithmetic {
  const text = String(expression ?? "");
  if (!text.trim() || !ALLOWED.test(text) || text.length > MAX_LENGTH) return { ok: false, error: NUMERIC_ONLY };
  const source = text.replace(/,/g, "");
  let pos = 0;
  let depth = 0;

  const skip = () => {
    while (pos < source.length && /\s/.test(source[pos])) pos++;
  };
  const fail = (): never => {
    throw new SyntaxError(NUMERIC_ONLY);
  };

  const primary = (): number => {
    skip();
    const c = source[pos];
    if (c === "(") {
      if (++depth > MAX_DEPTH) fail();
      pos++;
      const value = sum();
      skip();
      if (source[pos] !== ")") fail();
      pos++;
      depth--;
      return value;
    }
    if (c === "-" || c === "+") {
      if (++depth > MAX_DEPTH) fail();
      pos++;
      const value = postfix();
      depth--;
      return c === "-" ? -value : value;
    }
    const match = /^(\d+(\.\d*)?|\.\d+)/.exec(source.slice(pos));
    if (!match) fail();
    pos += match![0].length;
    return Number(match![0]);
  };

  const postfix = (): number => {
    let value = primary();
    skip();
    while (source[pos] === "%") {
      value /= 100;
      pos++;
      skip();
    }
    return value;
  };

  const product = (): number => {
    let value = postfix();
    for (;;) {
      skip();
      const op = source[pos];
      if (op !== "*" && op !== "/") return value;
      pos++;
      const right = postfix();
      value = op === "*" ? value * right : value / right;
    }
  };

  function sum(): number {
    let value = product();
    for (;;) {
      skip();
      const op = source[pos];
      if (op !== "+" && op !== "-") return value;
      pos++;
      const right = product();
      value = op === "+" ? value + right : value - right;
    }
  }

  try {
    const value = sum();
    skip();
    if (pos !== source.length) fail();
    if (!Number.isFinite(value)) return { ok: false, error: "Division by zero or a number too large." };
    return { ok: true, value };
  } catch {
    return { ok: false, error: NUMERIC_ONLY };
  }
}
