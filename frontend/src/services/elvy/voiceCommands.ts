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
  ["open_core_department", P("open\\s+(?:the\\s+)?(\\w[\\w ]*?)\\s+department"), (m) => `/core department ${rest()(m)}`],
  ["core_creator_clip_plan", P("(?:plan|make|create)\\s+(?:a\\s+)?clips?\\s+(?:plan\\s+)?(?:for\\s+|about\\s+)?(.+)"), (m) => `/core creator clip plan ${rest()(m)}`],
  ["core_creator_comic_plan", P("(?:plan|make|create)\\s+(?:a\\s+)?comic\\s+(?:plan\\s+)?(?:for\\s+|about\\s+)?(.+)"), (m) => `/core creator comic plan ${rest()(m)}`],
  ["core_creator_animation_plan", P("(?:plan|make|create)\\s+(?:an?\\s+)?animation\\s+(?:plan\\s+)?(?:for\\s+|about\\s+)?(.+)"), (m) => `/core creator animation plan ${rest()(m)}`],
  ["core_media_illustration_plan", P("(?:plan|make|create|draw)\\s+(?:an?\\s+)?illustration\\s+(?:plan\\s+)?(?:for\\s+|about\\s+|of\\s+)?(.+)"), (m) => `/core creator illustration plan ${rest()(m)}`],
  ["core_media_plan", P("(?:plan|make|create)\\s+(?:a\\s+)?video\\s+(?:plan\\s+)?(?:for\\s+|about\\s+)?(.+)"), (m) => `/core creator video plan ${rest()(m)}`],
  ["core_creator_plan", P("(?:plan|create)\\s+(?:a\\s+)?(?:content|creator)\\s+plan\\s+(?:for\\s+|about\\s+)?(.+)"), (m) => `/core creator plan ${rest()(m)}`],
  ["core_shapecraft_3d", P("(?:make|create|build|model)\\s+(?:an?\\s+)?3d\\s+(?:model\\s+)?(?:of\\s+)?(.+)"), (m) => `/shapecraft create ${rest()(m)}`],
  ["core_ads_monitor", P("monitor\\s+(?:my\\s+)?ads?\\s*(.*)"), (m) => `/core ads monitor ${rest()(m)}`.trim()],
  ["core_ads_optimize", P("optimi[sz]e\\s+(?:my\\s+)?ads?\\s*(.*)"), (m) => `/core ads optimize draft ${rest()(m)}`.trim()],
  // Telugu and romanised Telugu forms.
  ["core_website_plan", P("(.+?)\\s+(?:ki\\s+)?website\\s+(?:build\\s+)?chey(?:yi|andi)?"), (m) => `/core website build ${rest()(m)}`],
  ["creator_auto_reel", P("(.+?)\\s+(?:meeda\\s+|gurinchi\\s+)?reel\\s+chey(?:yi|andi)?"), (m) => `/core creator reel ${rest()(m)}`],
  ["core_ads_plan", P("(.+?)\\s+(?:ki\\s+)?ads?\\s+campaign\\s+plan\\s+chey(?:yi|andi)?"), (m) => `/core ads campaign plan ${rest()(m)}`],
  ["explain_screen", P("screen\\s*(?:lo)?\\s*(?:emi|em|enti)\\s+(?:undi|vundi)|స్క్రీన్\\s*(?:లో)?\\s*ఏముంది"), "/screen explain"],
  ["run_tests", P("tests?\\s+run\\s+chey(?:yi|andi)?|టెస్ట్\\s*(?:రన్)?\\s*చేయి"), "/test"],
  ["review_code", P("(?:code\\s+)?review\\s+chey(?:yi|andi)?"), "/review current file"],
  ["explain_code", P("(?:ee\\s+)?code\\s+(?:explain|vivarinchu)\\s*chey(?:yi|andi)?"), "/explain current file"],
  ["create_agent", P("(?:kotha\\s+)?agent\\s+(?:create|tayaru)\\s+chey(?:yi|andi)?"), "/agent new agent"],
  ["core_safe_check", P("safe\\s+check\\s+chey(?:yi|andi)?"), "/core safe check"],
  ["open_core", P("core\\s+(?:open\\s+chey(?:yi)?|teruvu)|కోర్\\s+ఓపెన్"), "/core open"],
  ["play_media", P("(.+?)\\s+video\\s+(?:play\\s+chey(?:yi)?|pettu)"), (m) => `/media play ${rest()(m)}`],
  ["search_project", P("project\\s*(?:lo)?\\s+(.+?)\\s+(?:vetuku|search\\s+chey(?:yi)?)"), (m) => `/memory ${rest()(m)}`],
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
export type LocalEffect =
  | { action: string; data?: Record<string, unknown> }
  | { say: "__time" | "__date" | "__joke" | "__notes" | "__greet" }
  | { event: string; detail?: Record<string, unknown> }
  | { brain: "sleep" | "wake" | "clearMemory" };

