// The wrappers of the native commands, by the module that calls them. Each
// wrapper sends exactly the keys its native command reads: it takes an object
// and passes on only the declared keys, leaving out those that are undefined
// (a key left out takes the native command's default).
import { desktopOnly, invoke, invokeDirect, invokeGuarded, type Args } from "./invoke";
import { invokeBytes } from "./host";
import { isDesktop } from "./runMode";

type Family = "product" | "direct" | "guarded" | { desktopOnly: string };
type Wrapper<K extends string> = <T = unknown>(args?: Partial<Record<K, unknown>>) => Promise<T>;

export interface CommandDefinition {
  name: string;
  keys: readonly string[];
  family: Family;
  module: string;
}

// Every definition, for the contract tests and for callers that need a name's keys.
export const COMMAND_DEFINITIONS: CommandDefinition[] = [];

export function pickKeys(args: Record<string, unknown>, keys: readonly string[]): Args {
  const out: Args = {};
  for (const key of keys) if (args[key] !== undefined) out[key] = args[key];
  return out;
}

function send<T>(family: Family, name: string, args: Args): Promise<T> {
  if (family === "product") return invoke<T>(name, args);
  if (family === "direct") return invokeDirect<T>(name, args);
  if (family === "guarded") return invokeGuarded<T>(name, args) as Promise<T>;
  return desktopOnly(family.desktopOnly)<T>(name, args);
}

function define<K extends string>(module: string, family: Family, name: string, keys: readonly K[]): Wrapper<K> {
  COMMAND_DEFINITIONS.push({ name, keys, family, module });
  return <T = unknown>(args: Partial<Record<K, unknown>> = {}) => send<T>(family, name, pickKeys(args, keys));
}

export const DESKTOP_ONLY = {
  codex: "Codex CLI requires the desktop app.",
  claude: "Claude Code CLI requires the desktop app.",
  gemini: "Gemini CLI requires the desktop app.",
  localRuntime: "Local models require the desktop app.",
  instagram: "Instagram publishing requires the desktop app.",
  creatorFfmpeg: "Local video rendering requires the desktop app. Use CapCut draft export instead on web.",
  mcp: "MCP servers run as local processes and require the Zemora Code desktop app.",
  publishingSteps:
    "This step edits and uploads video files, so it runs in the Zemora Code desktop app. Open this Rudo there and run it.",
} as const;

// The AI brain's tools name the command in their message.
export function brainToolMessage(command: string): string {
  return `${command} is only available in the desktop app.`;
}

const only = (message: string): Family => ({ desktopOnly: message });

export const app = {
  quit: define("App", "direct", "quit_zemora", []),
  setUnsavedChanges: define("App", "direct", "set_unsaved_changes", ["count"]),
};

export const updater = {
  fetchManifest: define("UpdateChecker", "direct", "update_fetch_manifest", []),
  downloadAndInstall: define("UpdateBanner", "direct", "update_download_and_install", ["url"]),
};

export const security = {
  setFullControlEnabled: define("FullControlSecurityPanel", "direct", "set_full_control_enabled", ["enabled"]),
  getFullControlEnabled: define("FullControlSecurityPanel", "direct", "get_full_control_enabled", []),
};

export const workspaceSync = {
  setActiveWorkspacePath: define("WorkspaceManager", "direct", "set_active_workspace_path", ["path"]),
  clearActiveWorkspacePath: define("WorkspaceManager", "direct", "clear_active_workspace_path", []),
  setWorkspaceFolders: define("WorkspaceManager", "direct", "set_workspace_folders", ["paths"]),
  getActiveWorkspacePath: define("WorkspaceManager", "direct", "get_active_workspace_path", []),
};

export const googleSignIn = {
  clientId: define("ZemAuth", "direct", "get_google_desktop_client_id", []),
  startServer: define("ZemAuth", "direct", "start_google_oauth_server", ["state"]),
  pollToken: define("ZemAuth", "direct", "poll_google_oauth_token", []),
  pollError: define("ZemAuth", "direct", "poll_google_oauth_error", []),
  exchangeCode: define("ZemAuth", "direct", "exchange_google_code", ["code", "codeVerifier", "redirectUri"]),
  // Connecting Google for YouTube and Drive (not the product sign-in).
  connectSettings: define("connected services", "direct", "google_connect_settings", []),
  exchangeServiceCode: define("connected services", "direct", "exchange_google_service_code", ["service", "code", "codeVerifier", "redirectUri"]),
};

