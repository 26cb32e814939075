// The text and image previews on the application state: opening, the window of loaded bytes
// following the scrolling, the character boundaries of windows, refused files, and pictures
// loaded in the background from local files, from the loopback gateway and from a server that
// holds bodies back (pictures too large, loads stopped, a load that no stop reaches given up on
// at quitting, a second picture opened while the first still loads), and a picture replaced
// between its look and its read.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "app/handlers/preview/file.hpp"
#include "app/handlers/preview/image.hpp"
#include "app/handlers/preview/lines.hpp"
#include "fuzz/alloc_meter.hpp"
#include "gateway_fixture.hpp"
#include "held_app_fixture.hpp"
#include "held_s3_server.hpp"
#include "operations/preview/file_loader.hpp"
#include "operations/preview/image_loader.hpp"
#include "platform/text.hpp"
#include "tests/aws/fake_http_server.hpp"
#include "tests/support/fault_proxy.hpp"
#include "tui/image_codec.hpp"

namespace kel::testing {
namespace {

// Numbered lines of 12 bytes: "line 000000\n", ...
std::string numbered_lines(int count) {
  std::string out;
  char buf[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, "line %06d\n", i);
    out += buf;
  }
  return out;
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A picture as PNG (4 by 3 unless told), each pixel a different colour.
std::string png_bytes(std::uint32_t w = 4, std::uint32_t h = 3) {
  tui::Picture p{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) {
    p.rgba.insert(p.rgba.end(),
                  {static_cast<std::uint8_t>(i * 20), static_cast<std::uint8_t>(i), 200, 255});
  }
  auto png = tui::encode_png(p);
  EXPECT_TRUE(png.has_value());
  return png ? std::string(png->begin(), png->end()) : std::string();
}

// Event-loop passes until the image load has been taken; the result of the pass that took it.
bool settle_image(AppState& s) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    if (poll_image_load(s)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Adds to a fixture the walk of the left panel of a fresh state into the bucket of the
// "default" profile, the way a user goes, waiting for its listing.
template <class Base>
class BucketWalk : public Base {
 protected:
  static AppState enter_bucket(AppState s, const std::string& bucket) {
    Base::select(s, "S3 Storage");
    Base::apply(s, ActionKind::Enter);
    Base::select(s, "default");
    Base::apply(s, ActionKind::Enter);
    Base::select(s, bucket);
    Base::apply(s, ActionKind::Enter);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (s.pending_listing && std::chrono::steady_clock::now() < give_up) {
      if (s.poll_s3_listing()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(std::holds_alternative<location::S3>(s.left_panel.location)) << s.error_message;
    return s;
  }
};

class LocalPreview : public AppFixture {
 protected:
  // A state whose left panel shows a folder holding `name` with `content`, that row selected.
  AppState showing(const std::string& name, const std::string& content) {
    write(root_ / "files" / name, content);
    AppState s = make_state();
    s.enter_local_folder(root_ / "files");
    select(s, name);
    return s;
  }
  // Applies a preview action and the follow-ups it asks for through `next`.
  static void follow(AppState& s, UpdateResult next) {
    while (next) {
      switch (next->kind) {
        case ActionKind::PreviewLoadMore:
          next = preview_load_more(s);
          break;
        case ActionKind::PreviewLoadPrevious:
          next = preview_load_previous(s);
          break;
        default:
          FAIL() << "unexpected follow-up";
      }
    }
  }
};

TEST_F(LocalPreview, OpensTheHeadWindow) {
  AppState s = showing("notes.txt", "first\nsecond\n");
  ASSERT_TRUE(view_selected(s).has_value());
  ASSERT_TRUE(s.text_preview.has_value()) << s.error_message;
  const TextPreview& p = *s.text_preview;
  EXPECT_EQ(p.name, "notes.txt");
  EXPECT_EQ(p.text, "first\nsecond\n");
  EXPECT_EQ(p.source,
            PreviewSource(preview_source::Local{(root_ / "files" / "notes.txt").string()}));
  EXPECT_EQ(p.file_size, 13);
  EXPECT_EQ(p.loaded_start, 0);
  EXPECT_EQ(p.loaded_end, 13);
  EXPECT_EQ(p.loads, 1u);
  EXPECT_EQ(p.wrap_width, 80);
  EXPECT_EQ(p.scroll, 0u);
  EXPECT_FALSE(p.loaded_backward);
  EXPECT_EQ(s.mode, AppMode::TextPreview);
  EXPECT_EQ(s.previous_mode, AppMode::Normal);
  EXPECT_EQ(preview_load_more(s), std::nullopt);  // the whole file is loaded
  EXPECT_EQ(s.text_preview->loads, 1u);
}

TEST_F(LocalPreview, WindowFollowsScrollingEndAndHome) {
  const std::string content = numbered_lines(20000);  // 240000 bytes
  AppState s = showing("big.log", content);
  view_selected(s);
  ASSERT_TRUE(s.text_preview.has_value()) << s.error_message;
  TextPreview& p = *s.text_preview;
  EXPECT_EQ(p.loaded_end, kPreviewChunkSize);
  EXPECT_EQ(p.file_size, 240000);

  // Far from the end of the loaded text nothing more is asked for; near it the next chunk is.
  EXPECT_EQ(preview_page_down(s), std::nullopt);
  EXPECT_EQ(p.scroll, 20u);
  p.scroll = count_text_lines(p.text) - 51;
  EXPECT_EQ(preview_line_down(s), std::nullopt);  // 50 lines below: still enough
  EXPECT_EQ(preview_line_down(s), Action(ActionKind::PreviewLoadMore));
  follow(s, preview_load_more(s));
  EXPECT_EQ(p.loaded_end, 2 * kPreviewChunkSize);
  EXPECT_EQ(p.text, content.substr(0, 2 * kPreviewChunkSize));
  EXPECT_EQ(p.loads, 2u);

  // End replaces the window with the tail, read backwards from the end.
  preview_go_to_end(s);
  EXPECT_TRUE(p.loaded_backward);
  EXPECT_EQ(p.loaded_start, 240000 - kPreviewChunkSize);
  EXPECT_EQ(p.loaded_end, 240000);
  EXPECT_EQ(p.text, content.substr(240000 - kPreviewChunkSize));
  EXPECT_EQ(p.scroll, count_preview_lines(p) - 1);
  EXPECT_EQ(p.loads, 3u);
  EXPECT_EQ(preview_load_more(s), std::nullopt);
  EXPECT_EQ(p.loads, 3u);

  // Near the start of the tail window the chunk before it is prepended. The tail starts inside
  // a line, which the chunk completes; the view then shows the line after the one it showed.
  p.scroll = 60;
  EXPECT_EQ(preview_line_up(s), std::nullopt);
  p.scroll = 10;
  const std::size_t second_line = static_cast<std::size_t>(p.loaded_start) + p.text.find('\n') + 1;
  const std::string line_at_view = content.substr(second_line + 9 * 12, 12);
  ASSERT_EQ(preview_line_up(s), Action(ActionKind::PreviewLoadPrevious));
  follow(s, preview_load_previous(s));
  EXPECT_EQ(p.loaded_start, 240000 - 2 * kPreviewChunkSize);
  EXPECT_EQ(p.text, content.substr(240000 - 2 * kPreviewChunkSize));
  EXPECT_EQ(p.loads, 4u);
  std::size_t pos = 0;
  std::optional<std::string> line;
  for (std::uint64_t i = 0; i <= p.scroll; ++i) line = next_owned_line(p.text, pos);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line + "\n", line_at_view);

  // Home from a backward window reloads the head.
  preview_go_to_start(s);
  EXPECT_FALSE(p.loaded_backward);
  EXPECT_EQ(p.loaded_start, 0);
  EXPECT_EQ(p.loaded_end, kPreviewChunkSize);
  EXPECT_EQ(p.text, content.substr(0, kPreviewChunkSize));
  EXPECT_EQ(p.scroll, 0u);
  EXPECT_EQ(p.loads, 5u);
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
}

// End whose tail read fails still moves to the last display line, of the window that stays
// loaded, and the error says why the tail could not be read.
TEST_F(LocalPreview, EndAfterAFailedTailReadStillGoesToTheLastLine) {
  namespace fs = std::filesystem;
  const std::string content = numbered_lines(20000);  // 240000 bytes: the head is a window
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> spoil;
    std::string error;
  };
  const Case cases[] = {
      {"removed.log", [](const fs::path& p) { fs::remove(p); },
       "Failed to load file tail: No such file or directory (os error 2)"},
      {"folder.log",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "Failed to load file tail: not a regular file"},
      {"binary.log",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << content.substr(0, content.size() - 1) << '\xff';
       },
       "Failed to load file tail: File tail is not valid UTF-8 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState s = showing(c.name, content);
    press(s, tui::KeyCode::function(3));
    ASSERT_EQ(s.mode, AppMode::TextPreview) << s.error_message;
    const TextPreview before = *s.text_preview;
    ASSERT_EQ(before.loaded_end, kPreviewChunkSize);
    c.spoil(root_ / "files" / c.name);
    press(s, tui::KeyCode(tui::Key::End));
    EXPECT_EQ(s.error_message, c.error);
    ASSERT_TRUE(s.text_preview.has_value());
    const TextPreview& p = *s.text_preview;
    EXPECT_EQ(p.text, before.text);
    EXPECT_EQ(p.loaded_start, 0);
    EXPECT_EQ(p.loaded_end, kPreviewChunkSize);
    EXPECT_FALSE(p.loaded_backward);
    EXPECT_EQ(p.loads, 1u);
    ASSERT_GT(count_preview_lines(p), 1u);
    EXPECT_EQ(p.scroll, count_preview_lines(p) - 1);
    EXPECT_EQ(s.mode, AppMode::TextPreview);
  }
}

TEST_F(LocalPreview, PageDownHasNoUpperBound) {
  AppState s = showing("short.txt", numbered_lines(30));
  press(s, tui::KeyCode::function(3));  // View
  ASSERT_EQ(s.mode, AppMode::TextPreview) << s.error_message;
  for (int i = 0; i < 3; ++i) press(s, tui::KeyCode(tui::Key::PageDown));
  EXPECT_EQ(s.text_preview->scroll, 60u);  // past the 30 lines: the window shows what is left
  press(s, tui::KeyCode(tui::Key::PageUp));
  EXPECT_EQ(s.text_preview->scroll, 40u);
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
}

TEST_F(LocalPreview, WindowsEndOnWholeCharacters) {
  // Three-byte characters: byte 102400 lies inside one, and the tail's first byte too.
  const std::string content = repeated("€", 50000);  // 150000 bytes
  AppState s = showing("euro.txt", content);
  view_selected(s);
  ASSERT_TRUE(s.text_preview.has_value()) << s.error_message;
  TextPreview& p = *s.text_preview;
  EXPECT_EQ(p.loaded_end, 102399);
  EXPECT_EQ(p.text, content.substr(0, 102399));
  preview_load_more(s);
  EXPECT_EQ(p.loaded_end, 150000);
  EXPECT_EQ(p.text, content);

  view_selected(s);  // a fresh head window
  preview_go_to_end(s);
  EXPECT_EQ(p.loaded_start, 47601);  // 150000 - 102400 = 47600 is inside a character
  EXPECT_EQ(p.text, content.substr(47601));
  preview_load_previous(s);
  EXPECT_EQ(p.loaded_start, 0);
  EXPECT_EQ(p.text, content);
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
}

TEST(Utf8Window, CutsOnlyCharactersBrokenByTheWindow) {
  struct Case {
    std::string bytes;
    bool starts_file, ends_file;
    std::optional<std::string> text;
  } cases[] = {
      {"ab\xE2\x82", true, false, "ab"},         // cut short at the end
      {"ab\xE2\x82", true, true, std::nullopt},  // the file itself ends inside it
      {"\x82\xAC"
       "ab",
       false, true, "ab"},  // the window starts inside one
      {"\x82\xAC"
       "ab",
       true, true, std::nullopt},  // the file starts with continuations
      {"a\xFF"
       "b",
       true, false, std::nullopt},                // a byte that is never text
      {"ab\xF0\x9F\x98", true, false, "ab"},      // four-byte character, three present
      {"ab\xC3\xA9", true, false, "ab\xC3\xA9"},  // whole at the end: nothing cut
      {"", false, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_window(c.bytes, c.starts_file, c.ends_file), c.text) << c.bytes;
  }
}

TEST_F(LocalPreview, RefusedFilesKeepTheEarlierPreview) {
  AppState s = showing("notes.txt", "kept\n");
  view_selected(s);
  ASSERT_TRUE(s.text_preview.has_value());
  s.leave_mode();

  write(root_ / "files" / "blob.bin", std::string("\x7F"
                                                  "ELF\xFF\xFE\x00\x01",
                                                  8));
  s.enter_local_folder(root_ / "files");
  select(s, "blob.bin");
  view_selected(s);
  EXPECT_EQ(s.error_message, "Cannot preview binary file. This file contains non-text data.");
  EXPECT_EQ(s.mode, AppMode::Normal);
  ASSERT_TRUE(s.text_preview.has_value());
  EXPECT_EQ(s.text_preview->text, "kept\n");

  const auto fifo = root_ / "files" / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  s.error_message.clear();
  open_text_preview(s, preview_source::Local{fifo.string()});
  EXPECT_EQ(s.error_message, "Cannot preview file: not a regular file");
  EXPECT_EQ(s.mode, AppMode::Normal);

  s.error_message.clear();
  open_text_preview(s, preview_source::Local{(root_ / "files" / "gone.txt").string()});
  EXPECT_TRUE(s.error_message.starts_with("Cannot preview file: No such file or directory"))
      << s.error_message;
}

TEST_F(LocalPreview, OtherLocationsAndRowsAreNotPreviewed) {
  AppState s = make_state();  // the mode choice
  view_selected(s);
  EXPECT_EQ(s.error_message, "Preview only available for files");
  s.error_message.clear();
  std::filesystem::create_directories(root_ / "files" / "sub");
  s.enter_local_folder(root_ / "files");
  select(s, "sub");
  view_selected(s);
  select(s, "..");
  view_selected(s);
  EXPECT_EQ(s.mode, AppMode::Normal);
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
  EXPECT_FALSE(s.text_preview.has_value());
}

TEST_F(LocalPreview, LocalPictureLoadsInTheBackground) {
  AppState s = showing("pic.png", png_bytes());
  view_selected(s);
  EXPECT_EQ(s.mode, AppMode::ImagePreview);
  EXPECT_TRUE(s.image_loading);
  EXPECT_FALSE(s.image_preview.has_value());
  ASSERT_TRUE(settle_image(s)) << "load did not finish";
  ASSERT_TRUE(s.image_preview.has_value()) << s.error_message;
  EXPECT_FALSE(s.image_loading);
  EXPECT_FALSE(s.pending_image_load.has_value());
  EXPECT_EQ(s.image_preview->name, "pic.png");
  EXPECT_EQ(s.image_preview->dimensions, (std::pair<std::uint32_t, std::uint32_t>{4, 3}));
  auto decoded = tui::decode_image(s.image_preview->png_data);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 4u);
  EXPECT_FALSE(poll_image_load(s));  // taken once only
}

TEST_F(LocalPreview, BrokenOrMislabelledPictureLeavesTheMode) {
  struct Case {
    std::string name, content, message;
  } cases[] = {
      {"bad.png", "this is no picture", "Cannot load image: Failed to decode image"},
      {"png_inside.jpg", png_bytes(), "Cannot load image: Failed to decode image"},
  };
  for (const auto& c : cases) {
    AppState s = showing(c.name, c.content);
    view_selected(s);
    ASSERT_EQ(s.mode, AppMode::ImagePreview);
    ASSERT_TRUE(settle_image(s)) << c.name;
    EXPECT_EQ(s.error_message, c.message) << c.name;
    EXPECT_EQ(s.mode, AppMode::Normal);
    EXPECT_FALSE(s.image_loading);
    EXPECT_FALSE(s.image_preview.has_value());
    EXPECT_FALSE(s.pending_image_load.has_value());
  }
}

// F3 on a WebP whose VP8X header declares a canvas of 5781586 x 11 pixels and holds no frame:
// the error box, and the whole load holds far less than the 254 MiB such a canvas would take.
TEST_F(LocalPreview, AWebpHeaderAloneIsRefusedWithoutItsCanvas) {
  AppState s = showing("canvas.webp",
                       std::string("RIFF\xa8\x01\0\0WEBPVP8X\x0a\0\0\0\0LHAP8X\x0a\0\0\x0f", 31));
  fuzz::AllocMeter::start();
  press(s, tui::KeyCode::function(3));
  ASSERT_EQ(s.mode, AppMode::ImagePreview);
  ASSERT_TRUE(settle_image(s));
  const std::uint64_t peak = fuzz::AllocMeter::stop();
  EXPECT_EQ(s.error_message, "Cannot load image: Failed to decode image");
  EXPECT_EQ(s.mode, AppMode::Normal);
  if (!fuzz::AllocMeter::available()) GTEST_SKIP() << "no allocation hooks: memory not measured";
  EXPECT_LT(peak, 1u << 20);
}

TEST_F(LocalPreview, OnlyTheNewestLoadIsShown) {
  write(root_ / "files" / "bad.png", "not a picture");
  AppState s = showing("good.png", png_bytes());
  select(s, "bad.png");
  view_selected(s);
  s.leave_mode();  // Back while loading: its result is never taken
  EXPECT_FALSE(s.image_loading);
  select(s, "good.png");
  view_selected(s);
  ASSERT_TRUE(settle_image(s));
  ASSERT_TRUE(s.image_preview.has_value()) << s.error_message;
  EXPECT_EQ(s.image_preview->name, "good.png");
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
}

TEST_F(LocalPreview, PictureAboveTheSizeLimitIsRefusedUnread) {
  // A sparse file: one byte over the limit costs no disk, and the load must not read it.
  AppState s = showing("huge.png", "");
  std::filesystem::resize_file(root_ / "files" / "huge.png", kMaxPictureBytes + 1);
  apply(s, ActionKind::View);
  ASSERT_EQ(s.mode, AppMode::ImagePreview);
  ASSERT_TRUE(settle_image(s));
  EXPECT_EQ(s.error_message, "Cannot load image: image too large");
  EXPECT_EQ(s.mode, AppMode::Normal);
  EXPECT_FALSE(s.image_preview.has_value());
}

// The left panel inside a bucket of the loopback gateway, reached the way a user reaches it.
class S3Preview : public BucketWalk<GatewayAppFixture> {
 protected:
  // The state in the bucket, reaching the gateway at `endpoint` (a proxy in front of it).
  AppState in_bucket(const std::string& bucket,
                     const std::string& endpoint = s3_server().s3_endpoint) {
    write(config_file(), R"({"profiles":[{"name":"default","buckets":[{"name":")" + bucket +
                             R"(","region":"us-east-1","endpoint_url":")" + endpoint +
                             R"(","path_style":true}]}]})");
    return enter_bucket(make_state(), bucket);
  }
};

