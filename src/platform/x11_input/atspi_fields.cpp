/*
 * Finds a text field in another program's accessibility tree, either the one with the focus or the
 * one at a screen point, and reports its state. Both entry points lock mu_, initialise AT-SPI on
 * first use and pick the application by process id. focused_field() then searches downwards for
 * the focused node, while field_at() takes the element under the point and climbs until it meets a
 * text field. An error means that AT-SPI could not be initialised; an application or field that is
 * not found gives an empty optional.
 */
#include "platform/x11_input/atspi_fields.hpp"

#include <atspi/atspi.h>

#include <memory>
#include <string>

namespace zem::platform::x11 {

namespace {

// Bounds on a walk of one application's tree: a broken or hostile program
// must not keep the command waiting.
constexpr int kMaxDepth = 40;
// Shared by all branches of one find_focused() walk, not granted to each branch.
constexpr int kMaxNodes = 4000;
// Counts the element under the point itself, so at most five of its parents are tried.
constexpr int kAncestorsChecked = 6;

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// Resets the pointer as well, because GLib expects a null error at the start of the next call and
// the callers reuse one variable.
void drop(GError*& e) {
  if (e) g_error_free(e);
  e = nullptr;
}

bool initialised() {
  // Runs once; the result, success or failure, holds for the rest of the process.
  static const bool ok = [] {
    const int r = atspi_init();
    return r == 0 || r == 1;  // 1: already initialised
  }();
  return ok;
}

bool offers_editable_text(AtspiAccessible* a) {
  Ref<AtspiEditableText> iface(atspi_accessible_get_editable_text_iface(a));
  return iface != nullptr;
}

// A state set that cannot be read counts as the state being absent.
bool has_state(AtspiAccessible* a, AtspiStateType s) {
  Ref<AtspiStateSet> set(atspi_accessible_get_state_set(a));
  return set && atspi_state_set_contains(set.get(), s);
}

Ref<AtspiAccessible> application_of(std::int64_t pid) {
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  GError* err = nullptr;
  // A failed call returns -1, so the loop below does not run.
  const int n = atspi_accessible_get_child_count(desktop.get(), &err);
  drop(err);
  for (int i = 0; i < n; ++i) {
    Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &err));
    drop(err);
    if (!app) continue;
    const guint app_pid = atspi_accessible_get_process_id(app.get(), &err);
    drop(err);
    if (static_cast<std::int64_t>(app_pid) == pid) return app;
  }
  return nullptr;
}

// Depth-first search that stops at the first focused node. Depth 0 is the application, which is
// never itself the answer; its windows at depth 1 are searched even when not marked as showing.
Ref<AtspiAccessible> find_focused(AtspiAccessible* node, int depth, int& budget) {
  if (--budget < 0 || depth > kMaxDepth) return nullptr;
  // `node` is only borrowed from the caller, so the result takes a reference of its own.
  if (depth > 0 && has_state(node, ATSPI_STATE_FOCUSED)) return Ref<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(node)));
  // Hidden parts of the window cannot hold the focus the user sees.
  if (depth > 1 && !has_state(node, ATSPI_STATE_SHOWING)) return nullptr;
  GError* err = nullptr;
  const int n = atspi_accessible_get_child_count(node, &err);
  drop(err);
  for (int i = 0; i < n && budget > 0; ++i) {
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, &err));
    drop(err);
    if (!child) continue;
    if (auto found = find_focused(child.get(), depth + 1, budget)) return found;
  }
  return nullptr;
}

FieldFacts facts_of(AtspiAccessible* a) {
  FieldFacts f;
  GError* err = nullptr;
  const AtspiRole role = atspi_accessible_get_role(a, &err);
  drop(err);
  f.password = role == ATSPI_ROLE_PASSWORD_TEXT;
  // Both are required: an element may offer the editing interface while its state says it cannot
  // be edited now.
  f.editable_text = offers_editable_text(a) && has_state(a, ATSPI_STATE_EDITABLE);
  f.enabled = has_state(a, ATSPI_STATE_ENABLED) && has_state(a, ATSPI_STATE_SENSITIVE);
  f.focusable = has_state(a, ATSPI_STATE_FOCUSABLE);
  f.read_only = has_state(a, ATSPI_STATE_READ_ONLY);
  // Read from the element itself, not copied from the process id the search began with.
  f.pid = atspi_accessible_get_process_id(a, &err);
  drop(err);
  return f;
}

