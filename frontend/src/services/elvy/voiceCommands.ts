// The spoken command map: an utterance becomes an action and a slash
// prompt, with the flags that make the caller ask the user first. The
// flags come from the words said, so a misheard "delete" still asks.

export interface VoiceCommand {
  action: string;
  prompt: string;
  requiresConfirmation: boolean;
  requiresDoubleConfirmation: boolean;
}

export const RISKY_WORDS = [
  "write", "delete", "remove", "move", "transfer", "copy", "shell", "terminal", "run tests", "npm", "deploy", "commit", "push",
  "shutdown", "shut down", "restart", "reboot", "install", "format", "pay", "payment", "send", "trade", "order", "legal",
  "contract", "hire", "fire", "publish ad", "live campaign", "apply campaign", "increase budget", "ad spend",
];
export const DOUBLE_CONFIRM_WORDS = [
  "delete", "remove", "move", "transfer", "shell", "terminal", "shutdown", "shut down", "restart", "reboot", "install", "format",
  "pay", "payment", "trade", "order", "live campaign", "apply campaign", "increase budget",
];

function hasWord(text: string, words: readonly string[]): boolean {
  return words.some((w) => new RegExp(`(^|[^\\p{L}])${w.replace(/ /g, "\\s+")}($|[^\\p{L}])`, "iu").test(text));
}

export function riskFlags(text: string): { requiresConfirmation: boolean; requiresDoubleConfirmation: boolean } {
  return { requiresConfirmation: hasWord(text, RISKY_WORDS), requiresDoubleConfirmation: hasWord(text, DOUBLE_CONFIRM_WORDS) };
}

type Builder = string | ((m: RegExpMatchArray) => string);
const NAME = "(?:(?:hey\\s+)?(?:elvy|elvi|ఎల్వీ)[,\\s]+)?";
const P = (body: string) => new RegExp(`^${NAME}(?:please\\s+)?${body}\\s*[.!?]*$`, "iu");
const rest = (i = 1) => (m: RegExpMatchArray) => (m[i] ?? "").trim();

