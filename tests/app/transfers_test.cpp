// The transfer queue end to end against the loopback gateway: entries made by the copy between
// panels, run by the runner until the completion check collects them, and the queue commands.
#include <chrono>
#include <thread>

#include "gateway_fixture.hpp"
#include "tests/operations/loopback_peers.hpp"
#include "tests/support/fault_proxy.hpp"
#include "tests/ui/screen.hpp"
#include "tui/backend.hpp"
#include "tui/frame.hpp"
#include "ui/widgets.hpp"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

bool is_queued(const QueuedOperation& op) {
  return std::holds_alternative<op_status::Queued>(op.status);
}

// Bytes no text routine would pass through unchanged.
std::string binary_content(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
  return s;
}

class Transfers : public GatewayAppFixture {
 protected:
  void SetUp() override {
    GatewayAppFixture::SetUp();
    auto t = tui::Terminal::create(std::make_unique<tui::MemoryBackend>(tui::Size{80, 24}));
    ASSERT_TRUE(t);
    terminal_.emplace(std::move(*t));
    local_ = root_ / "local";
    other_ = root_ / "other";
    fs::create_directories(local_);
    fs::create_directories(other_);
  }
  void TearDown() override {
    terminal_.reset();
    GatewayAppFixture::TearDown();
  }

  // An S3 panel with one listed object row, selected.
  static void show_object(Panel& p, const std::string& bucket, const std::string& key,
                          std::int64_t size) {
    p.set_location(location::S3{"default", bucket, ""});
    std::string name = key.substr(key.rfind('/') + 1);
    p.list.set_entries(
        {PanelEntry{static_cast<std::uint64_t>(size), name, entry_data::S3Object{key, size},
                    std::nullopt, EntryKind::File}});
    p.selected = 0;
  }

  // Event-loop passes of the transfer step until nothing runs and nothing waits.
  void run_queue(AppState& s) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      auto r = s.check_transfer_completion(*terminal_, [](tui::Frame&, AppState&) {});
      ASSERT_TRUE(r) << r.error().message();
      if (!s.running_transfer && !s.current_operation &&
          std::ranges::none_of(s.file_operations, is_queued)) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "queue did not settle";
  }

  // Event-loop passes of the cancelled transfers' step until every cancelled task has ended.
  void collect_stopped(AppState& s) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!s.stopping_transfers.empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "a cancelled task did not end";
      s.collect_stopped_transfers();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // A queued upload of the local file to the key of the same name.
  QueuedOperation upload(const std::string& bucket, const std::string& name) const {
    QueuedOperation op;
    op.operation_type = OperationType::Upload;
    op.source = (local_ / name).string();
    op.destination = name;
    op.profile = "default";
    op.bucket = bucket;
    return op;
  }

  // Event-loop passes of the transfer step until the relay holds the running upload.
  void run_until_held(AppState& s, const TcpRelay& relay) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!relay.holding()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the upload did not reach the hold";
      ASSERT_TRUE(s.check_transfer_completion(*terminal_, [](tui::Frame&, AppState&) {}));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Event-loop passes of the transfer step until a request waits at the proxy's stall.
  void run_until_stalled(AppState& s, FaultProxy& proxy) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!proxy.wait_until_stalled(std::chrono::milliseconds(5))) {
      ASSERT_TRUE(s.check_transfer_completion(*terminal_, [](tui::Frame&, AppState&) {}));
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no request reached the stall";
    }
  }

  std::string object_hex(const std::string& bucket, const std::string& key) {
    return boto3_ok("print(s3.get_object(Bucket=" + py_str(bucket) + ", Key=" + py_str(key) +
                    ")['Body'].read().hex(), end='')");
  }
  // An object holding binary_content(size), made on the Python side: a script holding the
  // bytes themselves would be too long for a command line.
  void put_pattern(const std::string& bucket, const std::string& key, std::size_t size) {
    boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key=" + py_str(key) +
             ", Body=bytes((i * 7 + 3) % 256 for i in range(" + std::to_string(size) + ")))");
  }
  static std::string hex(const std::string& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }

  // Buckets of the profiles "default" (`from`) and "other" (`to`), both reached through the
  // proxy: a copy between them passes through kel.
  void two_profiles(const FaultProxy& proxy, const std::string& from, const std::string& to) {
    credentials("[default]\n[other]\n");
    configure_gateway_profiles({{"default", from}, {"other", to}}, proxy.endpoint());
  }

  std::optional<tui::Terminal> terminal_;
  fs::path local_, other_;
};

