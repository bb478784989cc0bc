// The teaching board's 3D view: the lesson's parts as solids, attached to
// their parents so a moving part carries what hangs on it, revealed by
// step, posed by their motion, pulled apart on request, one of them
// highlighted. A checked GLB (cloud or local model) can stand in for the
// generated parts. Loaded only when a lesson is switched to 3D.
import * as THREE from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { checkGlb } from "./glb";
import { explodeEase, explodeOffsets, partPose, visibleParts } from "./scene3d";
import type { Lesson, Part, PresentationRow, Vec2, Vec3 } from "./types";

export const NO_WEBGL = "This display offers no WebGL, so the 3D board cannot be drawn here.";
const SELECTED = new THREE.Color(0x14b8a6);
const MODEL_SIZE = 320;

function alongAxis(g: THREE.BufferGeometry, axis: Part["axis"]): THREE.BufferGeometry {
  if (axis === "x") g.rotateZ(-Math.PI / 2);
  else if (axis === "z") g.rotateX(Math.PI / 2);
  return g;
}

const v3 = (v: Vec3) => new THREE.Vector3(v[0], v[1], v[2]);

function ellipseLoft(p: Part): THREE.BufferGeometry {
  const sections = p.sections ?? [];
  const n = sections[0]?.outline.length ?? 0;
  const positions: number[] = [];
  const index: number[] = [];
  const place = (c: Vec3, q: Vec2): [number, number, number] =>
    p.axis === "x" ? [c[0], c[1] + q[0], c[2] + q[1]] : p.axis === "z" ? [c[0] + q[0], c[1] + q[1], c[2]] : [c[0] + q[0], c[1], c[2] + q[1]];
  for (const s of sections) for (const q of s.outline) positions.push(...place(s.center, q));
  for (let k = 0; k + 1 < sections.length; k++)
    for (let i = 0; i < n; i++) {
      const a = k * n + i;
      const b = k * n + ((i + 1) % n);
      index.push(a, b, a + n, b, b + n, a + n);
    }
  const g = new THREE.BufferGeometry();
  g.setAttribute("position", new THREE.Float32BufferAttribute(positions, 3));
  g.setIndex(index);
  g.computeVertexNormals();
  return g;
}

// The part's own shape, centred on its position (paths and meshes in the
// scene's frame, moved back by the position).
export function partGeometry(p: Part): THREE.BufferGeometry {
  const [a, b, c] = p.size;
  switch (p.shape) {
    case "box":
      return new THREE.BoxGeometry(a, b, c);
    case "sphere":
      return new THREE.SphereGeometry(a / 2, 32, 16);
    case "cylinder":
      return alongAxis(new THREE.CylinderGeometry(a / 2, a / 2, b, 32), p.axis);
    case "cone":
      return alongAxis(new THREE.ConeGeometry(a / 2, b, 32), p.axis);
    case "torus":
      return new THREE.TorusGeometry(a / 2, Math.max(0.5, b / 2), 16, 48);
    case "hollow_cylinder": {
      const outer = a / 2;
      const inner = Math.min(outer * 0.98, c / 2);
      const h = b / 2;
      const profile = [new THREE.Vector2(inner, -h), new THREE.Vector2(outer, -h), new THREE.Vector2(outer, h), new THREE.Vector2(inner, h), new THREE.Vector2(inner, -h)];
      return alongAxis(new THREE.LatheGeometry(profile, 48), p.axis);
    }
    case "lathe":
      return alongAxis(new THREE.LatheGeometry((p.profile ?? []).map(([r, y]) => new THREE.Vector2(Math.max(0, r), y)), 48), p.axis);
    case "loft":
      return ellipseLoft(p).translate(-p.position[0], -p.position[1], -p.position[2]);
    case "mesh": {
      const g = new THREE.BufferGeometry();
      g.setAttribute("position", new THREE.Float32BufferAttribute((p.vertices ?? []).flat(), 3));
      g.setIndex((p.triangles ?? []).flat());
      g.computeVertexNormals();
      return g;
    }
    case "tube": {
      const curve = new THREE.CatmullRomCurve3(p.points.map((q) => v3(q).sub(v3(p.position))));
      return new THREE.TubeGeometry(curve, Math.max(8, p.points.length * 8), Math.max(1, a / 10), 12, false);
    }
    case "arrow": {
      const tail = v3(p.points[0]).sub(v3(p.position));
      const tip = v3(p.points[p.points.length - 1]).sub(v3(p.position));
      const length = Math.max(1, tail.distanceTo(tip));
      const head = Math.min(length * 0.35, 24);
      const shaft = new THREE.CylinderGeometry(2, 2, length - head, 12).translate(0, (length - head) / 2, 0);
      const cone = new THREE.ConeGeometry(6, head, 16).translate(0, length - head / 2, 0);
      const g = mergeTwo(shaft, cone);
      g.applyQuaternion(new THREE.Quaternion().setFromUnitVectors(new THREE.Vector3(0, 1, 0), tip.clone().sub(tail).normalize()));
      return g.translate(tail.x, tail.y, tail.z);
    }
  }
}

