// Turns a model's lesson JSON into a lesson the board can draw, or refuses
// it with the sentence the user sees. Everything a model writes is bounded:
// counts, lengths, numbers, colours, part attachments.
import type { Drawing, DrawingType, Keyframe, Lesson, LoftSection, ModelOption, Motion, Part, Presentation, PresentationRow, Shape, Study, StudyPage, StudySource, StudyView, Vec2, Vec3 } from "./types";

export const LESSON_ERRORS = {
  noTitle: "No teaching scene was returned. Please try again.",
  noSteps: "The lesson has no spoken teaching steps.",
  zeroEdge: "A square needs a nonzero edge",
  duplicateId: "Duplicate 3D part ID",
  mesh: "The generated 3D mesh has invalid triangles. Please regenerate the lesson.",
  lathe: "The generated surface profile has no volume.",
  loft: "Loft stations must advance along their axis.",
  loftShape: "The generated loft sections have no area or differ in size. Please regenerate the lesson.",
  crank: "Invalid slider-crank dimensions or component role",
  attachments: "The generated 3D attachments are missing a parent or contain a cycle. Please regenerate the lesson.",
  noGeometry: "The model returned no actual drawing geometry.",
} as const;

const DRAWING_TYPES: readonly DrawingType[] = ["line", "polygon", "circle", "text", "square"];
const SHAPES: readonly Shape[] = ["box", "sphere", "cylinder", "cone", "torus", "hollow_cylinder", "tube", "arrow", "mesh", "loft", "lathe"];
const MATERIALS = ["paint", "metal", "glass", "rubber"] as const;
const VIEWS: readonly StudyView[] = ["2D", "3D", "both", "notes"];

type Raw = Record<string, unknown>;
const isObj = (v: unknown): v is Raw => !!v && typeof v === "object" && !Array.isArray(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const num = (v: unknown, fallback: number): number => (typeof v === "number" && Number.isFinite(v) ? v : typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v)) ? Number(v) : fallback);
const text = (v: unknown, max: number): string => (typeof v === "string" ? v.trim().slice(0, max) : typeof v === "number" ? String(v).slice(0, max) : "");

function vec3(v: unknown, fallback: Vec3, limit = 2_000): Vec3 {
  if (!Array.isArray(v) || v.length < 3) return fallback;
  return [0, 1, 2].map((i) => clamp(num(v[i], fallback[i]), -limit, limit)) as Vec3;
}

function pair(v: unknown, limit = 10_000): Vec2 | null {
  if (Array.isArray(v) && v.length >= 2) {
    const x = num(v[0], NaN);
    const y = num(v[1], NaN);
    if (Number.isFinite(x) && Number.isFinite(y)) return [clamp(x, -limit, limit), clamp(y, -limit, limit)];
  }
  if (isObj(v)) {
    const x = num(v.x, NaN);
    const y = num(v.y, NaN);
    if (Number.isFinite(x) && Number.isFinite(y)) return [clamp(x, -limit, limit), clamp(y, -limit, limit)];
  }
  return null;
}

// Strips a surrounding code fence, then reads the first JSON object.
export function cleanLessonJson(raw: string): unknown {
  let s = String(raw ?? "").trim();
  const fence = /^```[a-zA-Z0-9_-]*\s*\n?([\s\S]*?)\n?```\s*$/.exec(s);
  if (fence) s = fence[1].trim();
  try {
    return JSON.parse(s);
  } catch {
    const start = s.indexOf("{");
    const end = s.lastIndexOf("}");
    if (start >= 0 && end > start) {
      try {
        return JSON.parse(s.slice(start, end + 1));
      } catch {
        return null;
      }
    }
    return null;
  }
}

function channel(c: number): number {
  const v = c / 255;
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
}

// A colour a drawing may use on white paper: "#rrggbb" of at least 3:1
// contrast against white, else a safe blue.
export function lessonColor(v: unknown): string {
  const s = typeof v === "string" ? v.trim().toLowerCase() : "";
  if (!/^#[0-9a-f]{6}$/.test(s)) return "#2563eb";
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(s.slice(i, i + 2), 16));
  const luminance = 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  return 1.05 / (luminance + 0.05) >= 3 ? s : "#1d4ed8";
}

