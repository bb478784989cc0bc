// What a question asks of the eye: which eye, whether to look at all, and
// how to brief the vision model.

const CAMERA = /\b(camera|webcam|my face|look at me|room|behind me|what am i holding|who is this|selfie|kemera|na face|naa face|nannu chudu)\b|కెమెరా|నన్ను చూడు/i;

export function visionSource(question: string): "screen" | "camera" {
  return CAMERA.test(String(question ?? "")) ? "camera" : "screen";
}

const SCREEN_POINTERS: RegExp[] = [
  /\b(on|in) (my|the) (screen|display|monitor|window)\b/i,
  /\b(look at|check|read|see) (this|my|the)\b/i,
  /\b(this|the) (error|exception|warning|message|dialog|popup|stack trace)\b/i,
  /\bwhat does (this|that|it) say\b/i,
  /\bwhat'?s (on|wrong with) (my|the) (screen|display)\b/i,
  /\bwhat is (on|wrong with) (my|the) (screen|display)\b/i,
  /\b(screen|display) lo\b/i,
  /\bidi (chudu|chuudu|chudandi)\b/i,
  /\berror (emiti|enti|emi)\b/i,
  /స్క్రీన్|ఇది చూడు/,
];

export function looksLikeScreenQuestion(text: string): boolean {
  const t = String(text ?? "");
  return SCREEN_POINTERS.some((r) => r.test(t));
}

const ERROR_WORDS = /\b(error|exception|traceback|stack trace|fail\w*|crash\w*|broken|warning|errors|lopam|tappu)\b|లోపం|ఎర్రర్/i;

export function isErrorQuestion(text: string): boolean {
  return ERROR_WORDS.test(String(text ?? ""));
}

const IMAGE_SOURCE: RegExp[] = [
  /\bwhere\b.*\b(image|picture|photo|from)\b/i,
  /\b(image|photo|picture)\b.*\b(source|from|similar)\b/i,
  /\breverse image\b/i,
  /\bsimilar designs?\b/i,
  /\b(image|photo|pic) (ekkadidi|ekkada nundi|source enti)\b/i,
  /ఈ (ఫోటో|చిత్రం) ఎక్కడ/,
];

export function isImageSourceQuestion(text: string): boolean {
  const t = String(text ?? "");
  return IMAGE_SOURCE.some((r) => r.test(t));
}

// A change asked of the code: a request that starts with a changing verb
// (or ends with the Telugu one). A question that merely mentions a button or
// the code ("what does this button do?") is a question, not a change.
const CODING_CHANGE = /^(?:please\s+|can you\s+|could you\s+)?(?:add|change|fix|create|insert|remove|rename|move|make)\b(?!.*\?\s*$)|\b(?:chey(?:yi|andi)?|pettu|pettandi|marchu|marchandi)[\s.!]*$/i;

export function soundsLikeCodingChange(text: string): boolean {
  return CODING_CHANGE.test(String(text ?? "").trim());
}

export function visionPrompt(question: string, source: "screen" | "camera"): string {
  const q = String(question ?? "").trim() || "What is on the screen?";
  if (source === "camera") return `${q}\n\nAnswer from the camera image in one or two short sentences.`;
  if (isErrorQuestion(q)) {
    return (
      `${q}\n\nLook at the screenshot and answer in under 60 words: (1) quote the error exactly if it is readable, ` +
      `(2) say what causes it, (3) give the single next step. If no error is visible, say so plainly.`
    );
  }
  return `${q}\n\nAnswer only what was asked, from what is visible in the screenshot, not a description of the whole screen. Keep it under 50 words. If it is not visible, say so.`;
}
