export type Vec2 = [number, number];
export type Vec3 = [number, number, number];

export type DrawingType = "line" | "polygon" | "circle" | "text" | "square";

export interface Drawing {
  type: DrawingType;
  points: Vec2[];
  x: number;
  y: number;
  r: number;
  label: string;
  color: string;
  step: number;
}

export type Shape = "box" | "sphere" | "cylinder" | "cone" | "torus" | "hollow_cylinder" | "tube" | "arrow" | "mesh" | "loft" | "lathe";

export type Motion =
  | { kind: "rotate" | "translate"; axis: "x" | "y" | "z"; amount: number; period: number }
  | { kind: "slider-crank"; role: "crank" | "rod" | "piston"; radius: number; rodLength: number };

export interface Keyframe {
  at: number;
  position?: Vec3;
  rotation?: Vec3;
}

export interface LoftSection {
  center: Vec3;
  outline: Vec2[];
}

export interface Part {
  id: string;
  shape: Shape;
  parentId: string | null;
  axis: "x" | "y" | "z";
  label: string;
  position: Vec3;
  size: Vec3;
  points: Vec3[];
  rotation: Vec3;
  color: string;
  opacity: number;
  step: number;
  motion: Motion | null;
  keyframes: Keyframe[];
  vertices?: Vec3[];
  triangles?: Vec3[];
  profile?: Vec2[];
  sections?: LoftSection[];
}

export interface PresentationRow {
  id: string;
  number: number;
  notes: string[];
  anchor: Vec3 | null;
  explode: Vec3 | null;
  material: "paint" | "metal" | "glass" | "rubber";
}

export type ModelOption = "exterior" | "verified" | "generic";

export interface Presentation {
  subject: string;
  parts: PresentationRow[];
  mechanism: Lesson | null;
  modelOption: ModelOption;
}

export interface StudySource {
  url: string;
  title: string;
}

export interface StudyPage {
  question: string;
  answer: string;
  finalAnswer: string;
  firstStep: number;
  lastStep: number;
  sourceIds: number[];
  sources: StudySource[];
}

export type StudyView = "2D" | "3D" | "both" | "notes";

export interface Study {
  view: StudyView;
  pages: StudyPage[];
}

export interface Lesson {
  title: string;
  language: "te-IN" | "en-IN";
  steps: string[];
  drawings: Drawing[];
  scene3d: { parts: Part[] } | null;
  presentation: Presentation | null;
  study: Study | null;
  researchStatus?: string;
  visualWarning?: string;
}
