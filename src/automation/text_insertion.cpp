/*
 * Puts a draft into the window the user works in, either key by key or by staging it on the
 * clipboard and sending Ctrl+V. The paste path checks the window and the field, stages the text,
 * pauses, then checks again before it queues the keys. The second round is needed because staging
 * can take seconds, during which the user may switch windows or move the focus. Delayed typing
 * goes through the same path and adds an optional Enter as a separate input job.
 */
#include "automation/text_insertion.hpp"

#include <cerrno>
#include <thread>
#include <unistd.h>

#include "automation/synthetic_input_commands.hpp"
#include "core/child_process.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"

namespace zem::automation {

using std::chrono::milliseconds;

namespace {

bool takes_text(const platform::FieldFacts& f) { return f.editable_text && f.enabled && !f.password && !f.read_only; }

// Without an expected key this passes. The key holds the title too, so the same window fails once
// its title changes: "0x3a|Inbox" is not "0x3a|Drafts". A failed query counts as a change.
Status guard_expected_window(const InsertionEnv& env, const std::optional<std::string>& expected) {
  if (!expected) return {};
  auto active = env.windows.windows->active();
  if (!active || !*active || window_key(**active) != *expected) return fail(kWindowChanged);
  return {};
}

// The focused element of the window in front: a text field of that
// window's own program that takes text and is no password field.
Status check_focused_field(const InsertionEnv& env) {
  // Stricter than refuse_password_focus: with no accessibility tree this refuses, while that one
  // lets the text go.
  if (!env.fields) return fail(kFocusField);
  auto active = env.windows.windows->active();
  if (!active || !*active || (*active)->pid == 0) return fail(kFocusField);
  auto field = env.fields->focused_field((*active)->pid);
  if (!field || !*field || (*field)->pid != (*active)->pid || !takes_text(**field)) return fail(kFocusField);
  return {};
}

// insert_text passes `focus` as true before staging and false after it. Both times the element
// must report that it holds the focus now, since Ctrl+V goes to the focus and not to the point.
Status check_marked_field(const InsertionEnv& env, std::int32_t x, std::int32_t y, bool focus) {
  if (!env.fields) return fail(kMarkNotField);
  auto active = env.windows.windows->active();
  if (!active || !*active || (*active)->pid == 0) return fail(kMarkNotField);
  auto at = env.fields->field_at((*active)->pid, x, y, focus);
  if (!at || !*at) return fail(kMarkNotField);
  const auto& f = (*at)->facts;
  if (f.pid != (*active)->pid || !takes_text(f) || !f.focusable || !(*at)->focused_now) return fail(kMarkNotField);
  return {};
}

Status check_field(const InsertionEnv& env, const InsertionRequest& r, bool focus) {
  if (r.mark_center) return check_marked_field(env, r.mark_center->first, r.mark_center->second, focus);
  return check_focused_field(env);
}

// Once Control is down, every path below reaches its release; a Control left down would turn the
// user's next keys into shortcuts. A full run waits 25 + 25 + 25 + 50 = 125 ms.
Status paste(InputSteps& s) {
  namespace ks = platform::keysym;
  ZEM_CHECK(s.input().key(ks::kControlL, true));
  s.wait(milliseconds(25));
  // Kept in a variable, because ZEM_CHECK here would return before Control is released.
  Status v = s.input().key('v', true);
  if (v) {
    s.wait(milliseconds(25));
    v = s.input().key('v', false);
    s.wait(milliseconds(25));
  }
  Status up = s.input().key(ks::kControlL, false);
  s.wait(milliseconds(50));
  // An error from the V key is reported ahead of one from releasing Control.
  ZEM_CHECK(v);
  return up;
}

}  // namespace

std::string window_key(const platform::DesktopWindow& w) { return window_id_text(w.id) + "|" + utf8_lossy(w.title); }

Status refuse_password_focus(platform::DesktopWindows* windows, platform::AccessibleFields* fields) {
  if (!windows || !fields) return {};
  auto active = windows->active();
  if (!active || !*active || (*active)->pid == 0) return {};
  auto field = fields->focused_field((*active)->pid);
  if (field && *field && (*field)->password) return fail(kFocusField);
  return {};
}

Status insert_text(const InsertionEnv& env, const InsertionRequest& r) {
  if (!env.executor) return fail("Synthetic input is not available on this desktop");
  // Typing ignores expected_window and mark_center; its only check is the one for a password
  // field.
  if (!r.use_paste) {
    ZEM_CHECK(refuse_password_focus(env.windows.windows, env.fields));
    return env.executor->run([&](InputSteps& s) { return type_text(s, r.text); });
  }
  // The guards below use the window list without testing it for null.
  if (!env.windows.windows) return fail("Window commands are not available on this desktop");
  ZEM_CHECK(guard_expected_window(env, r.expected_window));
  if (!r.expected_window) {
    if (r.mark_center) return fail(kMarkNeedsWindow);
    auto target = ZEM_TRY(find_target_window(env.windows));
    if (target) {
      (void)env.windows.windows->activate(target->id);
      env.sleep(milliseconds(90));
    }
    // No field check on this path, but never a password field.
    ZEM_CHECK(refuse_password_focus(env.windows.windows, env.fields));
  } else {
    ZEM_CHECK(check_field(env, r, true));
  }
  // From here on the draft stays on the clipboard, even when a later check refuses the paste.
  ZEM_CHECK(env.stage_clipboard(r.text));
  env.sleep(milliseconds(60));
  ZEM_CHECK(guard_expected_window(env, r.expected_window));
  if (r.expected_window) ZEM_CHECK(check_field(env, r, false));
  else ZEM_CHECK(refuse_password_focus(env.windows.windows, env.fields));
  // The field query takes time of its own, so the window is compared once more right before the
  // paste is queued.
  ZEM_CHECK(guard_expected_window(env, r.expected_window));
  return env.executor->run(paste);
}

Result<Json> auto_type_text(const InsertionEnv& env, const std::string& text, bool press_enter,
                            std::chrono::milliseconds delay) {
  env.sleep(delay);
  InsertionRequest r;
  // The request keeps its defaults: paste, with no expected window, so insert_text picks and
  // activates the target itself.
  r.text = text;
  ZEM_CHECK(insert_text(env, r));
  if (press_enter) {
    env.sleep(milliseconds(100));
    // The executor is not null here, as insert_text fails without one.
    ZEM_CHECK(env.executor->run([](InputSteps& s) { return press_key(s, platform::keysym::kReturn, milliseconds(30)); }));
  }
  Json out = Json::object();
  out["status"] = "ok";
  out["typed_chars"] = text.size();
  out["pressed_enter"] = press_enter;
  return out;
}

Status stage_with_xclip(const std::string& text) {
  auto xclip = toolenv::find_executable("xclip");
  if (!xclip) return fail("xclip is not installed (Debian package xclip), so the draft cannot be put on the clipboard");
  SpawnOptions o;
  o.argv = {*xclip, "-selection", "clipboard", "-in"};
  o.env = environment_with({});
  o.stdin_mode = StdinMode::kPipe;
  o.stdout_mode = OutputMode::kNull;
  o.stderr_mode = OutputMode::kNull;
  // xclip stays behind to hand the text to whoever pastes; it must outlive
  // us, as anything the user copies does.
  o.die_with_app = false;
  SpawnFailure why;
  auto child = ChildProcess::spawn(o, &why);
  if (!child) return fail(why.reason);
  UniqueFd in = (*child)->take_stdin();
  std::size_t off = 0;
  while (off < text.size()) {
    // A write may take only part of the text; `off` moves on by what was taken, and an interrupted
    // call is simply repeated.
    ssize_t n = ::write(in.get(), text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Read before kill_tree, whose own system calls may overwrite errno.
      const std::string err = last_os_error_text();
      (*child)->kill_tree();
      return fail(err);
    }
    off += static_cast<std::size_t>(n);
  }
  // Closing the pipe tells xclip that the text is complete; left open, xclip would go on reading
  // and the wait below would run out.
  in.reset();
  auto status = (*child)->wait_for(std::chrono::seconds(10));
  if (!status) {
    (*child)->kill_tree();
    return fail(kClipboardFailed);
  }
  if (!status->success()) return fail(kClipboardFailed);
  // xclip's first process exits once its copy in the background holds the
  // text, but the claim on the clipboard may still sit in that copy's
  // output buffer: paste only once the clipboard reads back the draft.
  SpawnOptions read;
  read.argv = {*xclip, "-selection", "clipboard", "-out"};
  read.env = environment_with({});
  read.stderr_mode = OutputMode::kNull;
  for (int attempt = 0; attempt < 40; ++attempt) {
    // The size is one byte more than the draft, so a longer clipboard text that merely starts with
    // the draft still compares unequal. The pauses add up to one second over 40 attempts, and slow
    // reads come on top.
    auto back = run_captured(read, std::chrono::seconds(2), text.size() + 1);
    if (back && back->status.success() && back->out == text) return {};
    std::this_thread::sleep_for(milliseconds(25));
  }
  return fail(kClipboardFailed);
}

}  // namespace zem::automation
