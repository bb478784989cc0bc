// Tab and Shift+Tab in the plain editor: a caret gets spaces up to the next
// tab stop; a selection over lines indents or outdents each of those lines.
export interface TextEdit {
  text: string;
  start: number;
  end: number;
}

export function indentEdit(text: string, start: number, end: number, outdent: boolean, tabSize = 2): TextEdit {
  const lineStart = text.lastIndexOf("\n", start - 1) + 1;
  const multiLine = text.slice(start, end).includes("\n");
  if (!outdent && !multiLine) {
    const column = start - lineStart;
    const pad = " ".repeat(tabSize - (column % tabSize));
    const caret = start + pad.length;
    return { text: text.slice(0, start) + pad + text.slice(end), start: caret, end: caret };
  }
  // A selection that ends at the start of a line leaves that line alone.
  const last = end > start && text[end - 1] === "\n" ? end - 1 : end;
  const blockEnd = (() => {
    const nl = text.indexOf("\n", last);
    return nl < 0 ? text.length : nl;
  })();
  const lines = text.slice(lineStart, blockEnd).split("\n");
  let firstShift = 0;
  let total = 0;
  const changed = lines.map((line, i) => {
    if (outdent) {
      const spaces = line.match(/^ */)![0].length;
      const cut = spaces > 0 ? Math.min(tabSize, spaces) : line.startsWith("\t") ? 1 : 0;
      if (i === 0) firstShift = -Math.min(cut, start - lineStart);
      total -= cut;
      return line.slice(cut);
    }
    if (i === 0) firstShift = tabSize;
    total += tabSize;
    return " ".repeat(tabSize) + line;
  });
  const out = text.slice(0, lineStart) + changed.join("\n") + text.slice(blockEnd);
  const newStart = start === lineStart ? lineStart : Math.max(lineStart, start + firstShift);
  const newEnd = multiLine ? Math.max(newStart, end + total) : Math.max(newStart, end + firstShift);
  return { text: out, start: newStart, end: newEnd };
}
