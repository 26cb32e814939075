// Memory hints: huge pages for large buffers.
#include "platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace kel::platform {

void advise_huge_pages(const void* data, std::size_t size) {
  constexpr std::size_t kHugePage = 2u << 20;
  if (data == nullptr || size < kHugePage) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Whole pages inside the buffer only: the advice covers pages, and its neighbours are not ours.
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + size) / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace kel::platform