const shell = (cmd: string): LocalEffect => ({ action: "shell:run", data: { cmd } });
const power = (value: string): LocalEffect => ({ action: "system:powerControl", data: { action: value } });
const media = (key: string): LocalEffect => ({ action: "system:mediaKey", data: { key } });
const app = (name: string): LocalEffect => ({ action: "system:openApp", data: { app: name } });
const act = (action: string, data?: Record<string, unknown>): LocalEffect => (data ? { action, data } : { action });
const keysOf = (keys: string): LocalEffect => ({ action: "system:keyCombo", data: { keys } });
const browser = (control: string): LocalEffect => ({ action: "system:browserControl", data: { action: control } });
const mode = (m: string): LocalEffect => ({ action: "workspace:switch", data: { mode: m } });
const core = (command: string): LocalEffect => ({ action: "core:open", data: { command } });
const eyes = (command: string): LocalEffect => ({ action: "elvy:eyes:command", data: { command } });
const info = (kind: string): LocalEffect => ({ action: "system:getInfo", data: { kind } });

// Each row: the keys (English, romanised Telugu, Telugu script) and their effect.
const VOCABULARY: ReadonlyArray<[readonly string[], LocalEffect]> = [
  [["save", "save file", "save chey", "save cheyyi", "code save chey", "file save chey", "సేవ్ చేయి"], act("editor:save")],
  [["save all", "save all files", "anni save chey", "anni save cheyyi", "అన్నీ సేవ్ చేయి"], act("editor:saveAll")],
  [["close file", "close tab file", "file teesivey", "file close chey"], act("editor:closeActive")],
  [["new file", "create file", "kotha file"], act("editor:createFile")],
  [["open file", "file open chey", "file kholo"], act("editor:openFilePicker")],
  [["run build", "build", "build chey", "build cheyyi", "npm run build", "బిల్డ్ చేయి"], shell("npm run build")],
  [["run tests", "run test", "run npm test", "npm test", "test", "tests", "test chey", "test cheyyi", "టెస్ట్ చేయి"], shell("npm test")],
  [["git push", "push", "push chey", "push cheyyi", "పుష్ చేయి"], shell("git push")],
  [["git pull", "pull", "pull chey", "pull cheyyi"], shell("git pull")],
  [["git status", "status", "status chey", "status cheyyi"], shell("git status")],
  [["npm install", "install", "install chey", "install cheyyi", "install dependencies"], shell("npm install")],
  [["open terminal", "terminal", "terminal open chey", "terminal teruvu", "new terminal", "టెర్మినల్ ఓపెన్ చేయి"], act("terminal:open")],
  [["open flow", "flow", "rudo", "rudo open chey", "rudo teruvu", "flow open chey"], mode("rudo")],
  [["open engineer", "engineer", "engineer open chey", "engineer teruvu", "new project"], mode("engineer")],
  [["open editor", "open code", "code", "editor", "code rayi", "editor open chey", "editor teruvu"], mode("code")],
  [["open agent", "agent open chey", "agent teruvu", "open agents"], mode("agent")],
  [["financial app", "open financial app", "finance app"], core("open tradedesk")],
  [["open core", "core open chey", "core teruvu", "command center", "open command center"], core("open core")],
  [["open business", "business open chey", "business teruvu"], core("open business")],
  [["open tradedesk", "open trade desk", "tradedesk open chey", "tradedesk teruvu"], core("open tradedesk")],
  [["open footage studio", "footage studio open chey", "footage studio teruvu"], core("open footage studio")],
  [["open media studio", "media studio open chey", "media studio teruvu"], core("open media studio")],
  [["open montage studio", "montage studio open chey", "montage studio teruvu"], core("open montage studio")],
  [["open video studio", "video studio open chey", "video studio teruvu"], core("open video studio")],
  [["ask agent", "agent"], act("elvy:chat", { prompt: "" })],
  [["run engineer", "app build chey", "engineer start chey", "start engineer"], act("engineer:start", { task: "" })],
  [["create flow", "new flow", "flow create chey"], act("rudo:command", { prompt: "create flow" })],
  [["what does this do", "explain this", "idi enti", "idi emiti", "ఇది ఏమిటి"], act("elvy:explain")],
  [["teach me", "show me", "nerpinchu", "chupinchu", "నేర్పించు"], act("elvy:explain", { mode: "teach" })],
  [["play", "resume", "play chey", "resume music"], media("play")],
  [["pause", "pause music", "pause chey", "aapu music", "stop music", "music aapu", "song aapu", "పాట ఆపు"], media("play")],
  [["next song", "next track", "skip song", "next", "tarvata song", "తర్వాత పాట"], media("next")],
  [["previous song", "previous track", "previous", "last song", "mundu song", "ముందు పాట"], media("prev")],
  [["volume up", "louder", "increase volume", "volume penchu", "sound penchu"], media("vol_up")],
  [["volume down", "quieter", "decrease volume", "volume tagginchu", "sound tagginchu"], media("vol_down")],
  [["mute", "unmute", "mute chey", "sound off"], media("mute")],
  [["seek forward", "skip forward", "forward"], browser("seek_forward")],
  [["seek backward", "skip back", "rewind"], browser("seek_backward")],
  [["go back", "back", "venakki"], browser("back")],
  [["go forward"], browser("forward")],
  [["scroll up", "paiki scroll chey"], act("system:mouseScroll", { direction: "up" })],
  [["scroll down", "kindaki scroll chey"], act("system:mouseScroll", { direction: "down" })],
  [["mouse scroll up"], act("system:mouseScroll", { direction: "up" })],
  [["mouse scroll down"], act("system:mouseScroll", { direction: "down" })],
  [["page up"], keysOf("pageup")],
  [["page down"], keysOf("pagedown")],
  [["open prompter", "open teleprompter", "open interview copilot", "prompter", "teleprompter", "prompter open chey"], { event: "prompter:open" }],
  [["open apps", "open apps drawer", "open arc drawer", "apps drawer", "apps open chey"], { event: "elvy:apps:drawer:open" }],
  [["close apps", "close apps drawer", "close arc drawer"], { event: "elvy:apps:drawer:toggle" }],
  [["open youtube", "youtube"], app("https://www.youtube.com")],
  [["open google", "google"], app("https://www.google.com")],
  [["open browser", "browser", "open chrome", "chrome"], app("browser")],
  [["open notepad", "notepad", "open text editor"], app("notepad")],
  [["open calculator", "calculator", "calc", "open calc"], app("calc")],
  [["open explorer", "open file manager", "explorer", "file manager", "open files"], app("explorer")],
  [["open settings", "settings"], app("ms-settings:")],
  [["open task manager", "task manager", "open system monitor"], app("taskmgr")],
  [["open paint", "paint"], app("mspaint")],
  [["open word", "word"], app("word")],
  [["open excel", "excel"], app("excel")],
  [["open powerpoint", "powerpoint"], app("powerpoint")],
  [["open blender", "blender"], app("blender")],
  [["open photoshop", "photoshop"], app("photoshop")],
  [["open discord", "discord"], app("discord")],
  [["open cmd", "cmd", "command prompt"], app("cmd")],
  [["open powershell", "powershell"], app("powershell")],
  [["open gmail", "gmail"], app("https://mail.google.com")],
  [["open whatsapp", "whatsapp"], app("whatsapp:")],
  [["open whatsapp web"], app("https://web.whatsapp.com")],
  [["open figma", "figma"], app("https://www.figma.com")],
  [["open telegram", "telegram"], app("https://web.telegram.org")],
  [["open spotify", "spotify"], app("https://open.spotify.com")],
  [["weather", "what's the weather", "weather today", "vathavaranam"], act("system:webSearch", { query: "weather" })],
  [["screenshot", "take screenshot", "take a screenshot", "capture screen", "screenshot teesuko", "screenshot tiyyi", "స్క్రీన్‌షాట్ తీయి"], act("system:screenshot")],
  [["lock", "lock screen", "lock computer", "lock pc", "lock chey", "screen lock chey"], act("system:lock")],
  [["time", "what time is it", "what's the time", "time entha", "time enta", "టైం ఎంత"], { say: "__time" }],
  [["date", "what's the date", "today's date", "what is the date", "date enti", "ఈరోజు తేదీ"], { say: "__date" }],
  [["tell me a joke", "joke", "say a joke", "joke cheppu", "జోక్ చెప్పు"], { say: "__joke" }],
  [["show notes", "read notes", "my notes", "notes", "notes chupinchu"], { say: "__notes" }],
  [["hi", "hello", "hey", "namaste", "namaskaram", "good morning", "నమస్తే"], { say: "__greet" }],
  [["ip address", "what is my ip", "my ip", "ip address cheppu"], info("ip")],
  [["system information", "system info", "computer info", "system details"], info("system")],
  [["minimize", "minimize window", "minimise", "window minimize chey"], act("system:minimizeWindow")],
  [["maximize", "maximize window", "maximise", "window maximize chey"], act("system:maximizeWindow")],
  [["close window", "close app", "close this window", "window close chey"], act("system:closeWindow")],
  [["close chrome", "close browser"], act("system:closeWindow", { app: "chrome" })],
  [["close notepad"], act("system:closeWindow", { app: "notepad" })],
  [["close calculator"], act("system:closeWindow", { app: "calculator" })],
  [["switch window", "next window", "window marchu"], act("system:switchWindow")],
  [["show desktop", "desktop chupinchu"], act("system:windowControl", { action: "show_desktop" })],
  [["restore", "restore window"], act("system:windowControl", { action: "restore" })],
  [["snap left", "window left"], act("system:windowControl", { action: "snap_left" })],
  [["snap right", "window right"], act("system:windowControl", { action: "snap_right" })],
  [["copy", "copy chey"], keysOf("ctrl+c")],
  [["paste", "paste chey"], keysOf("ctrl+v")],
  [["undo", "undo chey"], keysOf("ctrl+z")],
  [["redo"], keysOf("ctrl+y")],
  [["cut"], keysOf("ctrl+x")],
  [["select all"], keysOf("ctrl+a")],
  [["new tab", "open new tab"], keysOf("ctrl+t")],
  [["close tab"], keysOf("ctrl+w")],
  [["alt tab"], keysOf("alt+tab")],
  [["enter", "press enter"], keysOf("enter")],
  [["escape", "press escape"], keysOf("escape")],
  [["tab", "press tab"], keysOf("tab")],
  [["space", "press space"], keysOf("space")],
  [["click", "left click", "click chey"], act("system:mouseClick", { button: "left" })],
  [["right click"], act("system:mouseClick", { button: "right" })],
  [["double click"], act("system:mouseClick", { button: "left", double: true })],
  [["volume 0", "volume zero"], act("system:setVolume", { level: 0 })],
  [["volume 50", "volume fifty", "half volume"], act("system:setVolume", { level: 50 })],
  [["volume 100", "full volume", "max volume"], act("system:setVolume", { level: 100 })],
  [["brightness up", "brightness peru", "brightness penchu", "increase brightness"], act("system:brightness", { direction: "up" })],
  [["brightness down", "brightness tagginchu", "decrease brightness"], act("system:brightness", { direction: "down" })],
  [["clipboard copy"], act("system:clipboard", { action: "copy" })],
  [["clipboard cheppu", "read clipboard", "what is on my clipboard"], act("system:clipboard", { action: "read" })],
  [["running apps", "list apps", "open apps list", "emi open undi", "em open undi"], act("system:listApps")],
  [["power off", "shutdown", "shutdown computer", "shut down computer", "shutdown pc", "computer off chey"], power("shutdown")],
  [["restart", "restart computer", "reboot", "reboot computer", "restart pc"], power("restart")],
  [["sleep computer", "sleep pc", "computer sleep chey"], power("sleep")],
  [["cancel shutdown", "shutdown cancel chey", "shutdown aapu"], power("cancel_shutdown")],
  [["eyes on", "open eyes"], eyes("on")],
  [["eyes off", "close eyes"], eyes("off")],
  [["camera on", "camera teruvu", "camera open chey"], eyes("camera on")],
  [["camera off", "camera close chey"], eyes("camera off")],
  [["go to sleep", "sleep", "sleep mode", "padukko", "nidrapo", "నిద్రపో"], { brain: "sleep" }],
  [["wake up elvy", "wake up", "melukondi", "melukoo", "మేలుకో"], { brain: "wake" }],
  [["memory teeseyi", "clear memory", "forget everything", "memory clear chey"], { brain: "clearMemory" }],
];

