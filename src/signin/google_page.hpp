// The page the loopback listener serves to the browser that Google sent
// back: it hands the code (or Google's error) to the listener.
#pragma once

#include <string_view>

namespace zem::signin {

std::string_view google_sign_in_page();

}  // namespace zem::signin
