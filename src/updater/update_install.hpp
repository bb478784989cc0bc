// update_download_and_install: downloads the installer the front end names,
// checks its detached signature, starts it with its update arguments and
// ends the program so that it can replace it.
//
// On Linux the installer is a self-extracting package of ours,
// "Zemora-Update-Setup.run", made by tools/installer/make-installer: a
// makeself archive that unpacks the new build into a temporary folder and
// runs its setup script (tools/installer/setup.sh) there. It is started as
//   Zemora-Update-Setup.run /S /UPDATE /R
// The archive's header takes only options that start with "-" for itself and
// hands the three switches on to the setup script unchanged, which reads
// them as its own --silent (no output, a log in the install folder),
// --update (wait until nothing runs from the installed copy any more, then
// replace it) and --restart (start the installed copy when done). Two
// variables tell it what to wait for and where the running copy was
// installed: ZEM_UPDATE_PID (this process) and ZEM_UPDATE_FROM (the folder of
// this program's executable).
//
// The download is written to a 0700 folder of the private temporary root,
// created there afresh (O_EXCL, no link followed); the content whose
// signature is checked is read from the written file through a descriptor,
// and that same file, which no other user can reach, is what is started.
// It runs in a session of its own and is not tied to the app, so it goes on
// after the app has exited.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "updater/update_settings.hpp"

namespace zem::updater {

inline constexpr char kInstallerName[] = "Zemora-Update-Setup.run";
inline constexpr char kInstallerFolder[] = "update";

struct InstallHooks {
  std::filesystem::path temp_root;  // the private temporary root
  std::function<void(std::string_view event, const Json& payload)> emit;
  // Called once the quit flag is set: asks the event loop to exit with 0.
  std::function<void()> request_exit;
  std::function<void(std::chrono::milliseconds)> sleep;  // unset: the thread sleeps
  std::chrono::milliseconds progress_interval{200};
};

// The progress event's payload: {downloaded, total, pct}.
Json update_progress_payload(std::uint64_t downloaded, std::uint64_t total, float pct);

// Null once the installer runs and the exit is requested; otherwise the
// failure's text. One download at a time in the process.
Result<Json> download_and_install(const UpdateSettings& settings, const std::string& url,
                                  const InstallHooks& hooks);

}  // namespace zem::updater
