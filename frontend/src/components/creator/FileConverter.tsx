// The in-page file converter: nothing leaves the computer. Converted text
// is shown as text, never rendered: an HTML result is for download only.
import { useEffect, useState } from "react";
import { errorText } from "../../lib/invoke";
import { convertFile, downloadConvertedBlob, getAvailableTargets, type Converted } from "../../services/creative/fileConverter";

export function FileConverter() {
  const [file, setFile] = useState<File | null>(null);
  const [target, setTarget] = useState("");
  const [result, setResult] = useState<Converted | null>(null);
  const [error, setError] = useState<string | null>(null);
  const targets = file ? getAvailableTargets(file.name, file.type) : [];

  useEffect(() => () => { if (result) URL.revokeObjectURL(result.url); }, [result]);

  async function convert() {
    if (!file || !target) return;
    setError(null);
    try {
      setResult(await convertFile(file, target));
    } catch (e) {
      setResult(null);
      setError(errorText(e));
    }
  }

  return (
    <section className="zem-creator" aria-label="File converter">
      <h2>File converter</h2>
      <p className="zem-creator-note">Converted here on this computer; nothing is uploaded.</p>
      <div className="zem-creator-row">
        <input
          type="file"
          aria-label="File to convert"
          onChange={(e) => {
            const f = e.target.files?.[0] ?? null;
            setFile(f);
            setResult(null);
            setTarget(f ? (getAvailableTargets(f.name, f.type)[0]?.ext ?? "") : "");
          }}
        />
        <select aria-label="Convert to" value={target} onChange={(e) => setTarget(e.target.value)} disabled={!file}>
          {targets.map((t) => (
            <option key={t.ext} value={t.ext}>
              {t.label}
            </option>
          ))}
        </select>
        <button type="button" onClick={() => void convert()} disabled={!file || !target}>
          Convert
        </button>
      </div>
      {error && (
        <p className="zem-creator-error" role="alert">
          {error}
        </p>
      )}
      {result && (
        <div className="zem-creator-output">
          <span>
            {result.filename} ({result.size} bytes)
          </span>
          <button type="button" onClick={() => downloadConvertedBlob(result.blob, result.filename)}>
            Download
          </button>
        </div>
      )}
      {result?.text !== undefined && <pre aria-label="Converted text" className="zem-creator-text">{result.text.slice(0, 20_000)}</pre>}
    </section>
  );
}