TEST_F(S3Preview, TextObjectOpensAndGrows) {
  const std::string bucket = make_bucket("preview");
  boto3_ok(
      "body = b''.join(b'line %06d\\n' % i for i in range(12500))\n"
      "s3.put_object(Bucket=" +
      py_str(bucket) +
      ", Key='logs/app.log', Body=body)\n"
      "s3.put_object(Bucket=" +
      py_str(bucket) + ", Key='logs/empty.txt', Body=b'')\n");
  const std::string content = numbered_lines(12500);  // 150000 bytes
  AppState s = in_bucket(bucket);
  select(s, "logs");
  apply(s, ActionKind::Enter);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (s.pending_listing && std::chrono::steady_clock::now() < give_up) {
    if (s.poll_s3_listing()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  select(s, "app.log");
  view_selected(s);
  ASSERT_TRUE(s.text_preview.has_value()) << s.error_message;
  TextPreview& p = *s.text_preview;
  EXPECT_EQ(p.name, "app.log");
  EXPECT_EQ(p.source, PreviewSource(preview_source::S3{"logs/app.log", bucket}));
  EXPECT_EQ(p.file_size, 150000);
  EXPECT_EQ(p.text, content.substr(0, kPreviewChunkSize));
  EXPECT_EQ(s.mode, AppMode::TextPreview);
  preview_load_more(s);
  EXPECT_EQ(p.loaded_end, 150000);
  EXPECT_EQ(p.text, content);
  EXPECT_EQ(p.loads, 2u);

  s.leave_mode();
  select(s, "empty.txt");
  view_selected(s);
  ASSERT_TRUE(s.text_preview.has_value());
  EXPECT_EQ(s.text_preview->text, "");
  EXPECT_EQ(s.text_preview->file_size, 0);
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
}

// Every window of a preview is read only from the version whose size its HeadObject gave: an
// overwrite between that HeadObject and the first window fails the opening, and once another
// client has overwritten the object, End and a load further down say the object changed and
// keep what is shown. Opened again, the preview reads the new version on. So it goes on a server
// that checks If-Match and on one that ignores it (the proxy takes it off), where the answers'
// ETags and totals tell another version.
TEST_F(S3Preview, WindowsAfterAnOverwriteSayTheObjectChanged) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "If-Match ignored" : "If-Match checked");
    const std::string bucket = make_bucket("pchanged");
    auto put_lines = [&](const char* word, int count) {
      boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='app.log', Body=b''.join(b'" +
               word + " %06d\\n' % i for i in range(" + std::to_string(count) + ")))\n");
    };
    put_lines("old", 20000);  // 220000 bytes
    FaultProxy proxy(s3_server());
    proxy.ignore_if_match(ignored);
    AppState s = in_bucket(bucket, proxy.endpoint());
    select(s, "app.log");

    // The first window's GET held at the proxy while the object is replaced by a shorter one.
    auto is_window = [](const ProxiedRequest& r) {
      return r.method == "GET" && r.target.find("app.log") != std::string::npos &&
             r.header("range").has_value();
    };
    proxy.stall(is_window);
    auto opening = std::async(std::launch::async, [&] { press(s, tui::KeyCode::function(3)); });
    ASSERT_TRUE(proxy.wait_until_stalled());
    put_lines("line", 12500);  // 150000 bytes
    proxy.release_stalled();
    opening.get();
    EXPECT_EQ(s.error_message, "Cannot preview file: Object changed since it was opened");
    EXPECT_EQ(s.mode, AppMode::Normal);
    EXPECT_FALSE(s.text_preview.has_value());

    s.error_message.clear();
    press(s, tui::KeyCode::function(3));  // View, again
    const std::string content = numbered_lines(12500);
    ASSERT_TRUE(s.text_preview.has_value()) << s.error_message;
    EXPECT_EQ(s.text_preview->file_size, 150000);
    ASSERT_TRUE(s.text_preview->text == content.substr(0, kPreviewChunkSize));

    put_lines("LINE", 12500);  // another version of the same size
    press(s, tui::KeyCode(tui::Key::End));
    EXPECT_EQ(s.error_message, "Failed to load S3 file tail: Object changed since it was opened");
    s.error_message.clear();
    press(s, tui::KeyCode(tui::Key::Home));
    for (int i = 0; i < 500 && s.error_message.empty(); ++i) {
      press(s, tui::KeyCode(tui::Key::PageDown));
    }
    EXPECT_EQ(s.error_message, "Failed to load more content: Object changed since it was opened");
    ASSERT_TRUE(s.text_preview.has_value());
    EXPECT_TRUE(s.text_preview->text == content.substr(0, kPreviewChunkSize));
    EXPECT_EQ(s.text_preview->loads, 1u);

    // Opened again, the preview reads the new version on.
    s.leave_mode();
    s.error_message.clear();
    press(s, tui::KeyCode::function(3));
    ASSERT_TRUE(s.text_preview.has_value()) << s.error_message;
    press(s, tui::KeyCode(tui::Key::End));
    EXPECT_TRUE(s.error_message.empty()) << s.error_message;
    EXPECT_EQ(s.text_preview->loaded_end, 150000);
    EXPECT_TRUE(s.text_preview->text.ends_with("LINE 012499\n"));
    // Each window, the first ones included, asked for one version.
    for (const ProxiedRequest& r : proxy.requests()) {
      if (is_window(r)) {
        EXPECT_TRUE(r.header("if-match").has_value()) << r.head;
      }
    }
  }
}

