// The calls through which a Windows snapshot is made (platform/win32/
// snapshot.cpp), each recorded on its way to the system: the copy is flushed
// through a handle that may write before it is moved, the move is written
// through to the disk and replaces the earlier snapshot, and a read-only
// snapshot has that flag lifted and the move made again. Wine keeps no disk
// cache that a power cut could lose, so only the calls can show this.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/tempname.h"
#include "platform/win32/snapshot.h"
#include "tests/win32/scratch.h"

namespace {

// One call as the snapshot made it: what it was, the path it named (for a
// flush, that of the handle's open), the access, flags or attributes it
// asked for, and whether it succeeded.
struct call {
  std::string what, path;
  DWORD value;
  bool ok;
};

std::vector<call> calls;
snapshotapi real;
// The handles that the recorded CreateFileA calls opened, with their paths.
std::vector<std::pair<HANDLE, std::string>> opened;

BOOL WINAPI recordcopy(LPCSTR from, LPCSTR to, BOOL failifexists) {
  const BOOL ok = real.copyfile(from, to, failifexists);
  calls.push_back({"copy", to, static_cast<DWORD>(failifexists), ok != FALSE});
  return ok;
}

HANDLE WINAPI recordcreate(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                           DWORD disposition, DWORD attributes, HANDLE templ) {
  HANDLE h = real.createfile(name, access, share, sa, disposition, attributes, templ);
  calls.push_back({"open", name, access, h != INVALID_HANDLE_VALUE});
  if (h != INVALID_HANDLE_VALUE)
    opened.push_back({h, name});
  return h;
}

BOOL WINAPI recordflush(HANDLE h) {
  std::string path = "<a handle the snapshot did not open>";
  for (const auto& o : opened) {
    if (o.first == h)
      path = o.second;
  }
  const BOOL ok = real.flushfilebuffers(h);
  calls.push_back({"flush", path, 0, ok != FALSE});
  return ok;
}

// Windows moves nothing over a read-only file; Wine may, so the recorder
// refuses such a move as Windows does.
BOOL WINAPI recordmove(LPCSTR from, LPCSTR to, DWORD flags) {
  const DWORD attrs = real.getfileattributes(to);
  BOOL ok = FALSE;
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
  } else {
    ok = real.movefileex(from, to, flags);
  }
  const DWORD err = GetLastError();
  calls.push_back({"move " + std::string(from), to, flags, ok != FALSE});
  SetLastError(err);
  return ok;
}

BOOL WINAPI recordsetattributes(LPCSTR name, DWORD attrs) {
  const BOOL ok = real.setfileattributes(name, attrs);
  calls.push_back({"attributes", name, attrs, ok != FALSE});
  return ok;
}

class winsnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch::tempfolder("snapshot");
    real = snapshotcalls;
    snapshotcalls.copyfile = recordcopy;
    snapshotcalls.createfile = recordcreate;
    snapshotcalls.flushfilebuffers = recordflush;
    snapshotcalls.movefileex = recordmove;
    snapshotcalls.setfileattributes = recordsetattributes;
    calls.clear();
    opened.clear();
  }
  void TearDown() override {
    snapshotcalls = real;
    scratch::removetree(dir);
  }

  // The index of the first recorded call after from that is what and names
  // path, or -1.
  static int find(const std::string& what, const std::string& path, int from = 0) {
    for (int i = from; i < static_cast<int>(calls.size()); ++i) {
      if (calls[i].what == what && calls[i].path == path)
        return i;
    }
    return -1;
  }

  // The temporary file that the recorded copy wrote to, in the folder of dst.
  static std::string tempfileof(const std::string& dst) {
    for (const call& c : calls) {
      uint32_t pid = 0;
      const std::string name = c.path.substr(c.path.find_last_of('\\') + 1);
      if (c.what == "copy" && c.ok && tempfilepid(name.c_str(), &pid) &&
          pid == GetCurrentProcessId() &&
          c.path.substr(0, c.path.size() - name.size()) ==
              dst.substr(0, dst.find_last_of('\\') + 1))
        return c.path;
    }
    return std::string();
  }

  std::string dir;
};

constexpr DWORD movewanted = MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING;

