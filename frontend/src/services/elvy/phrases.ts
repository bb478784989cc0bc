// The phrase families the brain's run order tests, in that order. Kept
// apart from the brain so each family is one table to read and extend.

export const FINDINGS = /\b(what changed today|any security risks?|show recent findings|recent agent findings|background findings)\b/i;
export const CLAP_START = /\b(start|enable)\s+clap(\s+mode)?\b|\bclap\s+mode\s+on\b|\bclap\s+start\b/i;
export const CLAP_STOP = /\b(stop|disable)\s+clap(\s+mode)?\b|\bclap\s+mode\s+off\b|\bclap\s+stop\b/i;
export const PRESENCE = /\b(welcome stack|welcome sequence|presence mode)\b|\bjarvis\b.*\b(launch|start|activate|online|mode)\b/i;
export const PRESENCE_READY = "Jarvis Presence ready boss. Core, browser, music, and ELVY command center are online.";

export const SWARM = /^\/swarm\b/i;
export const BUSINESS = /\b(create|make|new|generate)\s+(an?\s+)?(invoice|bill|lead|estimate|quote)\b|\bopen\s+(the\s+)?leads?(\s+view)?\b|\b(invoice|bill|quote)\s+chey(yi)?\b/i;

export const CORE_WORDS = /^\/core\b|\b(company health|daily ceo brief|safe check|finance department|trading risk|portfolio risk)\b|^(open\s+)?core$/i;
export const TRADING = /\bkill\s*switch\b|\b(paper|live|auto(matic)?)\s+trading\b|\b(my\s+)?holdings\b|\b(analy[sz]e|analysis of)\s+(reliance|tcs|infy|infosys|hdfc(bank)?|icici(bank)?|sbin|sbi|itc|nifty)\b/i;
export const TRADING_UNAVAILABLE = "The trading desk is not available in this build yet.";

// Workspace slash commands; each opens its view in the workbench.
export const WORKSPACE_SLASH: ReadonlyArray<[RegExp, string]> = [
  [/^\/health\b/i, "Workspace Health"],
  [/^\/fix\b.*\b(build|tests?|imports?)\b/i, "Fix"],
  [/^\/build\s+project\b/i, "Project Builder"],
  [/^\/generate\b.*\b(architecture|backend|frontend|database)\b/i, "Project Builder"],
  [/^\/plugins\b/i, "Plugins"],
  [/^\/install\b.*\b(plugin|skill|agent-pack)\b/i, "Plugins"],
  [/^\/team\b/i, "Team"],
  [/^\/share\b/i, "Share"],
  [/^\/activity\b/i, "Activity"],
  [/^\/assign\b/i, "Assign"],
  [/^\/review\b.*\brequest\b/i, "Review requests"],
];

// Hand-overs to the engineer and the agent workspace.
export const FILE_CREATE = /^(?:please\s+)?(?:create|make|new)\s+(?:a\s+)?(?:new\s+)?file\s+(?:called\s+|named\s+)?(.+)$/i;
export const FILE_OPEN = /^(?:please\s+)?open\s+(?:the\s+)?file\s+(.+)$/i;
export const FLOW_CREATE = /^(?:please\s+)?(?:create|make|build)\s+(?:a\s+)?(?:new\s+)?(?:flow|workflow|automation)\b(.*)$/i;
export const RESEARCH = /^(?:please\s+)?(?:research|do research on|find out about)\s+(.+)$/i;
export const BARE_CHAT = /^chat$/i;
export const SOCIAL_SEARCH = /\b(search|find)\b.*\b(instagram|twitter|x\.com|facebook|linkedin|reddit)\b/i;
export const WHATSAPP = /\b(send|message|text)\b.*\bwhats\s?app\b|\bwhats\s?app\b.*\b(message|send)\b/i;
export const BLENDER = /\bblender\b.*\b(design|model|make|create|build)\b|\b(design|model|make|create|build)\b.*\bin\s+blender\b/i;
const BUILD_TARGET = /\b(website|web ?site|app|application|game|dashboard|landing page|portfolio|store|shop|api|backend|frontend|saas|tool)\b/i;
const BUILD_VERB = /\b(build|create|make|develop|code|generate|design)\b|\b(tayaru|banao|chey(yi|andi)?)\b/i;
const INFORMATIONAL = /^(what|why|how|who|when|which|is|are|can|explain|tell me)\b/i;

export function isBuildRequest(text: string): boolean {
  return BUILD_TARGET.test(text) && BUILD_VERB.test(text) && !INFORMATIONAL.test(text.trim());
}

// "open X" / "launch X" / "X open" → X.
const OPEN_TARGET = /^(?:please\s+)?(?:open|launch|start|show)\s+(?:the\s+|my\s+)?(.+?)\s*$/i;
const TARGET_OPEN = /^(.+?)\s+(?:open|launch|start|show)\s*$/i;