// A HeadObject answered without an ETag gives nothing to hold the first window to: it is read
// without condition, and the windows after it are read on the ETag of its answer.
TEST_F(S3Preview, AHeadWithoutAnETagPinsTheWindowsToTheFirstAnswer) {
  const std::string bucket = make_bucket("pnoetag");
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) +
           ", Key='app.log', Body=b''.join(b'line %06d\\n' % i for i in range(12500)))\n");
  const std::string etag = std::string(text::trim(
      boto3_ok("print(s3.head_object(Bucket=" + py_str(bucket) + ", Key='app.log')['ETag'])")));
  FaultProxy proxy(s3_server());
  proxy.answer(
      [](const ProxiedRequest& r) {
        return r.method == "HEAD" && r.target.find("app.log") != std::string::npos;
      },
      "HTTP/1.1 200 OK\r\nContent-Length: 150000\r\nContent-Type: text/plain\r\n\r\n", 1);
  AppState s = in_bucket(bucket, proxy.endpoint());
  select(s, "app.log");
  press(s, tui::KeyCode::function(3));  // View
  ASSERT_TRUE(s.text_preview.has_value()) << s.error_message;
  EXPECT_EQ(s.text_preview->file_size, 150000);
  EXPECT_EQ(s.text_preview->etag, etag);
  press(s, tui::KeyCode(tui::Key::End));
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
  EXPECT_TRUE(s.text_preview->text.ends_with("line 012499\n"));

  std::vector<std::optional<std::string>> conditions;
  for (const ProxiedRequest& r : proxy.requests()) {
    if (r.method == "GET" && r.header("range")) conditions.push_back(r.header("if-match"));
  }
  EXPECT_EQ(conditions, (std::vector<std::optional<std::string>>{std::nullopt, etag}));
}