// The other two corners of a square on the side of the edge away from the
// given vertex.
export function squareCorners(a: Vec2, b: Vec2, awayFrom: Vec2 | null): Vec2[] {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  if (Math.hypot(dx, dy) === 0) throw new Error(LESSON_ERRORS.zeroEdge);
  // The normal (-dy, dx) points to the left of a→b.
  const side = awayFrom ? Math.sign(dx * (awayFrom[1] - a[1]) - dy * (awayFrom[0] - a[0])) : -1;
  const s = side > 0 ? -1 : 1;
  const nx = -dy * s;
  const ny = dx * s;
  return [a, b, [b[0] + nx, b[1] + ny], [a[0] + nx, a[1] + ny]];
}

function parseSteps(raw: unknown): string[] {
  const list = Array.isArray(raw) ? raw : [];
  const out: string[] = [];
  for (const s of list) {
    const t = typeof s === "string" ? s : isObj(s) ? s.narration : "";
    const v = text(t, 1_600);
    if (v) out.push(v);
    if (out.length === 8) break;
  }
  return out;
}

function parseDrawing(d: unknown, steps: number): Drawing | null {
  if (!isObj(d)) return null;
  const type = String(d.type ?? "").toLowerCase() as DrawingType;
  if (!DRAWING_TYPES.includes(type)) return null;
  let points = (Array.isArray(d.points) ? d.points : []).slice(0, 32).map((p) => pair(p)).filter((p): p is Vec2 => !!p);
  if (type === "square") {
    const away = pair(d.awayFrom) ?? (points.length >= 3 ? points[2] : null);
    if (points.length < 2 || !away) return null;
    points = squareCorners(points[0], points[1], away);
  }
  if (type === "line" && points.length < 2) return null;
  if (type === "polygon" && points.length < 3) return null;
  const x = clamp(num(d.x, points[0]?.[0] ?? 0), -10_000, 10_000);
  const y = clamp(num(d.y, points[0]?.[1] ?? 0), -10_000, 10_000);
  const label = text(d.label ?? (type === "text" ? d.text : ""), 140);
  if (type === "text" && !label) return null;
  return {
    type,
    points,
    x,
    y,
    r: clamp(num(d.r, 30), 1, 1_000),
    label,
    color: lessonColor(d.color),
    step: clamp(Math.round(num(d.step, 1)), 1, steps),
  };
}

function parseMotion(m: unknown): Motion | null {
  if (!isObj(m)) return null;
  const kind = String(m.kind ?? "");
  if (kind === "slider-crank") {
    const role = String(m.role ?? "");
    const r = num(m.radius, NaN);
    const l = num(m.rodLength, NaN);
    if (!["crank", "rod", "piston"].includes(role) || !(r > 0) || !(r < l) || !(l <= 4_000)) throw new Error(LESSON_ERRORS.crank);
    return { kind, role: role as "crank" | "rod" | "piston", radius: r, rodLength: l };
  }
  if (kind !== "rotate" && kind !== "translate") return null;
  const axis = ["x", "y", "z"].includes(String(m.axis)) ? (m.axis as "x" | "y" | "z") : "y";
  return { kind, axis, amount: clamp(num(m.amount, 1), -500, 500), period: clamp(num(m.period, 4), 0.5, 60) };
}

function parseKeyframes(list: unknown): Keyframe[] {
  const byAt = new Map<number, Keyframe>();
  for (const k of (Array.isArray(list) ? list : []).slice(0, 32)) {
    if (!isObj(k)) continue;
    const at = clamp(num(k.at, NaN), 0, 1);
    if (!Number.isFinite(at) || byAt.has(at)) continue;
    const f: Keyframe = { at };
    if (Array.isArray(k.position)) f.position = vec3(k.position, [0, 0, 0]);
    if (Array.isArray(k.rotation)) f.rotation = vec3(k.rotation, [0, 0, 0]);
    byAt.set(at, f);
  }
  return [...byAt.values()].sort((a, b) => a.at - b.at);
}