export const COMMANDS: Readonly<Record<string, LocalEffect>> = Object.freeze(
  Object.fromEntries(VOCABULARY.flatMap(([keys, effect]) => keys.map((k) => [k, effect]))),
);

// Keys that take the rest of the utterance as their argument ("search cats",
// "type hello", "focus chrome"), longest first.
const PREFIXED: ReadonlyArray<[string, (arg: string) => LocalEffect]> = (
  [
    ["search for", (q) => act("system:webSearch", { query: q })],
    ["search", (q) => act("system:webSearch", { query: q })],
    ["google", (q) => act("system:webSearch", { query: q })],
    ["look up", (q) => act("system:webSearch", { query: q })],
    ["how to", (q) => act("system:webSearch", { query: `how to ${q}` })],
    ["youtube", (q) => act("system:webSearch", { query: q, engine: "youtube" })],
    ["play on youtube", (q) => act("system:webSearch", { query: q, engine: "youtube" })],
    ["go to", (q) => app(/^https?:\/\//i.test(q) ? q : `https://${q.replace(/\s+/g, "")}`)],
    ["open website", (q) => app(/^https?:\/\//i.test(q) ? q : `https://${q.replace(/\s+/g, "")}`)],
    ["run", (q) => shell(q)],
    ["press", (q) => keysOf(q.replace(/\s+(?:and|plus|\+)\s+/g, "+").replace(/\s+/g, "+"))],
    ["shortcut", (q) => keysOf(q.replace(/\s+(?:and|plus|\+)\s+/g, "+").replace(/\s+/g, "+"))],
    ["type", (q) => act("system:typeText", { text: q })],
    ["focus", (q) => act("system:focusApp", { app: q })],
    ["switch to", (q) => act("system:focusApp", { app: q })],
    ["close", (q) => act("system:closeWindow", { app: q })],
    ["volume set", (q) => act("system:setVolume", { level: Number.parseInt(q, 10) })],
    ["volume", (q) => act("system:setVolume", { level: Number.parseInt(q, 10) })],
    ["brightness set", (q) => act("system:brightness", { level: Number.parseInt(q, 10) })],
    ["brightness", (q) => act("system:brightness", { level: Number.parseInt(q, 10) })],
    ["make a note", (q) => ({ action: "elvy:note", data: { text: q } })],
    ["take a note", (q) => ({ action: "elvy:note", data: { text: q } })],
    ["note", (q) => ({ action: "elvy:note", data: { text: q } })],
    ["engineer", (q) => act("engineer:start", { task: q })],
    ["rudo", (q) => act("rudo:command", { prompt: q })],
  ] as Array<[string, (arg: string) => LocalEffect]>
).sort((a, b) => b[0].length - a[0].length);

function commandKey(text: string): string {
  return String(text ?? "")
    .toLowerCase()
    .replace(/[.!?,]+$/g, "")
    .replace(/\s+/g, " ")
    .trim();
}

// A local command that starts the text, with the rest as its argument.
export function prefixedCommand(text: string): LocalEffect | null {
  const key = commandKey(text);
  for (const [prefix, build] of PREFIXED) {
    if (!key.startsWith(`${prefix} `)) continue;
    const arg = String(text).trim().slice(prefix.length).trim().replace(/[.!?]+$/, "");
    if (!arg) continue;
    const effect = build(arg);
    const data = "data" in effect ? effect.data : undefined;
    if (data && "level" in data && !Number.isFinite(data.level)) continue;
    return effect;
  }
  return null;
}

export function localCommand(text: string): LocalEffect | null {
  const key = commandKey(text);
  return Object.prototype.hasOwnProperty.call(COMMANDS, key) ? COMMANDS[key] : null;
}
