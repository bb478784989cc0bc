/*
 * Turns a suggested name into a plain file name, then finds a free path for it by probing the
 * folder. The probe creates nothing, so the path is free only at the moment of the check.
 */
#include "platform/linux/download_names.hpp"

#include <fmt/format.h>

namespace zem::platform::linux_host {

namespace fs = std::filesystem;

std::string safe_download_name(std::string_view suggested) {
  auto slash = suggested.find_last_of('/');
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string out;
  for (char c : suggested)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  // A leading dot would hide the file (and "." or ".." name no file at all).
  out.erase(0, out.find_first_not_of(". "));
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  // The limit counts bytes, so the cut can split a UTF-8 character. With 198 ASCII bytes and a
  // three-byte character, the two bytes left of it are dropped, leaving 198.
  if (out.size() > 200) {
    out.resize(200);
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  }
  return out.empty() ? std::string("download") : out;
}

fs::path unique_download_path(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::path first = folder / name;
  // symlink_status does not follow links, so a dangling link also counts as taken.
  if (!fs::exists(fs::symlink_status(first, ec))) return first;
  const fs::path p(name);
  std::string stem = p.stem().string(), ext = p.extension().string();
  for (int i = 1;; ++i) {
    fs::path candidate = folder / fmt::format("{} ({}){}", stem, i, ext);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace zem::platform::linux_host
