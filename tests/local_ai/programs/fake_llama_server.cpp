// Stands in for llama-server in the start tests. What it does is written in
// the model file it is given with --model:
//   exit1     one line, exit code 1
//   many      70 numbered lines, exit code 3
//   signal    a line, then killed by SIGKILL
//   never     runs, never answers, writes nothing
//   badutf8   a line with invalid UTF-8 and a good line, then exit 2
//   serve     answers GET /v1/models with 200 after its second request;
//             writes its arguments to <model>.args
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  std::string model, port;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--model") == 0) model = argv[i + 1];
    if (std::strcmp(argv[i], "--port") == 0) port = argv[i + 1];
  }
  std::ifstream in(model);
  std::string mode;
  in >> mode;
  if (mode == "exit1") {
    std::puts("error: cannot load model");
    return 1;
  }
  if (mode == "many") {
    for (int i = 1; i <= 70; ++i) std::fprintf(i % 2 ? stdout : stderr, "line %d\n", i), std::fflush(nullptr);
    return 3;
  }
  if (mode == "signal") {
    std::puts("about to crash");
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
  }
  if (mode == "never") {
    for (;;) ::pause();
  }
  if (mode == "badutf8") {
    std::fputs("bad \xff\xfe bytes\n", stderr);
    std::fflush(stderr);
    std::puts("still reading");
    return 2;
  }
  if (mode == "serve") {
    std::ofstream args(model + ".args");
    for (int i = 1; i < argc; ++i) args << argv[i] << "\n";
    args.close();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) return 9;
    std::puts("listening");
    std::fflush(stdout);
    for (int served = 0;; ++served) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      const char* answer = served < 1 ? "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                      : "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"data\":[]}";
      (void)::send(c, answer, std::strlen(answer), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  return 4;
}
