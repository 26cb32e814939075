// The moments of a transfer's commit that a stop can fall between, and the observer that tests
// set to hold a commit at one of them. The program sets none; looking for one is an atomic load.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

namespace kel {

// A temporary file's commit: every byte is durable and the rename comes next (the stop is
// looked at right after this), or the rename is done. A multipart upload's or copy's: every
// part is answered and CompleteMultipartUpload comes next (the stop is looked at right after
// this).
enum class CommitPoint : std::uint8_t { BeforeRename, Renamed, BeforeComplete };

// Called by every commit at its points with the transfer's stop token, from the committing
// thread; none by default. Tests set one to hold a commit at a point until they have acted.
using CommitObserver = std::function<void(CommitPoint, std::stop_token)>;
void set_commit_observer(CommitObserver observer);

// Tells the observer, when one is set, that a commit has reached `point`.
void observe_commit(CommitPoint point, const std::stop_token& stop);

}  // namespace kel
