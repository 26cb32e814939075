// Tests of the fault proxy in front of the gateway: signed requests pass (and still pass, signed
// anew, when the proxy drops their Range or If-Match), canned answers keep the connection for the
// next request, a held proxy moves nothing until released and still ends cleanly, a stalled
// request waits alone, and a cut answer ends its body by closing the connection.
#include "tests/support/fault_proxy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace kel::testing {
namespace {

// A plain client socket on the proxy, closed with the object.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "cannot connect to the proxy";
    }
  }
  ~RawClient() { ::close(fd_); }

  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // One answer with a Content-Length body; none when the connection ends first.
  std::optional<std::string> answer() {
    while (true) {
      std::size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        std::size_t at = buf_.find("Content-Length: ");
        if (at == std::string::npos) at = buf_.find("content-length: ");
        if (at != std::string::npos && at < end) length = std::stoul(buf_.substr(at + 16));
        if (buf_.size() >= end + 4 + length) {
          std::string out = buf_.substr(0, end + 4 + length);
          buf_.erase(0, out.size());
          return out;
        }
      }
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

// A Range or an If-Match taken off on the way, with the request signed anew so that the gateway
// takes it: the gateway then answers as a server that knows neither would.
TEST(FaultProxy, SignedReadsPassAndAreSignedAnewWithoutTheirRangeOrCondition) {
  struct Case {
    const char* call;  // of boto3's client
    const char* argument;
    const char* header;
    const char* sent;  // the header's value, as the client sent it
    const char* honoured;
    const char* ignored;
  };
  const Case cases[] = {
      {"get_object", "Range='bytes=2-4'", "range", "bytes=2-4", "206 b'234'\n",
       "200 b'0123456789'\n"},
      {"get_object", "IfMatch='\"0\"'", "if-match", "\"0\"", "412\n", "200 b'0123456789'\n"},
      {"head_object", "IfMatch='\"0\"'", "if-match", "\"0\"", "412\n", "200 b''\n"},
  };
  const std::string bucket = make_bucket("proxy signed");
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='k', Body=b'0123456789')");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.argument);
    FaultProxy proxy(s3_server());
    const std::string script =
        "from botocore.exceptions import ClientError\n"
        "s3p = client('s3', " +
        py_str(proxy.endpoint()) +
        ")\n"
        "try:\n"
        "    r = s3p." +
        c.call + "(Bucket=" + py_str(bucket) + ", Key='k', " + c.argument +
        ")\n"
        "    print(r['ResponseMetadata']['HTTPStatusCode'], r['Body'].read() if 'Body' in r "
        "else b'')\n"
        "except ClientError as e:\n"
        "    print(e.response['ResponseMetadata']['HTTPStatusCode'])\n";
    EXPECT_EQ(boto3_ok(script), c.honoured);
    if (std::string(c.header) == "range") {
      proxy.ignore_range();
    } else {
      proxy.ignore_if_match();
    }
    EXPECT_EQ(boto3_ok(script), c.ignored);
    const std::vector<ProxiedRequest> seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].header(c.header), c.sent);  // as the client sent it
  }
}

TEST(FaultProxy, CannedAnswersKeepTheConnectionAndTheRestIsForwarded) {
  FaultProxy proxy(s3_server());
  proxy.answer(is_copy_object, ok_answer("<Foo/>"), 1);
  RawClient client(proxy.port());
  const std::string copy =
      "PUT /b/k HTTP/1.1\r\nHost: 127.0.0.1\r\nx-amz-copy-source: b/src\r\n"
      "Content-Length: 3\r\n\r\nabc";
  client.send(copy);
  std::optional<std::string> first = client.answer();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, ok_answer("<Foo/>"));
  // The rule is spent: the same request goes to the gateway, which refuses the unsigned copy.
  // Its body waits for the "100 Continue" it asks for, which the proxy gives itself.
  std::string expecting = copy;
  expecting.insert(expecting.find("\r\n\r\n"), "\r\nExpect: 100-continue");
  client.send(expecting.substr(0, expecting.size() - 3));
  EXPECT_EQ(client.answer(), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("abc");
  std::optional<std::string> second = client.answer();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->starts_with("HTTP/1.1 4")) << *second;
  EXPECT_EQ(proxy.answered(), 1);
  ASSERT_EQ(proxy.requests().size(), 2u);
  EXPECT_TRUE(is_copy_object(proxy.requests()[0]));
  EXPECT_FALSE(is_upload_part_copy(proxy.requests()[0]));
}

