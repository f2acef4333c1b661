// What a POSIX file system can hold (platform/posix/pathlimits.cpp): a
// snapshot path is refused only for a name over the name limit, never for
// its length as a whole, which the run reaches in steps; and a line names
// nothing only when no file can have it.
#include <gtest/gtest.h>

#include <limits.h>

#include <string>

#include "platform/platform.h"
#include "platform/tempname.h"
#include "tests/support/deeppaths.h"

namespace {

TEST(pathlimits, snapshotpathfits) {
  const std::string deep = deeprelative(22, 200);
  const std::string n255(255, 'n'), n256(256, 'n');
  const struct {
    std::string path;
    bool fits;
  } cases[] = {
      {"files/home/ann/plan.20101110.txt", true},
      {"files/" + n255, true},
      {"files/" + n255 + "/plan.txt", true},
      {"files/" + deep + "/plan.20101110.txt", true},
      {"files/" + deep + "/" + n255, true},
      {"files/" + n256, false},
      {"files/" + n256 + "/plan.txt", false},
      {"files/" + deep + "/" + n256, false},
      {"files/" + deep + "/" + n256 + "/plan.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size() > 100
                     ? c.path.substr(0, 60) + "... of " + std::to_string(c.path.size()) + " bytes"
                     : c.path);
    ASSERT_EQ(c.path.size() >= PATH_MAX, c.path.find(deep) != std::string::npos);
    EXPECT_EQ(snapshotpathfits(c.path.c_str()), c.fits);
  }
  // The temporary file beside a snapshot fits wherever the snapshot does.
  EXPECT_LE(tempfilenamemax, 255u);
}

TEST(pathlimits, cannotexist) {
  const std::string deep = "/" + deeprelative(22, 200);
  const std::string n255(255, 'n'), n256(256, 'n');
  const struct {
    std::string path;
    bool cannot;
  } cases[] = {
      {"/home/ann/plan.txt", false},
      {"notes/*.txt", false},
      {"*", false},
      {"", false},
      {"/home/ann/" + n255, false},
      {deep + "/plan.txt", false},
      {deep + "/*", false},
      {deep + "/" + n255 + "/x", false},
      // A name over the limit, anywhere in the path.
      {"/home/ann/" + n256, true},
      {"/home/" + n256 + "/plan.txt", true},
      {n256, true},
      {deep + "/" + n256, true},
      {deep + "/" + n256 + "/*", true},
      // A wildcard before the last name.
      {"/home/*/plan.txt", true},
      {"/home/an?/plan.txt", true},
      {"*/plan.txt", true},
      {deep + "/*/plan.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size() > 100
                     ? c.path.substr(0, 60) + "... of " + std::to_string(c.path.size()) + " bytes"
                     : c.path);
    EXPECT_EQ(cannotexist(c.path.c_str()), c.cannot);
  }
}

}  // namespace
