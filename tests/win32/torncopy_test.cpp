// A source that a writer changes while CopyFileA copies it (platform/win32/
// snapshot.cpp): the copy is put in place only as one whole version of the
// source, with that version's last-write time; else it is made again, and
// after every try the snapshot of a source that never holds still is
// refused, the earlier snapshot as it was. The copy of the snapshot table
// (platform/win32/snapshot.h) is replaced by one that writes the first half
// of the source's next version before it calls the real CopyFileA and the
// second half after it, so that each copy it makes reads both versions side
// by side, exactly where the check before and after the copy must see it;
// and by one that truncates the source, whose new content the table's
// sleep writes while the copy made again waits for the source to settle.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/tempname.h"
#include "platform/win32/snapshot.h"
#include "tests/win32/scratch.h"

namespace {

// Writes bytes into the file at path at offset, or at its end when append is
// set, through a handle that shares everything, as another program would.
bool writeinto(const std::string& path, long offset, const std::string& bytes, bool append) {
  HANDLE h = CreateFileW(scratch::wide(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const bool ok =
      (append || SetFilePointer(h, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER) &&
      WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  CloseHandle(h);
  return ok;
}

// Version n of the source: 64 KiB of a pattern of its own.
std::string version(int n) {
  std::string bytes(64 << 10, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(n) * 13) % 26);
  return bytes;
}

// The writer: during each of the first `strikes` copies, the source becomes
// its next version, half before the real copy and half after it.
struct writer {
  std::string src;
  int strikes = 0;
  bool append = false;  // the next version is the current one with more after it
  int copies = 0;       // the copies the snapshot asked for
  int struck = 0;       // the copies during which the source changed
  std::string current;  // the source's bytes now
};

writer w;
snapshotapi real;

BOOL WINAPI copyduringwrites(LPCSTR from, LPCSTR to, BOOL failifexists) {
  ++w.copies;
  if (w.copies > w.strikes)
    return real.copyfile(from, to, failifexists);
  bool wrote;
  BOOL ok;
  if (w.append) {
    const std::string more = version(w.copies);
    wrote = writeinto(w.src, 0, more.substr(0, more.size() / 2), true);
    ok = real.copyfile(from, to, failifexists);
    wrote = writeinto(w.src, 0, more.substr(more.size() / 2), true) && wrote;
    w.current += more;
  } else {
    const std::string next = version(w.copies);
    const long half = static_cast<long>(next.size() / 2);
    wrote = writeinto(w.src, 0, next.substr(0, half), false);
    ok = real.copyfile(from, to, failifexists);
    wrote = writeinto(w.src, half, next.substr(half), false) && wrote;
    w.current = next;
  }
  if (wrote)
    ++w.struck;
  return ok;
}

class wintorncopy : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch::tempfolder("torncopy");
    real = snapshotcalls;
    snapshotcalls.copyfile = copyduringwrites;
  }
  void TearDown() override {
    snapshotcalls = real;
    scratch::removetree(dir);
  }

  std::string dir;
};

// Each row's source is written during so many of the copies; a snapshot of
// the day stands at dst before.
TEST_F(wintorncopy, onlywholeversionsareputinplace) {
  const struct {
    const char* name;
    int strikes;
    bool append;
    int copies;  // the copies that the snapshot is to make
    bool kept;   // whether a snapshot is to be put in place
  } rows[] = {
      {"left alone", 0, false, 1, true},
      {"rewritten in place during the first copy", 1, false, 2, true},
      {"appended to during the first copy", 1, true, 2, true},
      {"rewritten during the first two copies", 2, false, 3, true},
      {"rewritten during every copy", 100, false, copyattempts, false},
      {"appended to during every copy", 100, true, copyattempts, false},
  };
  const std::string src = dir + "\\log.txt", dst = dir + "\\log.20101110.txt";
  const std::string earlier = "the morning's snapshot";
  for (const auto& r : rows) {
    ASSERT_TRUE(scratch::writefile(src, version(0))) << r.name;
    ASSERT_TRUE(scratch::setage(src, 3600)) << r.name;
    ASSERT_TRUE(scratch::writefile(dst, earlier)) << r.name;
    w = writer();
    w.src = src;
    w.strikes = r.strikes;
    w.append = r.append;
    w.current = version(0);
    fileid source;
    SetLastError(ERROR_SUCCESS);
    const BOOL staged = stagesnapshot(src.c_str(), dst.c_str(), &source);
    const DWORD err = GetLastError();
    EXPECT_TRUE(commitsnapshots()) << r.name;
    EXPECT_EQ(w.struck, std::min(r.strikes, r.copies)) << r.name << ": the writer did not write";
    EXPECT_EQ(w.copies, r.copies) << r.name;
    ASSERT_EQ(scratch::readfile(src), w.current) << r.name << ": the writer's versions are off";
    if (r.kept) {
      EXPECT_TRUE(staged) << r.name << ": error " << err;
      EXPECT_TRUE(scratch::readfile(dst) == w.current)
          << r.name << ": the snapshot is not the source's whole version";
      EXPECT_EQ(scratch::lastwrite(dst), scratch::lastwrite(src))
          << r.name << ": the snapshot has another version's last-write time";
    } else {
      EXPECT_FALSE(staged) << r.name << ": a snapshot of a source that never held still";
      EXPECT_EQ(err, static_cast<DWORD>(ERROR_BUSY)) << r.name;
      EXPECT_EQ(scratch::readfile(dst), earlier) << r.name << ": the earlier snapshot changed";
    }
    // No temporary file of a copy is left, kept or discarded.
    std::set<std::string> names;
    scratch::foreachentry(dir, [&](const std::string& name, DWORD) { names.insert(name); });
    EXPECT_EQ(names, (std::set<std::string>{"log.txt", "log.20101110.txt"})) << r.name;
  }
}

// A writer that truncates the source and writes its new content a moment
// later leaves it empty in between, and an empty file is copied in no time:
// the copy made again in that gap holds still. It counts only once the
// source is still as it was after the pause, and the writer's second write
// falls into that pause here (the table's sleep). The snapshot is the whole
// new content, never the empty file.
int sleeps = 0;
std::string fresh;

BOOL WINAPI copythentruncate(LPCSTR from, LPCSTR to, BOOL failifexists) {
  const BOOL ok = real.copyfile(from, to, failifexists);
  if (++w.copies == 1 && scratch::writefile(w.src, ""))
    ++w.struck;
  return ok;
}

VOID WINAPI writewhilepaused(DWORD ms) {
  if (++sleeps == 1 && writeinto(w.src, 0, fresh, false))
    ++w.struck;
  real.sleep(ms);
}

TEST_F(wintorncopy, copymadeagainwaitsforthewritertofinish) {
  const std::string src = dir + "\\log.txt", dst = dir + "\\log.20101110.txt";
  ASSERT_TRUE(scratch::writefile(src, version(0)));
  ASSERT_TRUE(scratch::setage(src, 3600));
  ASSERT_TRUE(scratch::writefile(dst, "the morning's snapshot"));
  w = writer();
  w.src = src;
  sleeps = 0;
  fresh = version(1);
  snapshotcalls.copyfile = copythentruncate;
  snapshotcalls.sleep = writewhilepaused;
  fileid source;
  const BOOL staged = stagesnapshot(src.c_str(), dst.c_str(), &source);
  const DWORD err = GetLastError();
  EXPECT_EQ(w.struck, 2) << "the writer did not write while the copy waited";
  ASSERT_TRUE(staged) << "error " << err;
  EXPECT_EQ(w.copies, 3);
  EXPECT_TRUE(scratch::readfile(dst) == fresh) << "the snapshot is not the new content";
  EXPECT_EQ(scratch::lastwrite(dst), scratch::lastwrite(src));
}

}  // namespace
