// The most heap memory held at once while a piece of code runs, for the bounds that the fuzz
// replays and the decoder tests set on what an input may cost.
//
// It counts through the allocation hooks of the sanitizer runtimes (AddressSanitizer,
// ThreadSanitizer), which see every malloc, calloc, realloc and operator new of the process:
// the C libraries' own allocations too, which a replaced operator new would miss, and without
// replacing malloc, which would fight the sanitizer's allocator. The hooks are weak references:
// in a build without a sanitizer they are absent, and `available()` says so.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));
__attribute__((weak)) std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace kel::fuzz {

class AllocMeter {
 public:
  // Whether this build can count at all.
  static bool available() { return installed(); }

  // Counts from now on (when available()); what was held before counts as nothing.
  static void start() {
    if (!installed()) return;
    live().store(0);
    peak().store(0);
    counting().store(true);
  }
  // Stops counting; the most held at once since start().
  static std::uint64_t stop() {
    counting().store(false);
    return static_cast<std::uint64_t>(peak().load());
  }

 private:
  static std::atomic<bool>& counting() {
    static std::atomic<bool> on{false};
    return on;
  }
  static std::atomic<std::int64_t>& live() {
    static std::atomic<std::int64_t> bytes{0};
    return bytes;
  }
  static std::atomic<std::int64_t>& peak() {
    static std::atomic<std::int64_t> bytes{0};
    return bytes;
  }

  static void on_malloc(const volatile void*, std::size_t size) {
    if (!counting().load(std::memory_order_relaxed)) return;
    const std::int64_t now =
        live().fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t seen = peak().load();
    while (now > seen && !peak().compare_exchange_weak(seen, now)) {
    }
  }
  // Called before the block is released, so its size can still be asked. A block made before
  // start() and released while counting lowers the count: code that frees its caller's memory
  // and then takes as much again would be measured short, which a decoder never does.
  static void on_free(const volatile void* p) {
    if (p == nullptr || !counting().load(std::memory_order_relaxed)) return;
    live().fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
  }

  static bool installed() {
    static const bool done = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                             __sanitizer_get_allocated_size != nullptr &&
                             __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    return done;
  }
};

}  // namespace kel::fuzz
