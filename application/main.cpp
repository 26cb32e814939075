// The process entry: the version flag, then the interactive program.
#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view kBuildDate = "2026-01-08";

bool is_version_flag(int argc, char** argv) {
  if (argc < 2) return false;
  std::string_view arg = argv[1];
  return arg == "--version" || arg == "-v";
}

}  // namespace

int main(int argc, char** argv) {
  if (is_version_flag(argc, argv)) {
    std::printf("Build: %.*s\n", static_cast<int>(kBuildDate.size()), kBuildDate.data());
    return 0;
  }
  std::fputs("kel: the interactive interface is not built yet\n", stderr);
  return 1;
}
