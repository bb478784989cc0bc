// Five fixed A/B hook variants for a product, always in the same order: the
// script line, the overlay text and the camera direction of each. Nothing
// here is measured, so every variant says so.

export interface ProductHook {
  id: string;
  archetypeId: string;
  title: string;
  scriptLine: string;
  visualOverlay: string;
  cameraDirective: string;
  abTestTag: string;
  estimatedCtrLift: "Not measured";
}

export interface ProductHookInput {
  name?: string;
  category?: string;
  primaryBenefit?: string;
  targetAudience?: string;
}

type Fields = { name: string; category: string; benefit: string; audience: string };

const HOOKS: ReadonlyArray<Omit<ProductHook, "scriptLine" | "estimatedCtrLift"> & { script: (f: Fields) => string }> = [
  {
    id: "hook_pas",
    archetypeId: "problem_agitate",
    title: "Problem-Agitate-Solve Hook",
    script: (f) => `Still struggling to find a ${f.name} that actually delivers ${f.benefit}? Stop wasting money on cheap alternatives.`,
    visualOverlay: "STOP WASTING MONEY 🛑",
    cameraDirective: "Fast push-in to product logo with sharp focus pull",
    abTestTag: "Variant A (PAS)",
  },
  {
    id: "hook_proof",
    archetypeId: "social_proof",
    title: "Social Proof Hook",
    script: (f) => `See why ${f.audience} are interested in ${f.name}. Add verified customer feedback here.`,
    visualOverlay: "CUSTOMER FEEDBACK",
    cameraDirective: "360° product pedestal rotation under soft studio key light",
    abTestTag: "Variant B (Social Proof)",
  },
  {
    id: "hook_interrupt",
    archetypeId: "curiosity_interrupt",
    title: "Curiosity & Pattern Interrupt Hook",
    script: (f) => `Don't buy any ${f.category} until you inspect this one critical detail on the ${f.name}.`,
    visualOverlay: "WAIT! LOOK AT THIS 👀",
    cameraDirective: "Macro split-screen comparison revealing craftsmanship detail",
    abTestTag: "Variant C (Curiosity)",
  },
  {
    id: "hook_offer",
    archetypeId: "urgency_offer",
    title: "Urgency Drop Hook",
    script: (f) => `Explore the latest offers for ${f.name}. Add the actual offer details before publishing.`,
    visualOverlay: "EXPLORE THE OFFER",
    cameraDirective: "Fast dynamic whip-pan with floating glowing coupon token",
    abTestTag: "Variant D (Urgency)",
  },
  {
    id: "hook_founder",
    archetypeId: "founder_story",
    title: "Founder & Craftsmanship Hook",
    script: (f) => `Discover the story and care behind ${f.name}.`,
    visualOverlay: "BEHIND THE CRAFT 💎",
    cameraDirective: "Cinematic depth glide highlighting hand-finished textures and materials",
    abTestTag: "Variant E (Craft)",
  },
];

const given = (v: unknown, fallback: string) => (typeof v === "string" && v.trim() ? v.trim() : fallback);

export function generateProductHooks(input: ProductHookInput = {}): ProductHook[] {
  const f: Fields = {
    name: given(input.name, "Signature Collection Item"),
    category: given(input.category, "Luxury E-Commerce"),
    benefit: given(input.primaryBenefit, "elevated lifestyle and flawless everyday performance"),
    audience: given(input.targetAudience, "discerning shoppers"),
  };
  return HOOKS.map(({ script, ...hook }) => ({ ...hook, scriptLine: script(f), estimatedCtrLift: "Not measured" }));
}
