// Vector arithmetic of the memory stores. Vectors of different lengths come
// from different embedders and never match: their similarity is 0.
export type Vector = ArrayLike<number>;

export function dot(a: Vector, b: Vector): number {
  let s = 0;
  for (let i = 0; i < a.length; i++) s += a[i] * b[i];
  return s;
}

export function norm(a: Vector): number {
  return Math.sqrt(dot(a, a));
}

export function cosineSimilarity(a: Vector | null | undefined, b: Vector | null | undefined): number {
  if (!a || !b || a.length !== b.length || a.length === 0) return 0;
  const d = norm(a) * norm(b);
  return d > 0 ? dot(a, b) / d : 0;
}

export interface Scored<T> {
  item: T;
  score: number;
}

// Rows of one dimension packed in one array with their norms, scanned without
// touching the records they came from.
export class PackedVectors {
  private data = new Float32Array(0);
  private norms = new Float32Array(0);
  count = 0;

  constructor(readonly dimensions: number) {}

  static from(rows: Vector[], dimensions: number): PackedVectors {
    const p = new PackedVectors(dimensions);
    p.data = new Float32Array(rows.length * dimensions);
    p.norms = new Float32Array(rows.length);
    rows.forEach((row, r) => {
      p.data.set(row as ArrayLike<number>, r * dimensions);
      p.norms[r] = norm(row);
    });
    p.count = rows.length;
    return p;
  }

  setRow(r: number, row: Vector): void {
    if (r < 0 || r >= this.count || row.length !== this.dimensions) throw new RangeError("row outside the packed vectors");
    this.data.set(row as ArrayLike<number>, r * this.dimensions);
    this.norms[r] = norm(row);
  }

  // Cosine of the query against every row, into `out` (allocated when absent).
  scores(query: Vector, out?: Float32Array): Float32Array {
    const dims = this.dimensions;
    const result = out && out.length >= this.count ? out : new Float32Array(this.count);
    if (query.length !== dims) return result.fill(0);
    const q = new Float32Array(query as ArrayLike<number>);
    const qn = norm(q);
    const data = this.data;
    for (let r = 0, base = 0; r < this.count; r++, base += dims) {
      let s = 0;
      for (let i = 0; i < dims; i++) s += data[base + i] * q[i];
      const d = this.norms[r] * qn;
      result[r] = d > 0 ? s / d : 0;
    }
    return result;
  }
}
