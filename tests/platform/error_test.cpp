/*
 * Pins the exact text that Error::report() prints for a chain of context messages, the system
 * wording carried by errno errors, and how Result<T> holds either a value or an Error.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(ErrorReport, NoCauses) {
  EXPECT_EQ(Error("boom").report(), "Error: boom\n");
}

TEST(ErrorReport, OneCauseIsIndentedWithoutNumber) {
  // Error::context makes the given message the top line and the wrapped Error its only cause.
  Error e = Error::context("Failed to delete object", Error("service error"));
  EXPECT_EQ(e.report(), "Error: Failed to delete object\n\nCaused by:\n    service error\n");
}

TEST(ErrorReport, SeveralCausesAreNumberedAndMultilineCausesIndented) {
  Error e = Error::context("top", Error::context("mid\nsecond line", Error("root")));
  // Wrapping again pushes the previous top message down into the causes, so the chain reads outer,
  // top, mid, root and counts three causes.
  e = Error::context("outer", e);
  EXPECT_EQ(e.report(),
            "Error: outer\n\nCaused by:\n"
            "    0: top\n"
            "    1: mid\n"
            "       second line\n"
            "    2: root\n");
  EXPECT_EQ(e.causes().size(), 3u);
}

TEST(ErrorReport, SingleMultilineCauseIndentsFollowingLinesByFour) {
  Error e = Error::context("top", Error("a\nb"));
  EXPECT_EQ(e.report(), "Error: top\n\nCaused by:\n    a\n    b\n");
}

TEST(ErrorFromErrno, CarriesSystemWording) {
  Error e = Error::from_errno(ENOENT);
  EXPECT_NE(e.message().find("No such file or directory"), std::string::npos);
}

TEST(ResultType, CarriesValueOrError) {
  auto ok = []() -> Result<int> { return 3; }();
  auto bad = []() -> Result<int> { return fail("nope"); }();
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "nope");
}

}  // namespace
}  // namespace kel
