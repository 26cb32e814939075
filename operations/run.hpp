// The transfer queue's records: queued entries, their kinds and states, and the one running
// transfer with its shared byte counter and shared entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "runtime/task.hpp"

namespace kel {

enum class OperationType : std::uint8_t {
  Upload = 0,
  Download = 1,
  Copy = 2,
  S3Copy = 3,
  Rename = 4
};

namespace op_status {
struct Queued {
  bool operator==(const Queued&) const = default;
};
struct InProgress {
  bool operator==(const InProgress&) const = default;
};
struct Completed {
  bool operator==(const Completed&) const = default;
};
struct Cancelled {
  bool operator==(const Cancelled&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
}  // namespace op_status

using OperationStatus = std::variant<op_status::Queued, op_status::InProgress, op_status::Completed,
                                     op_status::Cancelled, op_status::Failed>;

struct QueuedOperation {
  OperationType operation_type = OperationType::Upload;
  std::string source;
  std::string destination;
  std::uint64_t total_bytes = 0;
  std::uint64_t transferred_bytes = 0;
  OperationStatus status = op_status::Queued{};
  std::optional<std::string> profile;
  std::optional<std::string> bucket;
  std::optional<std::string> dest_profile;
  std::optional<std::string> dest_bucket;
  // A download of a folder's object: the chosen folder that `destination` must stay inside.
  std::optional<std::string> target_root;
  // An S3 copy's keys as they are: `source` and `destination` may be "s3://" addresses written
  // for the queue box, and a key may itself begin with "s3://".
  std::optional<std::string> source_key;
  std::optional<std::string> dest_key;
  // Given by the runner when it starts the entry: the entry stays findable by it while the
  // queue is edited around it (a cancelled task may end after entries before it went away).
  std::optional<std::uint64_t> id;
  bool operator==(const QueuedOperation&) const = default;
};

// The shared copy of the running entry: the task writes its final status here.
struct SharedOperation {
  std::mutex mutex;
  QueuedOperation operation;
};

struct RunningTransfer {
  runtime::Task<void> handle;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
  std::shared_ptr<SharedOperation> operation;
};

}  // namespace kel
