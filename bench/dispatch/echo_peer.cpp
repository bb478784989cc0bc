// The peer of the dispatch benchmark: a bare JSON-lines process of the same
// shape as `zemora-cli session` — parse each request, answer with its id.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/json.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    auto req = zem::parse_json(line);
    if (!req || !req->is_object()) continue;
    zem::Json id = req->contains("id") ? (*req)["id"] : zem::Json(nullptr);
    std::string out = "{\"id\":" + zem::to_json_text(id) + ",\"ok\":true,\"value\":\"/home\"}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
