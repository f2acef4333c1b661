// A folder of a snapshot's path below files\ that is a reparse point fails
// that snapshot with status 2, before anything is copied, and nothing is
// written where it leads. The link is a Unix symbolic link that
// scripts/wine-tests.sh plants (KESTROW_TEST_LINKEDTREE): under Wine,
// CreateSymbolicLinkA and mklink make none, and Wine shows a Unix link to a
// folder as a folder with FILE_ATTRIBUTE_REPARSE_POINT.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/win32/e2e.h"
#include "tests/win32/scratch.h"

namespace {

using namespace e2erun;

TEST_F(e2e, reparsepointbelowfiles) {
  const std::string tree = envor("KESTROW_TEST_LINKEDTREE", "");
  if (tree.empty())
    GTEST_SKIP() << "no snapshot tree with a folder link (KESTROW_TEST_LINKEDTREE)";
  // tree\prog\files\linked\pl leads to tree\away; a source tree\pl\x.txt
  // snapshots there, tree\plain\y.txt beside it.
  const std::string link = tree + R"(\prog\files\linked\pl)", away = tree + R"(\away)";
  const DWORD attrs = scratch::attributes(link);
  ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(attrs & FILE_ATTRIBUTE_REPARSE_POINT) << "Wine shows the link as a plain folder";
  ASSERT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);
  prog = tree + R"(\prog)";
  exe = prog + R"(\kestrow.exe)";
  ASSERT_TRUE(scratch::copyfile(kestrowexe(), exe));
  const std::string x = tree + R"(\pl\x.txt)", y = tree + R"(\plain\y.txt)";
  scratch::makedirs(tree + R"(\plain)");
  ASSERT_TRUE(scratch::writefile(x, "x"));
  ASSERT_TRUE(scratch::writefile(y, "y"));
  ASSERT_TRUE(scratch::setage(x, 60));
  ASSERT_TRUE(scratch::setage(y, 60));
  // The line through the link first, so that the folder the other snapshot
  // shares with it (files\linked) is looked at on the way.
  list({x, y, x});
  const std::set<std::string> before = scratch::tree(away);
  result r = run();
  EXPECT_EQ(r.status, 2u);
  EXPECT_EQ(scratch::tree(away), before) << "written through the link";
  EXPECT_EQ(readfile(prog + R"(\files\linked\plain\y.)" + r.date + ".txt"), "y");
  EXPECT_TRUE(scratch::attributes(link) & FILE_ATTRIBUTE_REPARSE_POINT) << "the link was replaced";
  const int refused = r.status == 2 && scratch::tree(away) == before;
  EXPECT_EQ(refused, 1);
  DeleteFileW(scratch::wide(exe).c_str());
  DeleteFileW(scratch::wide(prog + R"(\files.txt)").c_str());
  scratch::removetree(prog + R"(\files\linked\plain)");
}

}  // namespace
