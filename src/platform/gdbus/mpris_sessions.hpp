// Media players over MPRIS2 on the session bus. A watcher thread notes which
// player changed last (PropertiesChanged) for as long as the app runs; the
// queries themselves are synchronous calls with a short limit each, so a
// hung player cannot hold a command.
#pragma once

#include <memory>

#include "platform/media_sessions.hpp"

namespace zem::platform::gdbus {

class MprisSessions final : public MediaSessions {
 public:
  MprisSessions();
  ~MprisSessions() override;
  Result<std::vector<MediaPlayer>> players() override;
  Status transport(const std::string& bus_name, const std::string& method) override;

  struct Watcher;

 private:
  std::shared_ptr<Watcher> watcher_;
};

}  // namespace zem::platform::gdbus