export const devRunner = {
  detect: define("developer runner", "direct", "dev_runner_detect", []),
  run: define("developer runner", "direct", "dev_runner_run", ["callId", "kind", "cwd", "target"]),
  cancel: define("developer runner", "direct", "dev_runner_cancel", ["callId"]),
};

export const codexCli = {
  detect: define("Codex provider", only(DESKTOP_ONLY.codex), "codex_cli_detect", []),
  authStatus: define("Codex provider", only(DESKTOP_ONLY.codex), "codex_cli_auth_status", []),
  loginWithKey: define("Codex provider", only(DESKTOP_ONLY.codex), "codex_cli_login_with_key", ["key"]),
  // imageBase64 and isolated go only with an attached image.
  run: define("Codex provider", only(DESKTOP_ONLY.codex), "codex_cli_run", [
    "callId",
    "prompt",
    "cwd",
    "sandboxMode",
    "model",
    "imageBase64",
    "isolated",
  ]),
  cancel: define("Codex provider", only(DESKTOP_ONLY.codex), "codex_cli_cancel", ["callId"]),
};

export const claudeCodeCli = {
  detect: define("Claude Code provider", only(DESKTOP_ONLY.claude), "claude_code_cli_detect", []),
  authStatus: define("Claude Code provider", only(DESKTOP_ONLY.claude), "claude_code_auth_status", []),
  run: define("Claude Code provider", only(DESKTOP_ONLY.claude), "claude_code_cli_run", [
    "callId",
    "prompt",
    "cwd",
    "sandboxMode",
    "apiKey",
    "model",
  ]),
  cancel: define("Claude Code provider", only(DESKTOP_ONLY.claude), "claude_code_cli_cancel", ["callId"]),
};

export const geminiCli = {
  detect: define("Gemini provider", only(DESKTOP_ONLY.gemini), "gemini_cli_detect", []),
  run: define("Gemini provider", only(DESKTOP_ONLY.gemini), "gemini_cli_run", [
    "callId",
    "prompt",
    "cwd",
    "sandboxMode",
    "apiKey",
    "model",
  ]),
  cancel: define("Gemini provider", only(DESKTOP_ONLY.gemini), "gemini_cli_cancel", ["callId"]),
  // No `signOut`: that form belongs to the terminal's own sign-out.
  openLogin: define("Gemini provider", only(DESKTOP_ONLY.gemini), "cli_open_login", ["tool"]),
};

export const cliAccess = {
  openLogin: define("CLI account access", "direct", "cli_open_login", ["tool"]),
  // The tool's own sign-out console (Gemini).
  openSignOut: define("CLI account access", "direct", "cli_open_login", ["tool", "signOut"]),
  install: define("CLI install button", "direct", "cli_install", ["tool"]),
  npmAvailable: define("CLI install button", "direct", "cli_installer_npm_available", []),
};

export const localRuntime = {
  status: define("local runtime manager", only(DESKTOP_ONLY.localRuntime), "local_runtime_status", []),
  start: define("local runtime manager", only(DESKTOP_ONLY.localRuntime), "local_runtime_start", [
    "modelPath",
    "ctxSize",
    "threads",
    "batchSize",
  ]),
  stop: define("local runtime manager", only(DESKTOP_ONLY.localRuntime), "local_runtime_stop", []),
  detectHardware: define("local runtime manager", only(DESKTOP_ONLY.localRuntime), "local_runtime_detect_hardware", []),
  checkDiskSpace: define("local runtime manager", only(DESKTOP_ONLY.localRuntime), "local_runtime_check_disk_space", ["path"]),
  modelsDir: define("local runtime manager", only(DESKTOP_ONLY.localRuntime), "local_runtime_models_dir", []),
  downloadModel: define("local runtime manager", only(DESKTOP_ONLY.localRuntime), "local_runtime_download_model", [
    "url",
    "destPath",
    "expectedSha256",
  ]),
  cancelDownload: define("local runtime manager", only(DESKTOP_ONLY.localRuntime), "local_runtime_cancel_download", []),
  listModels: define("local runtime manager", only(DESKTOP_ONLY.localRuntime), "local_model_list", []),
  deleteModel: define("local runtime manager", only(DESKTOP_ONLY.localRuntime), "local_model_delete", ["file"]),
};