TEST_F(Transfers, UploadThroughThePromptReachesTheBucketByteForByte) {
  std::string bucket = make_bucket("up");
  configure_gateway_buckets({bucket});
  const std::string data = binary_content(70'000);
  write(local_ / "pic.bin", data);
  AppState s = make_state();
  show_local(s.left_panel, local_);
  s.right_panel.set_location(location::S3{"default", bucket, "in/"});
  s.active_panel = 0;
  select(s, "pic.bin");

  apply(s, Action(ActionKind::Copy));
  EXPECT_EQ(s.mode, AppMode::Input);
  EXPECT_EQ(s.input.prompt, "Upload to S3 path:");
  EXPECT_EQ(s.input.text, "in/pic.bin");
  EXPECT_EQ(s.input.cursor, 10u);
  apply(s, Action(ActionKind::InputSubmit));
  ASSERT_EQ(s.file_operations.size(), 1u);
  const QueuedOperation& queued = s.file_operations[0];
  EXPECT_EQ(queued.operation_type, OperationType::Upload);
  EXPECT_EQ(queued.destination, "in/pic.bin");
  EXPECT_EQ(queued.status, OperationStatus(op_status::Queued{}));

  run_queue(s);
  const QueuedOperation& done = s.file_operations[0];
  EXPECT_EQ(done.status, OperationStatus(op_status::Completed{})) << s.error_message;
  EXPECT_EQ(done.transferred_bytes, done.total_bytes);
  EXPECT_EQ(done.total_bytes, data.size());
  EXPECT_EQ(s.success_message, "Uploaded: " + (local_ / "pic.bin").string());
  EXPECT_TRUE(object_hex(bucket, "in/pic.bin") == hex(data));
}

TEST_F(Transfers, DownloadWritesTheExactBytesAndNoPartFile) {
  std::string bucket = make_bucket("down");
  configure_gateway_buckets({bucket});
  const std::string data = binary_content(300'000);
  put_pattern(bucket, "deep/data.bin", data.size());
  AppState s = make_state();
  show_object(s.left_panel, bucket, "deep/data.bin", static_cast<std::int64_t>(data.size()));
  show_local(s.right_panel, local_);
  s.active_panel = 0;

  apply(s, Action(ActionKind::Copy));
  ASSERT_EQ(s.file_operations.size(), 1u);
  EXPECT_EQ(s.file_operations[0].operation_type, OperationType::Download);
  EXPECT_EQ(s.file_operations[0].source, "deep/data.bin");
  run_queue(s);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Completed{}))
      << s.error_message;
  EXPECT_EQ(s.file_operations[0].transferred_bytes, data.size());
  EXPECT_EQ(s.success_message, "Downloaded: deep/data.bin");
  EXPECT_TRUE(read(local_ / "data.bin") == data);
  EXPECT_FALSE(fs::exists(local_ / "data.bin.kel-part"));
  EXPECT_EQ(rows(s.right_panel), (std::vector<std::string>{"..", "data.bin"}));  // re-read
}

TEST_F(Transfers, S3CopyBetweenBuckets) {
  std::string from = make_bucket("cpa");
  std::string to = make_bucket("cpb");
  configure_gateway_buckets({from, to});
  const std::string data = binary_content(5000);
  put_pattern(from, "a/doc.bin", data.size());
  AppState s = make_state();
  show_object(s.left_panel, from, "a/doc.bin", static_cast<std::int64_t>(data.size()));
  s.right_panel.set_location(location::S3{"default", to, "b/"});
  s.active_panel = 0;

  apply(s, Action(ActionKind::Copy));
  ASSERT_EQ(s.file_operations.size(), 1u);
  EXPECT_EQ(s.file_operations[0].source, "s3://" + from + "/a/doc.bin");
  EXPECT_EQ(s.file_operations[0].destination, "s3://" + to + "/b/doc.bin");
  run_queue(s);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Completed{}))
      << s.error_message;
  EXPECT_EQ(s.success_message, "S3 copy completed: s3://" + from + "/a/doc.bin");
  EXPECT_TRUE(object_hex(to, "b/doc.bin") == hex(data));

  // The same key in the same bucket is refused before anything is queued.
  show_object(s.right_panel, from, "a/doc.bin", 1);
  s.right_panel.set_location(location::S3{"default", from, "a/"});
  apply(s, Action(ActionKind::Copy));
  EXPECT_EQ(s.error_message, "Cannot copy file to itself");
  EXPECT_EQ(s.file_operations.size(), 1u);
}

TEST_F(Transfers, MissingObjectFailsWithItsMessage) {
  std::string bucket = make_bucket("miss");
  configure_gateway_buckets({bucket});
  AppState s = make_state();
  show_object(s.left_panel, bucket, "gone.txt", 10);
  show_local(s.right_panel, local_);
  apply(s, Action(ActionKind::Copy));
  run_queue(s);
  ASSERT_EQ(s.file_operations.size(), 1u);
  EXPECT_EQ(s.file_operations[0].status,
            OperationStatus(op_status::Failed{"Failed to get object"}));
  EXPECT_EQ(s.file_operations[0].transferred_bytes, 0u);
  EXPECT_EQ(s.error_message, "Transfer failed: Failed to get object");
  EXPECT_FALSE(fs::exists(local_ / "gone.txt"));
  EXPECT_FALSE(fs::exists(local_ / "gone.txt.kel-part"));
}

TEST_F(Transfers, KeysThatWouldLeaveTheLocalFolderAreRefused) {
  AppState s = make_state();
  show_local(s.right_panel, local_);
  for (const std::string name : {"..", ".", "a\\b"}) {
    s.file_operations.clear();
    show_object(s.left_panel, "bucket", name, 3);
    apply(s, Action(ActionKind::Copy));
    ASSERT_EQ(s.file_operations.size(), 1u) << name;
    EXPECT_EQ(s.file_operations[0].status,
              OperationStatus(op_status::Failed{"Unsafe object key: '" + name + "'"}));
    EXPECT_EQ(s.error_message, "Transfer failed: Unsafe object key: '" + name + "'");
  }
  EXPECT_TRUE(fs::is_empty(local_));
}

TEST_F(Transfers, SetUpFailuresMarkTheEntryAndTheQueueMovesOn) {
  std::string bucket = make_bucket("setup");
  configure_gateway_buckets({bucket});
  write(local_ / "f.txt", "hello");
  AppState s = make_state();
  QueuedOperation unknown;
  unknown.operation_type = OperationType::Upload;
  unknown.source = (local_ / "f.txt").string();
  unknown.destination = "f.txt";
  unknown.profile = "default";
  unknown.bucket = "not-configured";
  QueuedOperation rename = unknown;
  rename.operation_type = OperationType::Rename;
  QueuedOperation good = unknown;
  good.bucket = bucket;
  good.total_bytes = 5;
  s.file_operations = {unknown, rename, good};
  run_queue(s);
  EXPECT_EQ(s.file_operations[0].status,
            OperationStatus(op_status::Failed{"Bucket config not found"}));
  EXPECT_EQ(s.file_operations[1].status,
            OperationStatus(op_status::Failed{"Operation type not supported in queue"}));
  EXPECT_EQ(s.file_operations[2].status, OperationStatus(op_status::Completed{}));
  EXPECT_EQ(object_hex(bucket, "f.txt"), hex("hello"));
}

