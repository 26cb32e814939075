/*
 * Checks the single-value channel: try_recv reports Empty before a send, hands over the value once
 * as variant index 0, and reports Closed after that or when the sender is destroyed unsent.
 */
#include "runtime/oneshot.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kel::runtime::oneshot {
namespace {

TEST(Oneshot, EmptyThenValueThenClosed) {
  auto [tx, rx] = channel<std::string>();
  EXPECT_TRUE(std::holds_alternative<Empty>(rx.try_recv()));
  tx.send("picture");
  auto got = rx.try_recv();
  ASSERT_EQ(got.index(), 0u);
  EXPECT_EQ(std::get<0>(got), "picture");
  EXPECT_TRUE(std::holds_alternative<Closed>(rx.try_recv()));
}

TEST(Oneshot, SenderDroppedWithoutSendingIsClosed) {
  auto [tx, rx] = channel<int>();
  { auto gone = std::move(tx); }
  EXPECT_TRUE(std::holds_alternative<Closed>(rx.try_recv()));
}

TEST(Oneshot, SendFromAnotherThread) {
  auto [tx, rx] = channel<int>();
  std::thread t([tx = std::move(tx)]() mutable { tx.send(7); });
  // Joining before try_recv orders the send first, so the receiver cannot see Empty.
  t.join();
  auto got = rx.try_recv();
  ASSERT_EQ(got.index(), 0u);
  EXPECT_EQ(std::get<0>(got), 7);
}

}  // namespace
}  // namespace kel::runtime::oneshot