function signedArea(pts: Vec2[]): number {
  let a = 0;
  for (let i = 0; i < pts.length; i++) {
    const [x1, y1] = pts[i];
    const [x2, y2] = pts[(i + 1) % pts.length];
    a += x1 * y2 - x2 * y1;
  }
  return a / 2;
}

function parseMesh(p: Raw): { vertices: Vec3[]; triangles: Vec3[] } {
  const vs = Array.isArray(p.vertices) ? p.vertices : [];
  const ts = Array.isArray(p.triangles) ? p.triangles : [];
  const bad = () => new Error(LESSON_ERRORS.mesh);
  if (vs.length < 3 || vs.length > 256 || ts.length < 1 || ts.length > 512) throw bad();
  const vertices: Vec3[] = vs.map((v) => {
    if (!Array.isArray(v) || v.length < 3) throw bad();
    const c = v.slice(0, 3).map((n) => num(n, NaN));
    if (!c.every((n) => Number.isFinite(n) && Math.abs(n) <= 2_000)) throw bad();
    return c as Vec3;
  });
  const triangles: Vec3[] = ts.map((t) => {
    if (!Array.isArray(t) || t.length !== 3) throw bad();
    const [a, b, c] = t.map((n) => num(n, NaN));
    const ok = [a, b, c].every((i) => Number.isInteger(i) && i >= 0 && i < vertices.length);
    if (!ok || a === b || b === c || a === c) throw bad();
    const [A, B, C] = [vertices[a], vertices[b], vertices[c]];
    const u = [B[0] - A[0], B[1] - A[1], B[2] - A[2]];
    const w = [C[0] - A[0], C[1] - A[1], C[2] - A[2]];
    const cross = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
    if (Math.hypot(cross[0], cross[1], cross[2]) <= 0.0001) throw bad();
    return [a, b, c];
  });
  return { vertices, triangles };
}

function parseLathe(p: Raw): Vec2[] {
  const list = Array.isArray(p.profile) ? p.profile : [];
  const profile = list.map((q) => pair(q, 2_000)).filter((q): q is Vec2 => !!q);
  const heights = new Set(profile.map((q) => q[1]));
  if (profile.length < 3 || profile.length > 64 || profile.length !== list.length || !profile.some((q) => q[0] > 0) || heights.size < 2) {
    throw new Error(LESSON_ERRORS.lathe);
  }
  return profile.map(([r, h]) => [Math.max(0, r), h]);
}

function ellipse(rx: number, ry: number): Vec2[] {
  return Array.from({ length: 32 }, (_, i) => {
    const t = (i / 32) * 2 * Math.PI;
    return [rx * Math.cos(t), ry * Math.sin(t)] as Vec2;
  });
}

function parseLoft(p: Raw, axis: "x" | "y" | "z"): LoftSection[] {
  const list = Array.isArray(p.sections) ? p.sections : [];
  if (list.length < 2 || list.length > 32) throw new Error(LESSON_ERRORS.loftShape);
  const sections = list.map((s): LoftSection => {
    if (!isObj(s)) throw new Error(LESSON_ERRORS.loftShape);
    const center = vec3(s.center, [0, 0, 0]);
    let outline: Vec2[];
    if (Array.isArray(s.outline)) {
      outline = s.outline.map((q) => pair(q, 2_000)).filter((q): q is Vec2 => !!q);
      if (outline.length < 3 || outline.length > 64) throw new Error(LESSON_ERRORS.loftShape);
    } else if (Array.isArray(s.radii)) {
      const rx = num(s.radii[0], 0);
      const ry = num(s.radii[1], rx);
      outline = ellipse(rx, ry);
    } else throw new Error(LESSON_ERRORS.loftShape);
    const area = signedArea(outline);
    if (Math.abs(area) < 1e-6) throw new Error(LESSON_ERRORS.loftShape);
    // Counter-clockwise, keeping the first point first.
    if (area < 0) outline = [outline[0], ...outline.slice(1).reverse()];
    return { center, outline };
  });
  if (new Set(sections.map((s) => s.outline.length)).size !== 1) throw new Error(LESSON_ERRORS.loftShape);
  const k = { x: 0, y: 1, z: 2 }[axis];
  const deltas = sections.slice(1).map((s, i) => s.center[k] - sections[i].center[k]);
  if (!(deltas.every((d) => d > 0) || deltas.every((d) => d < 0))) throw new Error(LESSON_ERRORS.loft);
  return sections;
}