// First match wins.
const MAP: ReadonlyArray<[string, RegExp, Builder]> = [
  ["paint_draw_ganesh", P("(?:paint|draw)\\s+(?:a\\s+)?ganesh(?:a)?"), "/paint draw ganesh"],
  ["blender_3d_rocket", P("(?:make|model|build)\\s+(?:a\\s+)?(?:3d\\s+)?rocket(?:\\s+in\\s+blender)?"), "/blender model rocket"],
  ["open_wifi", P("(?:open\\s+)?wi-?fi(?:\\s+settings)?|wifi\\s+open\\s+chey"), "/system open wifi"],
  ["open_bluetooth", P("(?:open\\s+)?bluetooth(?:\\s+settings)?|bluetooth\\s+open\\s+chey"), "/system open bluetooth"],
  ["open_settings", P("open\\s+settings|settings\\s+open\\s+chey|settings\\s+teruvu"), "/system open settings"],
  ["open_apps", P("open\\s+(?:the\\s+)?apps(?:\\s+drawer)?|apps\\s+open\\s+chey"), "/notch apps open"],
  ["open_prompter", P("open\\s+(?:the\\s+)?(?:tele)?prompter|prompter\\s+open\\s+chey"), "/notch prompter open"],
  ["jarvis_clap_start", P("(?:start|enable)\\s+clap(?:\\s+mode)?|clap\\s+mode\\s+on"), "/jarvis clap start"],
  ["jarvis_clap_stop", P("(?:stop|disable)\\s+clap(?:\\s+mode)?|clap\\s+mode\\s+off"), "/jarvis clap stop"],
  ["jarvis_welcome_sequence", P("(?:jarvis\\s+)?welcome\\s+(?:sequence|stack)"), "/core jarvis welcome sequence"],
  ["open_business", P("open\\s+(?:zemra\\s*)?business"), "/core department zemrabusiness"],
  ["open_tradedesk", P("open\\s+(?:the\\s+)?trade\\s*desk"), "/core department tradedesk"],
  ["open_creator_studio", P("open\\s+(?:the\\s+)?creator\\s+studio"), "/core department creator studio"],
  ["open_media_studio", P("open\\s+(?:the\\s+)?media\\s+studio"), "/core department creator studio"],
  ["open_website_studio", P("open\\s+(?:the\\s+)?website\\s+studio"), "/core department website studio"],
  ["open_ads_studio", P("open\\s+(?:the\\s+)?ads?\\s+studio"), "/core department ads studio"],
  ["open_core", P("open\\s+(?:the\\s+)?core"), "/core open"],
  ["core_website_plan", P("(?:plan|build)\\s+(?:a\\s+)?website\\s+(?:for\\s+)?(.+)"), (m) => `/core website build ${rest()(m)}`],
  ["creator_auto_reel", P("(?:make|create)\\s+(?:a\\s+)?reel\\s+(?:about\\s+|on\\s+)?(.+)"), (m) => `/core creator reel ${rest()(m)}`],
  ["core_ads_plan", P("(?:plan|create)\\s+(?:an?\\s+)?ads?\\s+campaign\\s+(?:for\\s+)?(.+)"), (m) => `/core ads campaign plan ${rest()(m)}`],
  ["core_ads_audit", P("audit\\s+(?:my\\s+)?ads?\\s*(.*)"), (m) => `/core ads audit ${rest()(m)}`.trim()],
  ["core_company_summary", P("(?:company\\s+summary|summari[sz]e\\s+(?:the\\s+)?company)"), "/core summarize company"],
  ["core_company_summary", P("daily\\s+ceo\\s+brief"), "/core daily ceo brief"],
  ["core_safe_check", P("(?:run\\s+(?:a\\s+)?)?safe\\s+check"), "/core safe check"],
  ["core_draft_message", P("draft\\s+(?:a\\s+)?message\\s+(?:to\\s+)?(.+)"), (m) => `/core draft message ${rest()(m)}`],
  ["explain_screen", P("(?:explain|read)\\s+(?:my\\s+|the\\s+|this\\s+)?screen|screen\\s+explain\\s+chey|screen\\s+chudu"), "/screen explain"],
  ["play_media", P("play\\s+(?:the\\s+)?(?:video|media)\\s+(.+)"), (m) => `/media play ${rest()(m)}`],
  ["run_tests", P("run\\s+(?:the\\s+)?tests?|test\\s+chey(?:yi)?"), "/test"],
  ["review_code", P("review(?:\\s+(.*))?"), (m) => `/review ${rest()(m) || "current file"}`],
  ["explain_code", P("explain\\s+(?:the\\s+)?code\\s*(.*)"), (m) => `/explain ${rest()(m) || "current file"}`],
  ["search_project", P("search\\s+(?:the\\s+)?project\\s+(?:for\\s+)?(.+)"), (m) => `/memory ${rest()(m)}`],
  ["create_agent", P("create\\s+(?:an?\\s+)?agent\\s*(.*)"), (m) => `/agent ${rest()(m) || "new agent"}`],
  ["run_orchestration", P("orchestrate\\s*(.*)"), (m) => `/orchestrate ${rest()(m) || "current task"}`],
  ["open_file", P("open\\s+(?:the\\s+)?file\\s+(.+)"), (m) => `/open ${rest()(m)}`],
  ["open_app", P("(?:open|launch|start)\\s+(.+)"), (m) => `/system open ${rest()(m)}`],
  ["open_app", P("(.+?)\\s+(?:open\\s+chey(?:yi)?|teruvu)"), (m) => `/system open ${rest()(m)}`],
];

export function parseVoiceCommand(text: string): VoiceCommand {
  const t = String(text ?? "").trim();
  const flags = riskFlags(t);
  for (const [action, pattern, build] of MAP) {
    const m = t.match(pattern);
    if (m) return { action, prompt: typeof build === "string" ? build : build(m), ...flags };
  }
  return { action: "agent_task", prompt: t, ...flags };
}