TEST_F(Transfers, CancelStopsADownloadAndLeavesNoFile) {
  std::string bucket = make_bucket("cancel");
  configure_gateway_buckets({bucket});
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='big.bin', Body=b'z' * (64 << 20))");
  AppState s = make_state();
  show_object(s.left_panel, bucket, "big.bin", 64 << 20);
  show_local(s.right_panel, local_);
  apply(s, Action(ActionKind::Copy));
  s.start_next_transfer();
  ASSERT_TRUE(s.running_transfer);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::InProgress{}));
  write(local_ / "other.txt", "o");
  apply(s, Action(ActionKind::CancelTransfer));
  EXPECT_FALSE(s.running_transfer);
  EXPECT_FALSE(s.current_operation);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Cancelled{}));
  EXPECT_EQ(s.file_operations[0].transferred_bytes, 0u);
  EXPECT_EQ(s.error_message, "Transfer cancelled by user");
  // The task takes its temporary file away on its own thread; the folder it wrote to is read
  // again once it has ended, and shows neither file.
  collect_stopped(s);
  std::vector<std::string> shown;
  for (const PanelEntry& e : s.right_panel.list.entries) shown.push_back(e.name);
  EXPECT_NE(std::ranges::find(shown, "other.txt"), shown.end());  // made before the cancel
  EXPECT_EQ(std::ranges::find(shown, "big.bin.kel-part"), shown.end());
  EXPECT_FALSE(fs::exists(local_ / "big.bin"));
  EXPECT_FALSE(fs::exists(local_ / "big.bin.kel-part"));
  run_queue(s);  // a cancelled entry is never started again
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Cancelled{}));
}

// A cancel while the server stalls the upload's part returns at once; the multipart upload is
// aborted in the background on a connection of its own, past the one the server holds, and the
// next entry starts once the cancelled task has ended.
TEST_F(Transfers, CancelOfAStalledUploadAbortsItInTheBackgroundAndTheQueueGoesOn) {
  std::string bucket = make_bucket("stall");
  TcpRelay relay(s3_server().port);
  configure_gateway_buckets({bucket}, relay.endpoint());
  write(local_ / "big.bin", binary_content(2 * 10'485'760 + 1));
  write(local_ / "small.txt", "after");
  AppState s = make_state();
  s.file_operations = {upload(bucket, "big.bin"), upload(bucket, "small.txt")};
  relay.hold_after(12 << 20, TcpRelay::Hold::Open);  // inside the second part
  run_until_held(s, relay);
  ASSERT_TRUE(s.running_transfer);
  apply(s, Action(ActionKind::CancelTransfer));
  EXPECT_FALSE(s.running_transfer);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Cancelled{}));
  EXPECT_EQ(s.file_operations[1].status, OperationStatus(op_status::Queued{}));
  EXPECT_EQ(s.error_message, "Transfer cancelled by user");

  collect_stopped(s);
  EXPECT_TRUE(relay.holding());
  EXPECT_EQ(boto3_ok("print(len(s3.list_multipart_uploads(Bucket=" + py_str(bucket) +
                     ").get('Uploads', [])))"),
            "0\n");
  run_queue(s);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Cancelled{}));
  EXPECT_EQ(s.file_operations[1].status, OperationStatus(op_status::Completed{}));
  EXPECT_EQ(object_hex(bucket, "small.txt"), hex("after"));
}

// x while the first part of a multipart upload waits at the proxy: the abort that follows is
// answered 500 the first time and tried again, so no upload is left.
TEST_F(Transfers, XLeavesNoUploadWhenItsFirstAbortMeetsA500) {
  FaultProxy proxy(s3_server());
  std::string bucket = make_bucket("abort500");
  configure_gateway_buckets({bucket}, proxy.endpoint());
  write(local_ / "big.bin", binary_content(10'485'760 + 1));
  proxy.stall(is_upload_part);
  proxy.answer(is_abort_multipart,
               http_answer(500, "<Error><Code>InternalError</Code></Error>",
                           "Content-Type: application/xml\r\n"),
               1);
  AppState s = make_state();
  s.file_operations = {upload(bucket, "big.bin")};
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!proxy.wait_until_stalled(std::chrono::milliseconds(5))) {
    ASSERT_TRUE(s.check_transfer_completion(*terminal_, [](tui::Frame&, AppState&) {}));
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the part never reached the proxy";
  }
  ASSERT_TRUE(s.running_transfer);
  press(s, tui::KeyCode::character(U'x'));
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Cancelled{}));
  collect_stopped(s);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Cancelled{}));
  EXPECT_EQ(std::ranges::count_if(proxy.requests(), is_abort_multipart), 2);
  EXPECT_EQ(proxy.answered(), 1);
  EXPECT_EQ(boto3_ok("print(s3.list_objects_v2(Bucket=" + py_str(bucket) +
                     ")['KeyCount'], "
                     "len(s3.list_multipart_uploads(Bucket=" +
                     py_str(bucket) + ").get('Uploads', [])))"),
            "0 0\n");
}