function parsePart(p: unknown, i: number, steps: number): Part | null {
  if (!isObj(p)) return null;
  const shape = (SHAPES.includes(String(p.shape) as Shape) ? p.shape : null) as Shape | null;
  if (!shape) return null;
  const axis = ["x", "y", "z"].includes(String(p.axis)) ? (p.axis as "x" | "y" | "z") : "y";
  const points = (Array.isArray(p.points) ? p.points : []).slice(0, 64).filter(Array.isArray).map((q) => vec3(q, [0, 0, 0]));
  if ((shape === "tube" || shape === "arrow") && points.length < 2) return null;
  const size = vec3(p.size, [80, 80, 80]).map((n) => Math.max(1, n)) as Vec3;
  const part: Part = {
    id: text(p.id, 80) || `part-${i}`,
    shape,
    parentId: text(p.parentId, 80) || null,
    axis,
    label: text(p.label, 100),
    position: vec3(p.position, [0, 0, 0]),
    size,
    points,
    rotation: vec3(p.rotation, [0, 0, 0]),
    color: lessonColor(p.color),
    opacity: clamp(num(p.opacity, 1), 0.1, 1),
    step: clamp(Math.round(num(p.step, 1)), 1, steps),
    motion: parseMotion(p.motion),
    keyframes: parseKeyframes(p.keyframes),
  };
  if (shape === "mesh") Object.assign(part, parseMesh(p));
  if (shape === "lathe") part.profile = parseLathe(p);
  if (shape === "loft") part.sections = parseLoft(p, axis);
  return part;
}

// Every parent exists and no chain comes back to itself; a part shows no
// earlier than the parts it hangs from.
function resolveAttachments(parts: Part[]): void {
  const byId = new Map(parts.map((p) => [p.id, p]));
  const stepOf = new Map<string, number>();
  const visit = (p: Part, seen: Set<string>): number => {
    const known = stepOf.get(p.id);
    if (known !== undefined) return known;
    if (seen.has(p.id)) throw new Error(LESSON_ERRORS.attachments);
    seen.add(p.id);
    let step = p.step;
    if (p.parentId !== null) {
      const parent = byId.get(p.parentId);
      if (!parent) throw new Error(LESSON_ERRORS.attachments);
      step = Math.max(step, visit(parent, seen));
    }
    stepOf.set(p.id, step);
    return step;
  };
  for (const p of parts) p.step = visit(p, new Set());
}

function parseSources(list: unknown): StudySource[] {
  const out: StudySource[] = [];
  for (const s of Array.isArray(list) ? list : []) {
    if (!isObj(s) || out.length >= 5) continue;
    const url = typeof s.url === "string" ? s.url.trim() : "";
    if (url.length > 2_048) continue;
    let ok = false;
    try {
      const u = new URL(url);
      ok = u.protocol === "https:" && !!u.hostname;
    } catch {
      ok = false;
    }
    if (ok) out.push({ url, title: text(s.title, 250) || new URL(url).hostname });
  }
  return out;
}

function parseStudy(s: unknown, steps: number): Study | null {
  if (!isObj(s) || !Array.isArray(s.pages)) return null;
  const pages: StudyPage[] = [];
  for (const p of s.pages) {
    if (!isObj(p)) return null;
    const firstStep = Math.round(num(p.firstStep, NaN));
    const lastStep = Math.round(num(p.lastStep, NaN));
    pages.push({
      question: text(p.question, 3_000),
      answer: text(p.answer, 1_500),
      finalAnswer: text(p.finalAnswer, 1_500),
      firstStep,
      lastStep,
      sourceIds: (Array.isArray(p.sourceIds) ? p.sourceIds : []).map((n) => Math.round(num(n, 0))).filter((n) => n >= 1 && n <= 5),
      sources: parseSources(p.sources),
    });
  }
  if (!pages.length) return null;
  // The pages must tile the steps: 1…a, a+1…b, …, …last.
  let next = 1;
  for (const p of pages) {
    if (p.firstStep !== next || !(p.lastStep >= p.firstStep) || p.lastStep > steps) return null;
    next = p.lastStep + 1;
  }
  if (next !== steps + 1) return null;
  const view = VIEWS.includes(s.view as StudyView) ? (s.view as StudyView) : pages.length ? "both" : "notes";
  return { view, pages };
}

