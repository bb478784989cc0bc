// The local language-model server (llama-server): start on a free loopback
// port with a readiness wait, status, stop, and the hardware report the
// front end uses to suggest a model.
//
// The server program is resources/llama-cpu/llama-server beside the
// executable (the build puts it there), else the same path under the
// current folder. The server dies with the app.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "local_ai/local_ai_states.hpp"

namespace zem::local_ai {

class LocalModelServer {
 public:
  LocalModelServer(std::shared_ptr<ChildProcess> child, std::string model_path, std::uint16_t port)
      : child(std::move(child)), model_path(std::move(model_path)), port(port) {}
  std::shared_ptr<ChildProcess> child;
  std::string model_path;
  std::uint16_t port;
};

struct StartRequest {
  std::string model_path;
  std::uint32_t ctx_size = 0;
  std::optional<std::uint32_t> threads;
  std::optional<std::uint32_t> batch_size;
};

struct NvidiaGpuInfo {
  std::string name;
  float vram_gb = 0;
};

struct StartOptions {
  // The server program; empty: the one under the resource folder.
  std::filesystem::path program;
  int ready_tries = 300;
  std::chrono::milliseconds ready_interval{300};
  std::chrono::milliseconds ready_request_timeout{800};
  // The graphics card, asked only when the model might fit on it.
  std::function<NvidiaGpuInfo()> gpu = [] { return query_nvidia_gpu(); };

  static NvidiaGpuInfo query_nvidia_gpu();
};

// The folder "resources" beside this program's executable.
std::filesystem::path resource_dir();

// The server program: <resources>/llama-cpu/llama-server, else
// resources/llama-cpu/llama-server under the current folder.
Result<std::filesystem::path> find_llama_server(const std::filesystem::path& resources);

// The command-line arguments after the program, in their fixed order.
std::vector<std::string> server_arguments(const StartRequest& req, std::uint16_t port, bool on_gpu);

// True when the card's memory is at least 1.2 times the model file's size.
bool gpu_fits_model(const NvidiaGpuInfo& gpu, const std::string& model_path);

// A port that was free on 127.0.0.1 a moment ago (the listener is closed).
Result<std::uint16_t> find_free_port();

// Starts the server, or answers the port of the one that is recorded and
// still running.
Result<std::uint16_t> start_server(LocalRuntimeState& state, const StartRequest& req, const StartOptions& options);

// null, or {port, model_path} of the recorded server; a server that has
// ended is forgotten.
Result<Json> server_status(LocalRuntimeState& state);

// Stops the recorded server and cancels a start that is still waiting.
Status stop_server(LocalRuntimeState& state);

// nvidia-smi's first card, from its CSV output.
NvidiaGpuInfo parse_nvidia_smi(std::string_view csv);
// Runs `program` (nvidia-smi) with a 5 s limit; the empty result on failure.
NvidiaGpuInfo query_nvidia_gpu_with(const std::string& program);

struct MemoryInfo {
  std::uint64_t total_bytes = 0, available_bytes = 0;
};
MemoryInfo parse_meminfo(std::string_view text);
struct CpuInfo {
  std::uint32_t cores = 0;
  std::string brand;
};
CpuInfo parse_cpuinfo(std::string_view text);

// {ram_total_gb, ram_available_gb, cpu_cores, cpu_brand, gpu_name, vram_total_gb}.
Json hardware_report(const MemoryInfo& mem, const CpuInfo& cpu, const NvidiaGpuInfo& gpu);
Json detect_hardware();

// "exit code: 1", "signal: 9 (SIGKILL)".
std::string exit_status_text(const ExitStatus& status);

}  // namespace zem::local_ai
