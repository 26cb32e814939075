// Moves one file up to S3 and back down through the S3 client, the way the transfer queue
// does: a multipart upload of 10 MiB parts with one part in flight from one reused buffer,
// and a download streamed to a file. The endpoint and keys come from S3_ENDPOINT,
// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_DEFAULT_REGION.
//
//   aws_transfer_bench up <file> <bucket> <key>
//   aws_transfer_bench down <bucket> <key> <file>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aws/errors.hpp"
#include "aws/s3_client.hpp"

namespace {

using namespace kel;
using namespace kel::aws;

// A single buffer of this size is reused for every part.
constexpr std::size_t kPartSize = 10 * 1024 * 1024;

std::string env(const char* name) {
  // A missing variable ends the process with status 2 before any client is built.
  const char* v = std::getenv(name);
  if (v == nullptr) {
    std::fprintf(stderr, "%s is not set\n", name);
    std::exit(2);
  }
  return v;
}

// Prints the error and returns 1, so callers can return its value as the exit status.
int die(const char* what, const Error& e) {
  std::fprintf(stderr, "%s: %s\n", what, describe_error(e).c_str());
  return 1;
}

int upload(const s3::S3Client& client, const char* path, const std::string& bucket,
           const std::string& key) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return die("open", Error::from_errno(errno));
  auto created = client.create_multipart_upload({bucket, key, {}});
  // Every later call needs the upload id, so an answer without one stops the upload.
  if (!created || !created->upload_id) return die("create", created.error());
  const std::string& id = *created->upload_id;
  std::vector<char> buffer(kPartSize);
  std::vector<s3::CompletedPart> parts;
  // Part numbers start at 1 and rise by one for each filled buffer.
  for (int number = 1;; ++number) {
    std::size_t filled = 0;
    // read may return fewer bytes than asked, so it is repeated until the buffer is full or the
    // file ends. Only the last part can be short.
    while (filled < buffer.size()) {
      ssize_t n = read(fd, buffer.data() + filled, buffer.size() - filled);
      if (n < 0) return die("read", Error::from_errno(errno));
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    // A read that returns nothing ends the loop, so an empty file completes with no parts.
    if (filled == 0) break;
    auto part =
        client.upload_part({bucket, key, id, number, http::ByteView(buffer.data(), filled)});
    if (!part || !part->etag) {
      (void)client.abort_multipart_upload({bucket, key, id});
      return die("part", part ? Error("no ETag") : part.error());
    }
    // Each part's number and ETag are kept in order for the completing call.
    parts.push_back({number, *part->etag});
  }
  close(fd);
  auto done = client.complete_multipart_upload({bucket, key, id, parts});
  if (!done) return die("complete", done.error());
  return 0;
}

int download(const s3::S3Client& client, const std::string& bucket, const std::string& key,
             const char* path) {
  // An existing file is truncated and a new one gets mode 0600.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return die("open", Error::from_errno(errno));
  s3::ObjectSink sink;
  // write can be partial, so the loop writes until the chunk is done. An error returned here ends
  // the download.
  sink.on_chunk = [fd](std::span<const char> chunk) -> Result<void> {
    const char* p = chunk.data();
    std::size_t left = chunk.size();
    while (left > 0) {
      ssize_t n = write(fd, p, left);
      if (n < 0) return fail(Error::from_errno(errno));
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return {};
  };
  auto head = client.get_object({bucket, key, std::nullopt}, sink);
  if (!head) return die("get", head.error());
  // close is checked because a write error can appear only when the file is closed.
  if (close(fd) != 0) return die("close", Error::from_errno(errno));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s up <file> <bucket> <key> | down <bucket> <key> <file>\n",
                 argv[0]);
    return 2;
  }
  s3::S3ClientConfig config;
  config.region = env("AWS_DEFAULT_REGION");
  config.credentials = fixed_credentials(
      {env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY"), std::nullopt, std::nullopt, "env"});
  config.endpoint_url = env("S3_ENDPOINT");
  // Path-style addressing, so the bucket goes in the path of S3_ENDPOINT.
  config.force_path_style = true;
  s3::S3Client client(std::move(config));
  if (std::strcmp(argv[1], "up") == 0) return upload(client, argv[2], argv[3], argv[4]);
  if (std::strcmp(argv[1], "down") == 0) return download(client, argv[2], argv[3], argv[4]);
  // A mode other than "up" or "down" exits with 2, the same as a usage error.
  return 2;
}
