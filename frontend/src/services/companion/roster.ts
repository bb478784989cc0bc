// The companion's squad: the agents the popup shows and cycles through,
// and who answers a roll call.
export interface Persona {
  id: string;
  name: string;
  role: string;
  steps: string[];
  colour: string;
}

export const ROSTER: readonly Persona[] = [
  { id: "engineer", name: "Bolt", role: "Code engineer", steps: ["Reading the project", "Planning a change", "Running the tests"], colour: "#6b7cff" },
  { id: "creator", name: "Boo", role: "Creative producer", steps: ["Sketching ideas", "Writing a hook", "Cutting a reel"], colour: "#b69cff" },
  { id: "lead", name: "Miko", role: "Lead coordinator", steps: ["Splitting the goal", "Assigning the squad", "Checking results"], colour: "#ffb347" },
  { id: "automator", name: "Orbi", role: "Flow automator", steps: ["Watching triggers", "Running a flow", "Logging results"], colour: "#2ec4b6" },
  { id: "mentor", name: "Pal", role: "Screen mentor", steps: ["Looking at the screen", "Pointing the way", "Explaining"], colour: "#ff77a9" },
  { id: "prompter", name: "Cue", role: "Teleprompter", steps: ["Loading the script", "Following your voice", "Next line"], colour: "#a78bfa" },
  { id: "writer", name: "Quill", role: "Writing studio", steps: ["Outlining", "Drafting", "Polishing"], colour: "#f2c94c" },
  { id: "researcher", name: "Scout", role: "Data scraper", steps: ["Searching", "Collecting", "Summarising"], colour: "#34c759" },
  { id: "security", name: "Shield", role: "Security review", steps: ["Reading code", "Checking risks", "Reporting"], colour: "#ff453a" },
  { id: "voice", name: "Echo", role: "Voice desk", steps: ["Listening", "Transcribing", "Answering"], colour: "#64d2ff" },
];

// The reply to a roll call: every agent of the squad, by name and role.
export function attendanceReply(): string {
  return `Attendance: ${ROSTER.map((p) => `${p.name} (${p.role})`).join(", ")}. All ${ROSTER.length} present.`;
}
