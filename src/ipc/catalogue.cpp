#include "ipc/catalogue.hpp"

#include <algorithm>
#include <vector>

namespace zem::ipc {

namespace {

constexpr Execution kSync = Execution::kSync;
constexpr Execution kAsync = Execution::kAsync;

constexpr CatalogueEntry kCatalogue[] = {
    // subsystem 1
    {"get_shortcut_diagnostics", 1, kSync, {}},
    {"quit_zemora", 1, kSync, {}},
    {"set_unsaved_changes", 1, kSync, {}},
    {"exchange_google_code", 1, kAsync, {}},
    {"get_google_desktop_client_id", 1, kAsync, {}},
    {"poll_google_oauth_error", 1, kAsync, {}},
    {"poll_google_oauth_token", 1, kAsync, {}},
    {"start_google_oauth_server", 1, kAsync, {}},
    {"update_download_and_install", 1, kAsync, {}},
    {"update_fetch_manifest", 1, kAsync, {}},
    // subsystem 3
    {"detect_tools", 3, kSync, {}},
    {"package_scripts", 3, kSync, {"ActiveWorkspaceState"}},
    {"check_url_alive", 3, kAsync, {}},
    {"dev_runner_cancel", 3, kAsync, {"DevRunnerState"}},
    {"dev_runner_detect", 3, kAsync, {}},
    {"dev_runner_run", 3, kAsync, {"ActiveWorkspaceState", "DevRunnerState"}},
    {"mcp_call_tool", 3, kAsync, {"McpState"}},
    {"mcp_connect", 3, kAsync, {"McpState"}},
    {"mcp_disconnect", 3, kAsync, {"McpState"}},
    {"mcp_list_tools", 3, kAsync, {"McpState"}},
    {"run_tool_command", 3, kAsync, {"ActiveWorkspaceState"}},
    // subsystem 4
    {"clear_active_workspace_path", 4, kSync, {"ActiveWorkspaceState"}},
    {"create_dir_cmd", 4, kSync, {"ActiveWorkspaceState"}},
    {"create_file_cmd", 4, kSync, {"ActiveWorkspaceState"}},
    {"delete_path", 4, kSync, {"ActiveWorkspaceState"}},
    {"get_active_workspace_path", 4, kSync, {"ActiveWorkspaceState"}},
    {"get_file_access_enabled", 4, kSync, {"FileAccessState"}},
    {"get_home_dir", 4, kSync, {}},
    {"get_metadata", 4, kSync, {}},
    {"git_branches", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_checkout_branch", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_clone", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_commit", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_create_branch", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_diff", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_discard_file", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_get_remotes", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_init", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_log", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_pull", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_pull_authenticated", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_push", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_push_authenticated", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_push_with_token", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_set_remote", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_stage", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_stage_all", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_status", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_unstage", 4, kSync, {"ActiveWorkspaceState"}},
    {"git_unstage_all", 4, kSync, {"ActiveWorkspaceState"}},
    {"glob_files", 4, kSync, {}},
    {"grep_files", 4, kSync, {}},
    {"list_directory", 4, kSync, {}},
    {"read_dir", 4, kSync, {}},
    {"read_file", 4, kSync, {}},
    {"read_file_base64", 4, kSync, {}},
    {"rename_path", 4, kSync, {"ActiveWorkspaceState"}},
    {"search_files", 4, kSync, {"ActiveWorkspaceState"}},
    {"set_active_workspace_path", 4, kSync, {"ActiveWorkspaceState"}},
    {"set_file_access_enabled", 4, kSync, {"FileAccessState"}},
    {"set_workspace_folders", 4, kSync, {"ActiveWorkspaceState"}},
    {"sql_query", 4, kSync, {}},
    {"write_file", 4, kSync, {"ActiveWorkspaceState"}},
    {"write_file_base64", 4, kSync, {"ActiveWorkspaceState"}},
    // subsystem 5
    {"claude_code_auth_status", 5, kSync, {}},
    {"claude_code_cli_detect", 5, kSync, {}},
    {"cli_install", 5, kSync, {}},
    {"cli_installer_npm_available", 5, kSync, {}},
    {"cli_open_login", 5, kSync, {}},
    {"codex_cli_auth_status", 5, kSync, {}},
    {"codex_cli_detect", 5, kSync, {}},
    {"gemini_cli_detect", 5, kSync, {}},
    {"claude_code_cli_cancel", 5, kAsync, {"ClaudeCodeCliState"}},
    {"claude_code_cli_run", 5, kAsync, {"ActiveWorkspaceState", "ClaudeCodeCliState"}},
    {"codex_cli_cancel", 5, kAsync, {"CodexCliState"}},
    {"codex_cli_login_with_key", 5, kAsync, {}},
    {"codex_cli_run", 5, kAsync, {"ActiveWorkspaceState", "CodexCliState"}},
    {"gemini_cli_cancel", 5, kAsync, {"GeminiCliState"}},
    {"gemini_cli_run", 5, kAsync, {"ActiveWorkspaceState", "GeminiCliState"}},
    // subsystem 6
    {"elvy_list_displays", 6, kSync, {}},
    {"elvy_overlay_close", 6, kSync, {}},
    {"elvy_overlay_get_display_info", 6, kSync, {}},
    {"elvy_overlay_is_open", 6, kSync, {}},
    {"elvy_overlay_open", 6, kSync, {}},
    {"elvy_overlay_set_ignore_cursor", 6, kSync, {}},
    {"elvy_overlay_set_input_regions", 6, kSync, {}},
    {"elvy_overlay_set_visual_bounds", 6, kSync, {}},
    {"elvy_overlay_toggle", 6, kSync, {}},
    {"elvy_pin_window_close", 6, kSync, {}},
    {"elvy_pin_window_is_open", 6, kSync, {}},
    {"elvy_pin_window_open", 6, kSync, {}},
    {"elvy_popup_close", 6, kSync, {}},
    {"elvy_popup_is_open", 6, kSync, {}},
    {"elvy_popup_open", 6, kSync, {}},
    {"elvy_popup_set_size_and_position", 6, kSync, {}},
    {"elvy_popup_set_stealth_mode", 6, kSync, {}},
    {"elvy_popup_toggle", 6, kSync, {}},
    {"elvy_reset_screen_motion", 6, kSync, {}},
    {"elvy_taskbar_focus", 6, kSync, {}},
    {"elvy_taskbar_windows", 6, kSync, {}},
    {"elvy_timer_alarm", 6, kSync, {}},
    {"elvy_timer_close", 6, kSync, {}},
    {"screenshot_preview", 6, kSync, {}},
    {"elvy_capture_screen", 6, kAsync, {}},
    {"elvy_capture_screen_if_changed", 6, kAsync, {}},
    {"elvy_taskbar_apps", 6, kAsync, {}},
    {"elvy_taskbar_launch_installed", 6, kAsync, {}},
    {"elvy_timer_open", 6, kAsync, {}},
    {"elvy_transcribe_audio", 6, kAsync, {}},
    {"voice_engine_start", 6, kAsync, {"VoiceEngineState"}},
    {"voice_engine_status", 6, kAsync, {"VoiceEngineState"}},
    {"voice_engine_stop", 6, kAsync, {"VoiceEngineState"}},
    {"voice_engine_uninstall", 6, kAsync, {"VoiceEngineState"}},
    // subsystem 7
    {"companion_feature_current", 7, kSync, {}},
    {"companion_feature_hide", 7, kSync, {}},
    {"get_background_autostart_enabled", 7, kSync, {}},
    {"get_full_control_enabled", 7, kSync, {}},
    {"os_active_window_info", 7, kSync, {}},
    {"os_auto_type_text", 7, kSync, {}},
    {"os_close_window", 7, kSync, {}},
    {"os_focus_window", 7, kSync, {}},
    {"os_insert_text_unicode", 7, kSync, {}},
    {"os_key_sequence", 7, kSync, {}},
    {"os_launch_application", 7, kSync, {}},
    {"os_maximize_window", 7, kSync, {}},
    {"os_minimize_window", 7, kSync, {}},
    {"os_mouse_click", 7, kSync, {}},
    {"os_mouse_drag", 7, kSync, {}},
    {"os_mouse_move", 7, kSync, {}},
    {"os_open_settings", 7, kSync, {}},
    {"os_press_hotkey", 7, kSync, {}},
    {"os_scroll_wheel", 7, kSync, {}},
    {"os_system_control", 7, kSync, {}},
    {"paint_draw_script", 7, kSync, {}},
    {"set_background_autostart_enabled", 7, kSync, {}},
    {"set_full_control_enabled", 7, kSync, {}},
    {"companion_control_set", 7, kAsync, {}},
    {"companion_controls_get", 7, kAsync, {}},
    {"companion_feature_open", 7, kAsync, {}},
    {"companion_media_action", 7, kAsync, {}},
    {"companion_media_get", 7, kAsync, {}},
    {"companion_media_playing", 7, kAsync, {}},
    {"companion_notifications_get", 7, kAsync, {}},
    {"companion_notifications_request", 7, kAsync, {}},
    {"companion_open_media_url", 7, kAsync, {}},
    {"companion_youtube_first_video", 7, kAsync, {}},
    {"elvy_execute", 7, kAsync, {}},
    {"os_run_shell_command", 7, kAsync, {}},
    {"pc_memory_close_apps", 7, kAsync, {}},
    {"pc_memory_report", 7, kAsync, {}},
    {"pc_memory_trim", 7, kAsync, {}},
    // subsystem 8
    {"local_model_delete", 8, kSync, {}},
    {"local_model_list", 8, kSync, {}},
    {"local_runtime_check_disk_space", 8, kSync, {}},
    {"local_runtime_detect_hardware", 8, kSync, {}},
    {"local_runtime_models_dir", 8, kSync, {}},
    {"teaching_local_cancel", 8, kSync, {}},
    {"teaching_local_configure", 8, kSync, {}},
    {"teaching_local_status", 8, kSync, {}},
    {"local_runtime_cancel_download", 8, kAsync, {"LocalRuntimeState"}},
    {"local_runtime_download_model", 8, kAsync, {"LocalRuntimeState"}},
    {"local_runtime_start", 8, kAsync, {"LocalRuntimeState"}},
    {"local_runtime_status", 8, kAsync, {"LocalRuntimeState"}},
    {"local_runtime_stop", 8, kAsync, {"LocalRuntimeState"}},
    {"teaching_local_generate", 8, kAsync, {}},
    {"zem_engine_ensure", 8, kAsync, {}},
    {"zem_engine_status", 8, kAsync, {"ZemEnginesState"}},
    {"zem_engine_stop", 8, kAsync, {"ZemEnginesState"}},
    // subsystem 9
    {"blender_run_script", 9, kSync, {}},
    {"blender_status", 9, kSync, {}},
    {"creator_ffmpeg_detect", 9, kSync, {}},
    {"creator_ffmpeg_write_temp", 9, kSync, {}},
    {"creator_open_output", 9, kSync, {}},
    {"creator_save_video", 9, kSync, {}},
    {"creator_ffmpeg_cancel", 9, kAsync, {"FfmpegState"}},
    {"creator_ffmpeg_render", 9, kAsync, {"FfmpegState"}},
    {"rudo_image_edit", 9, kAsync, {}},
    {"rudo_video_brand_edit", 9, kAsync, {}},
    {"rudo_video_frame", 9, kAsync, {}},
    // subsystem 10
    {"rudo_publish_cleanup", 10, kSync, {}},
    {"instagram_cancel_scheduled", 10, kSync, {}},
    {"instagram_list_scheduled", 10, kSync, {}},
    {"instagram_schedule_post", 10, kSync, {}},
    {"rudo_drive_download", 10, kAsync, {}},
    {"rudo_facebook_photo", 10, kAsync, {}},
    {"rudo_facebook_video", 10, kAsync, {}},
    {"rudo_instagram_photo", 10, kAsync, {}},
    {"rudo_instagram_reel", 10, kAsync, {}},
    {"rudo_youtube_upload", 10, kAsync, {}},
    {"instagram_publish_image_now", 10, kAsync, {}},
    {"instagram_publish_now", 10, kAsync, {}},
    {"poll_instagram_oauth_code", 10, kAsync, {}},
    {"start_instagram_oauth_server", 10, kAsync, {}},
    // subsystem 11
    {"creative_bridge_info", 11, kSync, {"CreativeBridgeState"}},
    {"creative_bridge_stop", 11, kSync, {"CreativeBridgeState"}},
    {"creative_instagram_pending", 11, kSync, {"CreativeBridgeState"}},
    {"creative_instagram_post_update", 11, kSync, {"CreativeBridgeState"}},
    {"creative_instagram_update", 11, kSync, {"CreativeBridgeState"}},
    {"creative_pair_revoke", 11, kSync, {"CreativeBridgeState"}},
    {"creative_reel_cancelled", 11, kSync, {"CreativeBridgeState"}},
    {"creative_reel_claim", 11, kSync, {"CreativeBridgeState"}},
    {"creative_reel_update", 11, kSync, {"CreativeBridgeState"}},
    {"creative_bridge_start", 11, kAsync, {"CreativeBridgeState"}},
    {"creative_instagram_claim", 11, kAsync, {"CreativeBridgeState"}},
    {"creative_instagram_post_claim", 11, kAsync, {"CreativeBridgeState"}},
    {"creative_instagram_post_pending", 11, kAsync, {"CreativeBridgeState"}},
    {"creative_pair_decide", 11, kAsync, {"CreativeBridgeState"}},
    {"creative_pair_pending", 11, kAsync, {"CreativeBridgeState"}},
};

// Entries ordered by (length, bytes): a name is only compared with names of
// its own length.
struct ByLengthThenBytes {
  bool operator()(const CatalogueEntry* a, std::string_view b) const { return less(a->name, b); }
  bool operator()(const CatalogueEntry* a, const CatalogueEntry* b) const {
    return less(a->name, b->name);
  }
  static bool less(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  }
};

const std::vector<const CatalogueEntry*>& sorted_entries() {
  static const std::vector<const CatalogueEntry*> sorted = [] {
    std::vector<const CatalogueEntry*> v;
    for (const auto& e : kCatalogue) v.push_back(&e);
    std::sort(v.begin(), v.end(), ByLengthThenBytes{});
    return v;
  }();
  return sorted;
}

}  // namespace

std::span<const CatalogueEntry> command_catalogue() { return kCatalogue; }

const CatalogueEntry* find_command(std::string_view name) {
  const auto& sorted = sorted_entries();
  auto it = std::lower_bound(sorted.begin(), sorted.end(), name, ByLengthThenBytes{});
  if (it == sorted.end() || (*it)->name != name) return nullptr;
  return *it;
}

std::size_t catalogue_index(const CatalogueEntry& entry) {
  return static_cast<std::size_t>(&entry - kCatalogue);
}

}  // namespace zem::ipc
