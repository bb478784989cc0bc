// Incremental readers for streamed HTTP replies: server-sent events and
// newline-delimited JSON. A chunk may end anywhere (inside a line, inside a
// UTF-8 sequence); the remainder is carried to the next chunk, and a last
// line without a newline is still delivered when the stream ends.

// Splits text pushed in fragments into lines ("\n", with a trailing "\r"
// dropped). Lines are handed to `onLine` as soon as they are complete.
export class LineSplitter {
  private rest = "";
  constructor(private readonly onLine: (line: string) => void) {}

  push(text: string): void {
    let start = 0;
    let nl = text.indexOf("\n");
    if (nl < 0) {
      this.rest += text;
      return;
    }
    let first = true;
    while (nl >= 0) {
      let line = first ? this.rest + text.slice(start, nl) : text.slice(start, nl);
      first = false;
      if (line.charCodeAt(line.length - 1) === 13) line = line.slice(0, -1);
      this.onLine(line);
      start = nl + 1;
      nl = text.indexOf("\n", start);
    }
    this.rest = text.slice(start);
  }

  end(): void {
    let line = this.rest;
    this.rest = "";
    if (line.charCodeAt(line.length - 1) === 13) line = line.slice(0, -1);
    if (line.length) this.onLine(line);
  }
}

// The payload of an event-stream line: the text after "data:" (one
// optional space dropped), or null for comments, other fields and blanks.
export function sseData(line: string): string | null {
  if (!line.startsWith("data:")) return null;
  return line.charCodeAt(5) === 32 ? line.slice(6) : line.slice(5);
}

function abortError(): Error {
  const e = new Error("Request aborted");
  e.name = "AbortError";
  return e;
}

function interrupted(reason: unknown): Error {
  const detail = (reason as { message?: string } | null)?.message ?? String(reason ?? "");
  return new Error(`Stream interrupted: ${detail || "the connection closed before the reply ended"}`);
}

// Reads `body` to its end, passing each line to `onLine`. An aborted
// signal stops the read with the abort error; a connection that breaks
// mid-stream is "Stream interrupted: <reason>".
export async function readLines(body: ReadableStream<Uint8Array>, onLine: (line: string) => void, signal?: AbortSignal): Promise<void> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const splitter = new LineSplitter(onLine);
  const onAbort = () => void reader.cancel().catch(() => undefined);
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    for (;;) {
      if (signal?.aborted) throw abortError();
      let step: ReadableStreamReadResult<Uint8Array>;
      try {
        step = await reader.read();
      } catch (error) {
        if (signal?.aborted) throw abortError();
        throw interrupted(error);
      }
      if (signal?.aborted) throw abortError();
      if (step.done) break;
      splitter.push(decoder.decode(step.value, { stream: true }));
    }
    splitter.push(decoder.decode());
    splitter.end();
  } finally {
    signal?.removeEventListener("abort", onAbort);
    try {
      reader.releaseLock();
    } catch {
      // Already released by the cancel.
    }
  }
}

// Server-sent events: each "data:" payload; "[DONE]" ends nothing by itself
// (the stream's end does) and is not passed on.
export function readSse(body: ReadableStream<Uint8Array>, onData: (data: string) => void, signal?: AbortSignal): Promise<void> {
  return readLines(
    body,
    (line) => {
      const data = sseData(line);
      if (data !== null && data !== "[DONE]" && data.length) onData(data);
    },
    signal,
  );
}

// Newline-delimited JSON: each non-blank line parsed; a line that is not
// JSON is handed to `onBadLine` (default: skipped).
export function readNdjson(
  body: ReadableStream<Uint8Array>,
  onValue: (value: unknown) => void,
  signal?: AbortSignal,
  onBadLine?: (line: string) => void,
): Promise<void> {
  return readLines(
    body,
    (line) => {
      if (!line.trim()) return;
      let value: unknown;
      try {
        value = JSON.parse(line);
      } catch {
        onBadLine?.(line);
        return;
      }
      onValue(value);
    },
    signal,
  );
}