// The copy goes to a temporary file beside the snapshot; that file is
// opened for writing and flushed, and only then moved over the snapshot by
// a move that replaces it and is written through to the disk.
TEST_F(winsnapshot, flushedbeforeitsmovewrittenthrough) {
  const std::string src = dir + "\\plan.txt", dst = dir + "\\plan.20101110.txt";
  ASSERT_TRUE(scratch::writefile(src, "today's plan"));
  ASSERT_TRUE(scratch::writefile(dst, "this morning's plan"));
  fileid source;
  ASSERT_TRUE(stagesnapshot(src.c_str(), dst.c_str(), &source));
  ASSERT_TRUE(commitsnapshots());
  EXPECT_EQ(scratch::readfile(dst), "today's plan");

  const std::string tmp = tempfileof(dst);
  ASSERT_FALSE(tmp.empty()) << "no copy to a temporary file beside " << dst;
  const int open = find("open", tmp);
  ASSERT_GE(open, 0) << "the temporary file was never opened for its flush";
  EXPECT_TRUE(calls[open].ok);
  EXPECT_TRUE(calls[open].value & GENERIC_WRITE)
      << "FlushFileBuffers needs a handle that may write; access " << calls[open].value;
  const int flush = find("flush", tmp, open);
  ASSERT_GE(flush, 0) << "the temporary file was never flushed";
  EXPECT_TRUE(calls[flush].ok);
  const int move = find("move " + tmp, dst);
  ASSERT_GE(move, 0) << "the temporary file was never moved over the snapshot";
  EXPECT_LT(flush, move) << "the flush must come before the move";
  EXPECT_EQ(calls[move].value & movewanted, movewanted) << "move flags " << calls[move].value;
  EXPECT_TRUE(calls[move].ok);
  EXPECT_FALSE(scratch::exists(tmp));
}

// A read-only snapshot (the copy of a read-only source is one) cannot be
// replaced as it is: its flag is lifted and the move made again, with the
// same flags; the new snapshot is read-only like its source. The read-only
// temporary file has its flag lifted for the flush and put back before the
// move.
TEST_F(winsnapshot, readonlysnapshotisliftedandmovedagain) {
  const std::string src = dir + "\\doc.txt", dst = dir + "\\doc.20101110.txt";
  ASSERT_TRUE(scratch::writefile(src, "second"));
  ASSERT_TRUE(scratch::writefile(dst, "first"));
  scratch::setreadonly(src, true);
  scratch::setreadonly(dst, true);
  fileid source;
  ASSERT_TRUE(stagesnapshot(src.c_str(), dst.c_str(), &source));
  EXPECT_EQ(scratch::readfile(dst), "second");
  EXPECT_TRUE(scratch::isreadonly(dst));

  const std::string tmp = tempfileof(dst);
  ASSERT_FALSE(tmp.empty()) << "no copy to a temporary file beside " << dst;
  const int lifttmp = find("attributes", tmp);
  const int flush = find("flush", tmp);
  ASSERT_GE(lifttmp, 0) << "the read-only temporary file was not opened up for its flush";
  ASSERT_GE(flush, 0) << "the temporary file was never flushed";
  EXPECT_LT(lifttmp, flush);
  EXPECT_FALSE(calls[lifttmp].value & FILE_ATTRIBUTE_READONLY);
  const int puttmp = find("attributes", tmp, flush);
  ASSERT_GE(puttmp, 0) << "the temporary file's read-only flag was not put back";
  EXPECT_TRUE(calls[puttmp].value & FILE_ATTRIBUTE_READONLY);

  const int first = find("move " + tmp, dst);
  ASSERT_GE(first, 0) << "the temporary file was never moved over the snapshot";
  EXPECT_FALSE(calls[first].ok) << "a move over a read-only file went through";
  const int lift = find("attributes", dst, first);
  ASSERT_GE(lift, 0) << "the read-only snapshot's flag was not lifted";
  EXPECT_TRUE(calls[lift].ok);
  EXPECT_FALSE(calls[lift].value & FILE_ATTRIBUTE_READONLY);
  const int again = find("move " + tmp, dst, lift);
  ASSERT_GE(again, 0) << "the move was not made again once the flag was lifted";
  EXPECT_TRUE(calls[again].ok);
  EXPECT_EQ(calls[again].value & movewanted, movewanted) << "move flags " << calls[again].value;
  EXPECT_LT(puttmp, first);
  scratch::setreadonly(src, false);
  scratch::setreadonly(dst, false);
}

}  // namespace
