// Hints to the operating system about how kel's own large buffers are used.
#pragma once

#include <cstddef>

namespace kel::platform {

// Asks for huge pages behind [data, data + size), where the system grants them on request: a
// large buffer filled at once then takes a few page faults in place of one per 4 KiB, which
// dominate the time of reading a large file on some machines. Only a hint: nothing changes
// where it is not granted, and buffers under 2 MiB are left alone.
void advise_huge_pages(const void* data, std::size_t size);

}  // namespace kel::platform