export const mcp = {
  connect: define("tool-server manager", only(DESKTOP_ONLY.mcp), "mcp_connect", ["name", "command", "args", "env"]),
  callTool: define("tool-server manager", only(DESKTOP_ONLY.mcp), "mcp_call_tool", ["server", "tool", "args"]),
  disconnect: define("tool-server manager", only(DESKTOP_ONLY.mcp), "mcp_disconnect", ["name"]),
};

export const brainTools = {
  readFileBase64: define("AI brain tools", only(brainToolMessage("read_file_base64")), "read_file_base64", ["path", "workspaceRoot"]),
  writeFileBase64: define("AI brain tools", only(brainToolMessage("write_file_base64")), "write_file_base64", ["path", "data"]),
  screenshotPreview: define("AI brain tools", only(brainToolMessage("screenshot_preview")), "screenshot_preview", ["addWatermark"]),
  sqlQuery: define("AI brain tools", only(brainToolMessage("sql_query")), "sql_query", ["dbPath", "query", "params"]),
};

export const localEngines = {
  ensure: define("local engines", "guarded", "zem_engine_ensure", ["id"]),
  stop: define("local engines", "guarded", "zem_engine_stop", ["id"]),
};

export const creatorFfmpeg = {
  detect: define("creator ffmpeg adapter", only(DESKTOP_ONLY.creatorFfmpeg), "creator_ffmpeg_detect", ["customPath"]),
  writeTemp: define("creator ffmpeg adapter", only(DESKTOP_ONLY.creatorFfmpeg), "creator_ffmpeg_write_temp", [
    "callId",
    "index",
    "kind",
    "extension",
    "bytes",
  ]),
  render: define("creator ffmpeg adapter", only(DESKTOP_ONLY.creatorFfmpeg), "creator_ffmpeg_render", [
    "callId",
    "scenes",
    "outputPath",
    "bgmPath",
    "bgmVolume",
    "generateAmbientBgm",
    "ffmpegPath",
  ]),
  cancel: define("creator ffmpeg adapter", only(DESKTOP_ONLY.creatorFfmpeg), "creator_ffmpeg_cancel", ["callId"]),
  openOutput: define("creator studio", only(DESKTOP_ONLY.creatorFfmpeg), "creator_open_output", ["path", "reveal"]),
  // Rendered reels go under the user's own home, whatever workspace is open.
  homeDir: define("creator studio", only(DESKTOP_ONLY.creatorFfmpeg), "get_home_dir", []),
  // "Zemora" in the user's XDG videos folder (user-dirs.dirs), else ~/Videos.
  videosDir: define("creator studio", only(DESKTOP_ONLY.creatorFfmpeg), "creator_videos_dir", []),
};

// The clipping tool: the picked video's length and size, and one cut into
// "Zemora/clips" of the Videos folder (cancelled with creatorFfmpeg.cancel).
export const creatorClip = {
  probe: define("clipping panel", only(DESKTOP_ONLY.creatorFfmpeg), "creator_clip_probe", ["inputPath"]),
  slice: define("clipping panel", only(DESKTOP_ONLY.creatorFfmpeg), "creator_clip_slice", ["callId", "inputPath", "startSec", "durationSec", "aspectRatio"]),
};

// The rendered MP4 goes as the raw request body, named by its header: a
// JSON number array would cost several times the video's size.
export function saveCreatorVideo(bytes: Uint8Array, fileName: string): Promise<string> {
  if (!isDesktop) return Promise.reject(new Error(DESKTOP_ONLY.creatorFfmpeg));
  return invokeBytes<string>("creator_save_video", bytes, { "x-file-name": encodeURIComponent(fileName) });
}

// Render inputs above this size go as the raw body with their fields in
// headers; a JSON array of byte values costs several bytes and one parsed
// number per byte. Small ones keep the JSON form.
export const RAW_WRITE_TEMP_BYTES = 64 * 1024;

