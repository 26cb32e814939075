// One-shot result channels: one value from a sender to a receiver that can look without
// waiting and tells a value, nothing yet, or a sender gone without sending.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace kel::runtime::oneshot {

namespace detail {
template <class T>
struct Slot {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool taken = false;
};
}  // namespace detail

struct Empty {};
struct Closed {};

template <class T>
using TryResult = std::variant<T, Empty, Closed>;

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) noexcept = default;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Delivers the value; a second send, or a send after close, does nothing.
  void send(T value) {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    if (slot_->sender_alive) slot_->value.emplace(std::move(value));
    slot_->sender_alive = false;
  }

 private:
  void close() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->sender_alive = false;
  }
  std::shared_ptr<detail::Slot<T>> slot_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}

  // Takes the value if it has arrived. Once taken, later calls answer Closed.
  TryResult<T> try_recv() {
    std::lock_guard lock(slot_->mutex);
    if (slot_->value) {
      TryResult<T> out(std::in_place_index<0>, std::move(*slot_->value));
      slot_->value.reset();
      slot_->taken = true;
      return out;
    }
    if (slot_->sender_alive) return Empty{};
    return Closed{};
  }

 private:
  std::shared_ptr<detail::Slot<T>> slot_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto slot = std::make_shared<detail::Slot<T>>();
  return {Sender<T>(slot), Receiver<T>(slot)};
}

}  // namespace kel::runtime::oneshot