TEST(FaultProxy, HeldProxyMovesNothingUntilReleasedAndEndsCleanlyWhileHeld) {
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  {
    FaultProxy proxy(s3_server());
    proxy.answer([](const ProxiedRequest&) { return true; }, ok_answer("canned"));
    proxy.hold();
    RawClient client(proxy.port());
    client.send(request);
    EXPECT_TRUE(proxy.requests().empty());  // not even read
    proxy.release();
    std::optional<std::string> answer = client.answer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, ok_answer("canned"));
  }
  std::optional<RawClient> client;
  {
    FaultProxy proxy(s3_server());
    proxy.hold();
    client.emplace(proxy.port());
    client->send(request);
  }
  EXPECT_FALSE(client->answer().has_value());  // closed by the proxy's end
}

TEST(FaultProxy, StalledRequestsWaitWhileOthersPassAndEndCleanlyWhileStalled) {
  const std::string abort = "DELETE /b/k?uploadId=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  {
    FaultProxy proxy(s3_server());
    proxy.answer([](const ProxiedRequest&) { return true; }, ok_answer("canned"));
    proxy.stall(is_abort_multipart);
    RawClient stalled(proxy.port());
    stalled.send(abort);
    ASSERT_TRUE(proxy.wait_until_stalled());
    RawClient other(proxy.port());
    other.send(get);
    EXPECT_EQ(other.answer(), ok_answer("canned"));
    EXPECT_EQ(proxy.answered(), 1);  // the stalled one not yet
    proxy.release_stalled();
    EXPECT_EQ(stalled.answer(), ok_answer("canned"));
    EXPECT_EQ(proxy.answered(), 2);
  }
  std::optional<RawClient> client;
  {
    FaultProxy proxy(s3_server());
    proxy.stall(is_abort_multipart);
    client.emplace(proxy.port());
    client->send(abort);
    ASSERT_TRUE(proxy.wait_until_stalled());
  }
  EXPECT_FALSE(client->answer().has_value());  // closed by the proxy's end
}

TEST(FaultProxy, CutAnswersEndTheirBodyWithTheConnectionWithOrWithoutTheirLength) {
  const S3Server& server = s3_server();
  FaultProxy proxy(server);
  const std::string bucket = make_bucket("proxy cut");
  boto3_ok("s3.put_object(Bucket=" + py_str(bucket) + ", Key='k', Body=b'0123456789')");
  const std::string get = "s3p = client('s3', " + py_str(proxy.endpoint()) +
                          ")\n"
                          "r = s3p.get_object(Bucket=" +
                          py_str(bucket) +
                          ", Key='k')\n"
                          "h = r['ResponseMetadata']['HTTPHeaders']\n"
                          "try:\n"
                          "    body = r['Body'].read()\n"
                          "except Exception:\n"
                          "    body = 'short'\n"
                          "print(h.get('content-length'), h.get('connection'), body)\n";
  proxy.close_body_after(is_get_object, 4, false, 1);
  EXPECT_EQ(boto3_ok(get), "None close b'0123'\n");
  proxy.close_body_after(is_get_object, 100, false, 1);
  EXPECT_EQ(boto3_ok(get), "None close b'0123456789'\n");
  proxy.close_body_after(is_get_object, 4, true, 1);
  EXPECT_EQ(boto3_ok(get), "10 close short\n");
  // The rules are spent: the answer comes as the gateway gave it.
  EXPECT_EQ(boto3_ok(get), "10 Keep-Alive b'0123456789'\n");
  EXPECT_EQ(proxy.cut(), 3);
  EXPECT_EQ(proxy.requests().size(), 4u);
}

}  // namespace
}  // namespace kel::testing
