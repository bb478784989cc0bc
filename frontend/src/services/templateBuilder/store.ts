// The user's own built templates, kept beside the gallery's built-ins.
import { readJson, writeJson } from "../../lib/storage";
import { localTemplateSummary, type Template, type TemplateSummary } from "../workflows/catalog";
import { scrubWorkflow } from "../workflows/secrets";
import { BUILT_TEMPLATES_KEY, RUDO_TEMPLATES } from "../workflows/templates";
import { vaultAccount } from "../vault/vault";
import { describeValidation, validateRudoTemplate } from "./template";

export const OPEN_TEMPLATE_EVENT = "zemra:flow:open-template";

export function templateOwnerId(): string {
  const a = vaultAccount();
  const raw = a.profileId() || a.userId() || "local";
  return raw.replace(/[^A-Za-z0-9_.@-]/g, "_").slice(0, 80) || "local";
}

function readAll(): Record<string, Template[]> {
  const stored = readJson<Record<string, Template[]>>(BUILT_TEMPLATES_KEY, {});
  return stored && typeof stored === "object" && !Array.isArray(stored) ? stored : {};
}

// The gallery's local templates: every one built on this computer, whoever
// built it, then the built-in ones.
export function localTemplates(): TemplateSummary[] {
  const built = Object.values(readAll()).flatMap((list) => (Array.isArray(list) ? list : []));
  return [...built, ...RUDO_TEMPLATES].map(localTemplateSummary);
}

export function listBuiltTemplates(): Template[] {
  const list = readAll()[templateOwnerId()];
  return Array.isArray(list) ? list : [];
}

// Validated once more at the door: the store never holds a template the
// canvas could not run, nor a secret value in any node.
export function saveBuiltTemplate(template: Template): Template {
  const check = validateRudoTemplate(template);
  if (!check.valid) throw new Error(describeValidation(check));
  const ownerId = templateOwnerId();
  const { unresolved: _u, ...rest } = template as Template & { unresolved?: unknown };
  const clean = scrubWorkflow(rest as Template);
  const saved: Template = { ...clean, tags: [...new Set([...(clean.tags ?? []), "user-built"])], ownerId, savedAt: new Date().toISOString() };
  const all = readAll();
  const list = (all[ownerId] ?? []).filter((t) => t.id !== saved.id);
  const result = writeJson(BUILT_TEMPLATES_KEY, { ...all, [ownerId]: [saved, ...list] });
  if (!result.ok) throw new Error("Couldn't save the template: local storage is full or blocked.");
  return saved;
}


