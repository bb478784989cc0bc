#include "desktop_backends.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/desktop_notifications_watch.hpp"
#include "platform/media_sessions.hpp"
#include "platform/screen_capture.hpp"
#include "platform/system_controls.hpp"

namespace zem::cli {

namespace {

// The module, opened once for the whole process; nullptr and the loader's
// reason when it cannot be.
struct Module {
  void* handle = nullptr;
  std::string error;
};

const Module& desktop_module() {
  static const Module module = [] {
    Module m;
    std::string path = "/proc/self/exe";
    char exe[4096];
    const ssize_t n = ::readlink(path.c_str(), exe, sizeof exe - 1);
    if (n <= 0) {
      m.error = "cannot find the program's own folder";
      return m;
    }
    std::string dir(exe, static_cast<std::size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    m.handle = ::dlopen((dir + ZEM_CLI_DESKTOP_MODULE).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.handle) m.error = ::dlerror();
    return m;
  }();
  return module;
}

// One backend made from the module on first use. `T*` or nothing, with the
// reason in `error()`.
template <typename T, typename... Args>
class Lazy {
 public:
  Lazy(const char* entry, Args... args) : entry_(entry), args_(std::move(args)...) {}

  T* get() {
    std::call_once(once_, [&] {
      const Module& m = desktop_module();
      if (!m.handle) {
        error_ = m.error;
        return;
      }
      auto make = reinterpret_cast<T* (*)(Args...)>(::dlsym(m.handle, entry_));
      if (!make) {
        error_ = fmt::format("{} has no {}", ZEM_CLI_DESKTOP_MODULE, entry_);
        return;
      }
      impl_.reset(std::apply(make, args_));
    });
    return impl_.get();
  }
  const std::string& error() const { return error_; }

 private:
  const char* entry_;
  std::tuple<Args...> args_;
  std::once_flag once_;
  std::unique_ptr<T> impl_;
  std::string error_;
};

Error unavailable(std::string_view what, const std::string& why) {
  return fail("{} is not available: {}", what, why);
}

class LazyAudioOutput final : public platform::AudioOutput {
 public:
  Result<platform::OutputVolume> read_default_output() override {
    if (auto* b = impl_.get()) return b->read_default_output();
    return unavailable("The audio output", impl_.error());
  }
  Status set_default_volume(double level) override {
    if (auto* b = impl_.get()) return b->set_default_volume(level);
    return unavailable("The audio output", impl_.error());
  }
  Status set_default_mute(bool muted) override {
    if (auto* b = impl_.get()) return b->set_default_mute(muted);
    return unavailable("The audio output", impl_.error());
  }

 private:
  Lazy<platform::AudioOutput> impl_{"zem_cli_new_audio_output"};
};

class LazyBacklightSetter final : public platform::BacklightSetter {
 public:
  Status set_backlight(const std::string& device, std::uint32_t raw) override {
    if (auto* b = impl_.get()) return b->set_backlight(device, raw);
    return unavailable("The session manager", impl_.error());
  }

 private:
  Lazy<platform::BacklightSetter> impl_{"zem_cli_new_backlight_setter"};
};

class LazyMediaSessions final : public platform::MediaSessions {
 public:
  Result<std::vector<platform::MediaPlayer>> players() override {
    if (auto* b = impl_.get()) return b->players();
    return unavailable("The session bus", impl_.error());
  }
  Status transport(const std::string& bus_name, const std::string& method) override {
    if (auto* b = impl_.get()) return b->transport(bus_name, method);
    return unavailable("The session bus", impl_.error());
  }

 private:
  Lazy<platform::MediaSessions> impl_{"zem_cli_new_media_sessions"};
};

class LazyNotificationWatch final : public platform::NotificationWatch {
 public:
  explicit LazyNotificationWatch(std::size_t cap) : impl_("zem_cli_new_notification_watch", cap) {}
  Status start() override {
    if (auto* b = impl_.get()) return b->start();
    return unavailable("The session bus", impl_.error());
  }
  std::vector<platform::SeenNotification> open_notifications() override {
    if (auto* b = impl_.get()) return b->open_notifications();
    return {};
  }

 private:
  Lazy<platform::NotificationWatch, std::size_t> impl_;
};

class LazyConsentPrompt final : public platform::ConsentPrompt {
 public:
  Result<platform::ConsentAnswer> ask(const std::string& title, const std::string& text,
                                      const std::string& allow_label, const std::string& deny_label,
                                      std::chrono::milliseconds limit) override {
    if (auto* b = impl_.get()) return b->ask(title, text, allow_label, deny_label, limit);
    return unavailable("The notification service", impl_.error());
  }

 private:
  Lazy<platform::ConsentPrompt> impl_{"zem_cli_new_consent_prompt"};
};

class LazyScreenCapturer final : public platform::ScreenCapturer {
 public:
  Result<std::vector<platform::DisplayMonitor>> list_displays() override {
    if (auto* b = impl_.get()) return b->list_displays();
    return unavailable("Screen capture", impl_.error());
  }
  Result<platform::ScreenImage> capture(const platform::DisplayMonitor& monitor) override {
    if (auto* b = impl_.get()) return b->capture(monitor);
    return unavailable("Screen capture", impl_.error());
  }

 private:
  Lazy<platform::ScreenCapturer> impl_{"zem_cli_new_screen_capturer"};
};

}  // namespace

void provide_desktop_backends(ipc::AppHandle& app, std::size_t notification_list_cap) {
  app.services().provide<platform::ScreenCapturer>(std::make_shared<LazyScreenCapturer>());
  app.services().provide<platform::AudioOutput>(std::make_shared<LazyAudioOutput>());
  app.services().provide<platform::BacklightSetter>(std::make_shared<LazyBacklightSetter>());
  app.services().provide<platform::MediaSessions>(std::make_shared<LazyMediaSessions>());
  app.services().provide<platform::NotificationWatch>(
      std::make_shared<LazyNotificationWatch>(notification_list_cap));
  app.services().provide<platform::ConsentPrompt>(std::make_shared<LazyConsentPrompt>());
}

}  // namespace zem::cli