TEST_F(S3Preview, PicturesComeThroughTheChannel) {
  const std::string bucket = make_bucket("pictures");
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='cat.PNG', Body=" +
           py_bytes(png_bytes()) + ")\n" + "s3.put_object(Bucket=" + py_str(bucket) +
           ", Key='notes.jpg', Body=b'plain text, no picture')\n");
  AppState s = in_bucket(bucket);
  select(s, "cat.PNG");
  view_selected(s);
  EXPECT_EQ(s.mode, AppMode::ImagePreview);
  ASSERT_TRUE(settle_image(s));
  ASSERT_TRUE(s.image_preview.has_value()) << s.error_message;
  EXPECT_EQ(s.image_preview->name, "cat.PNG");
  EXPECT_EQ(s.image_preview->source, PreviewSource(preview_source::S3{"cat.PNG", bucket}));
  EXPECT_EQ(s.image_preview->dimensions, (std::pair<std::uint32_t, std::uint32_t>{4, 3}));
  s.leave_mode();
  EXPECT_FALSE(s.image_preview.has_value());

  select(s, "notes.jpg");
  view_selected(s);
  ASSERT_TRUE(settle_image(s));
  EXPECT_EQ(s.error_message, "Cannot load image: The image format could not be determined");
  EXPECT_EQ(s.mode, AppMode::Normal);

  s.left_panel.connection.reset();  // no connection: the task reports it
  s.error_message.clear();
  select(s, "cat.PNG");
  view_selected(s);
  ASSERT_TRUE(settle_image(s));
  EXPECT_EQ(s.error_message, "Cannot load image: No S3 connection available");
  EXPECT_EQ(s.mode, AppMode::Normal);
}

