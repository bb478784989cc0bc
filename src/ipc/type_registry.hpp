// One instance per type, looked up by type: the managed states, and the
// platform services a host provides (windows, input, capture, ...).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "core/panic.hpp"

namespace zem::ipc {

class TypeRegistry {
 public:
  // Registering a type twice is a broken invariant.
  template <typename T>
  void manage(std::shared_ptr<T> instance) {
    std::unique_lock lock(mu_);
    auto [it, inserted] = items_.emplace(std::type_index(typeid(T)), std::move(instance));
    if (!inserted) panic(std::string("state for type '") + typeid(T).name() + "' is already being managed");
    if constexpr (requires { T::kStateName; }) names_.emplace(T::kStateName);
  }

  // Whether a managed state of that type name (its kStateName) was registered.
  bool manages(std::string_view state_name) const {
    std::shared_lock lock(mu_);
    return names_.count(std::string(state_name)) > 0;
  }

  // Replaces or adds an instance (hosts and tests install services this way).
  template <typename T>
  void provide(std::shared_ptr<T> instance) {
    std::unique_lock lock(mu_);
    items_[std::type_index(typeid(T))] = std::move(instance);
  }

  // nullptr when the type was never registered (after the late provider,
  // if one is set, has had its one chance to register it).
  template <typename T>
  std::shared_ptr<T> get() const {
    if (auto found = find<T>()) return found;
    if (!late_) return nullptr;
    std::call_once(late_once_, [this] { late_(const_cast<TypeRegistry&>(*this)); });
    return find<T>();
  }

  // A state that each of some windows has of its own: `scope` answers the
  // instance the window labelled `label` works with, or nullptr for the one
  // `manage` registered. Set once, at start, before any command runs.
  template <typename T>
  void scope_by_window(std::function<std::shared_ptr<T>(std::string_view label)> scope) {
    std::unique_lock lock(mu_);
    scoped_[std::type_index(typeid(T))] = [scope = std::move(scope)](std::string_view label) {
      return std::static_pointer_cast<void>(scope(label));
    };
  }

  // The instance of T for the window labelled `label`: its own where T is
  // scoped by window and the window has one, else the registered one.
  template <typename T>
  std::shared_ptr<T> get_for_window(std::string_view label) const {
    std::function<std::shared_ptr<void>(std::string_view)> scope;
    {
      std::shared_lock lock(mu_);
      auto it = scoped_.find(std::type_index(typeid(T)));
      if (it != scoped_.end()) scope = it->second;
    }
    if (scope)
      if (auto own = scope(label)) return std::static_pointer_cast<T>(own);
    return get<T>();
  }

  // A host whose services live in a module it opens only when needed sets
  // this before the first lookup: it runs once, the first time a type is
  // asked for that nobody provided, and provides what it can.
  void provide_late(std::function<void(TypeRegistry&)> provider) { late_ = std::move(provider); }

 private:
  template <typename T>
  std::shared_ptr<T> find() const {
    std::shared_lock lock(mu_);
    auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  std::function<void(TypeRegistry&)> late_;
  mutable std::once_flag late_once_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
  std::unordered_map<std::type_index, std::function<std::shared_ptr<void>(std::string_view)>> scoped_;
  std::set<std::string> names_;
};

}  // namespace zem::ipc
