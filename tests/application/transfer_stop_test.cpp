// x pressed at the last moments of multipart transfers against the loopback gateway, through
// the real event loop: with every part answered and CompleteMultipartUpload next, the stop
// leaves neither an object nor an open upload, as boto3 sees the bucket; after a part failed
// for good, the failure is what the entry shows. A thread types the keys once the task is held
// where the test wants it (at a commit point, or a request stalled at a fault proxy), never
// after a time.
#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "application/event_loop.hpp"
#include "tests/application/dir_copy_fixture.hpp"
#include "tests/application/transfer_keys.hpp"
#include "tests/support/fault_proxy.hpp"

namespace kel::testing {
namespace {

constexpr std::size_t kOneByteOver = 5'242'881;  // the smallest multipart upload or copy

// The answer of a gateway that fails every time: retried, then given up.
std::string internal_error() {
  const std::string body =
      "<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message>"
      "</Error>";
  return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/xml\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class TransferStop : public DirCopyTest<GatewayAppFixture> {
 protected:
  void SetUp() override {
    DirCopyTest<GatewayAppFixture>::SetUp();
    credentials("[default]\n[other]\n");
  }

  // The left panel on a local folder holding "big.bin" of `size` bytes, selected, the right one
  // on the bucket, and F5 Enter typed: the upload is queued by the prompt.
  AppState uploading(TypedKeys& pipe, const std::string& bucket, std::size_t size) {
    write(local_ / "big.bin", pattern(size));
    AppState s = make_state();
    show_local(s.left_panel, local_);
    s.right_panel.set_location(location::S3{"default", bucket, ""});
    s.active_panel = 0;
    select(s, "big.bin");
    pipe.send(std::string(keys::F5) + keys::Enter);
    return s;
  }

  // The left panel on the object "big.bin" of the bucket, made by boto3, the right one on the
  // destination bucket of `profile`, and F5 typed: the copy is queued.
  AppState copying(TypedKeys& pipe, const std::string& from, const std::string& profile,
                   const std::string& to, std::size_t size) {
    boto3_ok("s3.put_object(Bucket=" + py_str(from) + ", Key='big.bin', Body=b'k' * " +
             std::to_string(size) + ")");
    AppState s = make_state();
    const auto bytes = static_cast<std::int64_t>(size);
    s.left_panel.set_location(location::S3{"default", from, ""});
    s.left_panel.list.set_entries({PanelEntry{
        size, "big.bin", entry_data::S3Object{"big.bin", bytes}, std::nullopt, EntryKind::File}});
    s.right_panel.set_location(location::S3{profile, to, ""});
    s.active_panel = 0;
    pipe.send(keys::F5);
    return s;
  }

  // Runs the event loop on the state while a thread of its own waits until `held` tells that
  // the task is held, presses x if it is, and ends the loop with F10. `release` then lets the
  // task go on, and the queue is run until every task has ended and been taken in. Whether the
  // task was held.
  bool x_while_held(AppState& s, TypedKeys& pipe, const std::function<bool()>& held,
                    const std::function<void()>& release) {
    bool was_held = false;
    std::thread typist([&] {
      was_held = held();
      if (was_held) pipe.send("x");
      pipe.send(keys::F10);
    });
    auto ended = run_event_loop(loop_.terminal(), pipe.input(), s);
    typist.join();
    release();
    EXPECT_TRUE(ended) << ended.error().message();
    loop_.run_queue(s);
    return was_held;
  }

  // "<objects> <open multipart uploads>" in the bucket.
  static std::string objects_and_uploads(const std::string& bucket) {
    return boto3_ok("print(s3.list_objects_v2(Bucket=" + py_str(bucket) +
                    ")['KeyCount'], len(s3.list_multipart_uploads(Bucket=" + py_str(bucket) +
                    ").get('Uploads', [])), end='')");
  }
};

// x once every part is answered and the upload is about to be completed: the task aborts it
// instead, for the multipart upload, the multipart copy inside the service and the copy
// streamed between two connections alike.
TEST_F(TransferStop, XBeforeTheCompletionLeavesNeitherObjectNorUpload) {
  enum class Kind { Upload, CopyInService, CopyBetweenConnections };
  const std::pair<Kind, const char*> cases[] = {{Kind::Upload, "multipart upload"},
                                                {Kind::CopyInService, "multipart copy"},
                                                {Kind::CopyBetweenConnections, "streamed copy"}};
  for (const auto& [kind, what] : cases) {
    SCOPED_TRACE(what);
    const std::string from = make_bucket("xfrom");
    const std::string to = make_bucket("xto");
    const char* profile = kind == Kind::CopyBetweenConnections ? "other" : "default";
    configure_gateway_profiles({{"default", from}, {profile, to}});
    CommitHold hold(CommitPoint::BeforeComplete);
    TypedKeys pipe;
    AppState s = kind == Kind::Upload ? uploading(pipe, to, kOneByteOver)
                                      : copying(pipe, from, profile, to, kOneByteOver);
    ASSERT_TRUE(x_while_held(
        s, pipe, [&] { return hold.wait_until_held(); }, [&] { hold.release(); }))
        << "the transfer never came to its completion";

    ASSERT_EQ(s.file_operations.size(), 1u);
    EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Cancelled{}))
        << s.error_message;
    EXPECT_EQ(s.error_message, "Transfer cancelled by user");
    EXPECT_EQ(objects_and_uploads(to), "0 0");
  }
}

// x while a multipart upload is being aborted after its part failed for good (a 500 on every
// attempt): the failure came first, so the entry ends failed with its text, which takes the
// place of the cancel's message. x while that part still waits for its answer: the stop is what
// ends it, and the entry stays cancelled.
TEST_F(TransferStop, AFailureBeforeTheStopStaysAFailure) {
  const std::string refused = "Failed to upload part 1: service error";
  struct Case {
    const char* what;
    bool part_refused;
    FaultProxy::Match stalled;
    OperationStatus status;
    std::string message;
  };
  const Case cases[] = {{"x during the abort of the failed upload", true, is_abort_multipart,
                         op_status::Failed{refused}, "Transfer failed: " + refused},
                        {"x while the part waits for its answer", false, is_upload_part,
                         op_status::Cancelled{}, "Transfer cancelled by user"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultProxy proxy(s3_server());
    if (c.part_refused) proxy.answer(is_upload_part, internal_error());
    proxy.stall(c.stalled);
    const std::string bucket = make_bucket("xfail");
    configure_gateway_buckets({bucket}, proxy.endpoint());
    TypedKeys pipe;
    AppState s = uploading(pipe, bucket, kOneByteOver);
    ASSERT_TRUE(x_while_held(
        s, pipe, [&] { return proxy.wait_until_stalled(); }, [&] { proxy.release_stalled(); }))
        << "the request to stall never came";

    ASSERT_EQ(s.file_operations.size(), 1u);
    EXPECT_EQ(s.file_operations[0].status, c.status);
    EXPECT_EQ(s.error_message, c.message);
    const std::vector<ProxiedRequest> seen = proxy.requests();
    EXPECT_EQ(std::ranges::count_if(seen, is_upload_part), c.part_refused ? 3 : 1);
    EXPECT_EQ(std::ranges::count_if(seen, is_abort_multipart), 1);
  }
}

}  // namespace
}  // namespace kel::testing