// A picture is read only from the version its HeadObject found: one replaced by a larger picture
// between that look and its GET is not decoded from the first bytes of the new one but fails as
// the changed object, on a server that checks If-Match and on one that ignores it (the proxy
// takes it off), where the answer's ETag and total tell another version. Viewed again, the new
// picture opens.
TEST_F(S3Preview, APictureReplacedBetweenItsLookAndItsReadSaysTheObjectChanged) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "If-Match ignored" : "If-Match checked");
    const std::string bucket = make_bucket("pimgchanged");
    auto put_picture = [&](std::uint32_t w, std::uint32_t h) {
      boto3_ok("s3.put_object(Bucket=" + py_str(bucket) +
               ", Key='cat.png', Body=" + py_bytes(png_bytes(w, h)) + ")\n");
      return std::string(text::trim(
          boto3_ok("print(s3.head_object(Bucket=" + py_str(bucket) + ", Key='cat.png')['ETag'])")));
    };
    const std::string first = put_picture(4, 3);
    FaultProxy proxy(s3_server());
    proxy.ignore_if_match(ignored);
    AppState s = in_bucket(bucket, proxy.endpoint());
    select(s, "cat.png");

    auto is_read = [](const ProxiedRequest& r) {
      return r.method == "GET" && r.target.find("cat.png") != std::string::npos;
    };
    proxy.stall(is_read);
    press(s, tui::KeyCode::function(3));  // View
    ASSERT_TRUE(proxy.wait_until_stalled());
    put_picture(40, 30);
    proxy.release_stalled();
    ASSERT_TRUE(settle_image(s));
    EXPECT_EQ(s.error_message, "Cannot load image: Object changed since it was opened");
    EXPECT_EQ(s.mode, AppMode::Normal);
    EXPECT_FALSE(s.image_preview.has_value());
    std::vector<std::optional<std::string>> conditions;
    for (const ProxiedRequest& r : proxy.requests()) {
      if (is_read(r)) conditions.push_back(r.header("if-match"));
    }
    EXPECT_EQ(conditions, (std::vector<std::optional<std::string>>{first}));

    s.error_message.clear();
    press(s, tui::KeyCode::function(3));
    ASSERT_TRUE(settle_image(s));
    ASSERT_TRUE(s.image_preview.has_value()) << s.error_message;
    EXPECT_EQ(s.image_preview->dimensions, (std::pair<std::uint32_t, std::uint32_t>{40, 30}));
  }
}

