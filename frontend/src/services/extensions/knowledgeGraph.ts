// The per-project graph of code entities and their relations, kept in
// IndexedDB ("zemra_knowledge"); a store in memory stands in where the
// page has none.
export const RELATION_TYPES = ["IMPORTS", "EXPORTS", "CALLS", "DEPENDS_ON", "IMPLEMENTS", "FIXES", "USES", "RELATES_TO", "CREATED_BY"] as const;
export type RelationType = (typeof RELATION_TYPES)[number];

export interface Entity {
  id: string;
  type: string;
  name: string;
  filePath: string;
  meta: Record<string, unknown>;
  projectId: string;
  createdAt: string;
}

export interface Relation {
  id: string;
  fromId: string;
  toId: string;
  type: RelationType;
  meta: Record<string, unknown>;
  projectId: string;
  createdAt: string;
}

export interface GraphStore {
  put(store: "entities" | "relations", value: Entity | Relation): Promise<void>;
  all(store: "entities", projectId: string): Promise<Entity[]>;
  all(store: "relations", projectId: string): Promise<Relation[]>;
  clear(projectId: string): Promise<void>;
}

export function memoryGraphStore(): GraphStore {
  const entities = new Map<string, Entity>();
  const relations = new Map<string, Relation>();
  return {
    async put(store, value) {
      if (store === "entities") entities.set(value.id, value as Entity);
      else relations.set(value.id, value as Relation);
    },
    async all(store: "entities" | "relations", projectId: string) {
      const src = store === "entities" ? entities : relations;
      return [...src.values()].filter((v) => v.projectId === projectId) as never;
    },
    async clear(projectId) {
      for (const [k, v] of entities) if (v.projectId === projectId) entities.delete(k);
      for (const [k, v] of relations) if (v.projectId === projectId) relations.delete(k);
    },
  };
}

export function indexedDbGraphStore(): GraphStore {
  let db: Promise<IDBDatabase> | null = null;
  const open = () =>
    (db ??= new Promise<IDBDatabase>((resolve, reject) => {
      const req = indexedDB.open("zemra_knowledge", 1);
      req.onupgradeneeded = () => {
        const d = req.result;
        const e = d.createObjectStore("entities", { keyPath: "id" });
        for (const i of ["type", "projectId", "name"]) e.createIndex(i, i);
        const r = d.createObjectStore("relations", { keyPath: "id" });
        for (const i of ["fromId", "toId", "type", "projectId"]) r.createIndex(i, i);
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error ?? new Error("The knowledge store could not be opened."));
    }));
  const done = (tx: IDBTransaction) => new Promise<void>((resolve, reject) => ((tx.oncomplete = () => resolve()), (tx.onerror = () => reject(tx.error))));
  return {
    async put(store, value) {
      const tx = (await open()).transaction(store, "readwrite");
      tx.objectStore(store).put(value);
      await done(tx);
    },
    async all(store: "entities" | "relations", projectId: string) {
      const tx = (await open()).transaction(store, "readonly");
      const req = tx.objectStore(store).index("projectId").getAll(projectId);
      return new Promise((resolve, reject) => ((req.onsuccess = () => resolve(req.result as never)), (req.onerror = () => reject(req.error))));
    },
    async clear(projectId) {
      for (const store of ["entities", "relations"] as const) {
        const tx = (await open()).transaction(store, "readwrite");
        const index = tx.objectStore(store).index("projectId");
        const req = index.openCursor(projectId);
        req.onsuccess = () => {
          const c = req.result;
          if (c) {
            c.delete();
            c.continue();
          }
        };
        await done(tx);
      }
    },
  };
}

export class KnowledgeGraph {
  constructor(
    readonly projectId: string,
    private readonly store: GraphStore = typeof indexedDB !== "undefined" ? indexedDbGraphStore() : memoryGraphStore(),
  ) {}

  async init(): Promise<this> {
    await this.store.all("entities", this.projectId);
    return this;
  }

  async addEntity({ type, name, filePath = "", meta = {} }: { type: string; name: string; filePath?: string; meta?: Record<string, unknown> }): Promise<Entity> {
    const entity: Entity = { id: `${this.projectId}:${type}:${name}`, type, name, filePath, meta, projectId: this.projectId, createdAt: new Date().toISOString() };
    await this.store.put("entities", entity);
    return entity;
  }

  async addRelation({ fromId, toId, type, meta = {} }: { fromId: string; toId: string; type: RelationType; meta?: Record<string, unknown> }): Promise<Relation> {
    if (!(RELATION_TYPES as readonly string[]).includes(type)) throw new Error(`Unknown relation type: ${type}`);
    const relation: Relation = { id: `${fromId}→${type}→${toId}`, fromId, toId, type, meta, projectId: this.projectId, createdAt: new Date().toISOString() };
    await this.store.put("relations", relation);
    return relation;
  }

  async searchEntities(query: string, { type, limit = 10 }: { type?: string; limit?: number } = {}): Promise<Entity[]> {
    const q = String(query ?? "").toLowerCase();
    return (await this.store.all("entities", this.projectId))
      .filter((e) => (!type || e.type === type) && (!q || e.name.toLowerCase().includes(q) || e.filePath.toLowerCase().includes(q)))
      .slice(0, limit);
  }

  async getEntityGraph(id: string) {
    const [entities, relations] = await Promise.all([this.store.all("entities", this.projectId), this.store.all("relations", this.projectId)]);
    const entity = entities.find((e) => e.id === id) ?? null;
    const outgoing = relations.filter((r) => r.fromId === id);
    const incoming = relations.filter((r) => r.toId === id);
    const ids = new Set([...outgoing.map((r) => r.toId), ...incoming.map((r) => r.fromId)]);
    return { entity, outgoing, incoming, related: entities.filter((e) => ids.has(e.id)) };
  }

  // Depth-first along outgoing relations up to the depth; at each entity
  // visited, also what depends on it or imports it (one level).
  async getImpact(id: string, depth = 2): Promise<Array<{ id: string; depth: number; via: "outgoing" | "dependent" }>> {
    const relations = await this.store.all("relations", this.projectId);
    const out: Array<{ id: string; depth: number; via: "outgoing" | "dependent" }> = [];
    const seen = new Set<string>([id]);
    const visit = (at: string, d: number) => {
      for (const r of relations) {
        if (r.toId === at && (r.type === "DEPENDS_ON" || r.type === "IMPORTS") && !seen.has(r.fromId)) {
          seen.add(r.fromId);
          out.push({ id: r.fromId, depth: d, via: "dependent" });
        }
      }
      if (d >= depth) return;
      for (const r of relations) {
        if (r.fromId === at && !seen.has(r.toId)) {
          seen.add(r.toId);
          out.push({ id: r.toId, depth: d + 1, via: "outgoing" });
          visit(r.toId, d + 1);
        }
      }
    };
    visit(id, 0);
    return out;
  }

  async stats() {
    const [entities, relations] = await Promise.all([this.store.all("entities", this.projectId), this.store.all("relations", this.projectId)]);
    const byType: Record<string, number> = {};
    for (const e of entities) byType[e.type] = (byType[e.type] ?? 0) + 1;
    return { totalEntities: entities.length, totalRelations: relations.length, byType, projectId: this.projectId };
  }

  clearProject(): Promise<void> {
    return this.store.clear(this.projectId);
  }
}