function mergeTwo(x: THREE.BufferGeometry, y: THREE.BufferGeometry): THREE.BufferGeometry {
  const a = x.toNonIndexed();
  const b = y.toNonIndexed();
  const pos = new Float32Array(a.attributes.position.array.length + b.attributes.position.array.length);
  pos.set(a.attributes.position.array as Float32Array);
  pos.set(b.attributes.position.array as Float32Array, a.attributes.position.array.length);
  const g = new THREE.BufferGeometry();
  g.setAttribute("position", new THREE.BufferAttribute(pos, 3));
  g.computeVertexNormals();
  return g;
}

function material(p: Part, row: PresentationRow | undefined): THREE.MeshStandardMaterial {
  const kind = row?.material ?? "paint";
  const glass = kind === "glass";
  const opacity = glass ? Math.min(p.opacity, 0.4) : p.opacity;
  return new THREE.MeshStandardMaterial({
    color: new THREE.Color(p.color || "#64748b"),
    metalness: kind === "metal" ? 0.8 : 0.05,
    roughness: kind === "metal" ? 0.3 : kind === "rubber" ? 0.95 : glass ? 0.05 : 0.55,
    transparent: opacity < 1,
    opacity,
    side: THREE.DoubleSide,
  });
}

interface Built {
  part: Part;
  group: THREE.Group;
  mesh: THREE.Mesh;
  rest: THREE.Vector3;
}

export class Board3D {
  readonly canvas: HTMLCanvasElement;
  private renderer: THREE.WebGLRenderer;
  private scene = new THREE.Scene();
  private camera = new THREE.PerspectiveCamera(40, 1, 1, 20_000);
  private controls: OrbitControls;
  private root = new THREE.Group();
  private built = new Map<string, Built>();
  private lesson: Lesson | null = null;
  private step = 1;
  private progress = 0;
  private explode = { from: 0, to: 0, at: 0 };
  private selected: string | null = null;
  private isolated = false;
  private model: THREE.Object3D | null = null;
  private frame = 0;
  private observer: ResizeObserver | null = null;
  private started = performance.now();
  onPartSelected: ((id: string | null) => void) | null = null;
  onRotating: ((rotating: boolean) => void) | null = null;