// The left panel inside the bucket "pictures" of a held S3 server, reached the way a user
// reaches it.
class HeldPreview : public BucketWalk<HeldServerAppFixture> {
 protected:
  AppState in_bucket(const HeldS3Server& server) {
    configure_held_bucket(server);
    return enter_bucket(make_state(), "pictures");
  }

  void view(AppState& s, const std::string& name) {
    select(s, name);
    apply(s, ActionKind::View);
    ASSERT_EQ(s.mode, AppMode::ImagePreview) << s.error_message;
    ASSERT_TRUE(s.image_loading);
  }
};

TEST_F(HeldPreview, ObjectAboveTheSizeLimitIsRefusedBeforeItsBodyIsAsked) {
  HeldS3Server server({{"huge.png", {png_bytes(), kMaxPictureBytes + 1, false}},
                       {"fits.png", {png_bytes(), -1, false}}});
  AppState s = in_bucket(server);
  view(s, "huge.png");
  ASSERT_TRUE(settle_image(s));
  EXPECT_EQ(s.error_message, "Cannot load image: image too large");
  EXPECT_EQ(s.mode, AppMode::Normal);
  EXPECT_EQ(server.gets("huge.png"), 0);

  s.error_message.clear();
  view(s, "fits.png");  // the same server gives pictures within the limit
  ASSERT_TRUE(settle_image(s));
  ASSERT_TRUE(s.image_preview.has_value()) << s.error_message;
  EXPECT_EQ(s.image_preview->name, "fits.png");
}

