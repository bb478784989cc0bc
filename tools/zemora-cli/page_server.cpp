// `zemora-cli pages TABLE`: the app's pages over HTTP on 127.0.0.1, answered
// as the desktop host answers its own scheme: the same lookup in a packed
// asset table, the same content types and the same headers, the page
// policy built from the same settings. Browser tests load the front end
// from here, so a request the real window refuses is refused there too.
//
// Prints {"port":N} once it listens and serves until standard input closes.
#include "page_server.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "context/allowed_origins.hpp"
#include "context/app_config.hpp"
#include "context/asset_table.hpp"
#include "core/environment.hpp"
#include "core/folders.hpp"
#include "core/settings.hpp"

namespace zem::cli {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct Pages {
  context::AssetTable table;
  context::SecurityConfig security;
};

http::response<http::string_body> answer(const Pages& pages, const http::request<http::string_body>& req) {
  http::response<http::string_body> res;
  res.version(req.version());
  res.keep_alive(req.keep_alive());
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    res.result(http::status::method_not_allowed);
    res.prepare_payload();
    return res;
  }
  std::string_view target(req.target().data(), req.target().size());
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  auto served = context::serve_asset(pages.table, path, pages.security);
  if (!served) {
    res.result(http::status::not_found);
    res.set(http::field::content_type, "text/plain");
    res.body() = "Not found";
  } else {
    res.result(http::status::ok);
    res.set(http::field::content_type, served->content_type);
    for (const auto& [name, value] : context::served_asset_headers(*served)) res.set(name, value);
    res.body() = std::move(served->body);
  }
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();
  return res;
}

void serve_connection(const Pages& pages, asio::ip::tcp::socket socket) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    if (ec) break;
    auto res = answer(pages, req);
    const bool keep = res.keep_alive();
    if (req.method() == http::verb::head) {
      http::response_serializer<http::string_body> sr(res);
      sr.split(true);
      http::write_header(socket, sr, ec);
    } else {
      http::write(socket, res, ec);
    }
    if (ec || !keep) break;
  }
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

Result<std::string> read_table(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read the asset table {}", file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int run_pages(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: zemora-cli pages TABLE_FILE\n";
    return 2;
  }
  auto blob = read_table(args[0]);
  if (!blob) {
    std::cerr << blob.message() << "\n";
    return 1;
  }
  auto table = context::AssetTable::open(*blob);
  if (!table) {
    std::cerr << "the asset table " << args[0] << " cannot be read: " << table.message() << "\n";
    return 1;
  }
  auto pages = std::make_shared<Pages>();
  pages->table = std::move(*table);
  // The policy the desktop host serves: the configured one with the origins
  // the user allowed.
  pages->security = context::with_allowed_origins(context::build_app_context(app_settings()).config.security,
                                                  context::load_allowed_origins(Folders::from_env(process_env()).roaming));

  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::printf("{\"port\":%u}\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);

  // Standard input closing (the test process went away) ends the server.
  std::thread([] {
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    std::_Exit(0);
  }).detach();

  for (;;) {
    beast::error_code ec;
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) continue;
    std::thread([pages, s = std::move(socket)]() mutable { serve_connection(*pages, std::move(s)); }).detach();
  }
}

}  // namespace zem::cli
