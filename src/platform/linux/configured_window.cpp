/*
 * Copies nine fields of a configured window into a WindowSpec; a field that is not copied here,
 * such as visible or resizable, keeps its default.
 */
#include "platform/linux/configured_window.hpp"

namespace zem::platform::linux_host {

WindowSpec configured_window(const context::WindowConfig& config) {
  WindowSpec spec;
  spec.label = config.label;
  spec.url = config.url;
  spec.title = config.title;
  spec.width = config.width;
  spec.height = config.height;
  spec.min_width = config.min_width;
  spec.min_height = config.min_height;
  spec.center = config.center;
  spec.decorations = config.decorations;
  return spec;
}

}  // namespace zem::platform::linux_host
