#include "platform/linux/shell_ops.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "context/access_tables.hpp"
#include "toolenv/tool_path.hpp"

namespace zem::platform::linux_host {

namespace {

struct Child {
  GSubprocess* process = nullptr;
};

std::mutex g_children_mu;
std::map<std::uint64_t, Child> g_children;

std::optional<std::string> find_on_path(const std::string& cmd) {
  std::string path = toolenv::tool_path();
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t colon = path.find(':', pos);
    std::string dir = path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    pos = colon == std::string::npos ? path.size() + 1 : colon + 1;
    if (dir.empty() || dir.front() != '/') continue;  // never the current folder
    std::string candidate = dir + "/" + cmd;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> argv_of(const Json& args, int scope) {
  if (!args.is_object() || !args.contains("program") || !args["program"].is_string())
    return fail("missing `program`");
  std::vector<std::string> argv{ZEM_TRY(resolve_scoped_program(scope, args["program"].get<std::string>()))};
  if (args.contains("args") && args["args"].is_array())
    for (const auto& a : args["args"]) {
      if (!a.is_string()) return fail("`args` must hold texts");
      argv.push_back(a.get<std::string>());
    }
  return argv;
}

GSubprocessLauncher* launcher_for(const Json& args, GSubprocessFlags flags) {
  GSubprocessLauncher* l = g_subprocess_launcher_new(flags);
  g_subprocess_launcher_setenv(l, "PATH", toolenv::tool_path().c_str(), TRUE);
  if (args.contains("options") && args["options"].is_object() && args["options"].contains("cwd") &&
      args["options"]["cwd"].is_string())
    g_subprocess_launcher_set_cwd(l, args["options"]["cwd"].get<std::string>().c_str());
  return l;
}

Result<GSubprocess*> start(const std::vector<std::string>& argv, const Json& args, GSubprocessFlags flags) {
  std::vector<const char*> cargv;
  for (const auto& a : argv) cargv.push_back(a.c_str());
  cargv.push_back(nullptr);
  GSubprocessLauncher* l = launcher_for(args, flags);
  GError* error = nullptr;
  GSubprocess* p = g_subprocess_launcher_spawnv(l, cargv.data(), &error);
  g_object_unref(l);
  if (!p) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("failed to start {}: {}", argv[0], why);
  }
  return p;
}

void read_lines(ipc::AppHandle* app, std::string label, std::uint64_t pid, GInputStream* in,
                const char* kind) {
  GDataInputStream* data = g_data_input_stream_new(in);
  const std::string event = "shell://child/" + std::to_string(pid);
  for (;;) {
    gsize len = 0;
    char* line = g_data_input_stream_read_line_utf8(data, &len, nullptr, nullptr);
    if (!line) break;
    app->emit_to(label, event, Json{{"event", kind}, {"payload", line}});
    g_free(line);
  }
  g_object_unref(data);
}

}  // namespace

Result<std::string> resolve_scoped_program(int scope, std::string_view name) {
  auto record = ZEM_TRY(context::scoped_program(context::access_tables(), scope, name));
  if (auto found = find_on_path(record.cmd)) return *found;
  return fail("program not allowed on the configured shell scope: {}", record.cmd);
}

void run_shell_operation(ipc::AppHandle& app, const std::string& label, std::string_view op,
                         const Json& args, std::optional<int> scope,
                         std::function<void(Result<Json>)> done) {
  if (op == "execute" || op == "spawn") {
    auto argv = argv_of(args, scope.value_or(0));
    if (!argv) return done(argv.error());
    if (op == "execute") {
      app.runtime().blocking().post([argv = *argv, args, done] {
        auto p = start(argv, args,
                       GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE |
                                        G_SUBPROCESS_FLAGS_STDIN_INHERIT));
        if (!p) return done(p.error());
        char *out = nullptr, *err = nullptr;
        GError* error = nullptr;
        g_subprocess_communicate_utf8(*p, nullptr, nullptr, &out, &err, &error);
        if (error) g_error_free(error);
        Json result{{"code", g_subprocess_get_if_exited(*p) ? Json(g_subprocess_get_exit_status(*p)) : Json(nullptr)},
                    {"signal", g_subprocess_get_if_signaled(*p) ? Json(g_subprocess_get_term_sig(*p)) : Json(nullptr)},
                    {"stdout", out ? out : ""},
                    {"stderr", err ? err : ""}};
        g_free(out);
        g_free(err);
        g_object_unref(*p);
        done(result);
      });
      return;
    }
    auto p = start(*argv, args,
                   GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_PIPE));
    if (!p) return done(p.error());
    const char* id = g_subprocess_get_identifier(*p);
    std::uint64_t pid = id ? std::stoull(id) : 0;
    {
      std::lock_guard lock(g_children_mu);
      g_children[pid] = Child{*p};
    }
    ipc::AppHandle* a = &app;
    GSubprocess* proc = *p;
    g_object_ref(proc);
    a->runtime().blocking().post([a, label, pid, proc] {
      read_lines(a, label, pid, g_subprocess_get_stderr_pipe(proc), "Stderr");
    });
    a->runtime().blocking().post([a, label, pid, proc] {
      read_lines(a, label, pid, g_subprocess_get_stdout_pipe(proc), "Stdout");
      g_subprocess_wait(proc, nullptr, nullptr);
      Json status{{"code", g_subprocess_get_if_exited(proc) ? Json(g_subprocess_get_exit_status(proc)) : Json(nullptr)},
                  {"signal", g_subprocess_get_if_signaled(proc) ? Json(g_subprocess_get_term_sig(proc)) : Json(nullptr)}};
      a->emit_to(label, "shell://child/" + std::to_string(pid), Json{{"event", "Terminated"}, {"payload", status}});
      {
        std::lock_guard lock(g_children_mu);
        auto it = g_children.find(pid);
        if (it != g_children.end()) {
          g_object_unref(it->second.process);
          g_children.erase(it);
        }
      }
      g_object_unref(proc);
    });
    return done(Json(pid));
  }
  if (op == "kill" || op == "stdin_write") {
    if (!args.is_object() || !args.contains("pid") || !args["pid"].is_number_unsigned())
      return done(fail("missing `pid`"));
    std::uint64_t pid = args["pid"].get<std::uint64_t>();
    std::lock_guard lock(g_children_mu);
    auto it = g_children.find(pid);
    if (it == g_children.end()) return done(fail("no child process {}", pid));
    if (op == "kill") {
      g_subprocess_force_exit(it->second.process);
      return done(Json(nullptr));
    }
    if (!args.contains("buffer") || !args["buffer"].is_string()) return done(fail("missing `buffer`"));
    std::string buffer = args["buffer"].get<std::string>();
    GOutputStream* in = g_subprocess_get_stdin_pipe(it->second.process);
    GError* error = nullptr;
    gsize written = 0;
    if (!g_output_stream_write_all(in, buffer.data(), buffer.size(), &written, nullptr, &error)) {
      std::string why = error ? error->message : "write failed";
      if (error) g_error_free(error);
      return done(fail("cannot write to child {}: {}", pid, why));
    }
    return done(Json(nullptr));
  }
  done(fail("shell operation {} is not supported", op));
}

}  // namespace zem::platform::linux_host
