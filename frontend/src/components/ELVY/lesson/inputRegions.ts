// The overlay lets the mouse through everywhere except over the lesson's
// own controls; these are the rectangles it takes input over.
export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function controlRegions(root: ParentNode, wholeBoard: Element | null = null): Region[] {
  const els = wholeBoard ? [wholeBoard] : [];
  els.push(...Array.from(root.querySelectorAll("button, input, select, textarea, a[href], [data-input-region]")));
  const out: Region[] = [];
  for (const el of els) {
    const r = el.getBoundingClientRect();
    if (r.width <= 0 && r.height <= 0) continue;
    const width = Math.max(8, Math.round(r.width + 8));
    const height = Math.max(8, Math.round(r.height + 8));
    out.push({ x: Math.round(r.left - 4), y: Math.round(r.top - 4), width, height });
    if (out.length === 128) break;
  }
  return out;
}

export const sameRegions = (a: Region[] | null, b: Region[]) => !!a && a.length === b.length && a.every((r, i) => r.x === b[i].x && r.y === b[i].y && r.width === b[i].width && r.height === b[i].height);
