// Files the user may not read and snapshot folders the run may not write:
// the run goes on with the rest, the exit status is 2, an earlier snapshot
// stays whole and nothing partial is left. Permissions do not hold for root,
// so as root these runs are made as an unprivileged user.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

#include "tests/fault/harness.h"

namespace fault {
namespace {

enum class want { fresh, earlier, absent };

struct accesscase {
  const char* name;
  bool needsroot;
  bool earlier;  // the day's snapshots of the first versions exist
  bool asuser;   // run as the unprivileged user
  // Sets the fault up after the new versions are in place; returns why it
  // cannot be set up here, or nothing.
  std::function<std::string(const fs::path& a)> setup;
  want a, b;  // what becomes of the file the fault concerns, and of the other
};

class permissions : public programdir {};

TEST_F(permissions, unreadablefilesandreadonlyfolders) {
  const fs::path a = src / "a" / "a.txt", b = src / "b" / "b.txt";
  const accesscase cases[] = {
      {"own file without read permission", false, false, true,
       [](const fs::path& p) {
         chmod(p.c_str(), 0200);
         return std::string();
       },
       want::absent, want::fresh},
      {"another user's file that others may not read", true, false, true,
       [](const fs::path& p) {
         if (lchown(p.c_str(), 0, 0) != 0 || chmod(p.c_str(), 0600) != 0)
           return std::string("cannot give the file to root");
         return std::string();
       },
       want::absent, want::fresh},
      {"unreadable now, copied earlier today", false, true, true,
       [](const fs::path& p) {
         chmod(p.c_str(), 0);
         return std::string();
       },
       want::earlier, want::fresh},
      {"the snapshot folder is read-only", false, true, true,
       [this](const fs::path& p) {
         chmod(snap(p, utcdate()).parent_path().c_str(), 0555);
         return std::string();
       },
       want::earlier, want::fresh},
      {"files/ is read-only and empty", false, false, true,
       [this](const fs::path&) {
         const fs::path files = prog / "files";
         fs::create_directory(files);
         if (geteuid() == 0 && lchown(files.c_str(), unprivileged, unprivileged) != 0)
           return std::string("cannot give files/ away");
         chmod(files.c_str(), 0555);
         return std::string();
       },
       want::absent, want::absent},
      {"the snapshot tree is on a read-only mount", true, true, false, nullptr, want::earlier,
       want::earlier},
  };

  int tried = 0;
  for (const accesscase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsroot && !root()) {
      printf("[  SKIPPED ] %s: needs root\n", c.name);
      continue;
    }
    const fs::path files = prog / "files";
    std::error_code ec;
    umount2(files.c_str(), MNT_DETACH);
    removetree(files);
    removetree(src);
    make("a/a.txt", "a, old", 90);
    make("b/b.txt", "b, old", 90);
    list(a.string() + "\n" + b.string() + "\n");
    const bool mounted = c.setup == nullptr;
    if (mounted) {
      const std::string why = mounttmpfs(files, "size=1m");
      if (!why.empty()) {
        printf("[  SKIPPED ] %s: %s\n", c.name, why.c_str());
        continue;
      }
    }
    giveaway();
    runoptions o;
    o.asuser = c.asuser;
    if (c.earlier) {
      result r = run(o);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    writefile(a, "a, new");
    setage(a, 30);
    writefile(b, "b, new");
    setage(b, 30);
    if (mounted) {
      ASSERT_EQ(mount("tmpfs", files.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else {
      const std::string why = c.setup(a);
      if (!why.empty()) {
        printf("[  SKIPPED ] %s: %s\n", c.name, why.c_str());
        continue;
      }
    }

    result r = run(o);
    ++tried;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out + r.err, "");
    std::vector<fs::path> present;
    for (const auto& [p, w, stem] :
         {std::tuple(a, c.a, std::string("a")), std::tuple(b, c.b, std::string("b"))}) {
      const fs::path s = snap(p, r.date);
      switch (w) {
        case want::fresh:
          EXPECT_EQ(readfile(s), stem + ", new") << s;
          present.push_back(p);
          break;
        case want::earlier:
          EXPECT_EQ(readfile(s), stem + ", old") << s << ": the earlier snapshot changed";
          present.push_back(p);
          break;
        case want::absent:
          EXPECT_FALSE(fs::exists(s, ec)) << s;
          break;
      }
    }
    EXPECT_EQ(snapshotfiles(), expected(present, r.date)) << "a temporary or partial file is left";
  }
  figure("permission cases", tried);
  if (tried == 0)
    GTEST_SKIP() << "no case could be set up here";
}

}  // namespace
}  // namespace fault