  // Throws NO_WEBGL where the display has no WebGL.
  constructor(private host: HTMLElement) {
    try {
      this.renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true, preserveDrawingBuffer: true });
    } catch {
      throw new Error(NO_WEBGL);
    }
    this.renderer.setPixelRatio(Math.min(2, devicePixelRatio || 1));
    this.canvas = this.renderer.domElement;
    this.canvas.setAttribute("data-board", "3d");
    this.canvas.style.width = "100%";
    this.canvas.style.height = "100%";
    host.appendChild(this.canvas);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x8899aa, 1.6));
    const sun = new THREE.DirectionalLight(0xffffff, 1.4);
    sun.position.set(400, 800, 600);
    this.scene.add(sun, this.root);
    this.controls = new OrbitControls(this.camera, this.canvas);
    this.controls.addEventListener("start", () => this.onRotating?.(true));
    this.controls.addEventListener("end", () => this.onRotating?.(false));
    this.canvas.addEventListener("click", (e) => this.pick(e));
    if (typeof ResizeObserver !== "undefined") {
      this.observer = new ResizeObserver(() => this.resize());
      this.observer.observe(host);
    }
    this.resize();
    const loop = () => {
      this.render();
      this.frame = requestAnimationFrame(loop);
    };
    this.frame = requestAnimationFrame(loop);
  }

  private resize(): void {
    const r = this.host.getBoundingClientRect();
    const w = Math.max(1, Math.floor(r.width));
    const h = Math.max(1, Math.floor(r.height));
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
  }

  setLesson(lesson: Lesson | null): void {
    this.lesson = lesson;
    this.clearParts();
    this.clearModel();
    const parts = lesson?.scene3d?.parts ?? [];
    const rows = new Map((lesson?.presentation?.parts ?? []).map((r) => [r.id, r]));
    for (const p of parts) {
      const mesh = new THREE.Mesh(partGeometry(p), material(p, rows.get(p.id)));
      mesh.userData.partId = p.id;
      const group = new THREE.Group();
      group.add(mesh);
      this.built.set(p.id, { part: p, group, mesh, rest: v3(p.position) });
    }
    for (const b of this.built.values()) {
      const parent = b.part.parentId ? this.built.get(b.part.parentId) : undefined;
      (parent?.group ?? this.root).add(b.group);
    }
    this.fit();
  }

  setFrame(step: number, progress: number): void {
    this.step = step;
    this.progress = progress;
  }

  // 0..1, animated over 480 ms.
  setExploded(amount: number): void {
    const now = performance.now();
    this.explode = { from: this.explodeNow(now), to: Math.min(1, Math.max(0, amount)), at: now };
  }

  selectPart(id: string | null, focus = false): void {
    this.selected = id && this.built.has(id) ? id : null;
    for (const b of this.built.values()) {
      const m = b.mesh.material as THREE.MeshStandardMaterial;
      const on = b.part.id === this.selected;
      m.emissive = on ? SELECTED : new THREE.Color(0);
      m.emissiveIntensity = on ? 0.42 : 0;
    }
    if (focus && this.selected) {
      const target = new THREE.Vector3();
      this.built.get(this.selected)!.mesh.getWorldPosition(target);
      this.controls.target.copy(target);
    }
  }

  // With a part selected, only that part's own solid stays drawn (its
  // parents' frames still carry it, so it keeps its place and motion).
  setIsolated(on: boolean): void {
    this.isolated = on;
  }

  // Shows a checked GLB in place of the generated parts, centred and
  // scaled to the board's size.
  async showModel(bytes: Uint8Array): Promise<void> {
    checkGlb(bytes);
    const copy = bytes.slice().buffer;
    const gltf = await new GLTFLoader().parseAsync(copy, "");
    this.clearModel();
    const model = gltf.scene;
    const box = new THREE.Box3().setFromObject(model);
    const size = box.getSize(new THREE.Vector3());
    const scale = MODEL_SIZE / Math.max(1e-6, size.x, size.y, size.z);
    model.scale.setScalar(scale);
    model.position.copy(box.getCenter(new THREE.Vector3()).multiplyScalar(-scale));
    this.model = model;
    this.root.visible = false;
    this.scene.add(model);
    this.fit();
  }

  clearModel(): void {
    if (!this.model) return;
    this.scene.remove(this.model);
    this.model = null;
    this.root.visible = true;
  }

  // The PNG of the current view, for the lesson's local preview.
  capture(): string {
    this.render();
    return this.canvas.toDataURL("image/png");
  }

  dispose(): void {
    cancelAnimationFrame(this.frame);
    this.observer?.disconnect();
    this.controls.dispose();
    this.clearParts();
    this.renderer.dispose();
    this.canvas.remove();
  }

  private clearParts(): void {
    for (const b of this.built.values()) {
      b.mesh.geometry.dispose();
      (b.mesh.material as THREE.Material).dispose();
      b.group.removeFromParent();
    }
    this.built.clear();
  }

  private explodeNow(now: number): number {
    const { from, to, at } = this.explode;
    return from + (to - from) * explodeEase(now - at);
  }

  private fit(): void {
    const box = new THREE.Box3().setFromObject(this.model ?? this.root);
    const sphere = box.isEmpty() ? new THREE.Sphere(new THREE.Vector3(), 200) : box.getBoundingSphere(new THREE.Sphere());
    const r = Math.max(50, sphere.radius);
    const d = r / Math.sin((this.camera.fov * Math.PI) / 360);
    this.camera.position.copy(sphere.center).add(new THREE.Vector3(0.6, 0.45, 1).normalize().multiplyScalar(d * 1.1));
    this.camera.near = Math.max(0.5, d / 100);
    this.camera.far = d * 10;
    this.camera.updateProjectionMatrix();
    this.controls.target.copy(sphere.center);
  }

  private pose(now: number): void {
    const lesson = this.lesson;
    if (!lesson) return;
    const shown = new Set(visibleParts(lesson, this.step).map((p) => p.id));
    const offsets = explodeOffsets(lesson);
    const amount = this.explodeNow(now);
    const seconds = (now - this.started) / 1_000;
    for (const b of this.built.values()) {
      const p = b.part;
      b.group.visible = shown.has(p.id);
      b.mesh.visible = !this.isolated || !this.selected || p.id === this.selected;
      const pose = partPose(p, this.step, this.progress, seconds, !!lesson.presentation);
      const parent = p.parentId ? this.built.get(p.parentId) : undefined;
      const own = offsets.get(p.id) ?? [0, 0, 0];
      const up = parent ? offsets.get(parent.part.id) ?? [0, 0, 0] : [0, 0, 0];
      const local = v3(pose.position).sub(parent ? parent.rest : new THREE.Vector3());
      b.group.position.set(local.x + (own[0] - up[0]) * amount, local.y + (own[1] - up[1]) * amount, local.z + (own[2] - up[2]) * amount);
      b.group.rotation.set(pose.rotation[0], pose.rotation[1], pose.rotation[2]);
    }
  }

  private render(): void {
    this.pose(performance.now());
    this.controls.update();
    this.renderer.render(this.scene, this.camera);
  }

  private pick(e: MouseEvent): void {
    const r = this.canvas.getBoundingClientRect();
    const ray = new THREE.Raycaster();
    ray.setFromCamera(new THREE.Vector2(((e.clientX - r.left) / r.width) * 2 - 1, -((e.clientY - r.top) / r.height) * 2 + 1), this.camera);
    const meshes = [...this.built.values()].filter((b) => b.group.visible && b.mesh.visible).map((b) => b.mesh);
    const hit = ray.intersectObjects(meshes, false)[0];
    const id = (hit?.object.userData.partId as string | undefined) ?? null;
    this.selectPart(id);
    this.onPartSelected?.(id);
  }
}
