// Times one huge bucket folder going from a started background listing to rows in the panel,
// through the application state as the event loop drives it, and measures the heap the rows
// hold. Run by bench/listing.sh against a filled loopback bucket.
//
//   listing_bench ROAMING_DIR HOME_DIR PROFILE BUCKET PREFIX RUNS EXPECTED_ROWS
//
// Prints "run SECONDS" per run, then "key NAME VALUE" lines about memory.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <variant>

#include "app/state.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes handed out by malloc and not yet freed, over every arena and mmapped block: the
// listing thread allocates the keys, the event loop's thread the rows around them.
std::size_t heap_in_use() {
  struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

int die(const std::string& why) {
  std::fprintf(stderr, "listing_bench: %s\n", why.c_str());
  return 1;
}

// Event-loop passes until the pending listing is taken; a short sleep per pass, as the loop
// itself waits for input between passes.
bool settle(kel::AppState& s, std::chrono::seconds limit) {
  auto give_up = Clock::now() + limit;
  while (Clock::now() < give_up) {
    if (s.poll_s3_listing()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    return die("usage: listing_bench ROAMING_DIR HOME_DIR PROFILE BUCKET PREFIX RUNS ROWS");
  }
  const std::string profile = argv[3], bucket = argv[4], prefix = argv[5];
  const int runs = std::atoi(argv[6]);
  const std::size_t expected = std::strtoull(argv[7], nullptr, 10);

  auto state = kel::AppState::create(kel::ConfigLocations{argv[1], argv[2]});
  if (!state) return die(state.error().message());
  kel::AppState& s = *state;

  // The connection, and its first listing of the bucket's top, stay outside the timing.
  if (auto c = s.connect_bucket(profile, bucket); !c) return die(c.error().message());
  if (!s.error_message.empty()) return die(s.error_message);
  if (!settle(s, std::chrono::seconds(60))) return die("the first listing never finished");
  if (!s.error_message.empty()) return die(s.error_message);

  const std::size_t heap_before = heap_in_use();
  const std::size_t rss_before = resident_bytes();
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    s.start_s3_listing(profile, bucket, prefix);
    if (!s.pending_listing) return die("no listing was started");
    if (!settle(s, std::chrono::seconds(120))) return die("a listing never finished");
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!s.error_message.empty()) return die(s.error_message);
    std::size_t shown = s.active().list.visible.size();
    if (shown != expected) {
      return die("the panel shows " + std::to_string(shown) + " rows, not " +
                 std::to_string(expected));
    }
    std::printf("run %.4f\n", seconds);
    std::fflush(stdout);
  }
  const std::size_t heap_with_rows = heap_in_use();
  const std::size_t rss_after = resident_bytes();

  std::size_t key_bytes = 0, name_bytes = 0, objects = 0;
  for (const kel::PanelEntry& row : s.active().list.entries) {
    if (auto* o = std::get_if<kel::entry_data::S3Object>(&row.data)) {
      key_bytes += o->key.size();
      name_bytes += row.name.size();
      ++objects;
    }
  }
  const std::size_t rows = s.active().list.entries.size();
  s.active().list = kel::EntryList{};  // the rows, the shown order and every spare capacity
  const std::size_t heap_without_rows = heap_in_use();

  std::printf("key rows %zu\n", rows);
  std::printf("key row_struct_bytes %zu\n", sizeof(kel::PanelEntry));
  std::printf("key rows_heap_bytes %zu\n", heap_with_rows - heap_without_rows);
  std::printf("key heap_growth_bytes %zd\n", static_cast<std::ptrdiff_t>(heap_with_rows) -
                                                 static_cast<std::ptrdiff_t>(heap_before));
  std::printf("key rss_growth_bytes %zd\n",
              static_cast<std::ptrdiff_t>(rss_after) - static_cast<std::ptrdiff_t>(rss_before));
  std::printf("key avg_key_len %.2f\n", objects ? double(key_bytes) / double(objects) : 0.0);
  std::printf("key avg_name_len %.2f\n", objects ? double(name_bytes) / double(objects) : 0.0);
  return 0;
}
