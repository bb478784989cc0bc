// A one-page PDF 1.4 of the project spec: the title, then one feature per
// line, in Helvetica at 10 points. The text is cut to its limit before it
// is escaped, so an escape is never split from the character it guards,
// and every offset in the cross-reference table is a byte offset.

export const PDF_TEXT_LIMIT = 4000;

// The document stays plain ASCII, so it is the same bytes whichever text
// writer saves it; characters the built-in font cannot show become "?".
function asciiPrintable(text: string): string {
  return text.replace(/[^\x20-\x7e]/g, "?");
}

function escapePdfText(text: string): string {
  return text.replace(/[\\()]/g, (c) => `\\${c}`);
}

function byteLength(text: string): number {
  // ASCII content: one byte per character.
  return text.length;
}

export function buildProjectSpecPdf(title: string, lines: string[]): string {
  const full = [String(title ?? ""), ...lines.map((l) => String(l ?? ""))].join("\n").slice(0, PDF_TEXT_LIMIT);
  const shown = full.split("\n").map((l) => escapePdfText(asciiPrintable(l)));
  const ops = ["BT", "/F1 10 Tf", "14 TL", "40 750 Td"];
  shown.forEach((line, i) => ops.push(i === 0 ? `(${line}) Tj` : `T* (${line}) Tj`));
  ops.push("ET");
  const stream = `${ops.join("\n")}\n`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
    `<< /Length ${byteLength(stream)} >>\nstream\n${stream}endstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(byteLength(out));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

// The document as bytes for a download or a file write.
export function pdfBytes(pdf: string): Uint8Array {
  const bytes = new Uint8Array(pdf.length);
  for (let i = 0; i < pdf.length; i++) bytes[i] = pdf.charCodeAt(i) & 0xff;
  return bytes;
}
