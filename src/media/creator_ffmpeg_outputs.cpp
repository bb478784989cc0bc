/*
 * Stores the files a render takes in and the video it produces, and opens that video on the
 * desktop. Input bytes go into a folder per render under the private temp root, with their id,
 * index, kind and extension read from request headers. The finished MP4 goes to the user's Videos
 * folder under a name that also comes from a header. Saving checks the bytes and the name before
 * it creates the folder, so a refused request leaves nothing behind.
 */
#include "media/creator_ffmpeg_outputs.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/hex.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "media/creator_ffmpeg.hpp"
#include "media/creator_ffmpeg_render.hpp"

namespace zem::media {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinVideoBytes = 1024;
constexpr std::size_t kMaxVideoBytes = 1'500'000'000;
constexpr std::size_t kMaxFileNameBytes = 200;
constexpr char kInvalidFileName[] = "Invalid file name.";

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The size test must come first, since the subtraction would wrap around on a shorter name.
bool ends_with_mp4(std::string_view name) {
  return name.size() >= 4 && iequals_ascii(name.substr(name.size() - 4), ".mp4");
}

// The pointer leads into the caller's headers and is valid only as long as they are. If a name
// occurs twice, the first one wins.
const std::string* find_header(const ipc::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (iequals_ascii(key, name)) return &value;
  return nullptr;
}

}  // namespace

// Neither text from the caller can add a path separator: an unknown kind becomes "image" and the
// extension keeps only ASCII letters and digits. "video", 7 and ".mp4" give video_0007.mp4. Four
// digits is a minimum width, so larger indexes still get distinct names.
std::string render_input_file_name(std::string_view kind, std::uint32_t index, std::string_view extension) {
  std::string_view k = (kind == "video" || kind == "audio" || kind == "bgm") ? kind : "image";
  std::string ext;
  for (char c : extension) {
    // The limit of 8 counts characters kept, not characters read.
    if (ext.size() == 8) break;
    if (is_ascii_alnum(c)) ext.push_back(c);
  }
  if (ext.empty()) ext = "bin";
  return fmt::format("{}_{:04}.{}", k, index, ext);
}

Result<std::string> write_render_input(const Folders& folders, const std::string& call_id,
                                       std::uint32_t index, const std::string& kind,
                                       const std::string& extension, std::string_view bytes) {
  // Checked before the id becomes part of a folder name.
  ZEM_CHECK(check_render_id(call_id));
  auto root = folders.ensure_temp_root();
  if (!root) return fail("Failed to create temp render directory: {}", root.message());
  // Made inside the private root without following links: an entry planted
  // under the render's name must not send the inputs elsewhere.
  auto dir = ensure_private_run_folder(*root, render_temp_dir(*root, call_id).filename().string());
  if (!dir) return fail("Failed to create temp render directory: {}", dir.message());
  const fs::path file = *dir / render_input_file_name(kind, index, extension);
  // The name depends only on kind, index and extension, so sending the same three again for a
  // render replaces the earlier file.
  if (auto written = write_file_atomic(file, bytes); !written)
    return fail("Failed to write temp file: {}", written.message());
  return file.string();
}

