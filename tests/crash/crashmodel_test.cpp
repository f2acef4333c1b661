// The crash model on records written by hand: which name changes a flush of
// a folder, of a file or of the whole file system makes durable, and the
// states a power cut leaves of a rename between two folders. No run and no
// disk: the program folder is only a prefix of the records' paths.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/crash/crashmodel.h"

namespace crash {
namespace {

const std::string prog = "/nonexistent/prog";

// A record naming paths relative to the program folder (two for a rename).
op rec(const std::string& kind, long long a, long long b, const std::string& path = "",
       const std::string& to = "") {
  op o;
  o.kind = kind;
  o.a = a;
  o.b = b;
  if (kind == "write")
    o.payload = path;
  else if (!path.empty())
    o.payload = prog + "/" + path + (to.empty() ? "" : '\0' + prog + "/" + to);
  return o;
}

op folderfsync(const std::string& folder) {
  return rec("fsync", 0, 1, folder);
}

bool notemporary(const std::string&) {
  return false;
}

// A state as "path=bytes" for each file and "+path" for each folder that was
// not there before, under files/, sorted; "" for no file at all.
std::string describe(const state& st, const state& before) {
  std::string d;
  for (const std::string& f : st.folders) {
    if (!before.folders.count(f))
      d += (d.empty() ? "+" : " +") + f.substr(6);
  }
  for (const auto& [path, v] : st.files) {
    std::string bytes(static_cast<size_t>(v->data.size), '\0');
    for (const auto& [offset, data] : v->data.extents)
      bytes.replace(static_cast<size_t>(offset), data.size(), data);
    d += (d.empty() ? "" : " ") + path.substr(6) + "=" + bytes;
  }
  return d;
}

TEST(replay, namechangesdurableperfolder) {
  // Before every record: files/a/x holds "old" (inode 100), and the folders
  // files/a and files/b exist.
  state before;
  before.folders = {"files", "files/a", "files/b"};
  content old;
  old.write(0, "old");
  before.files["files/a/x"] = makeversion(old);
  const std::map<std::string, long long> inodes = {{"files/a/x", 100}};

  const std::vector<op> replaced = {rec("create", 1, 0, "files/a/t"), rec("write", 1, 0, "new"),
                                    rec("fsync", 1, 0),
                                    rec("rename", 0, 0, "files/a/t", "files/a/x")};
  auto with = [](std::vector<op> ops, std::vector<op> more) {
    ops.insert(ops.end(), more.begin(), more.end());
    return ops;
  };
  const op moved = rec("rename", 0, 0, "files/a/x", "files/b/y");
  const struct {
    const char* name;
    std::vector<op> ops;
    std::set<std::string> states;
    size_t unflushed;  // name changes not durable at the end
    size_t rounds;
  } cases[] = {
      {"a replacing rename, its folder flushed",
       with(replaced, {folderfsync("files/a")}),
       {"a/x=new"},
       0,
       1},
      {"a replacing rename, its folder not flushed: any prefix",
       replaced,
       {"a/x=old", "a/t=new a/x=old", "a/x=new"},
       2,
       0},
      {"a replacing rename, another folder flushed",
       with(replaced, {folderfsync("files/b")}),
       {"a/x=old", "a/t=new a/x=old", "a/x=new"},
       2,
       0},
      {"a file's fsync does not make its name durable",
       {rec("create", 1, 0, "files/b/n"), rec("write", 1, 0, "n"), rec("fsync", 1, 0)},
       {"a/x=old", "a/x=old b/n=n"},
       1,
       0},
      {"a folder's fsync does not make its files' data durable",
       {rec("create", 1, 0, "files/a/n"), rec("write", 1, 0, "n"), folderfsync("files/a")},
       {"a/n= a/x=old", "a/n=n a/x=old"},
       0,
       0},
      {"a later change in a flushed folder persists without an earlier one elsewhere",
       {rec("create", 1, 0, "files/a/p"), rec("create", 2, 0, "files/b/q"), folderfsync("files/b")},
       {"a/x=old b/q=", "a/p= a/x=old b/q="},
       1,
       0},
      {"a rename between folders, neither flushed: nothing, both names, or moved",
       {moved},
       {"a/x=old", "a/x=old b/y=old", "b/y=old"},
       2,
       0},
      {"a rename between folders, the destination flushed: both names or moved",
       {moved, folderfsync("files/b")},
       {"a/x=old b/y=old", "b/y=old"},
       1,
       0},
      {"a rename between folders, the source flushed: no name at all, or moved",
       {moved, folderfsync("files/a")},
       {"", "b/y=old"},
       1,
       0},
      {"a rename between folders, both flushed: moved",
       {moved, folderfsync("files/b"), folderfsync("files/a")},
       {"b/y=old"},
       0,
       1},
      {"a barrier makes every name and all data durable",
       {rec("create", 1, 0, "files/b/n"), rec("write", 1, 0, "n"), moved, rec("barrier", 0, 0)},
       {"b/n=n b/y=old"},
       0,
       1},
      {"a new folder is an entry of its parent",
       {rec("mkdir", 0, 0, "files/a/d"), rec("create", 1, 0, "files/a/d/n"),
        folderfsync("files/a/d")},
       {"a/x=old", "+a/d a/d/n= a/x=old"},
       1,
       0},
      {"a new folder and its file, both folders flushed",
       {rec("mkdir", 0, 0, "files/a/d"), rec("create", 1, 0, "files/a/d/n"),
        folderfsync("files/a/d"), folderfsync("files/a")},
       {"+a/d a/d/n= a/x=old"},
       0,
       0},
      {"an unlink, its folder flushed",
       {rec("unlink", 0, 0, "files/a/x"), folderfsync("files/a")},
       {""},
       0,
       0},
  };
  for (const auto& c : cases) {
    const replay rp(prog, before, inodes, c.ops, notemporary);
    std::set<std::string> got;
    for (const crashstate& cs : rp.statesafter(rp.points() - 1))
      got.insert(describe(cs.tree, before));
    EXPECT_EQ(got, c.states) << c.name;
    EXPECT_EQ(rp.unflushednames(), c.unflushed) << c.name;
    EXPECT_EQ(rp.durablerounds(), c.rounds) << c.name;
  }
}

}  // namespace
}  // namespace crash