// x while the last part of a multipart upload waits for its answer: the task aborts the upload
// instead of completing it, so neither an object nor an open upload is left, and the entry
// stays cancelled once the task has ended.
TEST_F(Transfers, XDuringTheLastPartLeavesNeitherObjectNorUpload) {
  std::string bucket = make_bucket("lastpart");
  TcpRelay relay(s3_server().port);
  configure_gateway_buckets({bucket}, relay.endpoint());
  write(local_ / "big.bin", binary_content(10'485'760 + 1'048'576));
  AppState s = make_state();
  s.file_operations = {upload(bucket, "big.bin")};
  // Past the first part and inside the second, the last: the server never answers it.
  relay.hold_after(10'485'760 + 524'288, TcpRelay::Hold::Open);
  run_until_held(s, relay);
  ASSERT_TRUE(s.running_transfer);
  press(s, tui::KeyCode::character(U'x'));
  EXPECT_FALSE(s.running_transfer);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Cancelled{}));
  collect_stopped(s);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Cancelled{}));
  EXPECT_EQ(s.error_message, "Transfer cancelled by user");
  EXPECT_EQ(boto3_ok("print(s3.list_objects_v2(Bucket=" + py_str(bucket) +
                     ")['KeyCount'], "
                     "len(s3.list_multipart_uploads(Bucket=" +
                     py_str(bucket) + ").get('Uploads', [])))"),
            "0 0\n");
}

TEST_F(Transfers, LocalCopyRunsAtOnce) {
  const std::string data = binary_content(20'000);
  write(local_ / "a.bin", data);
  write(other_ / "a.bin", "old content");
  AppState s = make_state();
  show_local(s.left_panel, local_);
  show_local(s.right_panel, other_);
  select(s, "a.bin");
  apply(s, Action(ActionKind::Copy));
  ASSERT_EQ(s.file_operations.size(), 1u);
  EXPECT_EQ(s.file_operations[0].operation_type, OperationType::Copy);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Completed{}));
  EXPECT_EQ(s.file_operations[0].transferred_bytes, data.size());
  EXPECT_EQ(s.success_message, "Copied: a.bin");
  EXPECT_TRUE(read(other_ / "a.bin") == data);
  EXPECT_FALSE(fs::exists(other_ / "a.bin.kel-part"));
  EXPECT_FALSE(s.current_operation);

  // Onto itself, by the same path or through a link to the folder: refused, nothing queued.
  fs::create_directory_symlink(local_, root_ / "alias");
  for (const fs::path& folder : {local_, root_ / "alias"}) {
    s.error_message.clear();
    show_local(s.right_panel, folder);
    apply(s, Action(ActionKind::Copy));
    EXPECT_EQ(s.error_message, "Cannot copy file to itself") << folder;
    EXPECT_EQ(s.file_operations.size(), 1u);
  }
  EXPECT_TRUE(read(local_ / "a.bin") == data);

  // A destination folder that vanished after it was listed.
  show_local(s.right_panel, other_);
  fs::remove_all(other_);
  apply(s, Action(ActionKind::Copy));
  ASSERT_EQ(s.file_operations.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<op_status::Failed>(s.file_operations[1].status));
  EXPECT_TRUE(s.error_message.starts_with("Copy failed: ")) << s.error_message;
  EXPECT_FALSE(fs::exists(other_));
}

TEST_F(Transfers, QueuedLocalCopyCreatesFoldersAndReportsAMissingSource) {
  write(local_ / "x.txt", "12345");
  AppState s = make_state();
  QueuedOperation ok;
  ok.operation_type = OperationType::Copy;
  ok.source = (local_ / "x.txt").string();
  ok.destination = (other_ / "new" / "deeper" / "x.txt").string();
  ok.total_bytes = 5;
  QueuedOperation missing = ok;
  missing.source = (local_ / "nope.txt").string();
  missing.destination = (other_ / "made" / "nope.txt").string();
  s.file_operations = {ok, missing};
  run_queue(s);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Completed{}));
  EXPECT_EQ(read(other_ / "new" / "deeper" / "x.txt"), "12345");
  auto* failed = std::get_if<op_status::Failed>(&s.file_operations[1].status);
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->message.starts_with("Source file not found: ")) << failed->message;
  EXPECT_TRUE(fs::is_directory(other_ / "made"));
  EXPECT_EQ(s.error_message, "Transfer failed: " + failed->message);
}

