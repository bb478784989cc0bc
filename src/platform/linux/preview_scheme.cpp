/*
 * Keeps a table of previews, each a stored HTML text or a workspace folder, and answers requests
 * for them by host name. add checks its input and files an entry under a random id; that id is the
 * host in the returned URL and the key serve looks up. remove and drop_owner take entries out
 * again, matched by the owning window's label. The mutex guards only the table: serve copies what
 * it needs and releases the lock before it touches the disk. Folder requests are checked against
 * both the folder and the owner's current workspace each time.
 */
#include "platform/linux/preview_scheme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "context/asset_table.hpp"
#include "context/csp.hpp"
#include "core/hex.hpp"
#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"
#include "guard/workspace_guard.hpp"

namespace zem::platform::linux_host {

namespace fs = std::filesystem;

namespace {

std::string origin_of(const std::string& id) { return std::string(kPreviewScheme) + "://" + id; }

PreviewResponse answer(int status, std::string body, std::string type, const std::string& id) {
  return {status, std::move(body), std::move(type), context::preview_csp(origin_of(id))};
}

// The first test is a prefix match, so "text/css" becomes "text/css; charset=utf-8", while
// "image/png" is returned unchanged.
std::string with_charset(std::string type) {
  if (type.rfind("text/", 0) == 0 || type == "application/json" || type == "image/svg+xml")
    type += "; charset=utf-8";
  return type;
}

// The file at a resolved path, with no link anywhere on the way.
Result<std::string> read_no_follow(const fs::path& resolved) {
  auto parent = guard::open_parent_no_follow(resolved, false);
  if (!parent) return parent.error();
  // O_NOFOLLOW covers the last name as the parent walk covers the rest, so a link swapped in after
  // the path was resolved makes the open fail.
  UniqueFd fd(::openat(parent->fd.get(), parent->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail("{}", os_error_text(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail("{}", os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // Checked before the buffer is allocated; a file of exactly 268435456 bytes still passes.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxPreviewFileBytes) return fail("file too large");
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // A read may return less than asked. If the file shrank from 1000 to 600 bytes since fstat, the
  // loop stops at 600 and the result is cut to that.
  while (got < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace

Result<Json> PreviewRegistry::add(const Json& args, const std::string& owner) {
  Entry entry;
  entry.owner = owner;
  if (args.is_object() && args.contains("html")) {
    if (!args["html"].is_string()) return fail("`html` must be text");
    std::string html = args["html"].get<std::string>();
    if (html.size() > kMaxPreviewDocumentBytes)
      return fail("the preview document is larger than {} bytes", kMaxPreviewDocumentBytes);
    entry.document = std::move(html);
  } else if (args.is_object() && args.contains("folder") && args["folder"].is_string()) {
    auto workspace = workspace_ ? workspace_(owner) : nullptr;
    if (!workspace) return fail("no workspace is open");
    auto folder = guard::guard_workspace_path(*workspace, args["folder"].get<std::string>(), "preview");
    if (!folder) return folder.error();
    std::error_code ec;
    if (!fs::is_directory(*folder, ec)) return fail("{} is not a folder", guard::path_to_text(*folder));
    entry.folder = *folder;
  } else {
    return fail("a preview needs `html` or `folder`");
  }
  // The count and the insert share one lock, so two calls at 255 entries cannot both pass and
  // exceed the limit, which all windows share.
  std::lock_guard lock(mu_);
  if (entries_.size() >= kMaxPreviews) return fail("too many previews are open (at most {})", kMaxPreviews);
  const std::string id = random_hex(16);
  entries_.emplace(id, std::move(entry));
  return Json{{"id", id}, {"url", origin_of(id) + "/"}};
}

Status PreviewRegistry::remove(const Json& args, const std::string& owner) {
  if (!args.is_object() || !args.contains("id") || !args["id"].is_string()) return fail("missing `id`");
  std::lock_guard lock(mu_);
  auto it = entries_.find(args["id"].get<std::string>());
  // Another window's preview gets the same error as an unknown id, so the caller cannot tell that
  // it exists.
  if (it == entries_.end() || it->second.owner != owner) return fail("no such preview");
  entries_.erase(it);
  return {};
}

void PreviewRegistry::drop_owner(const std::string& owner) {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const auto& e) { return e.second.owner == owner; });
}

PreviewResponse PreviewRegistry::serve(const std::string& host, const std::string& path) {
  std::optional<std::string> document;
  fs::path root;
  std::string owner;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(host);
    if (it == entries_.end()) return answer(404, "Not found", "text/plain", host);
    // Copies let a request finish even if the entry is removed meanwhile.
    document = it->second.document;
    root = it->second.folder;
    owner = it->second.owner;
  }
  // Decoding comes before the path checks, so an encoded ".." is folded too: with root /w/site,
  // "/%2e%2e/key" becomes /w/key and gets 403.
  const std::string rel = context::percent_decode(path);
  if (document) {
    if (rel != "/" && rel != "/index.html") return answer(404, "Not found", "text/plain", host);
    return answer(200, std::move(*document), "text/html; charset=utf-8", host);
  }
  // ".." folded before anything is looked up; then links are resolved and
  // the result must still lie in the folder and in the workspace.
  fs::path candidate = guard::normalize_path_lexically(guard::path_to_text(root) + "/" + rel);
  if (!guard::path_lies_under(candidate, root)) return answer(403, "Forbidden", "text/plain", host);
  // Looked up anew for each request: the window may have changed or closed its workspace since
  // add.
  auto workspace = workspace_ ? workspace_(owner) : nullptr;
  auto resolved = workspace ? guard::guard_workspace_path(*workspace, guard::path_to_text(candidate), "preview")
                            : Result<fs::path>(fail("no workspace is open"));
  if (!resolved || !guard::path_lies_under(*resolved, root)) return answer(403, "Forbidden", "text/plain", host);
  fs::path file = *resolved;
  std::error_code ec;
  // This name is added after the guard has run; read_no_follow still refuses it if it is a link.
  if (fs::is_directory(file, ec)) file /= "index.html";
  auto body = read_no_follow(file);
  if (!body) return answer(404, "Not found", "text/plain", host);
  return answer(200, std::move(*body), with_charset(context::content_type_for(file.filename().string())), host);
}

}  // namespace zem::platform::linux_host