Result<RenderInputHeaders> render_input_from_headers(const ipc::Headers& headers) {
  RenderInputHeaders out;
  const std::string* call_id = find_header(headers, "x-call-id");
  const std::string* index = find_header(headers, "x-index");
  const std::string* kind = find_header(headers, "x-kind");
  const std::string* extension = find_header(headers, "x-extension");
  if (!call_id) return fail("Missing header x-call-id.");
  if (!index) return fail("Missing header x-index.");
  if (!kind) return fail("Missing header x-kind.");
  if (!extension) return fail("Missing header x-extension.");
  // An unsigned 32-bit decimal, nothing else: a sign, blanks or a value past
  // the range would otherwise name a different file than the caller meant.
  if (index->empty() || index->size() > 10) return fail("Invalid header x-index.");
  // Ten digits reach at most 9999999999, which fits in 64 bits, so the sum cannot overflow before
  // the range check. 4294967296 is the first value refused there.
  std::uint64_t value = 0;
  for (char c : *index) {
    if (c < '0' || c > '9') return fail("Invalid header x-index.");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return fail("Invalid header x-index.");
  // The id, kind and extension are copied as received; write_render_input checks the first and
  // reduces the other two.
  out.call_id = *call_id;
  out.index = static_cast<std::uint32_t>(value);
  out.kind = *kind;
  out.extension = *extension;
  return out;
}

fs::path video_subfolder(const Folders& folders) { return folders.videos / "Zemora"; }

Result<std::string> decode_video_file_name(std::string_view header) {
  // Decoded before any other check, so the tests below see the real characters: "%2F" turns into
  // "/" and is refused.
  auto decoded = percent_decode_strict(header);
  if (!decoded) return fail(kInvalidFileName);
  std::string name = std::move(*decoded);
  if (!is_valid_utf8(name)) return fail(kInvalidFileName);
  // The limit is in bytes after decoding, so names in non-Latin scripts reach it with fewer
  // characters.
  if (name.empty() || name.size() > kMaxFileNameBytes || !ends_with_mp4(name)) return fail(kInvalidFileName);
  // Refused anywhere in the name, so "a..b.mp4" fails as well.
  if (name.find("..") != std::string::npos) return fail(kInvalidFileName);
  // Read as unsigned, so that the bytes of non-ASCII characters, 0x80 and up, do not pass for
  // control characters.
  for (unsigned char c : name) {
    // NUL and other control characters would cut or garble the name.
    if (c < 0x20 || c == 0x7F) return fail(kInvalidFileName);
    if (std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
      return fail(kInvalidFileName);
  }
  return name;
}

Result<std::string> save_rendered_video(const Folders& folders, const ipc::Payload& payload,
                                        const ipc::Headers& headers) {
  const auto* raw = std::get_if<ipc::RawBytes>(&payload);
  if (!raw) return fail("Expected raw video bytes.");
  const std::string& body = raw->data;
  // An MP4 normally opens with a four-byte box size followed by the type "ftyp", hence offset 4.
  // The minimum size, tested first, keeps that comparison within the data.
  if (body.size() < kMinVideoBytes || body.size() > kMaxVideoBytes || body.compare(4, 4, "ftyp") != 0)
    return fail("The rendered video is not a valid MP4.");
  const std::string* header = find_header(headers, "x-file-name");
  if (!header) return fail("Missing file name.");
  // The raw header must be printable ASCII or tabs; other characters have to arrive
  // percent-encoded, as in "caf%C3%A9.mp4".
  for (char c : *header)
    if (!((c >= ' ' && c <= '~') || c == '\t')) return fail("Missing file name.");
  const std::string name = ZEM_TRY(decode_video_file_name(*header));

  const fs::path dir = video_subfolder(folders);
  std::error_code ec;
  // An existing folder is not an error here, and the ec overload reports failures without
  // throwing.
  fs::create_directories(dir, ec);
  if (ec) return fail("Could not create the video folder: {}", os_error_text(ec.value()));
  const fs::path file = dir / name;
  // Written beside the target and renamed over it: a failed save leaves an
  // earlier video of that name as it was.
  if (auto written = write_file_atomic(file, body); !written)
    return fail("Could not save the video: {}", written.message());
  return file.string();
}

Status open_rendered_output(platform::DesktopOpener& opener, const std::string& path, bool reveal) {
  struct stat st;
  const fs::path p(path);
  // The order matters: a NUL would end the path early for stat, so it is ruled out first, and st
  // is read only after stat has succeeded.
  const bool usable = iequals_ascii(p.extension().string(), ".mp4") && p.is_absolute() &&
                      path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
                      S_ISREG(st.st_mode);
  if (!usable) return fail("Only a rendered .mp4 file can be opened here.");
  auto opened = reveal ? opener.reveal_path(path) : opener.open_path(path);
  if (!opened) return fail("Could not open the video: {}", opened.message());
  return {};
}

}  // namespace zem::media