// The total an entry shows is the size its transfer took at its start, of the file a link leads
// to: a file replaced after it was queued shows its new size, and a link row (listed with the
// link's own size) the size of its file. Each ends at 100 %.
TEST_F(Transfers, TheTotalShownIsTheSizeTakenAtTheStart) {
  std::string bucket = make_bucket("total");
  configure_gateway_buckets({bucket});
  const std::string replacement = binary_content(123'456);
  write(local_ / "target.bin", binary_content(20'000));
  fs::create_symlink(local_ / "target.bin", local_ / "link.bin");
  AppState s = make_state();
  s.active_panel = 0;

  // Uploads through the prompt: one replaced by a larger file once queued, one of a link.
  s.right_panel.set_location(location::S3{"default", bucket, ""});
  write(local_ / "pic.bin", binary_content(70'000));
  show_local(s.left_panel, local_);
  for (const char* name : {"pic.bin", "link.bin"}) {
    select(s, name);
    apply(s, Action(ActionKind::Copy));
    apply(s, Action(ActionKind::InputSubmit));
  }
  ASSERT_EQ(s.file_operations.size(), 2u);
  EXPECT_EQ(s.file_operations[0].total_bytes, 70'000u);
  write(local_ / "pic.new", replacement);
  fs::rename(local_ / "pic.new", local_ / "pic.bin");
  run_queue(s);
  for (const QueuedOperation& done : s.file_operations) {
    SCOPED_TRACE(done.source);
    EXPECT_EQ(done.status, OperationStatus(op_status::Completed{})) << s.error_message;
    EXPECT_EQ(done.transferred_bytes, done.total_bytes);
  }
  EXPECT_EQ(s.file_operations[0].total_bytes, replacement.size());
  EXPECT_EQ(s.file_operations[1].total_bytes, 20'000u);
  EXPECT_TRUE(object_hex(bucket, "pic.bin") == hex(replacement));

  // The copy between two local panels of the link row.
  show_local(s.right_panel, other_);
  show_local(s.left_panel, local_);
  select(s, "link.bin");
  ASSERT_LT(s.active().list.visible_entry(s.active().selected)->size.value_or(0), 20'000u);
  apply(s, Action(ActionKind::Copy));
  ASSERT_EQ(s.file_operations.size(), 3u);
  EXPECT_EQ(s.file_operations[2].status, OperationStatus(op_status::Completed{}));
  EXPECT_EQ(s.file_operations[2].total_bytes, 20'000u);
  EXPECT_EQ(s.file_operations[2].transferred_bytes, 20'000u);

  // A queued local copy (as a folder copy queues its files) of a file replaced once queued.
  write(local_ / "x.txt", "12345");
  QueuedOperation copy;
  copy.operation_type = OperationType::Copy;
  copy.source = (local_ / "x.txt").string();
  copy.destination = (other_ / "x.txt").string();
  copy.total_bytes = 5;
  s.file_operations = {copy};
  write(local_ / "x.txt", "123456789");
  run_queue(s);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Completed{}));
  EXPECT_EQ(s.file_operations[0].total_bytes, 9u);
  EXPECT_EQ(s.file_operations[0].transferred_bytes, 9u);
}

// The GetObject of one key, as the proxy sees it.
FaultProxy::Match get_of(const std::string& key) {
  return
      [key](const ProxiedRequest& r) { return is_get_object(r) && r.target.ends_with("/" + key); };
}

std::size_t count_of(const std::vector<ProxiedRequest>& seen, std::size_t from,
                     const std::function<bool(const ProxiedRequest&)>& match) {
  return static_cast<std::size_t>(
      std::count_if(seen.begin() + static_cast<long>(from), seen.end(), match));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::ranges::sort(names);
  return names;
}

// How an answer is cut and what the entry then says: completed when `failure` is empty, else
// failed with exactly that text ("response error" is the HTTP layer's, for a body shorter than
// its Content-Length).
struct CutCase {
  const char* what;
  std::uint64_t after;
  bool keep_length;
  std::string failure;
};
constexpr std::uint64_t kWhole = std::uint64_t{1} << 40;

void expect_outcome(const QueuedOperation& op, const AppState& s, const CutCase& c) {
  if (c.failure.empty()) {
    EXPECT_EQ(op.status, OperationStatus(op_status::Completed{})) << s.error_message;
    return;
  }
  const auto* failed = std::get_if<op_status::Failed>(&op.status);
  ASSERT_NE(failed, nullptr) << "the entry did not fail";
  EXPECT_EQ(failed->message, c.failure);
  EXPECT_EQ(s.error_message, "Transfer failed: " + failed->message);
}

// F5 from an object row into a local folder that holds a good file of that name, while a proxy
// cuts the answer short. Without a Content-Length the body's early end looks like any other:
// only the size that a HeadObject on the answer's ETag gives shows it short. With one, the HTTP
// layer sees it short and the GET is not sent again. Either way the entry fails, the local file
// keeps its bytes and no part file is left; a whole answer without a length comes down.
TEST_F(Transfers, ADownloadIsTheWholeObjectOrNothing) {
  FaultProxy proxy(s3_server());
  std::string bucket = make_bucket("whole");
  configure_gateway_buckets({bucket}, proxy.endpoint());
  const std::string data = binary_content(300'000);
  put_pattern(bucket, "data.bin", data.size());
  const std::string etag = boto3_ok("print(s3.head_object(Bucket=" + py_str(bucket) +
                                    ", Key='data.bin')['ETag'], end='')");
  const CutCase cases[] = {
      {"cut, no length", 100'000, false, "Received 100000 bytes of an object of 300000 bytes"},
      {"cut, with length", 100'000, true, "response error"},
      {"empty, no length", 0, false, "Received 0 bytes of an object of 300000 bytes"},
      {"whole, no length", kWhole, false, ""},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    write(local_ / "data.bin", "good local copy");
    proxy.close_body_after(get_of("data.bin"), c.after, c.keep_length, 1);
    const std::size_t before = proxy.requests().size();
    AppState s = make_state();
    show_object(s.left_panel, bucket, "data.bin", static_cast<std::int64_t>(data.size()));
    show_local(s.right_panel, local_);
    s.active_panel = 0;
    press(s, tui::KeyCode::function(5));
    ASSERT_EQ(s.file_operations.size(), 1u);
    run_queue(s);
    const QueuedOperation& op = s.file_operations[0];
    expect_outcome(op, s, c);
    EXPECT_TRUE(read(local_ / "data.bin") == (c.failure.empty() ? data : "good local copy"));
    EXPECT_EQ(names_in(local_), std::vector<std::string>{"data.bin"});  // no part file
    EXPECT_EQ(op.total_bytes, data.size());
    const std::vector<ProxiedRequest> seen = proxy.requests();
    EXPECT_EQ(count_of(seen, before, is_get_object), 1u);  // never sent again
    // The look at the size: only for an answer without a length, and on its ETag.
    EXPECT_EQ(count_of(seen, before, is_head_object), c.keep_length ? 0u : 1u);
    EXPECT_EQ(count_of(seen, before,
                       [&](const ProxiedRequest& r) {
                         return is_head_object(r) && r.header("if-match") == etag;
                       }),
              c.keep_length ? 0u : 1u);
  }
  EXPECT_EQ(proxy.cut(), 4);

  // The object written anew between the end of its body and the look at its size: the look
  // finds another version, and the download fails as changed.
  write(local_ / "data.bin", "good local copy");
  proxy.close_body_after(get_of("data.bin"), kWhole, false, 1);
  proxy.stall(is_head_object);
  AppState s = make_state();
  show_object(s.left_panel, bucket, "data.bin", static_cast<std::int64_t>(data.size()));
  show_local(s.right_panel, local_);
  s.active_panel = 0;
  press(s, tui::KeyCode::function(5));
  run_until_stalled(s, proxy);  // the look at the size
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='data.bin', Body=b'new')");
  proxy.release_stalled();
  run_queue(s);
  expect_outcome(s.file_operations[0], s,
                 {"changed", 0, false, "Object changed since it was opened"});
  EXPECT_EQ(read(local_ / "data.bin"), "good local copy");
  EXPECT_EQ(names_in(local_), std::vector<std::string>{"data.bin"});
}

// F5 between two S3 panels of different profiles, so the bytes pass through kel, while a proxy
// in front of both buckets cuts the source's answer. Nothing reaches the destination: a small
// object is never put, a multipart upload with a part already sent is aborted, and a GET cut
// with its length is not sent again. A whole answer without a length is copied byte for byte.
TEST_F(Transfers, ACopyThroughKelOfAnAnswerCutShortLeavesNothingAtTheDestination) {
  FaultProxy proxy(s3_server());
  std::string from = make_bucket("cutfrom");
  std::string to = make_bucket("cutto");
  two_profiles(proxy, from, to);
  constexpr std::size_t kSmall = 3000;
  constexpr std::size_t kBig = 12 << 20;  // past one 10 MiB part
  put_pattern(from, "small.bin", kSmall);
  put_pattern(from, "big.bin", kBig);
  struct Case {
    CutCase cut;
    const char* key;
    std::size_t size;
    std::size_t parts_sent;
  };
  const Case cases[] = {
      {{"small, cut", 1000, false, "Received 1000 bytes of an object of 3000 bytes"},
       "small.bin",
       kSmall,
       0},
      {{"big, cut past a part", 11 << 20, false,
        "Received 11534336 bytes of an object of 12582912 bytes"},
       "big.bin",
       kBig,
       1},
      {{"big, cut past a part with its length", 11 << 20, true, "response error"},
       "big.bin",
       kBig,
       1},
      {{"big, whole without a length", kWhole, false, ""}, "big.bin", kBig, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut.what);
    boto3_ok("s3.delete_object(Bucket=" + py_str(to) + ", Key=" + py_str(c.key) + ")");
    proxy.close_body_after(get_of(c.key), c.cut.after, c.cut.keep_length, 1);
    const std::size_t before = proxy.requests().size();
    AppState s = make_state();
    show_object(s.left_panel, from, c.key, static_cast<std::int64_t>(c.size));
    s.right_panel.set_location(location::S3{"other", to, ""});
    s.active_panel = 0;
    press(s, tui::KeyCode::function(5));
    ASSERT_EQ(s.file_operations.size(), 1u);
    ASSERT_EQ(s.file_operations[0].operation_type, OperationType::S3Copy);
    run_queue(s);
    expect_outcome(s.file_operations[0], s, c.cut);
    const std::vector<ProxiedRequest> seen = proxy.requests();
    EXPECT_EQ(count_of(seen, before, is_get_object), 1u);
    EXPECT_EQ(count_of(seen, before, is_upload_part), c.parts_sent);
    const std::string sizes_and_uploads =
        "print([o['Size'] for o in s3.list_objects_v2(Bucket=" + py_str(to) +
        ").get('Contents', [])], len(s3.list_multipart_uploads(Bucket=" + py_str(to) +
        ").get('Uploads', [])), end='')";
    if (!c.cut.failure.empty()) {
      EXPECT_EQ(boto3_ok(sizes_and_uploads), "[] 0");
      EXPECT_EQ(
          count_of(seen, before,
                   [](const ProxiedRequest& r) { return r.method == "PUT" && !is_upload_part(r); }),
          0u);  // no PutObject
      EXPECT_EQ(count_of(seen, before, is_complete_multipart), 0u);
      EXPECT_EQ(count_of(seen, before, is_abort_multipart), c.parts_sent > 0 ? 1u : 0u);
    } else {
      EXPECT_EQ(boto3_ok(sizes_and_uploads), "[" + std::to_string(c.size) + "] 0");
      const std::string md5 =
          "import hashlib\nfor b in (" + py_str(from) + ", " + py_str(to) +
          "):\n    print(hashlib.md5(s3.get_object(Bucket=b, Key=" + py_str(c.key) +
          ")['Body'].read()).hexdigest())\n";
      const std::string both = boto3_ok(md5);
      ASSERT_EQ(both.size(), 66u) << both;
      EXPECT_EQ(both.substr(0, 33), both.substr(33));
    }
  }
}

// F5 of an object whose plain GET a gateway or cache in between answers with its first
// 100,000 bytes as "206 Partial Content" (a download over a user's file of that name, and a copy
// through kel), and of one whose body ends with its connection while the look at its size meets a
// server that ignores If-Match on HEAD after the object was replaced by a 100,000-byte one. Each
// entry fails saying why, the user's file keeps its bytes, no part file is left, nothing is
// written at the destination, and "Downloaded" never shows.
TEST_F(Transfers, APartialAnswerOrALookAtAnotherVersionCommitsNothing) {
  FaultProxy proxy(s3_server());
  std::string from = make_bucket("partfrom");
  std::string to = make_bucket("partto");
  two_profiles(proxy, from, to);
  const std::string data = binary_content(300'000);
  const std::string sizes =
      "print([o['Size'] for o in s3.list_objects_v2(Bucket=" + py_str(to) +
      ").get('Contents', [])], len(s3.list_multipart_uploads(Bucket=" + py_str(to) +
      ").get('Uploads', [])), end='')";
  for (const bool download : {true, false}) {
    for (const bool partial : {true, false}) {
      SCOPED_TRACE(std::string(download ? "download, " : "copy through kel, ") +
                   (partial ? "206" : "look at another version"));
      put_pattern(from, "data.bin", data.size());
      write(local_ / "data.bin", "good local copy");
      proxy.forward_all();
      proxy.ignore_if_match(false);
      if (partial) {
        proxy.answer(
            get_of("data.bin"),
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99999/300000\r\n"
            "Content-Length: 100000\r\nETag: \"d41d8cd98f00b204e9800998ecf8427e\"\r\n\r\n" +
                data.substr(0, 100'000),
            1);
      } else {
        proxy.close_body_after(get_of("data.bin"), 100'000, false, 1);
        proxy.stall(is_head_object);
      }
      const std::size_t before = proxy.requests().size();
      AppState s = make_state();
      show_object(s.left_panel, from, "data.bin", static_cast<std::int64_t>(data.size()));
      if (download) {
        show_local(s.right_panel, local_);
      } else {
        s.right_panel.set_location(location::S3{"other", to, ""});
      }
      s.active_panel = 0;
      press(s, tui::KeyCode::function(5));
      ASSERT_EQ(s.file_operations.size(), 1u);
      if (!partial) {
        run_until_stalled(s, proxy);  // the look at the size
        // Replaced by as many bytes as came, and the look's condition no longer checked.
        boto3_ok("s3.put_object(Bucket=" + py_str(from) + ", Key='data.bin', Body=b'n' * 100000)");
        proxy.ignore_if_match();
        proxy.release_stalled();
      }
      run_queue(s);
      const std::string why = partial    ? "Received bytes 0-99999 of an object of 300000 bytes"
                              : download ? "Object changed since it was opened"
                                         : "Source changed during the copy";
      expect_outcome(s.file_operations[0], s, {"", 0, false, why});
      EXPECT_EQ(s.success_message.find(download ? "Downloaded" : "S3 copy completed"),
                std::string::npos)
          << s.success_message;
      EXPECT_TRUE(read(local_ / "data.bin") == "good local copy");
      EXPECT_EQ(names_in(local_), std::vector<std::string>{"data.bin"});  // no part file
      EXPECT_EQ(boto3_ok(sizes), "[] 0");
      const std::vector<ProxiedRequest> seen = proxy.requests();
      EXPECT_EQ(count_of(seen, before, is_get_object), 1u);  // never sent again
      EXPECT_EQ(count_of(seen, before, is_head_object), partial ? 0u : 1u);
      EXPECT_EQ(count_of(seen, before, [](const ProxiedRequest& r) { return r.method == "PUT"; }),
                0u);
    }
  }
}

// The row of an object replaced by a 3,000-byte one after it was listed at 20 MiB shows the
// answer's size, whether the answer says it (its Content-Length) or the look after a body
// without one does, for a download and for a copy through kel.
TEST_F(Transfers, TheRowShowsTheSizeOfTheAnswerNotOfTheListing) {
  FaultProxy proxy(s3_server());
  std::string from = make_bucket("sizefrom");
  std::string to = make_bucket("sizeto");
  two_profiles(proxy, from, to);
  put_pattern(from, "obj.bin", 3000);
  constexpr std::int64_t kListed = 20 << 20;
  enum class Kind { Download, CopyThroughKel, CopyByTheServer };
  for (const bool with_length : {true, false}) {
    for (const Kind kind : {Kind::Download, Kind::CopyThroughKel, Kind::CopyByTheServer}) {
      // The server's copy reads no body: there is no answer to strip the length of.
      if (kind == Kind::CopyByTheServer && !with_length) continue;
      SCOPED_TRACE(std::string(kind == Kind::Download         ? "download"
                               : kind == Kind::CopyThroughKel ? "copy through kel"
                                                              : "copy by the server") +
                   (with_length ? ", with length" : ", without length"));
      if (!with_length) proxy.close_body_after(get_of("obj.bin"), kWhole, false, 1);
      fs::remove(local_ / "obj.bin");
      AppState s = make_state();
      show_object(s.left_panel, from, "obj.bin", kListed);
      if (kind == Kind::Download) {
        show_local(s.right_panel, local_);
      } else if (kind == Kind::CopyThroughKel) {
        s.right_panel.set_location(location::S3{"other", to, ""});
      } else {
        s.right_panel.set_location(location::S3{"default", from, "copied/"});
      }
      s.active_panel = 0;
      press(s, tui::KeyCode::function(5));
      ASSERT_EQ(s.file_operations.size(), 1u);
      EXPECT_EQ(s.file_operations[0].total_bytes, static_cast<std::uint64_t>(kListed));
      run_queue(s);
      const QueuedOperation& op = s.file_operations[0];
      EXPECT_EQ(op.status, OperationStatus(op_status::Completed{})) << s.error_message;
      EXPECT_EQ(op.total_bytes, 3000u);
      const std::string line = ui::operation_line(op, false, 120);
      EXPECT_NE(line.find("│ 2.93 KB / 2.93 KB (100%)"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(proxy.cut(), 2);
}

// While the transfer of an object replaced since it was listed (listed at 1,000 bytes, now
// 3 MiB) still runs, the screen's queue row already shows the answer's size: for a download
// and a copy through kel, with the body held at the proxy after its first MiB; for a copy by
// the server, the size its HeadObject found, while its CopyObject waits.
TEST_F(Transfers, TheRowShowsTheAnswersSizeWhileTheTransferRuns) {
  FaultProxy proxy(s3_server());
  std::string from = make_bucket("runfrom");
  std::string to = make_bucket("runto");
  two_profiles(proxy, from, to);
  enum class Kind { Download, CopyThroughKel, CopyByTheServer };
  struct Case {
    const char* what;
    Kind kind;
    std::string running;  // the row's bytes while held
  };
  const Case cases[] = {
      {"download", Kind::Download, "1.00 MB / 3.00 MB ( 33%)"},
      {"copy through kel", Kind::CopyThroughKel, "1.00 MB / 3.00 MB ( 33%)"},
      {"copy by the server", Kind::CopyByTheServer, "0 B / 3.00 MB (  0%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boto3_ok("s3.put_object(Bucket=" + py_str(from) + ", Key='obj.bin', Body=b'o' * 1000)");
    fs::remove(local_ / "obj.bin");
    AppState s = make_state();
    show_object(s.left_panel, from, "obj.bin", 1000);
    if (c.kind == Kind::Download) {
      show_local(s.right_panel, local_);
    } else if (c.kind == Kind::CopyThroughKel) {
      s.right_panel.set_location(location::S3{"other", to, ""});
    } else {
      s.right_panel.set_location(location::S3{"default", from, "copied/"});
    }
    s.active_panel = 0;
    boto3_ok("s3.put_object(Bucket=" + py_str(from) + ", Key='obj.bin', Body=b'n' * (3 << 20))");
    if (c.kind == Kind::CopyByTheServer) {
      proxy.stall(is_copy_object);
    } else {
      proxy.stall_body_after(get_of("obj.bin"), 1 << 20);
    }
    press(s, tui::KeyCode::function(5));
    ASSERT_EQ(s.file_operations.size(), 1u);
    ASSERT_TRUE(render(s, 120, 40).contains("0 B / 1000 B (  0%)"));

    // Passes of the transfer step until the row shows it, or the transfer has ended without.
    bool shown = false, ended = false;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!shown && !ended && std::chrono::steady_clock::now() < give_up) {
      ASSERT_TRUE(s.check_transfer_completion(*terminal_, [](tui::Frame&, AppState&) {}));
      shown = s.running_transfer && render(s, 120, 40).contains(c.running);
      ended = !s.running_transfer && !is_queued(s.file_operations[0]);
      if (!shown && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(shown) << "the running row never showed " << c.running << ":\n"
                       << ui::operation_line(s.file_operations[0], false, 120);
    proxy.release_stalled();
    run_queue(s);
    EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Completed{}))
        << s.error_message;
    EXPECT_TRUE(render(s, 120, 40).contains("3.00 MB / 3.00 MB (100%)"));
  }
}

QueuedOperation with_status(OperationStatus st) {
  QueuedOperation op;
  op.status = std::move(st);
  return op;
}

TEST(TransferQueueCommands, ClearKeepsWaitingAndRunningEntries) {
  AppState s;
  s.file_operations = {with_status(op_status::Completed{}), with_status(op_status::InProgress{}),
                       with_status(op_status::Queued{}), with_status(op_status::Failed{"x"})};
  s.current_operation = 1;
  s.queue_selection = 3;
  s.update(Action(ActionKind::ClearFinishedTransfers));
  ASSERT_EQ(s.file_operations.size(), 2u);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::InProgress{}));
  EXPECT_EQ(s.current_operation, std::optional<std::size_t>(0));
  EXPECT_EQ(s.queue_selection, 1u);

  s.file_operations = {with_status(op_status::Cancelled{}), with_status(op_status::Completed{})};
  s.current_operation.reset();
  s.queue_focused = true;
  s.update(Action(ActionKind::ClearFinishedTransfers));
  EXPECT_TRUE(s.file_operations.empty());
  EXPECT_FALSE(s.queue_focused);
  EXPECT_EQ(s.queue_selection, 0u);
}

TEST(TransferQueueCommands, RemoveTakesTheLastIdleEntryAndMovesTheRunningIndex) {
  AppState s;
  s.file_operations = {with_status(op_status::Queued{}), with_status(op_status::InProgress{}),
                       with_status(op_status::Completed{})};
  s.current_operation = 1;
  s.queue_selection = 0;
  s.update(Action(ActionKind::RemoveTransfer));
  ASSERT_EQ(s.file_operations.size(), 2u);
  EXPECT_EQ(s.current_operation, std::optional<std::size_t>(1));
  s.update(Action(ActionKind::RemoveTransfer));  // the Queued one ahead of the running one
  ASSERT_EQ(s.file_operations.size(), 1u);
  EXPECT_EQ(s.current_operation, std::optional<std::size_t>(0));
  s.update(Action(ActionKind::RemoveTransfer));  // only the running one is left
  EXPECT_EQ(s.file_operations.size(), 1u);
  s.update(Action(ActionKind::CancelTransfer));  // nothing runs: nothing changes
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::InProgress{}));
  EXPECT_TRUE(s.error_message.empty());
}

}  // namespace
}  // namespace kel::testing