// The local vocabulary: exact keys and the effect they have.
export type LocalEffect = { action: string; data?: Record<string, unknown> } | { say: string } | { event: string };

const shell = (cmd: string): LocalEffect => ({ action: "shell:run", data: { cmd } });
const power = (value: string): LocalEffect => ({ action: "system:powerControl", data: { action: value } });
const media = (key: string): LocalEffect => ({ action: "system:mediaKey", data: { key } });

export const COMMANDS: Readonly<Record<string, LocalEffect>> = {
  save: { action: "editor:save" },
  "save file": { action: "editor:save" },
  "save chey": { action: "editor:save" },
  "code save chey": { action: "editor:save" },
  "save all": { action: "editor:saveAll" },
  "anni save chey": { action: "editor:saveAll" },
  "close file": { action: "editor:closeActive" },
  "file teesivey": { action: "editor:closeActive" },
  "run build": shell("npm run build"),
  build: shell("npm run build"),
  "build chey": shell("npm run build"),
  "run tests": shell("npm test"),
  "run npm test": shell("npm test"),
  "npm test": shell("npm test"),
  test: shell("npm test"),
  "test chey": shell("npm test"),
  "git push": shell("git push"),
  "push chey": shell("git push"),
  "git pull": shell("git pull"),
  "git status": shell("git status"),
  "status cheyyi": shell("git status"),
  "npm install": shell("npm install"),
  "install chey": shell("npm install"),
  "open terminal": { action: "terminal:open" },
  terminal: { action: "terminal:open" },
  "terminal open chey": { action: "terminal:open" },
  "terminal teruvu": { action: "terminal:open" },
  "open flow": { action: "workspace:switch", data: { mode: "rudo" } },
  "open engineer": { action: "workspace:switch", data: { mode: "engineer" } },
  "open editor": { action: "workspace:switch", data: { mode: "code" } },
  "open agent": { action: "workspace:switch", data: { mode: "agent" } },
  "open core": { action: "core:open", data: { command: "open core" } },
  "open business": { action: "core:open", data: { command: "open business" } },
  "open tradedesk": { action: "core:open", data: { command: "open tradedesk" } },
  play: media("play"),
  pause: media("play"),
  "next song": media("next"),
  "previous song": media("prev"),
  "volume up": media("vol_up"),
  "volume down": media("vol_down"),
  mute: media("mute"),
  unmute: media("mute"),
  screenshot: { action: "system:screenshot" },
  "take screenshot": { action: "system:screenshot" },
  "capture screen": { action: "system:screenshot" },
  lock: { action: "system:lock" },
  "lock screen": { action: "system:lock" },
  minimize: { action: "system:minimizeWindow" },
  maximize: { action: "system:maximizeWindow" },
  "close window": { action: "system:closeWindow" },
  "switch window": { action: "system:switchWindow" },
  "running apps": { action: "system:listApps" },
  "power off": power("shutdown"),
  "shutdown computer": power("shutdown"),
  "shut down computer": power("shutdown"),
  "restart computer": power("restart"),
  "sleep computer": power("sleep"),
  "shutdown cancel chey": power("cancel_shutdown"),
  "open prompter": { event: "prompter:open" },
  "open teleprompter": { event: "prompter:open" },
  "open apps": { event: "elvy:apps:drawer:open" },
  "close apps": { event: "elvy:apps:drawer:toggle" },
  "eyes on": { action: "elvy:eyes:command", data: { command: "on" } },
  "eyes off": { action: "elvy:eyes:command", data: { command: "off" } },
  time: { say: "__time" },
  date: { say: "__date" },
};

export function localCommand(text: string): LocalEffect | null {
  const key = String(text ?? "")
    .toLowerCase()
    .replace(/[.!?,]+$/g, "")
    .replace(/\s+/g, " ")
    .trim();
  return Object.prototype.hasOwnProperty.call(COMMANDS, key) ? COMMANDS[key] : null;
}
