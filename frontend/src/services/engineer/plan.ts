// The plan of a build: the template's reading of the prompt turned into the
// record the workspace shows and the generators follow, and the names that
// come from it (project folder, preview port).
import { understandPrompt, type Intent } from "./intent";

export interface AppPlan {
  prompt: string;
  title: string;
  slug: string;
  templateId: string;
  templateLabel: string;
  buildKind: string;
  scaffoldProfile: string;
  validationProfile: string;
  requiresBackend: boolean;
  requiresDatabase: boolean;
  preferredRuntime: string;
  intent: Intent;
  appSummary: string;
  mainFeatures: string;
  pagesAndScreens: string;
  recommendedLocalTechStack: string;
  fileFolderStructure: string;
  buildSteps: string;
  agentExecutionChecklist: string;
  databaseSchema: string;
  designDirection: string;
  experienceType: string;
  architectureReason: string;
  responsiveStrategy: string;
  assetPlan: string;
  // The model's own build steps, shown beside the fixed ones and never run.
  modelNotes?: string;
}

// Characters that file names forbid on one system or another, and blanks,
// become "-"; a name with nothing usable left (only dots, say) is the
// default, so a plan can never name "." or "..".
export const DEFAULT_PROJECT_NAME = "zemora-project";

export function projectFolderName(title: string): string {
  const name = String(title ?? "")
    .replace(/[\\/:*?"<>|\u0000-\u001f]+/g, "-")
    .replace(/\s+/g, "-")
    .replace(/-+/g, "-")
    .replace(/^-+|-+$/g, "")
    .toLowerCase()
    .slice(0, 60)
    .replace(/-+$/, "");
  return !name || /^\.+$/.test(name) || name.startsWith(".") ? DEFAULT_PROJECT_NAME : name;
}

// FNV-1a over the UTF-16 code units of the trimmed, lower-cased path: the
// same folder always gets the same port whatever the letter case typed.
export function previewPortForProject(path: string): number {
  const text = String(path ?? "").trim().toLowerCase();
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return 5173 + (hash % 200);
}

export const bullets = (items: readonly string[]) => items.map((i) => `- ${i}`).join("\n");
export const numbered = (items: readonly string[]) => items.map((i, n) => `${n + 1}. ${i}`).join("\n");

// The plan of a prompt, from the local reading or from a reading the
// model refined.
export function generateAppPlan(prompt: string, given?: Intent): AppPlan {
  const intent = given ?? understandPrompt(prompt);
  const title = intent.projectTitle;
  const steps = [
    "Create the project folder from the starter blueprint",
    "Generate the application files",
    "Install dependencies (npm install --ignore-scripts)",
    "Run the tests (npm run test -- --run)",
    "Build for production (npm run build)",
    "Start the development server and connect the preview",
  ];
  return {
    prompt: intent.cleanPrompt,
    title,
    slug: projectFolderName(title),
    templateId: intent.scaffoldProfile,
    templateLabel: title,
    buildKind: intent.buildKind,
    scaffoldProfile: intent.scaffoldProfile,
    validationProfile: intent.validationProfile,
    requiresBackend: intent.requiresBackend,
    requiresDatabase: intent.requiresDatabase,
    preferredRuntime: intent.preferredRuntime,
    intent,
    appSummary: intent.summary,
    mainFeatures: bullets([...intent.planItems, ...intent.features.filter((f) => !intent.planItems.includes(f))]),
    pagesAndScreens: bullets(intent.domain === "website" ? intent.planItems : ["Main screen"]),
    recommendedLocalTechStack: bullets(["React 19", "Vite 5", "Vitest 2 with jsdom"]),
    fileFolderStructure: bullets(["package.json", "index.html", "vite.config.js", "src/main.jsx", "src/App.jsx", "src/index.css", "src/App.test.jsx"]),
    buildSteps: numbered(steps),
    agentExecutionChecklist: bullets(steps),
    databaseSchema: intent.requiresDatabase ? bullets(["items (id, name, created_at)"]) : "",
    designDirection: intent.domain === "website" ? "Modern, image-rich and responsive" : "Clean and focused",
    experienceType: intent.domain,
    architectureReason: intent.requiresBackend ? "An Express API beside the Vite client keeps the data on this machine." : "A client-only Vite app: nothing needs a server.",
    responsiveStrategy: "Mobile first; one column below 640 px",
    assetPlan: bullets(intent.domain === "website" ? ["Placeholder images for the hero and sections"] : ["No external assets"]),
  };
}
