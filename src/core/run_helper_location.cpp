/*
 * Returns the helper location fixed at compile time by the ZEM_RUN_HELPER_IN_BUILD macro.
 */
#include "core/run_helper.hpp"

namespace zem::run_helper {

const char* build_folder_copy() { return ZEM_RUN_HELPER_IN_BUILD; }

}  // namespace zem::run_helper
