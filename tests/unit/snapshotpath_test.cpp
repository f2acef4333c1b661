// fullpath, relativepart and snapshotpath (kestrow/snapshotpath.cpp). The rows
// written with "/" hold on every platform; on Windows, where both slashes
// separate, they are also checked written with backslashes, and the rows of
// Windows paths (drives, backslashes, mixed slashes) are added.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrow/snapshotpath.h"

namespace {

const SYSTEMTIME day = {2010, 11, 3, 10, 12, 0, 0, 0};

// Writes a path with the platform's separator.
std::string native(std::string s) {
  for (char& c : s) {
    if (c == '/')
      c = PATH_SEP;
  }
  return s;
}

// The ways a test's path is written on this platform: as it stands, and on
// Windows also with backslashes for its slashes.
std::vector<std::string> spellings(const char* path) {
  std::vector<std::string> out = {path};
  if (native(path) != path)
    out.push_back(native(path));
  return out;
}

TEST(snapshotpath, fullpathisdirectorypartandname) {
  const struct {
    const char* line;
    const char* name;
    const char* full;
  } cases[] = {
      {"/work/notes/*.txt", "plan.txt", "/work/notes/plan.txt"},
      {"notes/pl*.txt", "plan.txt", "notes/plan.txt"},
      {"notes/pla?.txt", "plan.txt", "notes/plan.txt"},
      {"*", "plan.txt", "plan.txt"},
      {"/work/notes/plan.txt", "plan.txt", "/work/notes/plan.txt"},
      {"/a*b/x?", "xy", "/a*b/xy"},
#ifdef _WIN32
      {R"(c:\work\notes\*.txt)", "plan.txt", R"(c:\work\notes\plan.txt)"},
      {R"(c:\work\notes\pl*.txt)", "plan.txt", R"(c:\work\notes\plan.txt)"},
      {R"(c:\work\notes\pla?.txt)", "plan.txt", R"(c:\work\notes\plan.txt)"},
      {R"(C:\WORK\NOTES\PLAN.TXT)", "plan.txt", R"(C:\WORK\NOTES\plan.txt)"},
      {"c:/work/notes/*.txt", "plan.txt", "c:/work/notes/plan.txt"},
      {R"(c:\work/notes\*)", "plan.txt", R"(c:\work/notes\plan.txt)"},
      {R"(\\host\share\*.txt)", "plan.txt", R"(\\host\share\plan.txt)"},
      {"c:*.txt", "plan.txt", "c:plan.txt"},
      {"c:plan.txt", "plan.txt", "c:plan.txt"},
      {"*.txt", "plan.txt", "plan.txt"},
#else
      // Without drives, "c:" is part of the name.
      {"c:*.txt", "c:plan.txt", "c:plan.txt"},
#endif
  };
  // A run builds every path in one string: each row is built both in a fresh
  // string and in the one that holds the row before, longer or shorter.
  std::string reused = "/a/path/longer/than/any/row/of/the/table/plan.txt";
  for (const auto& c : cases) {
    std::string fresh;
    fullpath(c.line, c.name, &fresh);
    EXPECT_EQ(fresh, c.full) << c.line;
    fullpath(c.line, c.name, &reused);
    EXPECT_EQ(reused, c.full) << c.line << ", built in the string of the row before";
  }
}

TEST(snapshotpath, names) {
  const struct {
    const char* full;
    const char* to;  // with "/" for the platform's separator
  } cases[] = {
      {"/home/ann/notes/plan.txt", "files/home/ann/notes/plan.20101110.txt"},
      {"notes/plan.txt", "files/notes/plan.20101110.txt"},
      {"plan.txt", "files/plan.20101110.txt"},
      {"/work/README", "files/work/README.20101110"},
      {"/work/old.notes/README", "files/work/old.notes/README.20101110"},
      {"/work/data.tar.gz", "files/work/data.tar.20101110.gz"},
      {"/work/.profile", "files/work/.20101110.profile"},
      {"/work/plan.", "files/work/plan.20101110."},
      {"//host/share/plan.txt", "files/host/share/plan.20101110.txt"},
      {"/work/./notes//plan.txt", "files/work/notes/plan.20101110.txt"},
      {"/work/x/../notes/plan.txt", "files/work/notes/plan.20101110.txt"},
      {"../../../etc/passwd", "files/etc/passwd.20101110"},
      {"/../..//../x.y", "files/x.20101110.y"},
      {"a/../../b/../../c.d", "files/c.20101110.d"},
#ifdef _WIN32
      // The drive is dropped, and every slash gives a backslash, which
      // createdirchain follows.
      {R"(c:\work\notes\plan.txt)", "files/work/notes/plan.20101110.txt"},
      {R"(q:\work\notes\plan.txt)", "files/work/notes/plan.20101110.txt"},
      {R"(C:\Work\Notes\Plan.TXT)", "files/Work/Notes/Plan.20101110.TXT"},
      {"c:/work/notes/plan.txt", "files/work/notes/plan.20101110.txt"},
      {R"(c:\work/notes\plan.txt)", "files/work/notes/plan.20101110.txt"},
      {R"(\\host\share\notes\plan.txt)", "files/host/share/notes/plan.20101110.txt"},
      {"//host/share/notes/plan.txt", "files/host/share/notes/plan.20101110.txt"},
      {R"(\work\notes\plan.txt)", "files/work/notes/plan.20101110.txt"},
      // A relative line keeps all its characters, with or without a drive.
      {R"(notes\plan.txt)", "files/notes/plan.20101110.txt"},
      {R"(c:notes\plan.txt)", "files/notes/plan.20101110.txt"},
      {"c:plan.txt", "files/plan.20101110.txt"},
      {R"(c:\work\.\notes\\plan.txt)", "files/work/notes/plan.20101110.txt"},
      {R"(c:\work\x\..\notes\plan.txt)", "files/work/notes/plan.20101110.txt"},
      {R"(c:\..\..\windows\win.ini)", "files/windows/win.20101110.ini"},
      {R"(\\host\..\..\share\plan.txt)", "files/share/plan.20101110.txt"},
      {R"(..\..\plan.txt)", "files/plan.20101110.txt"},
      {R"(c:\work\README)", "files/work/README.20101110"},
      {R"(c:\work\old.notes\README)", "files/work/old.notes/README.20101110"},
      {"c:/work/old.notes/README", "files/work/old.notes/README.20101110"},
      {R"(c:\work\data.tar.gz)", "files/work/data.tar.20101110.gz"},
      {R"(c:\work\.profile)", "files/work/.20101110.profile"},
      // A path taken literally (\\?\) or in the device namespace (\\.\)
      // mirrors as the same path without its prefix; with forward slashes
      // too, as Win32 takes them.
      {"//?/c:/work/notes/plan.txt", "files/work/notes/plan.20101110.txt"},
      {"//./c:/work/notes/plan.txt", "files/work/notes/plan.20101110.txt"},
      {R"(\\?\Q:\Work\Plan.TXT)", "files/Work/Plan.20101110.TXT"},
      {R"(\\?\c:\work/notes\plan.txt)", "files/work/notes/plan.20101110.txt"},
      {"//?/UNC/host/share/notes/plan.txt", "files/host/share/notes/plan.20101110.txt"},
      {"//./UNC/host/share/plan.txt", "files/host/share/plan.20101110.txt"},
      {R"(\\?\unc\host\share\plan.txt)", "files/host/share/plan.20101110.txt"},
      {"//?/c:/../../windows/win.ini", "files/windows/win.20101110.ini"},
      {"//?/UNC/host/../../share/plan.txt", "files/share/plan.20101110.txt"},
      {"//?/c:plan.txt", "files/plan.20101110.txt"},
      // Only a drive or UNC after the prefix is a root; UNC as a share's
      // or a folder's name, or the start of a longer name, is a name.
      {"//host/UNC/plan.txt", "files/host/UNC/plan.20101110.txt"},
      {"//?/UNCx/plan.txt", "files/?/UNCx/plan.20101110.txt"},
      {"c:/UNC/plan.txt", "files/UNC/plan.20101110.txt"},
      {"//?/Volume{1}/plan.txt", "files/?/Volume{1}/plan.20101110.txt"},
      {"//x/c:/plan.txt", "files/x/c:/plan.20101110.txt"},
#else
      // ":" is an ordinary character on POSIX, and so is "\".
      {"c:/work/a:b.txt", "files/c:/work/a:b.20101110.txt"},
      {R"(c:\work\plan.txt)", R"(files/c:\work\plan.20101110.txt)"},
      // Nor are the prefixes of Windows' literal and device paths: "?" and
      // "UNC" are names, and "." is resolved as ever.
      {R"(\\?\c:\work\plan.txt)", R"(files/\\?\c:\work\plan.20101110.txt)"},
      {"//?/c:/work/plan.txt", "files/?/c:/work/plan.20101110.txt"},
      {"//./c:/work/plan.txt", "files/c:/work/plan.20101110.txt"},
      {"//?/UNC/host/share/plan.txt", "files/?/UNC/host/share/plan.20101110.txt"},
#endif
  };
  for (const auto& c : cases) {
    for (const std::string& full : spellings(c.full)) {
      EXPECT_EQ(snapshotpath(full.c_str(), day), native(c.to)) << full;
      // Every snapshot path lies in the folder of the parts, and its name
      // is the one name of that day that snapshotdate takes for the file's.
      snapshotparts parts;
      ASSERT_TRUE(splitsnapshotpath(full.c_str(), &parts)) << full;
      const std::string to = native(c.to);
      const size_t sep = to.find_last_of(PATH_SEP);
      EXPECT_EQ(parts.folder, to.substr(0, sep)) << full;
      std::string date;
      EXPECT_TRUE(snapshotdate(to.substr(sep + 1), parts, &date)) << full;
      EXPECT_EQ(date, "20101110") << full;
    }
  }
}

TEST(snapshotpath, partsaroundthedate) {
  const struct {
    const char* full;
    const char* folder;  // with "/" for the platform's separator
    const char* stem;
    const char* extension;
  } cases[] = {
      {"/home/ann/notes/plan.txt", "files/home/ann/notes", "plan", ".txt"},
      {"/home/ann/notes/plan.old.txt", "files/home/ann/notes", "plan.old", ".txt"},
      {"/work/x.20200101.txt", "files/work", "x.20200101", ".txt"},
      {"plan.txt", "files", "plan", ".txt"},
      {"notes/todo.md", "files/notes", "todo", ".md"},
      {"/work/README", "files/work", "README", ""},
      {"/work/old.notes/README", "files/work/old.notes", "README", ""},
      {"/work/data.tar.gz", "files/work", "data.tar", ".gz"},
      {"/home/ann/.profile", "files/home/ann", "", ".profile"},
      {"/work/plan.", "files/work", "plan", "."},
      {"../../etc/hosts", "files/etc", "hosts", ""},
#ifdef _WIN32
      {R"(q:\pf\plan.txt)", "files/pf", "plan", ".txt"},
      {R"(\\host\share\plan.txt)", "files/host/share", "plan", ".txt"},
      {R"(\\?\c:\work\README)", "files/work", "README", ""},
#endif
  };
  for (const auto& c : cases) {
    for (const std::string& full : spellings(c.full)) {
      snapshotparts parts;
      ASSERT_TRUE(splitsnapshotpath(full.c_str(), &parts)) << full;
      EXPECT_EQ(parts.folder, native(c.folder)) << full;
      EXPECT_EQ(parts.stem, c.stem) << full;
      EXPECT_EQ(parts.extension, c.extension) << full;
    }
  }
}

TEST(snapshotpath, nothingleftgivesnopath) {
  const char* const cases[] = {
      "",         "/",      ".",       "..",          "a/..",    "/./../.",      "x/y/../..",
      "//",
#ifdef _WIN32
      "c:",       R"(c:\)", R"(\\)",   R"(c:\..)",    R"(c:.)",  R"(\\host\..)", R"(c:\a\..\.)",
      "c:/a/..",  "//?/c:", "//?/c:/", "//./c:/a/..", "//?/UNC", "//?/UNC/",     "//./unc/host/..",
      "//?/c:..",
#endif
  };
  for (const char* full : cases) {
    for (const std::string& s : spellings(full)) {
      EXPECT_EQ(relativepart(s.c_str()), "") << s;
      EXPECT_EQ(snapshotpath(s.c_str(), day), "") << s;
      snapshotparts parts = {"kept", "kept", "kept"};
      EXPECT_FALSE(splitsnapshotpath(s.c_str(), &parts)) << s;
      EXPECT_EQ(parts.folder + parts.stem + parts.extension, "keptkeptkept") << s;
    }
  }
}

TEST(snapshotpath, dateispadded) {
  const SYSTEMTIME early = {987, 1, 0, 2, 0, 0, 0, 0};
  EXPECT_EQ(snapshotpath(native("/a/b.c").c_str(), early), native("files/a/b.09870102.c"));
}

}  // namespace
