// A change's diff side by side: the old text on the left, the new on the
// right, changed lines paired.
import { buildSideBySideRows, parseDiffLines } from "../../services/cli/diffRows";

export function SideBySideDiff({ diff }: { diff: string }) {
  const rows = buildSideBySideRows(parseDiffLines(diff));
  if (!rows.length) return <div className="zem-panel-hint">{diff}</div>;
  return (
    <div className="zem-sbs" data-side-by-side>
      {rows.map((r, i) => (
        <div key={i} style={{ display: "contents" }}>
          <div className={r.kind === "hunk" ? "zem-diff-hunk" : r.kind === "del" || r.kind === "change" ? "del" : ""} data-side="left">
            {r.left ?? ""}
          </div>
          <div className={r.kind === "hunk" ? "zem-diff-hunk" : r.kind === "add" || r.kind === "change" ? "add" : ""} data-side="right">
            {r.right ?? ""}
          </div>
        </div>
      ))}
    </div>
  );
}
