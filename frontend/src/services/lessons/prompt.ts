// The brief for lesson generation.
export function lessonPrompt(question: string, language: "te" | "en", conversation: string): string {
  const lang = language === "te" ? "Telugu (te-IN)" : "English (en-IN)";
  return [
    "You are a visual teacher. Answer with one JSON object only, no prose, no code fence:",
    '{"title": string, "language": "te-IN" | "en-IN", "steps": [1-8 spoken sentences], ' +
      '"drawings": [{"type": "line"|"polygon"|"circle"|"text"|"square", "points": [[x,y],...], "x", "y", "r", "label", "color": "#rrggbb", "step"}], ' +
      '"scene3d": {"parts": [{"id", "shape": "box"|"sphere"|"cylinder"|"cone"|"torus"|"hollow_cylinder"|"tube"|"arrow"|"mesh"|"loft"|"lathe", "parentId", "label", "position": [x,y,z], "size": [w,h,d], "color", "step", "motion"}]} or null, ' +
      '"study": {"view": "2D"|"3D"|"both"|"notes", "pages": [{"question", "answer", "finalAnswer", "firstStep", "lastStep"}]}}',
    "Teach causes, not drawing instructions. Use one consistent scale and exact arithmetic. Give every part a distinct id and colour; keep internal parts visible. " +
      "Colours must be dark enough to read on white. No HTML, scripts, URLs or code in any text.",
    `Write every text in ${lang}.`,
    "For a 2D request draw explanatory geometry; for a 3D request build a scene; for several numbered questions give one study page per question, covering the steps in order.",
    conversation,
  ]
    .filter(Boolean)
    .join("\n\n");
}