export function writeCreatorTemp(a: { callId: string; index: number; kind: string; extension: string; bytes: Uint8Array }): Promise<string> {
  if (a.bytes.length <= RAW_WRITE_TEMP_BYTES) return creatorFfmpeg.writeTemp<string>({ ...a, bytes: Array.from(a.bytes) });
  if (!isDesktop) return Promise.reject(new Error(DESKTOP_ONLY.creatorFfmpeg));
  return invokeBytes<string>("creator_ffmpeg_write_temp", a.bytes, {
    "x-call-id": a.callId,
    "x-index": String(a.index),
    "x-kind": a.kind,
    "x-extension": a.extension,
  });
}

export const blender = {
  status: define("3D engine", "direct", "blender_status", []),
  runScript: define("3D engine", "direct", "blender_run_script", ["script", "label"]),
};

export const instagram = {
  startOAuthServer: define("Instagram adapter", only(DESKTOP_ONLY.instagram), "start_instagram_oauth_server", ["state"]),
  pollOAuthCode: define("Instagram adapter", only(DESKTOP_ONLY.instagram), "poll_instagram_oauth_code", []),
  connectSettings: define("Instagram adapter", only(DESKTOP_ONLY.instagram), "instagram_connect_settings", []),
  exchangeCode: define("Instagram adapter", only(DESKTOP_ONLY.instagram), "exchange_instagram_code", ["code", "redirectUri", "appId", "appSecret"]),
  publishNow: define("Instagram adapter", only(DESKTOP_ONLY.instagram), "instagram_publish_now", [
    "zemToken",
    "videoPath",
    "caption",
    "accessToken",
    "igUserId",
  ]),
  publishImageNow: define("Instagram adapter", only(DESKTOP_ONLY.instagram), "instagram_publish_image_now", [
    "zemToken",
    "imagePath",
    "caption",
    "accessToken",
    "igUserId",
  ]),
  schedulePost: define("Instagram adapter", only(DESKTOP_ONLY.instagram), "instagram_schedule_post", [
    "zemToken",
    "videoPath",
    "caption",
    "accessToken",
    "igUserId",
    "igUsername",
    "scheduledAtMs",
  ]),
  listScheduled: define("Instagram adapter", only(DESKTOP_ONLY.instagram), "instagram_list_scheduled", []),
  cancelScheduled: define("Instagram adapter", only(DESKTOP_ONLY.instagram), "instagram_cancel_scheduled", ["id"]),
};

const steps = only(DESKTOP_ONLY.publishingSteps);
export const publishingSteps = {
  videoFrame: define("workflow publishing steps", steps, "rudo_video_frame", ["videoPath", "atMs"]),
  videoBrandEdit: define("workflow publishing steps", steps, "rudo_video_brand_edit", ["request"]),
  imageEdit: define("workflow publishing steps", steps, "rudo_image_edit", ["request"]),
  instagramPhoto: define("workflow publishing steps", steps, "rudo_instagram_photo", ["request"]),
  instagramReel: define("workflow publishing steps", steps, "rudo_instagram_reel", ["request"]),
  facebookPhoto: define("workflow publishing steps", steps, "rudo_facebook_photo", ["request"]),
  facebookVideo: define("workflow publishing steps", steps, "rudo_facebook_video", ["request"]),
  youtubeUpload: define("workflow publishing steps", steps, "rudo_youtube_upload", ["request"]),
  driveDownload: define("workflow publishing steps", steps, "rudo_drive_download", ["accessToken", "fileId", "fileName"]),
  cleanup: define("workflow publishing steps", steps, "rudo_publish_cleanup", ["paths"]),
};

