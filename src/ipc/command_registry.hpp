// Binds catalogue names to their command bodies. A body reads its arguments
// through the CommandContext, in declaration order, and returns its value or
// its failure message; the dispatcher answers the call with it.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/catalogue.hpp"
#include "ipc/command_context.hpp"

namespace zem::ipc {

using CommandHandler = std::function<Result<Json>(CommandContext&)>;

// A value already in JSON form: large records (listings, search results,
// whole files) are written straight to text, or to a stream that writes
// them piece by piece, without a Json tree built only to be written out.
struct JsonAnswer {
  std::string text;
  std::shared_ptr<JsonStream> stream;  // when set, the value (text unused)
};
using JsonAnswerHandler = std::function<Result<JsonAnswer>(CommandContext&)>;

// A command's body: one of the two kinds.
struct CommandBinding {
  CommandHandler value;
  JsonAnswerHandler answer;
};

class CommandRegistry {
 public:
  CommandRegistry();

  // Binding a name that is not in the catalogue, or binding one twice, is a
  // broken invariant.
  void bind(std::string_view name, CommandHandler handler);
  void bind_json_answer(std::string_view name, JsonAnswerHandler handler);

  // nullptr while the owning subsystem has not bound the command.
  const CommandBinding* handler(const CatalogueEntry& entry) const;

 private:
  CommandBinding& slot(std::string_view name);
  std::vector<CommandBinding> handlers_;
};

}  // namespace zem::ipc