// Deliberately wide: read-only or disabled fields match as well, and facts_of() tells them apart.
bool is_text_field(AtspiAccessible* a) {
  GError* err = nullptr;
  const AtspiRole role = atspi_accessible_get_role(a, &err);
  drop(err);
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_TEXT ||
         offers_editable_text(a);
}

// The deepest element of the application at the point.
Ref<AtspiAccessible> element_at(AtspiAccessible* app, std::int32_t x, std::int32_t y) {
  GError* err = nullptr;
  const int n = atspi_accessible_get_child_count(app, &err);
  drop(err);
  for (int i = 0; i < n; ++i) {
    Ref<AtspiAccessible> node(atspi_accessible_get_child_at_index(app, i, &err));
    drop(err);
    for (int depth = 0; node && depth < kMaxDepth; ++depth) {
      Ref<AtspiComponent> comp(atspi_accessible_get_component_iface(node.get()));
      if (!comp) break;
      // Only the top-level element is tested against the point; below it, each step asks the
      // current element for what lies there.
      if (depth == 0 && !atspi_component_contains(comp.get(), x, y, ATSPI_COORD_TYPE_SCREEN, &err)) {
        drop(err);
        // An empty node tells the code after the loop to try the application's next window.
        node.reset();
        break;
      }
      drop(err);
      Ref<AtspiAccessible> inner(atspi_component_get_accessible_at_point(comp.get(), x, y, ATSPI_COORD_TYPE_SCREEN, &err));
      drop(err);
      // No inner element, or the element naming itself, means the descent has reached the bottom.
      if (!inner || inner.get() == node.get()) return node;
      node = std::move(inner);
    }
    // The descent stopped at an element without a component interface or at the depth limit; the
    // last element reached is the answer.
    if (node) return node;
  }
  return nullptr;
}

}  // namespace

Result<std::optional<FieldFacts>> AtspiFields::focused_field(std::int64_t pid) {
  std::lock_guard lock(mu_);
  if (!initialised()) return fail("the accessibility bus cannot be reached");
  auto app = application_of(pid);
  if (!app) return std::optional<FieldFacts>();
  int budget = kMaxNodes;
  auto focused = find_focused(app.get(), 0, budget);
  if (!focused) return std::optional<FieldFacts>();
  return std::optional<FieldFacts>(facts_of(focused.get()));
}

Result<std::optional<AccessibleFields::AtPoint>> AtspiFields::field_at(std::int64_t pid, std::int32_t x,
                                                                       std::int32_t y, bool focus) {
  std::lock_guard lock(mu_);
  if (!initialised()) return fail("the accessibility bus cannot be reached");
  auto app = application_of(pid);
  if (!app) return std::optional<AtPoint>();
  Ref<AtspiAccessible> node = element_at(app.get(), x, y);
  GError* err = nullptr;
  // The point may hit a part nested inside a field, so the enclosing elements are tried too.
  for (int i = 0; node && i < kAncestorsChecked; ++i) {
    if (is_text_field(node.get())) {
      AtPoint at;
      at.facts = facts_of(node.get());
      if (focus) {
        Ref<AtspiComponent> comp(atspi_accessible_get_component_iface(node.get()));
        // A field that refuses the focus is reported like no field at all.
        if (!comp || !atspi_component_grab_focus(comp.get(), &err)) {
          drop(err);
          return std::optional<AtPoint>();
        }
      }
      int budget = kMaxNodes;
      // Searches the tree afresh instead of relying on the grab's result, and does so even when no
      // focus was asked for.
      auto focused = find_focused(app.get(), 0, budget);
      // Compares object identity, which relies on the library returning the same object for the
      // same element.
      at.focused_now = focused && focused.get() == node.get();
      return std::optional<AtPoint>(at);
    }
    // The parent is fetched before reset() releases the child; a missing parent ends the loop.
    node.reset(atspi_accessible_get_parent(node.get(), &err));
    drop(err);
  }
  return std::optional<AtPoint>();
}

}  // namespace zem::platform::x11