TEST_F(HeldPreview, ALoadStillReadingIsStoppedAndJoinedWhenAsked) {
  HeldS3Server server({{"slow.png", {png_bytes(300, 200), -1, true}}});
  AppState s = in_bucket(server);
  view(s, "slow.png");
  ASSERT_TRUE(server.wait_until_half_sent("slow.png"));
  // What quitting does: the load must end although the server still holds the rest of the
  // body back (it never sends it unless the stop fails and the test gives up).
  const bool ended = s.end_background_tasks(std::chrono::minutes(2));
  if (!ended) server.release("slow.png");
  ASSERT_TRUE(ended) << "the load did not stop";
  EXPECT_TRUE(s.image_loads.empty());
  EXPECT_TRUE(server.wait_until_abandoned("slow.png"));
}

// A load waiting in a credential look-up, which no stop reaches (here the renewal of a role's
// credentials from an STS endpoint that never answers), does not hold quitting past its limit:
// the wait gives up on it and keeps its handle, and a later wait sees it end once the look-up
// has failed.
TEST_F(HeldPreview, QuittingGivesUpOnALoadWaitingInACredentialLookUp) {
  HeldS3Server server({{"held.png", {png_bytes(), -1, false}}});
  // The listing's credentials expire within the renewal margin, so the picture's first request
  // asks for them again.
  std::optional<FakeHttpServer> sts(
      std::in_place,
      std::vector<FakeStep>{FakeStep::answer(assume_role_answer(std::chrono::minutes(2))),
                            FakeStep::hang()});
  write(root_ / "aws-config",
        "[default]\nrole_arn = arn:aws:iam::123456789012:role/held\nsource_profile = source\n");
  write(root_ / "aws-credentials",
        "[source]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = secret\n");
  ScopedEnv key("AWS_ACCESS_KEY_ID", std::nullopt), secret("AWS_SECRET_ACCESS_KEY", std::nullopt),
      config("AWS_CONFIG_FILE", (root_ / "aws-config").string()),
      shared("AWS_SHARED_CREDENTIALS_FILE", (root_ / "aws-credentials").string()),
      endpoint("AWS_ENDPOINT_URL_STS", sts->endpoint());
  AppState s = in_bucket(server);
  ASSERT_EQ(sts->requests().size(), 1u) << s.error_message;
  view(s, "held.png");
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (sts->requests().size() < 2 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(sts->requests().size(), 2u) << "the load did not ask for the renewal";

  EXPECT_FALSE(s.end_background_tasks(std::chrono::milliseconds(100)));
  EXPECT_EQ(s.image_loads.size(), 1u);
  sts.reset();  // its held connection ends, and no server answers the tries that follow
  EXPECT_TRUE(s.end_background_tasks(std::chrono::minutes(2)));
  EXPECT_TRUE(s.image_loads.empty());
  EXPECT_EQ(server.gets("held.png"), 0);
}

TEST_F(HeldPreview, SecondPictureOpenedWhileTheFirstLoadsWinsWhicheverEndsFirst) {
  HeldS3Server server({{"first.png", {png_bytes(5, 5), -1, true}},
                       {"second.png", {png_bytes(6, 2), -1, false}},
                       {"third.png", {png_bytes(7, 3), -1, true}}});
  AppState s = in_bucket(server);

  // The first is still arriving when the second is opened, and the second ends first.
  view(s, "first.png");
  ASSERT_TRUE(server.wait_until_half_sent("first.png"));
  apply(s, ActionKind::Back);
  view(s, "second.png");
  ASSERT_TRUE(settle_image(s));
  ASSERT_TRUE(s.image_preview.has_value()) << s.error_message;
  EXPECT_EQ(s.image_preview->name, "second.png");
  // The first load is given up rather than left to run, and its end shows nothing.
  EXPECT_TRUE(server.wait_until_abandoned("first.png"));
  ASSERT_TRUE(stop_image_loads(s, std::chrono::steady_clock::now() + std::chrono::minutes(2)));
  EXPECT_FALSE(poll_image_load(s));
  EXPECT_EQ(s.image_preview->name, "second.png");
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;

  // The second, never held, may well end before the third, which is held: still only the
  // third ever shows.
  apply(s, ActionKind::Back);
  view(s, "second.png");
  apply(s, ActionKind::Back);
  view(s, "third.png");
  ASSERT_TRUE(server.wait_until_half_sent("third.png"));
  EXPECT_FALSE(poll_image_load(s));
  EXPECT_TRUE(s.image_loading);
  EXPECT_FALSE(s.image_preview.has_value());
  server.release("third.png");
  ASSERT_TRUE(settle_image(s));
  ASSERT_TRUE(s.image_preview.has_value()) << s.error_message;
  EXPECT_EQ(s.image_preview->name, "third.png");
  EXPECT_EQ(s.image_preview->dimensions, (std::pair<std::uint32_t, std::uint32_t>{7, 3}));
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
}

}  // namespace
}  // namespace kel::testing