function parsePresentation(p: unknown, parts: Part[], includeMechanism: boolean): Presentation | null {
  if (!isObj(p) || !parts.length) return null;
  const given = new Map<string, Raw>();
  for (const r of Array.isArray(p.parts) ? p.parts : []) if (isObj(r) && typeof r.id === "string") given.set(r.id, r);
  const rows: PresentationRow[] = parts
    .filter((part) => part.shape !== "arrow")
    .map((part, i) => {
      const r = given.get(part.id) ?? {};
      const notes = (Array.isArray(r.notes) ? r.notes : typeof r.notes === "string" ? [r.notes] : []).slice(0, 4).map((n) => text(n, 220)).filter(Boolean);
      const material = (MATERIALS as readonly string[]).includes(String(r.material)) ? (r.material as PresentationRow["material"]) : "paint";
      return {
        id: part.id,
        number: i + 1,
        notes,
        anchor: Array.isArray(r.anchor) ? vec3(r.anchor, [0, 0, 0]) : null,
        explode: Array.isArray(r.explode) ? vec3(r.explode, [0, 0, 0], 4_000) : null,
        material,
      };
    });
  let mechanism: Lesson | null = null;
  if (includeMechanism && isObj(p.mechanism)) {
    try {
      mechanism = parseTeachingLessonValue(p.mechanism, false);
    } catch {
      mechanism = null;
    }
  }
  const option = ["exterior", "verified", "generic"].includes(String(p.modelOption)) ? (p.modelOption as ModelOption) : "generic";
  return { subject: text(p.subject, 180), parts: rows, mechanism, modelOption: option };
}

export function parseTeachingLessonValue(value: unknown, includeMechanism = true): Lesson {
  if (!isObj(value)) throw new Error(LESSON_ERRORS.noTitle);
  const title = text(value.title, 150);
  if (!title) throw new Error(LESSON_ERRORS.noTitle);
  const lang = String(value.language ?? "").toLowerCase();
  const language = lang.startsWith("en") ? "en-IN" : "te-IN";
  const steps = parseSteps(value.steps);
  if (!steps.length) throw new Error(LESSON_ERRORS.noSteps);
  const drawings = (Array.isArray(value.drawings) ? value.drawings : [])
    .slice(0, 40)
    .map((d) => parseDrawing(d, steps.length))
    .filter((d): d is Drawing => !!d);
  let scene3d: Lesson["scene3d"] = null;
  const rawScene = isObj(value.scene3d) ? value.scene3d : null;
  if (rawScene && Array.isArray(rawScene.parts)) {
    const parts: Part[] = [];
    const ids = new Set<string>();
    rawScene.parts.slice(0, 30).forEach((p, i) => {
      const part = parsePart(p, i, steps.length);
      if (!part) return;
      if (ids.has(part.id)) throw new Error(LESSON_ERRORS.duplicateId);
      ids.add(part.id);
      parts.push(part);
    });
    resolveAttachments(parts);
    if (parts.length) scene3d = { parts };
  }
  const study = parseStudy(value.study, steps.length);
  const notesOnly = !!study && study.view === "notes" && study.pages.length > 0;
  if (!drawings.length && !scene3d && !notesOnly) throw new Error(LESSON_ERRORS.noGeometry);
  const lesson: Lesson = {
    title,
    language,
    steps,
    drawings,
    scene3d,
    presentation: scene3d ? parsePresentation(value.presentation, scene3d.parts, includeMechanism) : null,
    study,
  };
  const research = text(value.researchStatus, 250);
  const warning = text(value.visualWarning, 250);
  if (research) lesson.researchStatus = research;
  if (warning) lesson.visualWarning = warning;
  return lesson;
}

export function parseTeachingLesson(raw: string | unknown, includeMechanism = true): Lesson {
  const value = typeof raw === "string" ? cleanLessonJson(raw) : raw;
  return parseTeachingLessonValue(value, includeMechanism);
}