export function openTarget(text: string): string | null {
  const m = OPEN_TARGET.exec(text) ?? TARGET_OPEN.exec(text);
  const target = m?.[1]?.replace(/[.!?]+$/, "").trim();
  return target ? target : null;
}

export const ASK_AGENT = /^(?:ask\s+agent|agent)\b[\s,:]*(.*)$/i;
export const WHERE_TO_CLICK = /\b(where (should|do|can) i click|guide me where to click|show me where to click|which button|coordinates)\b|ekkada click|ఎక్కడ క్లిక్/i;

// Questions the eyes answer: the screen, or the user in front of the camera.
export const VISION_USER = /\b(how many fingers|look at me|can you see me|my face|my (expression|mood)|what am i (holding|wearing)|how do i look)\b/i;
export const VISION_SCREEN = /\b(what do you see|what'?s on (my|the) screen|what is on (my|the) screen|read (my|the) screen|what colou?r is|look at (my|the) screen|on (my|the) screen)\b|screen lo|స్క్రీన్/i;

export const WH_QUESTION = /^(what|who|whom|whose|when|where|why|how|which|is|are|can|could|should|would|do|does|did|explain|tell me about|suggest|recommend|enti|emiti|ela|enduku|evaru|ఏమిటి|ఎలా|ఎందుకు|ఎవరు|ఏంటి)\b|\?$/iu;

// An action request for the agent: a file name and a verb that changes it.
export const FILE_ACTION = /\b[\w.-]+\.(ts|tsx|js|jsx|py|rs|go|java|css|html|json|md)\b.*\b(add|change|fix|update|rename|refactor|edit|marchu|pettu|chey(yi)?)\b|\b(add|change|fix|update|rename|refactor|edit)\b.*\b[\w.-]+\.(ts|tsx|js|jsx|py|rs|go|java|css|html|json|md)\b/i;
export const AGENT_APPLYING = "Sare boss, ippude apply chestunna.";

// Replies for local commands that said nothing themselves.
export const RESPONSES: Readonly<Record<string, readonly string[]>> = {
  save: ["Saved.", "File saved.", "సేవ్ చేశాను."],
  build: ["Building now.", "Build started."],
  test: ["Running the tests.", "Tests started."],
  error: ["That did not work.", "Something went wrong there."],
  ready: ["Ready.", "All set."],
  ack: ["Okay.", "Sure.", "సరే బాస్."],
  done: ["Done.", "Done, boss.", "అయిపోయింది."],
  working: ["On it.", "Working on it."],
  greet: ["Hello! What shall we do?", "Hi boss, tell me.", "నమస్కారం బాస్! చెప్పండి."],
  wake: ["Listening Boss, I'm ready.", "వింటున్నాను బాస్, చెప్పండి."],
};

export const JOKES: readonly string[] = [
  "Why do programmers prefer dark mode? Because light attracts bugs.",
  "I told my computer I needed a break, and it froze.",
  "There are 10 kinds of people: those who read binary and those who don't.",
];

// The companion's own focus timer: "start a 1 minute focus timer", "set a
// focus timer for 25 minutes", "stop the focus timer". Minutes default to the
// timer's own 25.
const TIMER_WORDS = /\b(?:focus|pomodoro)\s+timer\b|\bpomodoro\b|\btimer\s+for\s+\d/i;
const TIMER_STOP = /\b(?:stop|cancel|end|reset)\b/i;
const TIMER_MINUTES = /(\d{1,3})\s*-?\s*(?:minutes?|mins?)\b/i;

export function focusTimerRequest(text: string): { minutes: number } | { stop: true } | null {
  if (!TIMER_WORDS.test(text)) return null;
  if (TIMER_STOP.test(text)) return { stop: true };
  const m = TIMER_MINUTES.exec(text);
  const minutes = m ? Number(m[1]) : 25;
  return minutes >= 1 && minutes <= 600 ? { minutes } : null;
}

// A teleprompter command, and what follows it: "open the teleprompter with
// …", "teleprompter: …", "load the prompter: …", "prompter open chey".
export const PROMPTER_COMMAND =
  /^(?:please\s+)?(?:(?:(?:open|start|show|load)\s+(?:the\s+|my\s+)?(?:tele)?prompter|(?:tele)?prompter\s+(?:open\s+chey(?:yi)?|teruvu))\b(?:\s+(?:with|and\s+(?:load|read|show)(?:\s+this)?))?|(?:tele)?prompter\s*:)[\s:,.\-–—]*/iu;
// A script longer than this after the teleprompter phrase is loaded.
export const PROMPTER_SCRIPT_MIN = 15;
export const VOICE_SCRIPT_TITLE = "Voice Script";

// A request to check how a text fits: "preflight …", "will this fit …",
// "check how this text fits …".
export const PREFLIGHT = /^(?:text\s+)?preflight\b|^(?:will|does|would)\s+(?:this|it|the\s+text)\s+fit\b|^check\s+(?:how\s+)?(?:this|the)\s+(?:text\s+)?fits?\b/iu;
