// End-to-end runs of kestrow.exe on Windows paths. The sources live on a
// drive of their own (KESTROW_TEST_DRIVE, q: by default; scripts/wine-tests.sh maps
// it to a scratch folder, on Windows `subst q: <folder>` does), each test in
// a folder named for it, except the one that owns q:\work. Each test installs
// the executable into a fresh program folder, writes files.txt (with CR LF,
// as Windows editors do), gives the sources last-write times relative to now,
// starts it with CreateProcessW and inspects the snapshot tree, the exit
// status and the (empty) output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/tempname.h"
#include "tests/win32/e2e.h"
#include "tests/support/utf16text.h"
#include "tests/win32/scratch.h"

// The version resource's calls and layout, which <windows.h> leaves out
// under WIN32_LEAN_AND_MEAN.
#include <winver.h>

namespace {

using namespace e2erun;

// q:\work\notes\plan.txt gives files\work\notes\plan.<date>.txt; lines with
// wildcards, forward slashes and other cases find what Windows finds.
TEST_F(e2e, drivepaths) {
  scratch::removetree(base);
  base = drive + "\\work";
  scratch::removetree(base);
  const std::string plan = make(R"(notes\plan.txt)", "plan", hour);
  make(R"(notes\memo.txt)", "memo", 60);
  make(R"(notes\early.txt)", "early", day - 120);
  make(R"(notes\ahead.txt)", "ahead", -hour);
  make(R"(notes\late.txt)", "late", day + 120);
  make(R"(notes\old.txt)", "old", 2 * day);
  make(R"(notes\README)", "readme", 60);
  make(R"(notes\sub\inner.txt)", "inner", 60);
  const std::set<std::string> txt = {R"(work\notes\plan.{D}.txt)", R"(work\notes\memo.{D}.txt)",
                                     R"(work\notes\early.{D}.txt)", R"(work\notes\ahead.{D}.txt)"};
  std::set<std::string> all = txt;
  all.insert(R"(work\notes\README.{D})");
  const struct {
    std::string line;
    std::set<std::string> snapshots;  // under files\; {D} is the date
  } cases[] = {
      {R"(q:\work\notes\plan.txt)", {R"(work\notes\plan.{D}.txt)"}},
      {R"(q:\work\notes\*.txt)", txt},
      {R"(q:\work\notes)", {}},
      {R"(q:\work\notes\)", {}},
      {R"(q:\work\notes\.)", {}},
      {R"(q:\work\notes\..)", {}},
      {R"(q:\work\*\plan.txt)", {}},
      {R"(q:\work\notes\old.txt)", {}},
      // Win32 takes forward slashes too; the snapshot path has backslashes,
      // and its folders are made.
      {"q:/work/notes/plan.txt", {R"(work\notes\plan.{D}.txt)"}},
      {"q:/work/notes/*.txt", txt},
      {R"(q:\work/notes\pl*.txt)", {R"(work\notes\plan.{D}.txt)"}},
      {R"(q:\work\notes\pla?.txt)", {R"(work\notes\plan.{D}.txt)"}},
      // Matching ignores case; the found name is spelled as stored.
      {R"(Q:\WORK\NOTES\PLAN.TXT)", {R"(WORK\NOTES\plan.{D}.txt)"}},
      {R"(q:\work\notes\*.TXT)", txt},
      {R"(q:\work\notes\P*)", {R"(work\notes\plan.{D}.txt)"}},
      // "*.*" matches names without a dot; "." and ".." are never copied.
      {R"(q:\work\notes\*.*)", all},
      {R"(q:\work\notes\*)", all},
      // Drive-relative: a new process's current folder of q: is its root.
      {R"(q:work\notes\plan.txt)", {R"(work\notes\plan.{D}.txt)"}},
  };
  std::string date;
  for (const auto& c : cases) {
    scratch::removetree(files());
    const std::string line = drive + c.line.substr(2);
    list({line});
    result r = run();
    date = r.date;
    EXPECT_EQ(r.status, 0u) << line;
    std::set<std::string> want;
    for (const std::string& s : c.snapshots)
      want.insert(fill(s, r.date, test));
    EXPECT_EQ(snapshots(), want) << line;
    if (c.snapshots.empty()) {
      EXPECT_FALSE(exists(files())) << line << ": nothing to copy, nothing made";
    }
  }
  // The copy has the source's contents and last-write time.
  const std::string to = files() + "\\work\\notes\\plan." + date + ".txt";
  EXPECT_EQ(readfile(to), "plan");
  EXPECT_EQ(scratch::lastwrite(to), scratch::lastwrite(plan));
}

// The relative part drops the drive and leading backslashes, resolves "."
// and ".." by name and never leaves files\; the date goes before the last
// "." of the file's own name.
TEST_F(e2e, snapshotnames) {
  make(R"(a\plan.txt)", "plan", 60);
  make("README", "readme", 60);
  make(R"(old.notes\README)", "old notes", 60);
  make("data.tar.gz", "tarball", 60);
  make(".profile", "profile", 60);
  scratch::makedirs(prog + "\\notes");
  ASSERT_TRUE(scratch::writefile(prog + R"(\notes\here.txt)", "beside the program"));
  const std::string progpath = scratch::withoutdrive(prog);
  const struct {
    std::string line;
    std::string snapshot;  // under files\; {D} is the date, {T} the test's folder
    std::string content;
  } cases[] = {
      {base + R"(\x\..\a\.\plan.txt)", R"({T}\a\plan.{D}.txt)", "plan"},
      {drive + R"(\..\..\)" + test + R"(\README)", R"({T}\README.{D})", "readme"},
      {base + R"(\old.notes\README)", R"({T}\old.notes\README.{D})", "old notes"},
      {base + R"(\data.tar.gz)", R"({T}\data.tar.{D}.gz)", "tarball"},
      {base + R"(\.profile)", R"({T}\.{D}.profile)", "profile"},
      // Relative lines resolve against the program folder and keep all
      // their characters; a ".." at the top is dropped.
      {R"(notes\here.txt)", R"(notes\here.{D}.txt)", "beside the program"},
      {R"(..\prog\notes\here.txt)", R"(prog\notes\here.{D}.txt)", "beside the program"},
      // From the root of the program's drive: the leading backslash goes.
      {progpath + R"(\notes\here.txt)", progpath.substr(1) + R"(\notes\here.{D}.txt)",
       "beside the program"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases)
    lines.push_back(c.line);
  list(lines);
  const std::set<std::string> sources = scratch::tree(base), besideprog = scratch::tree(prog);
  result r = run();
  EXPECT_EQ(r.status, 0u);
  std::set<std::string> want;
  for (const auto& c : cases) {
    const std::string to = fill(c.snapshot, r.date, test);
    want.insert(to);
    EXPECT_EQ(readfile(files() + "\\" + to), c.content) << c.line;
  }
  EXPECT_EQ(snapshots(), want);
  // Nothing is written outside files\.
  EXPECT_EQ(scratch::tree(base), sources);
  std::set<std::string> now = scratch::tree(prog);
  for (auto it = now.begin(); it != now.end();)
    it = it->compare(0, 6, "files\\") == 0 ? now.erase(it) : std::next(it);
  EXPECT_EQ(now, besideprog);
}

// The list is read as bytes: CR LF, lone CR, LF and NUL end lines, and a
// Ctrl-Z (which ends a file read in text mode) is an ordinary byte.
TEST_F(e2e, listisreadasbytes) {
  std::vector<std::string> p;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
    p.push_back(make(name, name, 60));
  const std::string bytes =
      p[0] + "\r\n\x1a\r\n" + p[1] + "\r" + p[2] + std::string(1, '\0') + p[3] + "\n\r\n" + p[4];
  ASSERT_TRUE(scratch::writefile(prog + "\\files.txt", bytes));
  result r = run();
  EXPECT_EQ(r.status, 0u);
  std::set<std::string> want;
  for (const char* name : {"a", "b", "c", "d", "e"})
    want.insert(test + "\\" + name + "." + r.date + ".txt");
  EXPECT_EQ(snapshots(), want);
}

// The program folder is the executable's own (GetModuleFileNameA), however
// it was started.
TEST_F(e2e, programdirectory) {
  const std::string p = make("pd.txt", "pd", 60);
  setprogdir(root + "\\my tools");
  list({p});
  const std::string elsewhere = root + "\\elsewhere";
  scratch::makedirs(elsewhere);
  ASSERT_TRUE(scratch::writefile(elsewhere + "\\files.txt", p + "\r\n"));
  const struct {
    const char* how;
    runoptions o;
  } cases[] = {
      {"by its quoted full path, from another folder", {elsewhere, "", "", {}}},
      // cmd looks in the current folder and then along PATH.
      {"by bare name through PATH", {elsewhere, "", "cmd /c kestrow", {"PATH=" + prog}}},
      {"with a misleading argv[0]", {elsewhere, exe, R"("x:\nowhere\at all\kestrow.exe")", {}}},
  };
  for (const auto& c : cases) {
    scratch::removetree(files());
    result r = run(c.o);
    EXPECT_EQ(r.status, 0u) << c.how;
    EXPECT_EQ(readfile(files() + "\\" + test + "\\pd." + r.date + ".txt"), "pd") << c.how;
    EXPECT_FALSE(exists(elsewhere + "\\files")) << c.how;
  }
}

// A file that another process holds open so that kestrow's unshared open
// fails has no readable time: it counts as recent (age -1), whatever its real
// age, and the copy succeeds or fails as the holder's sharing allows. The
// run goes on with the next line either way.
TEST_F(e2e, heldopenfile) {
  const std::string held = make("held.txt", "held", 2 * day);
  const std::string other = make("other.txt", "other", 60);
  list({held, other});
  const struct {
    const char* how;
    DWORD access, share;
    bool copied;
    DWORD status;
  } cases[] = {
      {"held without sharing", GENERIC_READ | GENERIC_WRITE, 0, false, 2},
      {"held for reading, shared for reading", GENERIC_READ, FILE_SHARE_READ, true, 0},
  };
  for (const auto& c : cases) {
    scratch::removetree(files());
    HANDLE h = CreateFileW(scratch::wide(held).c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.how;
    result r = run();
    CloseHandle(h);
    EXPECT_EQ(r.status, c.status) << c.how;
    const std::string to = files() + "\\" + test + "\\held." + r.date + ".txt";
    EXPECT_EQ(exists(to), c.copied) << c.how;
    if (c.copied) {
      EXPECT_EQ(readfile(to), "held") << c.how;
    }
    EXPECT_EQ(readfile(files() + "\\" + test + "\\other." + r.date + ".txt"), "other") << c.how;
  }
  // Not held, it is as old as it is: not copied.
  scratch::removetree(files());
  result r = run();
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(snapshots(), (std::set<std::string>{test + "\\other." + r.date + ".txt"}));
}

// A second run on the same day replaces the snapshot, also when it is
// read-only (CopyFileA copies the source's attributes, and Windows replaces
// no read-only file by itself).
TEST_F(e2e, samedayreplaces) {
  const std::string p = make("doc.txt", "first", 60);
  scratch::setreadonly(p, true);
  list({p});
  result r1 = run();
  ASSERT_EQ(r1.status, 0u);
  const std::string to = files() + "\\" + test + "\\doc." + r1.date + ".txt";
  EXPECT_EQ(readfile(to), "first");
  EXPECT_TRUE(scratch::isreadonly(to));
  scratch::setreadonly(p, false);
  ASSERT_TRUE(scratch::writefile(p, "second, longer than the first"));
  ASSERT_TRUE(scratch::setage(p, 30));
  scratch::setreadonly(p, true);
  result r2 = run();
  EXPECT_EQ(r2.status, 0u);
  EXPECT_EQ(readfile(to), "second, longer than the first");
  EXPECT_TRUE(scratch::isreadonly(to));
  EXPECT_EQ(snapshots().size(), 1u);
}

// When the day's snapshot cannot be replaced (another process has it open),
// it stays as it was, and the temporary copy beside it is removed, read-only
// as it is; the run reports it and goes on.
TEST_F(e2e, failedreplacekeepssnapshot) {
  const std::string p = make("doc.txt", "first", 60);
  const std::string q = make("next.txt", "next", 60);
  scratch::setreadonly(p, true);
  list({p, q});
  result r1 = run();
  ASSERT_EQ(r1.status, 0u);
  const std::string to = files() + "\\" + test + "\\doc." + r1.date + ".txt";
  scratch::setreadonly(p, false);
  ASSERT_TRUE(scratch::writefile(p, "second"));
  ASSERT_TRUE(scratch::setage(p, 30));
  scratch::setreadonly(p, true);
  ASSERT_TRUE(scratch::writefile(q, "next again"));
  ASSERT_TRUE(scratch::setage(q, 30));
  HANDLE h = CreateFileW(scratch::wide(to).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  result r2 = run();
  CloseHandle(h);
  EXPECT_EQ(r2.status, 2u);
  EXPECT_EQ(readfile(to), "first");
  EXPECT_TRUE(scratch::isreadonly(to)) << "the snapshot keeps its attributes";
  EXPECT_EQ(readfile(files() + "\\" + test + "\\next." + r2.date + ".txt"), "next again");
  EXPECT_EQ(snapshots().size(), 2u) << "no temporary file is left";
}

// A copy that fills the disk halfway keeps the day's earlier snapshot whole
// and leaves no temporary file; the run reports it and still copies what
// fits. The program folder is on a small drive of its own
// (KESTROW_TEST_SMALLDRIVE).
TEST_F(e2e, fulldiskkeepssnapshot) {
  const std::string small = envor("KESTROW_TEST_SMALLDRIVE", "");
  if (small.empty())
    GTEST_SKIP()
        << "needs KESTROW_TEST_SMALLDRIVE, a drive of a few MiB (scripts/wine-tests.sh maps one)";
  progroot = small + "\\" + test;
  scratch::removetree(progroot);
  setprogdir(progroot + "\\prog");
  const std::string big = make("big.txt", "small first version", 60);
  const std::string fits = make("fits.txt", "fits", 60);
  list({big, fits});
  result first = run();
  ASSERT_EQ(first.status, 0u);
  const std::string to = files() + "\\" + test + "\\big." + first.date + ".txt";
  ASSERT_EQ(readfile(to), "small first version");
  // Larger than the whole drive.
  ASSERT_TRUE(scratch::writefile(big, std::string(24 << 20, 'x')));
  ASSERT_TRUE(scratch::setage(big, 30));
  ASSERT_TRUE(scratch::writefile(fits, "fits again"));
  ASSERT_TRUE(scratch::setage(fits, 30));
  result second = run();
  EXPECT_EQ(second.status, 2u);
  // Compared as a flag: a partial copy would be megabytes of output.
  EXPECT_TRUE(readfile(to) == "small first version") << "the earlier snapshot was damaged";
  EXPECT_EQ(readfile(files() + "\\" + test + "\\fits." + second.date + ".txt"), "fits again");
  EXPECT_EQ(snapshots().size(), 2u) << "no temporary or partial file";
}

TEST_F(e2e, exitstatus) {
  const std::string p = make("s.txt", "s", 60);
  const std::string q = make("q.txt", "q", 60);
  // No list: status 1, nothing made.
  result none = run();
  EXPECT_EQ(none.status, 1u);
  EXPECT_FALSE(exists(files()));
  // A snapshot blocked by a folder of its name: status 2, the other is made.
  list({p, q});
  result r = run();
  ASSERT_EQ(r.status, 0u);
  const std::string to = files() + "\\" + test + "\\s." + r.date + ".txt";
  ASSERT_TRUE(DeleteFileW(scratch::wide(to).c_str()));
  scratch::makedirs(to + "\\blocker");
  ASSERT_TRUE(scratch::setage(q, 30));
  result blocked = run();
  EXPECT_EQ(blocked.status, 2u);
  EXPECT_TRUE(isdir(to + "\\blocker"));
  EXPECT_EQ(readfile(files() + "\\" + test + "\\q." + r.date + ".txt"), "q");
}

// The system's legacy ANSI code page (1252 on a Western system).
UINT systemcodepage() {
  DWORD cp = 0;
  GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                 reinterpret_cast<LPWSTR>(&cp), sizeof cp / sizeof(WCHAR));
  return cp;
}

// Adds the text of one resource to the strings at out.
BOOL CALLBACK addresource(HMODULE mod, LPCWSTR type, LPWSTR name, LONG_PTR out) {
  HRSRC r = FindResourceW(mod, name, type);
  HGLOBAL g = r ? LoadResource(mod, r) : nullptr;
  const char* text = g ? static_cast<const char*>(LockResource(g)) : nullptr;
  if (text)
    reinterpret_cast<std::vector<std::string>*>(out)->emplace_back(text, SizeofResource(mod, r));
  return TRUE;
}

// The text of kestrow.exe's manifest resources (RT_MANIFEST, type 24), read
// from the file as data; one string for each.
std::vector<std::string> manifests(const std::string& exe) {
  std::vector<std::string> texts;
  HMODULE m = LoadLibraryExW(scratch::wide(exe).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!m)
    return texts;
  EnumResourceNamesW(m, MAKEINTRESOURCEW(24), addresource, reinterpret_cast<LONG_PTR>(&texts));
  FreeLibrary(m);
  return texts;
}

// Whether text has needle between the first open and the close after it.
bool within(const std::string& text, const std::string& open, const std::string& close,
            const std::string& needle) {
  const size_t from = text.find(open);
  if (from == std::string::npos)
    return false;
  const size_t to = text.find(close, from);
  const size_t at = text.find(needle, from);
  return to != std::string::npos && at != std::string::npos && at < to;
}

// kestrow.exe carries one manifest, resource 1, which Windows reads when it
// starts the program: the UTF-8 code page and long paths in the application's
// Windows settings, the invoker's rights, and the Windows versions it is
// made for.
TEST(manifest, isbuiltintokestrowexe) {
  const std::vector<std::string> texts = manifests(kestrowexe());
  ASSERT_EQ(texts.size(), 1u) << kestrowexe();
  const std::string& m = texts[0];
  HMODULE mod = LoadLibraryExW(scratch::wide(kestrowexe()).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(mod, nullptr);
  EXPECT_NE(FindResourceW(mod, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)), nullptr)
      << "Windows reads the manifest of an executable from resource 1 only";
  FreeLibrary(mod);
  EXPECT_EQ(m.compare(0, 5, "<?xml"), 0) << m;
  const std::string settings = "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">";
  EXPECT_TRUE(within(m, settings, "</application>", "<windowsSettings>")) << m;
  EXPECT_TRUE(within(m, "<windowsSettings>", "</windowsSettings>",
                     "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                     "WindowsSettings\">UTF-8</activeCodePage>"))
      << m;
  EXPECT_TRUE(within(m, "<windowsSettings>", "</windowsSettings>",
                     "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                     "WindowsSettings\">true</longPathAware>"))
      << m;
  EXPECT_TRUE(within(m, "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">", "</trustInfo>",
                     "<requestedExecutionLevel level=\"asInvoker\""))
      << m;
  for (const char* os : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",     // Windows 7
                         "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",     // Windows 8
                         "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",     // Windows 8.1
                         "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {  // Windows 10 and 11
    EXPECT_TRUE(within(m, "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">",
                       "</compatibility>", std::string("<supportedOS Id=\"") + os + "\"/>"))
        << os;
  }
  EXPECT_NE(m.find("</assembly>"), std::string::npos) << m;
}

// The value of one string of kestrow.exe's version resource, in its US
// English, Unicode block; empty when there is none.
std::string versionstring(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT chars = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &chars) || chars == 0)
    return "";
  return scratch::utf8(std::wstring(static_cast<const wchar_t*>(value), chars - 1));
}

// kestrow.exe carries a version resource made from the project's version,
// which Explorer shows in the file's properties: the fixed numbers and the
// strings, the program's own name among them.
TEST(versionresource, carriestheprojectversion) {
  const std::wstring exe = scratch::wide(kestrowexe());
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
  ASSERT_NE(size, 0u) << kestrowexe() << " has no version resource: error " << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  void* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &fixed, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const VS_FIXEDFILEINFO* f = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(f->dwSignature, 0xFEEF04BDu);
  const std::string numbers = std::to_string(HIWORD(f->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(f->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(f->dwFileVersionLS));
  EXPECT_EQ(numbers, KESTROW_VERSION);
  EXPECT_EQ(LOWORD(f->dwFileVersionLS), 0u);
  EXPECT_EQ(f->dwProductVersionMS, f->dwFileVersionMS);
  EXPECT_EQ(f->dwProductVersionLS, f->dwFileVersionLS);
  EXPECT_EQ(f->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(versionstring(info, L"FileVersion"), KESTROW_VERSION);
  EXPECT_EQ(versionstring(info, L"ProductVersion"), KESTROW_VERSION);
  EXPECT_EQ(versionstring(info, L"ProductName"), "kestrow");
  EXPECT_EQ(versionstring(info, L"OriginalFilename"), "kestrow.exe");
  EXPECT_NE(versionstring(info, L"FileDescription"), "");
}

// The sample list that the install and the ZIP put beside kestrow.exe
// (dist/win32/files.txt, which the build copies beside the tests) names
// nothing: its lines are comments only by naming no file, so a first run
// with it, however recent the list itself is, copies nothing and says 0.
TEST_F(e2e, samplelistnamesnothing) {
  const std::string sample =
      readfile(kestrowexe().substr(0, kestrowexe().find_last_of('\\')) + "\\samplefiles.txt");
  ASSERT_NE(sample.find("# "), std::string::npos)
      << "the sample list was not found beside the tests";
  ASSERT_TRUE(scratch::writefile(prog + "\\files.txt", sample));
  const result r = run();
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(snapshots(), std::set<std::string>());
}

// Under the manifest's UTF-8 code page a UTF-8 list names files with Greek,
// Cyrillic, Japanese and emoji names, outside any one ANSI code page, by
// plain path and by pattern; each is copied to its dated snapshot name,
// spelled exactly as the source's. The program folder itself has such a
// name. Sources and snapshots are made and read with the wide calls, so the
// names are compared as stored.
TEST_F(e2e, namesoutsidetheansicodepage) {
  setprogdir(root + u8"\\Программа");
  const std::string greek = make(u8"Δοκιμή\\Ελληνικά.txt", u8"ελληνικά", 60);
  make(u8"Документы\\Привет мир.txt", u8"привет", hour);
  make(u8"Документы\\старый.txt", "old", 2 * day);
  make(u8"日本語\\メモ.txt", u8"メモ", 60);
  make(u8"絵文字\\\U0001F4DD notes.md", u8"\U0001F4DD", 60);
  make(u8"絵文字\\plain.md", "plain", 60);
  const struct {
    std::string line;  // after the test's folder
    std::set<std::string> snapshots;
  } cases[] = {
      {u8"\\Δοκιμή\\Ελληνικά.txt", {u8"{T}\\Δοκιμή\\Ελληνικά.{D}.txt"}},
      {u8"\\Δοκιμή\\Ελλ*.txt", {u8"{T}\\Δοκιμή\\Ελληνικά.{D}.txt"}},
      {u8"\\Документы\\Привет мир.txt", {u8"{T}\\Документы\\Привет мир.{D}.txt"}},
      {u8"\\Документы\\*.txt", {u8"{T}\\Документы\\Привет мир.{D}.txt"}},
      {u8"\\日本語\\メモ.txt", {u8"{T}\\日本語\\メモ.{D}.txt"}},
      {u8"\\日本語\\メ?.txt", {u8"{T}\\日本語\\メモ.{D}.txt"}},
      {u8"\\絵文字\\\U0001F4DD notes.md", {u8"{T}\\絵文字\\\U0001F4DD notes.{D}.md"}},
      {u8"\\絵文字\\\U0001F4DD*", {u8"{T}\\絵文字\\\U0001F4DD notes.{D}.md"}},
      {u8"\\絵文字\\*.md",
       {u8"{T}\\絵文字\\\U0001F4DD notes.{D}.md", u8"{T}\\絵文字\\plain.{D}.md"}},
  };
  for (const auto& c : cases) {
    scratch::removetree(files());
    list({base + c.line});
    result r = run();
    EXPECT_EQ(r.status, 0u) << c.line;
    std::set<std::string> want;
    for (const std::string& sn : c.snapshots)
      want.insert(fill(sn, r.date, test));
    EXPECT_EQ(snapshots(), want) << c.line;
  }
  // Every snapshot has its source's bytes and last-write time.
  scratch::removetree(files());
  list({base + u8"\\Δοκιμή\\*", base + u8"\\Документы\\*", base + u8"\\日本語\\*",
        base + u8"\\絵文字\\*"});
  result r = run();
  EXPECT_EQ(r.status, 0u);
  const std::vector<snapshotcopy> copies = {
      {u8"{T}\\Δοκιμή\\Ελληνικά.{D}.txt", u8"ελληνικά"},
      {u8"{T}\\Документы\\Привет мир.{D}.txt", u8"привет"},
      {u8"{T}\\日本語\\メモ.{D}.txt", u8"メモ"},
      {u8"{T}\\絵文字\\\U0001F4DD notes.{D}.md", u8"\U0001F4DD"},
      {u8"{T}\\絵文字\\plain.{D}.md", "plain"},
  };
  expectcopies(copies, r.date);
  EXPECT_EQ(scratch::lastwrite(files() + "\\" + fill(copies[0].snapshot, r.date, test)),
            scratch::lastwrite(greek));
}

// A list saved in the system's ANSI code page (Windows-1252) by an older
// editor still names its files with accented Latin letters, by plain path
// and by pattern, beside UTF-8 lines in the same list: each line is read in
// the encoding it is valid in.
TEST_F(e2e, listinthesystemcodepage) {
  if (systemcodepage() != 1252)
    GTEST_SKIP() << "the list is written in Windows-1252, the system code page is "
                 << systemcodepage();
  make(u8"Café\\José.txt", u8"josé", 60);
  make(u8"Café\\Crème brûlée.txt", u8"crème", 60);
  make(u8"Café\\Ancien.txt", "old", 2 * day);
  make(u8"Ñandú\\€uro.txt", u8"€", 60);
  make(u8"Ñandú\\Ελληνικά.txt", u8"ελληνικά", 60);
  make(u8"Ñandú\\naïve.txt", u8"naïve", 60);
  list({
      base + "\\Caf\xE9\\Jos\xE9.txt",
      base + "\\Caf\xE9\\Cr\xE8me*",
      base + "\\\xD1" + "and\xFA\\\x80" + "uro.txt",
      base + u8"\\Ñandú\\Ελληνικά.txt",
      base + u8"\\Ñandú\\naïve.txt",
      base + "\\Caf\xE9\\Ancien.txt",
  });
  result r = run();
  EXPECT_EQ(r.status, 0u);
  const std::vector<snapshotcopy> copies = {
      // Windows-1252, by plain path and by pattern
      {u8"{T}\\Café\\José.{D}.txt", u8"josé"},
      {u8"{T}\\Café\\Crème brûlée.{D}.txt", u8"crème"},
      {u8"{T}\\Ñandú\\€uro.{D}.txt", u8"€"},
      // UTF-8
      {u8"{T}\\Ñandú\\Ελληνικά.{D}.txt", u8"ελληνικά"},
      {u8"{T}\\Ñandú\\naïve.{D}.txt", u8"naïve"},
  };
  expectcopies(copies, r.date);
}

// Notepad's "UTF-8 with BOM" puts EF BB BF before the first line, and ends
// lines with CR LF: the first line is a path all the same. The mark counts
// only at the very start; anywhere else it is part of its line, which then
// names nothing.
TEST_F(e2e, listwithabyteordermark) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string greek = make(u8"Ελληνικά.txt", "greek", 60);
  const std::string plain = make("plain.txt", "plain", 60);
  const std::string second = make("second.txt", "second", 60);
  const struct {
    std::string bytes;
    std::set<std::string> snapshots;
  } cases[] = {
      {bom + greek + "\r\n" + plain + "\r\n" + bom + second + "\r\n",
       {u8"{T}\\Ελληνικά.{D}.txt", "{T}\\plain.{D}.txt"}},
      {bom + plain, {"{T}\\plain.{D}.txt"}},
      {bom + "\r\n" + second + "\r\n", {"{T}\\second.{D}.txt"}},
      {bom + bom + plain + "\r\n" + second + "\r\n", {"{T}\\second.{D}.txt"}},
  };
  for (const auto& c : cases) {
    scratch::removetree(files());
    ASSERT_TRUE(scratch::writefile(prog + "\\files.txt", c.bytes));
    result r = run();
    EXPECT_EQ(r.status, 0u) << c.bytes;
    std::set<std::string> want;
    for (const std::string& sn : c.snapshots)
      want.insert(fill(sn, r.date, test));
    EXPECT_EQ(snapshots(), want) << c.bytes;
  }
  EXPECT_EQ(readfile(files() + "\\" + test + "\\second." + utcdate() + ".txt"), "second");
}

// A process made to wait: started suspended, it never runs a line of its
// own, and it ends when the test ends it.
struct waitingprocess {
  explicit waitingprocess(const std::string& exe) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    std::wstring cmdline = L"\"" + scratch::wide(exe) + L"\"";
    started = CreateProcessW(nullptr, &cmdline[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, nullptr, &si, &pi) != 0;
  }
  // Ends the process. Its handle stays open, and with it the process's id
  // taken, until the object goes.
  void end() {
    if (started) {
      TerminateProcess(pi.hProcess, 0);
      WaitForSingleObject(pi.hProcess, 10000);
    }
  }
  ~waitingprocess() {
    end();
    if (started) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
  bool started = false;
  PROCESS_INFORMATION pi = {};
};

// Whether a process with this id is there, as OpenProcess sees it.
bool pidinuse(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h)
    CloseHandle(h);
  return h != nullptr || GetLastError() != ERROR_INVALID_PARAMETER;
}

// A process id that no process has: from the top of the range, which
// neither Windows nor Wine come near. (The id of a process that was just
// ended is not free at a moment a test can know: Wine lets it go some time
// after the process's last handle is closed.)
DWORD freepid() {
  for (DWORD pid = 0xFFFFFFFC; pid > 0xFFFF0000; pid -= 4) {
    if (!pidinuse(pid))
      return pid;
  }
  return 0;
}

// Two files that the tree mirrors to one snapshot path: the first one a run
// writes stays, the second is not written over it, and the run says 2; the
// same file reached twice is copied once, with status 0. The drive is not
// mirrored, so c:\x\a.txt and q:\x\a.txt meet; and in a folder that tells
// names apart by case (a Linux folder, as Wine shows its own files, which
// scripts/wine-tests.sh makes as KESTROW_TEST_CASEFOLDER), Note.txt and
// note.txt meet in the snapshot tree, which does not.
TEST_F(e2e, twofilesonesnapshotpath) {
  const std::string rel = "kestrow-clash-" + std::to_string(GetCurrentProcessId());
  const std::string onc = "c:\\" + rel + "\\a.txt", onq = drive + "\\" + rel + "\\a.txt";
  scratch::makedirs("c:\\" + rel);
  scratch::makedirs(drive + "\\" + rel);
  ASSERT_TRUE(scratch::writefile(onc, "on c:"));
  ASSERT_TRUE(scratch::writefile(onq, "on q:"));
  ASSERT_TRUE(scratch::setage(onc, hour));
  ASSERT_TRUE(scratch::setage(onq, hour));
  const std::string plan = make("d\\plan.txt", "plan", hour);
  const std::string a = rel + "\\a.{D}.txt";
  const struct {
    const char* what;
    std::vector<std::string> lines;
    DWORD status;
    std::vector<snapshotcopy> copies;
  } cases[] = {
      {"one path on two drives", {onc, onq}, 2, {{a, "on c:"}}},
      {"one path on two drives, the other first", {onq, onc}, 2, {{a, "on q:"}}},
      {"the same file by path and by pattern",
       {plan, base + "\\d\\*"},
       0,
       {{"{T}\\d\\plan.{D}.txt", "plan"}}},
      {"the same file in other case",
       {plan, base + "\\D\\PLAN.TXT"},
       0,
       {{"{T}\\d\\plan.{D}.txt", "plan"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch::removetree(files());
    list(c.lines);
    result r = run();
    EXPECT_EQ(r.status, c.status);
    expectcopies(c.copies, r.date);
  }
  scratch::removetree("c:\\" + rel);
  scratch::removetree(drive + "\\" + rel);

  const std::string casefolder = envor("KESTROW_TEST_CASEFOLDER", "");
  if (casefolder.empty())
    GTEST_SKIP() << "no folder that tells names apart by case (KESTROW_TEST_CASEFOLDER)";
  ASSERT_EQ(readfile(casefolder + "\\Note.txt"), "upper");
  ASSERT_EQ(readfile(casefolder + "\\note.txt"), "lower");
  ASSERT_TRUE(scratch::setage(casefolder + "\\Note.txt", hour));
  ASSERT_TRUE(scratch::setage(casefolder + "\\note.txt", hour));
  scratch::removetree(files());
  list({casefolder + "\\*.txt"});
  result r = run();
  EXPECT_EQ(r.status, 2u);
  const std::set<std::string> got = snapshots();
  ASSERT_EQ(got.size(), 1u) << "one snapshot, of whichever came first";
  const std::string content = readfile(files() + "\\" + *got.begin());
  EXPECT_TRUE(content == "upper" || content == "lower") << content;
}

// Before its first copy into a snapshot folder a run removes the temporary
// files that runs which are gone left there, read-only ones too, and those
// of a process id in use once they were made and last written more than 24
// hours ago (the id may belong to another program by now). It keeps those
// of a process that still runs (it may be a run at work), names that a run
// does not give, folders, and what lies in folders it does not copy into.
TEST_F(e2e, sweepremovesthetemporaryfilesofendedprocesses) {
  const std::string p = make("doc.txt", "doc", 60);
  list({p});
  const std::string folder = files() + "\\" + test;
  scratch::makedirs(folder);
  // A process that has ended while the test still holds a handle to it: its
  // id stays taken, but it runs no more.
  waitingprocess alive(exe), ended(exe);
  ASSERT_TRUE(alive.started && ended.started);
  const DWORD a = alive.pi.dwProcessId, e = ended.pi.dwProcessId, f = freepid();
  ended.end();
  ASSERT_NE(f, 0u);
  EXPECT_TRUE(pidinuse(a));
  EXPECT_TRUE(pidinuse(e)) << "the held handle keeps the id";
  EXPECT_EQ(WaitForSingleObject(ended.pi.hProcess, 0), WAIT_OBJECT_0);
  const uint32_t self = GetCurrentProcessId();
  // Wine sets no creation time and reports the last-write time in its
  // place, so the case that only Windows can show, a file made a minute ago
  // that CopyFileA gave an old source's last-write time, is left out; a
  // file written a minute ago and made long ago is kept on both.
  const double recent = 60, old = day + hour;
  const struct {
    std::string name;
    double written, created;  // ages in seconds
    bool readonly, removed;
  } cases[] = {
      {tempfilename(f, 1), recent, recent, false, true},
      {tempfilename(f, 23), recent, recent, true, true},
      {tempfilename(e, 2), recent, recent, false, true},
      {tempfilename(a, 3), recent, recent, false, false},
      {tempfilename(a, 4), old, old, false, true},
      {tempfilename(a, 5), recent, old, false, false},
      {tempfilename(self, 6), recent, recent, false, false},
      {tempfilename(f, 1) + ".keep", recent, recent, false, false},
      {tempfileprefix + std::to_string(f), recent, recent, false, false},
  };
  for (const auto& c : cases) {
    const std::string at = folder + "\\" + c.name;
    ASSERT_TRUE(scratch::writefile(at, "left as " + c.name));
    ASSERT_TRUE(scratch::settimes(at, c.written, &c.created));
    if (c.readonly)
      scratch::setreadonly(at, true);
  }
  const std::string asfolder = folder + "\\" + tempfilename(f, 7);
  scratch::makedirs(asfolder);
  const std::string elsewhere = files() + "\\" + tempfilename(f, 8);
  ASSERT_TRUE(scratch::writefile(elsewhere, "in a folder no copy goes to"));
  result r = run();
  EXPECT_NE(r.pid, f);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(readfile(folder + "\\doc." + r.date + ".txt"), "doc");
  int removed = 0;
  for (const auto& c : cases) {
    const std::string at = folder + "\\" + c.name;
    if (c.removed) {
      EXPECT_FALSE(exists(at)) << c.name << " was left";
      removed += !exists(at);
    } else {
      EXPECT_EQ(readfile(at), "left as " + c.name) << c.name << " was not spared";
    }
  }
  EXPECT_EQ(removed, 4);
  EXPECT_TRUE(isdir(asfolder));
  EXPECT_EQ(readfile(elsewhere), "in a folder no copy goes to");
}

// A line that names nothing leaves the status at 0, whatever Windows and
// Wine call it: no such file, no such folder, no match, a name with
// characters Windows refuses, a wildcard in a folder, a name too long to
// exist, an empty line. (A path past the limit whose names all fit may
// exist: longpaths_test.cpp.) A search that ends (ERROR_NO_MORE_FILES)
// is no failure either; the lines around are copied.
TEST_F(e2e, linesthatnamenothing) {
  make(R"(many\a.txt)", "a", 60);
  make(R"(many\b.txt)", "b", 60);
  make(R"(many\c.txt)", "c", 60);
  const std::string last = make("last.txt", "last", 60);
  const std::string lines[] = {
      base + R"(\missing.txt)",
      base + R"(\nofolder\plan.txt)",
      base + R"(\nofolder\*)",
      base + R"(\many\*.zzz)",
      base + R"(\many\a<b.txt)",
      base + R"(\many\a|b.txt)",
      base + R"(\*\a.txt)",
      base + "\\" + std::string(300, 'n') + ".txt",
      "",
  };
  std::vector<std::string> all;
  for (const std::string& l : lines) {
    scratch::removetree(files());
    list({l});
    result r = run();
    EXPECT_EQ(r.status, 0u) << l;
    EXPECT_FALSE(exists(files())) << l;
    all.push_back(l);
  }
  all.push_back(base + R"(\many\*)");
  all.push_back(last);
  scratch::removetree(files());
  list(all);
  result r = run();
  EXPECT_EQ(r.status, 0u);
  std::set<std::string> want;
  for (const char* n : {"many\\a", "many\\b", "many\\c", "last"})
    want.insert(test + "\\" + n + "." + r.date + ".txt");
  EXPECT_EQ(snapshots(), want);
}

// A snapshot path past 260 characters, of a source whose own path is
// shorter: Windows writes it where long paths are enabled (and the manifest
// lets kestrow use them); where they are not, and under Wine, the snapshot
// is refused before anything is copied, and it alone fails, with status 2.
// Never a silent miss, never a cut name, never a temporary file left; the
// other snapshot, whose path and temporary file's path both fit, is written
// either way.
TEST_F(e2e, snapshotpathpastthepathlimit) {
  setprogdir(root + "\\" + std::string(120, 'p'));
  const std::string name = std::string(80, 'n') + ".txt";
  const std::string longone = make(name, "long", 60);
  const std::string shortone = make("s.txt", "short", 60);
  list({longone, shortone});
  result r = run();
  const std::string to =
      files() + "\\" + test + "\\" + std::string(80, 'n') + "." + r.date + ".txt";
  ASSERT_GT(to.size(), 260u);
  ASSERT_LT(longone.size(), 260u);
  EXPECT_EQ(readfile(files() + "\\" + test + "\\s." + r.date + ".txt"), "short");
  std::set<std::string> want = {test + "\\s." + r.date + ".txt"};
  if (r.status == 0) {
    // Past 260 characters this test program reaches it through \\?\ only.
    EXPECT_EQ(readfile("\\\\?\\" + to), "long") << "status 0, so the long snapshot must be there";
    want.insert(test + "\\" + std::string(80, 'n') + "." + r.date + ".txt");
  } else {
    EXPECT_EQ(r.status, 2u);
  }
  EXPECT_EQ(snapshots(), want);
}

// Names in Greek, Cyrillic and Japanese, by name and by a pattern, in a
// UTF-16 list of either byte order, under the manifest's UTF-8 code page:
// each recent one is copied under its own name, and nothing of the program
// folder is (a list read as bytes ends a line at every NUL byte, and the "*"
// of the pattern became a line of its own).
TEST_F(e2e, notepadutf16lists) {
  const std::string greek = make(u8"σημείωση.txt", "greek", 60);
  const std::string cyrillic = make(u8"папка\\план.txt", "cyrillic", 3600);
  make(u8"日本語\\メモ.txt", "memo", 60);
  make(u8"日本語\\記録.txt", "notes", 120);
  make(u8"日本語\\古い.txt", "old", 3 * 86400);
  make(u8"日本語\\画像.png", "not listed", 60);
  for (bool be : {false, true}) {
    scratch::removetree(files());
    ASSERT_TRUE(scratch::writefile(prog + "\\files.txt",
                                   notepad16({scratch::wide(greek), scratch::wide(cyrillic),
                                              scratch::wide(base + u8"\\日本語\\*.txt")},
                                             be)));
    result r = run();
    EXPECT_EQ(r.status, 0u) << (be ? "big endian" : "little endian");
    std::set<std::string> want;
    for (const char* sn : {u8"{T}\\σημείωση.{D}.txt", u8"{T}\\папка\\план.{D}.txt",
                           u8"{T}\\日本語\\メモ.{D}.txt", u8"{T}\\日本語\\記録.{D}.txt"})
      want.insert(fill(sn, r.date, test));
    EXPECT_EQ(snapshots(), want) << (be ? "big endian" : "little endian");
    EXPECT_EQ(readfile(files() + "\\" + test + u8"\\日本語\\メモ." + r.date + ".txt"), "memo");
  }
}

// A line that is no valid UTF-16 (half of a surrogate pair) names nothing and
// makes the status 2; the lines around it are still copied.
TEST_F(e2e, invalidutf16lines) {
  const std::string before = make("before.txt", "b", 60);
  const std::string after = make("after.txt", "a", 60);
  const std::wstring named = scratch::wide(make("named.txt", "n", 60));
  const std::wstring lines[] = {named + wchar_t(0xD83D), wchar_t(0xDE00) + named};
  for (bool be : {false, true}) {
    for (const std::wstring& bad : lines) {
      scratch::removetree(files());
      ASSERT_TRUE(scratch::writefile(
          prog + "\\files.txt", notepad16({scratch::wide(before), bad, scratch::wide(after)}, be)));
      result r = run();
      EXPECT_EQ(r.status, 2u) << (be ? "big endian" : "little endian");
      EXPECT_EQ(snapshots(), (std::set<std::string>{test + "\\before." + r.date + ".txt",
                                                    test + "\\after." + r.date + ".txt"}));
    }
  }
}

}  // namespace