export const creativeBridge = {
  info: define("corvanta pairing worker", "direct", "creative_bridge_info", []),
  start: define("corvanta pairing worker", "direct", "creative_bridge_start", ["imagePort"]),
  stop: define("corvanta pairing worker", "direct", "creative_bridge_stop", []),
  pairPending: define("corvanta pairing worker", "direct", "creative_pair_pending", ["desktopToken"]),
  pairDecide: define("corvanta pairing worker", "direct", "creative_pair_decide", ["requestId", "desktopToken", "approve"]),
  pairRevoke: define("rudadozi DI settings", "product", "creative_pair_revoke", []),
  instagramPending: define("corvanta Instagram worker", "direct", "creative_instagram_pending", []),
  instagramClaim: define("corvanta Instagram worker", "direct", "creative_instagram_claim", ["desktopToken"]),
  instagramUpdate: define("corvanta Instagram worker", "direct", "creative_instagram_update", ["id", "mediaId", "error"]),
  instagramPostPending: define("corvanta Instagram worker", "direct", "creative_instagram_post_pending", ["desktopToken"]),
  instagramPostClaim: define("corvanta Instagram worker", "direct", "creative_instagram_post_claim", ["desktopToken"]),
  instagramPostUpdate: define("corvanta Instagram worker", "direct", "creative_instagram_post_update", ["id", "mediaId", "error"]),
  reelClaim: define("corvanta reel worker", "direct", "creative_reel_claim", []),
  reelUpdate: define("corvanta reel worker", "direct", "creative_reel_update", ["id", "stage", "message", "outputPath", "report"]),
  reelCancelled: define("corvanta reel worker", "direct", "creative_reel_cancelled", ["id"]),
};

export const pcMemory = {
  report: define("PC memory panel", "product", "pc_memory_report", []),
  trim: define("PC memory panel", "product", "pc_memory_trim", []),
  closeApps: define("PC memory panel", "product", "pc_memory_close_apps", ["names"]),
  ensureImageEngine: define("image-engine panel", "product", "zem_engine_ensure", ["id"]),
};

export const voiceEngine = {
  stop: define("phonara studio", "direct", "voice_engine_stop", []),
};

export const companion = {
  captureScreen: define("companion core", "product", "elvy_capture_screen", []),
  captureScreenIfChanged: define("companion core", "product", "elvy_capture_screen_if_changed", ["threshold"]),
  resetScreenMotion: define("companion core", "product", "elvy_reset_screen_motion", []),
  execute: define("companion core", "product", "elvy_execute", ["action", "data"]),
  focusWindow: define("companion core", "product", "os_focus_window", ["target"]),
  closeWindow: define("companion core", "product", "os_close_window", ["target"]),
  minimizeWindow: define("companion core", "product", "os_minimize_window", ["target"]),
  maximizeWindow: define("companion core", "product", "os_maximize_window", ["target"]),
  pressHotkey: define("companion core", "product", "os_press_hotkey", ["keys"]),
  scrollWheel: define("companion core", "product", "os_scroll_wheel", ["deltaY"]),
  systemControl: define("companion core", "product", "os_system_control", ["action"]),
};

export const screenGuide = {
  overlayOpen: define("companion screen guide", "product", "elvy_overlay_open", []),
  overlayClose: define("companion screen guide", "product", "elvy_overlay_close", []),
  frozenFrame: define("companion screen guide", "product", "elvy_overlay_frozen_frame", []),
  setIgnoreCursor: define("companion screen guide", "product", "elvy_overlay_set_ignore_cursor", ["ignore"]),
  setVisualBounds: define("companion screen guide", "product", "elvy_overlay_set_visual_bounds", ["visual", "holdSession", "anchor"]),
  popupOpen: define("companion screen guide", "product", "elvy_popup_open", []),
  popupClose: define("companion screen guide", "product", "elvy_popup_close", []),
  popupToggle: define("companion screen guide", "product", "elvy_popup_toggle", []),
  popupSetSizeAndPosition: define("companion screen guide", "product", "elvy_popup_set_size_and_position", ["width", "height", "y"]),
  captureIfChanged: define("companion screen guide", "product", "elvy_capture_screen_if_changed", ["threshold"]),
  mouseMove: define("companion screen guide", "product", "os_mouse_move", ["x", "y"]),
  mouseClick: define("companion screen guide", "product", "os_mouse_click", ["x", "y", "button", "doubleClick"]),
  keySequence: define("companion screen guide", "product", "os_key_sequence", ["text"]),
  setInputRegions: define("companion screen guide", "product", "elvy_overlay_set_input_regions", ["regions"]),
};

