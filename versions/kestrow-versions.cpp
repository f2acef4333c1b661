// kestrow-versions: lists the snapshots that kestrow has kept of files.
//
//   kestrow-versions PATH...
//
// Each PATH is taken as a line of files.txt names a file: absolute, or
// relative to the program folder (the folder of this executable, where
// kestrow and its files/ lie). Its versions are listed newest first, one
// line each: the UTC day of the run that wrote it (YYYY-MM-DD), its size in
// bytes, the last-write time it kept in local time, and its absolute path.
// Exit status:
//   0  versions were found for every PATH
//   1  none were found for at least one PATH, and nothing failed
//   2  no PATH, or the program folder could not be entered, or a snapshot
//      folder that exists could not be read
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "util/util.h"
#include "versions/findversions.h"

// The version is the project's, which the build passes to every source.
#ifndef KESTROW_VERSION
#error "KESTROW_VERSION is defined by the build, from project(kestrow VERSION ...)"
#endif

namespace {

const char usage[] = "usage: kestrow-versions PATH...\n";

void printhelp() {
  fputs(usage, stdout);
  fputs(
      "Lists the snapshots kept of each PATH, newest first: the day of the run\n"
      "that wrote it (UTC), its size in bytes, its last-write time (local) and\n"
      "its path. PATH is absolute, or relative to the program folder, as a\n"
      "line of files.txt names a file.\n"
      "  --help     this text\n"
      "  --version  the version\n"
      "Exit status: 0 versions of every PATH, 1 none of some PATH, 2 an error.\n",
      stdout);
}

void complain(const std::string& path, const std::string& reason) {
  fprintf(stderr, "kestrow-versions: %s: %s\n", path.c_str(), reason.c_str());
}

// "YYYY-MM-DD" from the YYYYMMDD of a snapshot name.
std::string day(const std::string& date) {
  return date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
}

// A last-write time in local time, "YYYY-MM-DD HH:MM:SS"; "unknown" when it
// cannot be told.
std::string localtext(FILETIME t) {
  SYSTEMTIME st;
  if ((t.dwHighDateTime == 0 && t.dwLowDateTime == 0) || !localtimeof(t, &st))
    return "unknown";
  char buf[64];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(st.wYear),
           static_cast<unsigned>(st.wMonth), static_cast<unsigned>(st.wDay),
           static_cast<unsigned>(st.wHour), static_cast<unsigned>(st.wMinute),
           static_cast<unsigned>(st.wSecond));
  return buf;
}

// The program folder's absolute path, once it is the current folder.
bool currentfolder(std::string* folder) {
  std::string buf(260, '\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buf.size()), &buf[0]);
    if (n == 0)
      return false;
    if (n < buf.size()) {
      buf.resize(n);
      *folder = buf;
      return true;
    }
    buf.assign(n, '\0');
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> paths;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (options && strcmp(a, "--") == 0) {
      options = false;
    } else if (options && strcmp(a, "--help") == 0) {
      printhelp();
      return 0;
    } else if (options && strcmp(a, "--version") == 0) {
      printf("kestrow-versions %s\n", KESTROW_VERSION);
      return 0;
    } else if (options && a[0] == '-' && a[1] != '\0') {
      // "--" before a path that starts with "-" takes it as a path.
      complain(a, "unknown option");
      fputs(usage, stderr);
      return 2;
    } else {
      paths.push_back(a);
    }
  }
  if (paths.empty()) {
    fputs(usage, stderr);
    return 2;
  }

  // The same folder as kestrow's run goes to, found the same way.
  const char* self = argc > 0 && argv[0] ? argv[0] : "";
  std::unique_ptr<char, freedeleter> home(findhomedir(self));
  std::string homename = home && home.get()[0] ? home.get() : ".";
  // Named without the separator the platform may end it with, unless it is
  // a root ("/", "c:\").
  while (homename.size() > 1 && ispathsep(homename.back()) &&
         homename.size() > drivepart(homename.c_str()) + 1)
    homename.pop_back();
  std::string folder;
  if (!enterhomedir(home.get()) || !currentfolder(&folder)) {
    complain(homename, "cannot enter the program folder");
    return 2;
  }

  bool failed = false, missed = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (paths.size() > 1)
      printf("%s%s:\n", i > 0 ? "\n" : "", paths[i]);
    std::vector<version> versions;
    std::string reason;
    switch (findversions(paths[i], folder, &versions, &reason)) {
      case versionsfound::some:
        break;
      case versionsfound::none:
        complain(paths[i], "no versions");
        missed = true;
        break;
      case versionsfound::failed:
        complain(paths[i], reason);
        failed = true;
        break;
    }
    for (const version& v : versions) {
      printf("%s  %llu  %s  %s\n", day(v.date).c_str(), static_cast<unsigned long long>(v.size),
             localtext(v.lastwrite).c_str(), v.path.c_str());
    }
  }
  // What was printed must have reached its reader: a full disk or a closed
  // pipe would otherwise pass for a list.
  if (fflush(stdout) != 0 || ferror(stdout))
    failed = true;
  return failed ? 2 : missed ? 1 : 0;
}
