// The 3D web room's standalone landing page. Every text is escaped, colours
// are hex only, and the page loads no script at all: it is shown in the
// preview scheme, which fetches nothing, so its effects are drawn in CSS.
import { escapeHtml } from "./common";

export type WebEffect = "waves" | "net" | "halo" | "dots";

export interface WebsiteConfig {
  brand?: string;
  tagline?: string;
  effect?: WebEffect | string;
  preset?: string;
  colors?: string[];
  headline?: string;
  subheadline?: string;
  primaryCta?: string;
  secondaryCta?: string;
  features?: Array<{ title?: string; text?: string }>;
}

const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;
const DEFAULT_COLORS = ["#0b0d12", "#7c9cff", "#f5f7fb"];

export function hexColor(value: unknown, fallback: string): string {
  const v = String(value ?? "").trim();
  return HEX.test(v) ? v : fallback;
}

export const WEBSITE_ARCHETYPES: ReadonlyArray<{ id: string; config: WebsiteConfig }> = [
  { id: "luxury-interior", config: { brand: "Maison Lumen", tagline: "Interiors, quietly luxurious", effect: "halo", colors: ["#14110f", "#c8a26b", "#f6efe6"], headline: "Rooms that feel like you", subheadline: "A studio for calm, crafted interiors.", primaryCta: "Book a consultation", secondaryCta: "See the portfolio", features: [{ title: "Bespoke plans", text: "Every room drawn for the way you live." }, { title: "Material library", text: "Stone, oak and linen chosen in person." }, { title: "Turnkey delivery", text: "From sketch to styled, one team." }] } },
  { id: "product-os", config: { brand: "Zemora", tagline: "The company operating system", effect: "net", colors: ["#0b0d12", "#7c9cff", "#f5f7fb"], headline: "Run the whole company from one desk", subheadline: "Code, flows, creative and calls in a single desktop app.", primaryCta: "Download", secondaryCta: "Watch the tour", features: [{ title: "Agents that ask first", text: "Nothing is written or sent without your approval." }, { title: "Flows", text: "Automations you can read and edit." }, { title: "Creator", text: "Reels, comics and footage plans." }] } },
  { id: "cinema-studio", config: { brand: "North Reel", tagline: "Cinema for brands", effect: "waves", colors: ["#07080b", "#ff5d5d", "#f2f2f2"], headline: "Stories people finish watching", subheadline: "Films, trailers and launch pieces.", primaryCta: "Start a project", secondaryCta: "Showreel", features: [{ title: "Story first", text: "Scripts shaped before a frame is shot." }, { title: "In-house crew", text: "Direction, camera and edit." }, { title: "Any screen", text: "Cuts for cinema, social and stores." }] } },
  { id: "fintech-vault", config: { brand: "Vaultline", tagline: "Money, guarded", effect: "dots", colors: ["#061412", "#2fd3a5", "#e9fbf5"], headline: "Your treasury, always accounted for", subheadline: "Multi-bank balances and approvals in one view.", primaryCta: "Open an account", secondaryCta: "Talk to sales", features: [{ title: "Dual control", text: "Two approvals for every payout." }, { title: "Live balances", text: "Every account, every bank." }, { title: "Audit ready", text: "Each action signed and kept." }] } },
];

function effectCss(effect: string, accent: string, bg: string): string {
  switch (effect) {
    case "net":
      return `background-color:${bg};background-image:linear-gradient(${accent}22 1px,transparent 1px),linear-gradient(90deg,${accent}22 1px,transparent 1px);background-size:48px 48px;animation:drift 30s linear infinite`;
    case "halo":
      return `background:radial-gradient(circle at 50% 40%,${accent}55 0,${bg} 55%);animation:pulse 8s ease-in-out infinite`;
    case "dots":
      return `background-color:${bg};background-image:radial-gradient(${accent}66 1.5px,transparent 1.5px);background-size:28px 28px;animation:drift 40s linear infinite`;
    default:
      return `background:linear-gradient(180deg,${bg} 0,${accent}33 60%,${bg} 100%);background-size:100% 300%;animation:wave 12s ease-in-out infinite alternate`;
  }
}

export function generateWebsiteHtml(config: WebsiteConfig = {}): string {
  const c = config ?? {};
  const [bg, accent, fg] = [0, 1, 2].map((i) => hexColor(c.colors?.[i], DEFAULT_COLORS[i]));
  const effect = ["waves", "net", "halo", "dots"].includes(String(c.effect)) ? String(c.effect) : "waves";
  const features = (Array.isArray(c.features) ? c.features : []).slice(0, 3);
  while (features.length < 3) features.push({ title: "", text: "" });
  const e = escapeHtml;
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>${e(c.brand || "Landing page")}</title>
<style>
@keyframes drift{to{background-position:480px 480px}}@keyframes pulse{50%{filter:brightness(1.25)}}@keyframes wave{to{background-position:0 100%}}
*{box-sizing:border-box}body{margin:0;color:${fg};background:${bg};font-family:"Plus Jakarta Sans","Space Grotesk",system-ui,sans-serif}
.hero{min-height:86vh;display:flex;flex-direction:column;justify-content:center;padding:8vw;${effectCss(effect, accent, bg)}}
header{display:flex;justify-content:space-between;align-items:center;padding:20px 8vw;position:absolute;inset:0 0 auto 0}
.brand{font-family:"Space Grotesk",system-ui,sans-serif;font-weight:700;font-size:20px}.tag{opacity:.7}
h1{font-size:clamp(36px,6vw,72px);line-height:1.05;margin:0 0 16px;max-width:14ch}p.sub{font-size:20px;opacity:.8;max-width:40ch}
.cta{display:flex;gap:12px;margin-top:24px}.cta a{padding:12px 20px;border-radius:999px;text-decoration:none;font-weight:600}
.cta .primary{background:${accent};color:${bg}}.cta .secondary{border:1px solid ${accent};color:${fg}}
.features{display:grid;grid-template-columns:repeat(auto-fit,minmax(220px,1fr));gap:20px;padding:8vw}
.features div{border:1px solid ${accent}44;border-radius:16px;padding:24px}.features h3{margin:0 0 8px}
</style></head>
<body data-effect="${effect}">
<header><span class="brand">${e(c.brand)}</span><span class="tag">${e(c.tagline)}</span></header>
<section class="hero"><h1>${e(c.headline)}</h1><p class="sub">${e(c.subheadline)}</p>
<div class="cta"><a class="primary" href="#features">${e(c.primaryCta || "Get started")}</a><a class="secondary" href="#features">${e(c.secondaryCta || "Learn more")}</a></div></section>
<section class="features" id="features">${features.map((f) => `<div><h3>${e(f.title)}</h3><p>${e(f.text)}</p></div>`).join("")}</section>
</body></html>`;
}