export const screenEye = {
  capture: define("screen eye", "guarded", "elvy_capture_screen", ["which", "marked"]),
  captureIfChanged: define("screen eye", "guarded", "elvy_capture_screen_if_changed", ["which", "threshold"]),
  resetMotion: define("screen eye", "guarded", "elvy_reset_screen_motion", []),
  displayInfo: define("screen eye", "guarded", "elvy_overlay_get_display_info", []),
  activeWindowInfo: define("screen eye", "guarded", "os_active_window_info", []),
};

export const companionPopup = {
  displayInfo: define("bottom companion popup", "product", "elvy_overlay_get_display_info", []),
  setInputRegions: define("bottom companion popup", "product", "elvy_overlay_set_input_regions", ["regions"]),
  activeWindowInfo: define("bottom companion popup", "product", "os_active_window_info", []),
  insertTextUnicode: define("bottom companion popup", "product", "os_insert_text_unicode", [
    "text",
    "usePaste",
    "expectedWindow",
    "markCenter",
  ]),
  launchApplication: define("bottom companion popup", "product", "os_launch_application", ["appIdentifier", "args"]),
  // No `cwd`.
  runShellCommand: define("bottom companion popup", "direct", "os_run_shell_command", ["command", "shell"]),
};

export const companionEyes = {
  pinOpen: define("companion eyes", "direct", "elvy_pin_window_open", []),
  pinClose: define("companion eyes", "direct", "elvy_pin_window_close", []),
  pinIsOpen: define("companion eyes", "direct", "elvy_pin_window_is_open", []),
};

export const focusTimer = {
  open: define("timer service", "product", "elvy_timer_open", []),
  alarm: define("timer corner", "product", "elvy_timer_alarm", []),
  close: define("timer corner", "product", "elvy_timer_close", []),
};

export const companionWindows = {
  featureOpen: define("companion windows service", "direct", "companion_feature_open", ["widgetId"]),
  featureCurrent: define("widget board", "product", "companion_feature_current", []),
  featureHide: define("widget board", "product", "companion_feature_hide", []),
};

export const systemWidgets = {
  controlsGet: define("system widgets", "product", "companion_controls_get", []),
  controlSet: define("system widgets", "product", "companion_control_set", ["control", "value"]),
  notificationsGet: define("system widgets", "product", "companion_notifications_get", []),
  notificationsRequest: define("system widgets", "product", "companion_notifications_request", []),
  mediaGet: define("music and media services", "product", "companion_media_get", []),
  mediaAction: define("music and media services", "product", "companion_media_action", ["action"]),
  mediaPlaying: define("music and media services", "product", "companion_media_playing", []),
  openMediaUrl: define("music shelf", "product", "companion_open_media_url", ["url"]),
  youtubeFirstVideo: define("music shelf", "product", "companion_youtube_first_video", ["query"]),
  launchApplication: define("notch dashboard", "product", "os_launch_application", ["appIdentifier"]),
  setStealthMode: define("notch dashboard", "product", "elvy_popup_set_stealth_mode", ["stealth"]),
};

export const appsCarousel = {
  apps: define("apps carousel", "product", "elvy_taskbar_apps", []),
  launchInstalled: define("apps carousel", "product", "elvy_taskbar_launch_installed", ["id"]),
};

export const permissions = {
  getAutostart: define("permissions dialog", "product", "get_background_autostart_enabled", []),
  setAutostart: define("permissions dialog", "product", "set_background_autostart_enabled", ["enabled"]),
  openSettings: define("permissions dialog", "product", "os_open_settings", ["page"]),
};

export const dictation = {
  transcribe: define("dictation", "product", "elvy_transcribe_audio", ["audioBase64", "mimeType", "language", "sessionToken"]),
  activeWindowInfo: define("active-app bridge", "product", "os_active_window_info", []),
  insertTextUnicode: define("active-app bridge", "product", "os_insert_text_unicode", ["text", "usePaste"]),
  autoTypeText: define("active-app bridge", "product", "os_auto_type_text", ["text", "pressEnter", "delayMs"]),
};

export const teachingLocal = {
  status: define("teaching setup", "product", "teaching_local_status", []),
  configure: define("teaching setup", "product", "teaching_local_configure", ["config"]),
  cancel: define("local teaching jobs", "product", "teaching_local_cancel", ["id"]),
  generate: define("local teaching jobs", { desktopOnly: "Local 3D needs the desktop app." }, "teaching_local_generate", ["id", "reference"]),
};
