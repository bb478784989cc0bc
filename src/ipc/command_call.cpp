/*
 * Delivers one reply to a sink through state that copies of a channel share.
 */
#include "ipc/command_call.hpp"

#include <fmt/format.h>

#include "core/panic.hpp"

namespace zem::ipc {

struct AnswerChannel::Shared {
  Sink sink;
  std::string command;
  std::atomic<bool> used{false};

  // Runs when the last copy is released, so dropping one copy early sends nothing.
  ~Shared() {
    if (!used.load() && sink)
      sink(Reply::failure(fmt::format("command {} ended without an answer", command)));
  }
};

AnswerChannel::AnswerChannel(Sink sink, std::string command)
    : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
  shared_->command = std::move(command);
}

void AnswerChannel::answer(Reply reply) {
  if (!shared_) panic("answer on an empty answer channel");
  // The exchange tests and sets in one step, so of two racing answers just one reaches the sink.
  if (shared_->used.exchange(true)) panic("command call answered twice");
  if (shared_->sink) shared_->sink(std::move(reply));
}

bool AnswerChannel::answered() const { return shared_ && shared_->used.load(); }

}  // namespace zem::ipc
