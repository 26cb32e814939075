// Listings of a bucket: one folder level (every page of a delimited listing collected, folder
// markers hidden, folders first), and every object below a prefix at any depth.
#include <algorithm>
#include <chrono>

#include "aws/errors.hpp"
#include "aws/s3_client.hpp"
#include "operations/s3.hpp"

namespace kel {

namespace {

// Keeps only whole seconds of a listed time; floor rounds toward the past, so 12.7 s past a second
// gives that second, and a time before the epoch moves down rather than toward zero.
UtcDateTime whole_seconds(aws::TimePoint t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  return UtcDateTime{secs, 0};
}

}  // namespace

// Collects every page of ListObjectsV2 for the prefix by following continuation tokens until a
// page is not truncated. With one_level, the "/" delimiter makes deeper keys come back as common
// prefixes. These are added as folders of size 0 with no time, ahead of that page's objects.
Result<std::vector<S3ObjectInfo>> S3Manager::list_pages(const std::string& prefix, bool one_level,
                                                        std::stop_token stop) const {
  std::vector<S3ObjectInfo> out;
  std::optional<std::string> token;
  while (true) {
    aws::s3::ListObjectsV2Request request;
    request.bucket = bucket;
    request.prefix = prefix;
    if (one_level) request.delimiter = "/";
    request.continuation_token = token;
    Result<aws::s3::ListObjectsV2Result> page = client->list_objects_v2(request, stop);
    if (!page) return fail(std::move(page.error()));

    for (std::string& folder : page->common_prefixes) {
      out.push_back({std::move(folder), 0, std::nullopt, true});
    }
    for (aws::s3::ListedObject& object : page->contents) {
      // Skips the prefix's own marker and any key ending in '/', so folder markers never show as
      // files; under prefix "a/", keys "a/" and "a/b/" are dropped while "a/c" stays.
      if (object.key.empty() || object.key == prefix || object.key.ends_with('/')) continue;
      std::optional<UtcDateTime> modified;
      if (object.last_modified) modified = whole_seconds(*object.last_modified);
      out.push_back({std::move(object.key), object.size.value_or(0), modified, false});
    }
    // A page that does not say it is truncated is taken as the last one.
    if (!page->is_truncated.value_or(false)) return out;
    // A page that claims more without a new token would be asked for again and again.
    const std::optional<std::string>& next = page->next_continuation_token;
    if (!next || next->empty() || next == token) {
      return fail(aws::client_error(aws::ErrorKind::Response,
                                    "a truncated page without a new continuation token"));
    }
    token = next;
  }
}

Result<std::vector<S3ObjectInfo>> S3Manager::list_objects(const std::string& prefix,
                                                          std::stop_token stop) const {
  auto listed = list_pages(prefix, true, stop);
  if (!listed) {
    return fail("Failed to list objects in bucket '" + bucket +
                "': " + s3_rules::short_kind(listed.error()));
  }
  // Folders come before files, each group in key order; a folder "z/" precedes a file "a.txt".
  std::stable_sort(listed->begin(), listed->end(),
                   [](const S3ObjectInfo& a, const S3ObjectInfo& b) {
                     if (a.is_folder != b.is_folder) return a.is_folder;
                     return a.key < b.key;
                   });
  return listed;
}

Result<std::vector<S3ObjectInfo>> S3Manager::list_all_objects(const std::string& prefix,
                                                              std::stop_token stop) const {
  return list_pages(prefix, false, stop);
}

}  // namespace kel
