// What a model is asked when it rewrites one starter file: the file, its
// role and its neighbours, and what that role must deliver. Websites ask
// for an image-rich dark parallax landing page, interface files for
// production-grade React with realistic sample data, server files for an
// Express API that keeps the starter's routes working.
import type { BlueprintFile } from "./blueprints";
import type { AppPlan } from "./plan";

export const WEBSITE_PROFILES: ReadonlySet<string> = new Set(["website-static", "portfolio-site", "website-business", "landing-page"]);

function roleAsk(file: BlueprintFile, plan: AppPlan): string {
  const website = WEBSITE_PROFILES.has(plan.scaffoldProfile);
  switch (file.generation.role) {
    case "interface":
      return website
        ? "Write an image-rich, dark, parallax landing page in React with every section of the plan, real-sounding copy and accessible markup."
        : "Write production-grade React (function components and hooks) with realistic sample data, empty and error states, and accessible controls. Keep every element the tests look for.";
    case "styles":
      return website
        ? "Write the CSS of an image-rich, dark, parallax landing page: layered hero, smooth section reveals, responsive down to 360 px, reduced motion respected."
        : "Write clean, responsive CSS for the interface: a consistent palette, readable type, focus outlines, and layouts that hold from 360 px up.";
    case "server":
      return "Write an Express API with CRUD routes, proper status codes (400 on bad input, 404 when missing, 201 on create), a seeded in-memory store, \"GET /api/health\" and a JSON error handler. Keep the existing exports and routes working.";
    case "tests":
      return "Write Vitest tests that check the real behaviour of this project. Import \"@testing-library/jest-dom/vitest\" for matchers; use only the packages already listed.";
    case "manifest":
      return "Answer the package.json as one JSON object. Keep the name, the scripts and the listed packages; add a package only when the code needs it.";
    case "page":
      return "Write the HTML entry page: the root element and module script as they are, a fitting title and meta description.";
    case "docs":
      return "Write a short README: what the app does, and how to run, test and build it with the existing scripts.";
    default:
      return "Keep the file's purpose and its exports as they are.";
  }
}

// `images`: the site's image list, for the website profiles.
export function filePrompt(file: BlueprintFile, plan: AppPlan, related: readonly string[], images = ""): string {
  return [
    `Rewrite the file ${file.path} (${file.generation.role}) of a React and Vite project: ${plan.title}.`,
    `Request: ${plan.prompt}`,
    `Summary: ${plan.appSummary}`,
    `Features:\n${plan.mainFeatures}`,
    ...(plan.designDirection ? [`Design direction: ${plan.designDirection}`] : []),
    roleAsk(file, plan),
    ...(images ? [images] : []),
    `Related files: ${related.filter((p) => p !== file.path).join(", ")}`,
    "Answer with the whole file in one code fence.",
    "Current content:",
    file.content,
  ].join("\n");
}
