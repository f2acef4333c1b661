/*
 * Replays the recorded file operations of a run on the tree it started from, and builds the trees
 * that a power cut could leave at a given point. readtree and readrecord take in the tree and the
 * log; replay::step then folds one record at a time into a walked, which holds each file's durable
 * content, its pending data records and the ordered name changes. statesafter turns that into
 * candidate trees, which writetree can put on disk. Data records find their file by inode number,
 * name records by path. A walked keeps pointers into ops_, so it must not outlive its replay.
 */
#include "tests/crash/crashmodel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>

namespace crash {

// Cuts the range [offset, end) out of the extents that overlap it, then adds the new bytes as one
// extent, so that extents never overlap. With "abcdef" at 0, writing "XY" at 2 keeps "ab" at 0 and
// "ef" at 4 and puts "XY" between them; size stays 6.
void content::write(long long offset, const std::string& data) {
  // An empty write changes nothing, not even the size when offset lies past the end.
  if (data.empty())
    return;
  const long long end = offset + static_cast<long long>(data.size());
  // The parts of the extents that the write leaves as they were.
  std::vector<std::pair<long long, std::string>> kept;
  // lower_bound finds the first extent that starts at or after offset. One that starts earlier may
  // still reach into the range, and since extents do not overlap, only the nearest one before can.
  auto it = extents.lower_bound(offset);
  if (it != extents.begin()) {
    auto before = std::prev(it);
    if (before->first + static_cast<long long>(before->second.size()) > offset)
      it = before;
  }
  while (it != extents.end() && it->first < end) {
    const long long from = it->first;
    const long long to = from + static_cast<long long>(it->second.size());
    if (from < offset)
      kept.emplace_back(from, it->second.substr(0, static_cast<size_t>(offset - from)));
    if (to > end)
      kept.emplace_back(end, it->second.substr(static_cast<size_t>(end - from)));
    it = extents.erase(it);
  }
  for (auto& k : kept)
    extents.insert(std::move(k));
  extents[offset] = data;
  size = std::max(size, end);
}

// Growing only raises size, and the new part reads as zeros. Shrinking must really drop the bytes
// past length, or a later growth would bring them back. With "abcd" at 0 and "xy" at 6,
// truncate(3) leaves "abc" and size 3.
void content::truncate(long long length) {
  for (auto it = extents.begin(); it != extents.end();) {
    if (it->first >= length) {
      it = extents.erase(it);
      continue;
    }
    if (it->first + static_cast<long long>(it->second.size()) > length)
      it->second.resize(static_cast<size_t>(length - it->first));
    ++it;
  }
  size = length;
}

// Zero bytes inside an extent count the same as a hole, so how a file was written does not show.
// "ab", two zero bytes and "cd" give "6;0+2:ab4+2:cd". The length before each run keeps the text
// unambiguous when the bytes themselves look like digits or separators.
std::string content::canonical() const {
  // Runs of non-zero bytes, joined where one extent's run goes on in the next.
  std::vector<std::pair<long long, std::string>> runs;
  for (const auto& [offset, data] : extents) {
    size_t i = 0;
    while (i < data.size()) {
      while (i < data.size() && data[i] == '\0')
        ++i;
      size_t j = i;
      while (j < data.size() && data[j] != '\0')
        ++j;
      if (j > i) {
        const long long at = offset + static_cast<long long>(i);
        // Extents "ab" at 0 and "cd" at 2 must give the same text as one extent "abcd", so a run
        // that starts where the last one ended is appended to it.
        if (!runs.empty() &&
            runs.back().first + static_cast<long long>(runs.back().second.size()) == at)
          runs.back().second.append(data, i, j - i);
        else
          runs.emplace_back(at, data.substr(i, j - i));
      }
      i = j;
    }
  }
  std::string out = std::to_string(size) + ";";
  for (const auto& [at, bytes] : runs)
    out += std::to_string(at) + "+" + std::to_string(bytes.size()) + ":" + bytes;
  return out;
}

// The canonical text is made once here, since many crash states share one version.
versionptr makeversion(const content& c) {
  auto v = std::make_shared<version>();
  v->data = c;
  v->canon = c.canonical();
  return v;
}

// Both containers are sorted, so the order in which entries were added does not matter. The
// contents enter as a hash of their canonical text, which keeps the digest short; a NUL, which no
// path can hold, ends each part.
std::string state::digest() const {
  std::string d;
  for (const std::string& f : folders)
    d += "d " + f + '\0';
  for (const auto& [path, v] : files)
    d += "f " + path + '\0' + std::to_string(std::hash<std::string>()(v->canon)) + '\0';
  return d;
}

namespace {

// The data regions of fd, up to size; all of it where holes cannot be told.
content readcontent(int fd, long long size) {
  content c;
  c.size = size;
  long long pos = 0;
  while (pos < size) {
    off_t data = lseek(fd, pos, SEEK_DATA);
    off_t hole = static_cast<off_t>(size);
    // ENXIO means that no data lies at or after pos: the rest of the file is a hole, which size
    // alone already describes.
    if (data < 0 && errno == ENXIO)
      break;
    // On any other error the rest from pos is read as plain data. Zeros read from a hole that way
    // do no harm, as canonical leaves them out.
    if (data < 0) {
      data = pos;
    } else {
      hole = lseek(fd, data, SEEK_HOLE);
      // A failed SEEK_HOLE (-1) or a hole past size falls back to the end of the file, as the size
      // was taken before the reading began.
      if (hole <= data || hole > size)
        hole = static_cast<off_t>(size);
    }
    std::string bytes(static_cast<size_t>(hole - data), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t r = pread(fd, &bytes[got], bytes.size() - got, data + static_cast<off_t>(got));
      if (r <= 0)
        break;
      got += static_cast<size_t>(r);
    }
    // After a short read only the bytes that came are stored; the others count as zeros within
    // size.
    bytes.resize(got);
    c.write(data, bytes);
    pos = hole;
  }
  return c;
}

// The folder that holds path ("" for a top-level name).
std::string parentof(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

// Paths are kept relative to prog, so they begin with "files". If that folder does not exist, the
// state is empty and inodes is left untouched.
state readtree(const fs::path& prog, std::map<std::string, long long>* inodes) {
  state st;
  const fs::path top = prog / "files";
  std::error_code ec;
  if (!fs::is_directory(top, ec))
    return st;
  st.folders.insert("files");
  for (auto it = fs::recursive_directory_iterator(top, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), prog).string();
    struct stat s;
    // lstat does not follow a symbolic link, so a link to a folder is not entered as a folder. An
    // entry that cannot be examined is left out.
    if (lstat(it->path().c_str(), &s) != 0)
      continue;
    if (S_ISDIR(s.st_mode)) {
      st.folders.insert(rel);
      continue;
    }
    const int fd = open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      continue;
    st.files[rel] = makeversion(readcontent(fd, static_cast<long long>(s.st_size)));
    (*inodes)[rel] = static_cast<long long>(s.st_ino);
    close(fd);
  }
  return st;
}

// The old tree is removed first, so that no file of an earlier state stays behind. A file whose
// folder is not in st cannot be opened and is skipped.
void writetree(const state& st, const fs::path& prog) {
  std::error_code ec;
  fs::remove_all(prog / "files", ec);
  // A folder sorts before what it holds.
  for (const std::string& f : st.folders)
    mkdir((prog / f).c_str(), 0700);
  for (const auto& [path, v] : st.files) {
    const int fd = open((prog / path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
      continue;
    for (const auto& [offset, data] : v->data.extents) {
      if (pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)) !=
          static_cast<ssize_t>(data.size()))
        break;
    }
    // Only extents are written, so the size must be set on its own: with "ab" at 0 and size 10,
    // this adds the 8 zero bytes at the end.
    if (ftruncate(fd, static_cast<off_t>(v->data.size)) != 0) {
      // A short file shows in the comparison that follows.
    }
    close(fd);
  }
}

// Each record is a text line with kind, two numbers and payload length, followed by that many raw
// bytes; the next head starts right after them. "write 12 0 5", a newline and "hello" give a = 12,
// b = 0 and that payload. A malformed head or a payload cut short ends the reading and keeps the
// records before it.
std::vector<op> readrecord(const fs::path& log) {
  std::vector<op> ops;
  std::ifstream in(log, std::ios::binary);
  std::string head;
  while (std::getline(in, head)) {
    op o;
    size_t n = 0;
    char kind[32];
    if (sscanf(head.c_str(), "%31s %lld %lld %zu", kind, &o.a, &o.b, &n) != 4)
      break;
    o.kind = kind;
    o.payload.resize(n);
    if (n > 0 && !in.read(&o.payload[0], static_cast<std::streamsize>(n)))
      break;
    ops.push_back(std::move(o));
  }
  return ops;
}

// prog_ must stay declared before progprefix_, which is built from it. Links in prog are resolved
// here, but pathof only tidies its path as text, so recorded paths must spell the program folder
// by its real path to match the prefix.
replay::replay(const fs::path& prog, state before, std::map<std::string, long long> inodes,
               std::vector<op> ops, bool (*istemporary)(const std::string&))
    : prog_(fs::weakly_canonical(prog)),
      progprefix_(prog_.string() + "/"),
      before_(std::move(before)),
      inodes_(std::move(inodes)),
      ops_(std::move(ops)),
      istemporary_(istemporary) {}

// With the program folder /t/p, "/t/p/files/./a" becomes "files/a". A path elsewhere comes back
// whole, and so inside turns it down. The payload must hold a single path; a rename is split
// first.
std::string replay::pathof(const op& o) const {
  const std::string p = fs::path(o.payload).lexically_normal().string();
  if (p.compare(0, progprefix_.size(), progprefix_) != 0)
    return p;
  return p.substr(progprefix_.size());
}

// The folder "files" itself does not count, only what lies below it.
bool replay::inside(const std::string& rel) const {
  return rel.compare(0, 6, "files/") == 0;
}

namespace {

bool isdata(const op& o) {
  return o.kind == "write" || o.kind == "truncate";
}

bool isname(const op& o) {
  return o.kind == "create" || o.kind == "link" || o.kind == "rename" || o.kind == "unlink" ||
         o.kind == "mkdir";
}

// In a write, b is the offset; in a truncate it is the new length.
void applydata(content* c, const op& o) {
  if (o.kind == "write")
    c->write(o.b, o.payload);
  else
    c->truncate(o.b);
}

}  // namespace

namespace {

// The two paths of a rename record.
std::pair<op, op> renamepaths(const op& o) {
  const size_t nul = o.payload.find('\0');
  op from = o, to = o;
  from.payload = o.payload.substr(0, nul);
  // The test for npos matters: npos + 1 wraps to 0, which would give the whole payload as the new
  // name.
  to.payload = nul == std::string::npos ? std::string() : o.payload.substr(nul + 1);
  return {from, to};
}

}  // namespace

// Objects are numbered in the order of before_.files. statesafter numbers the names before the run
// by the same order, so the two must stay in step.
replay::walked replay::start() const {
  walked w;
  for (const auto& [path, v] : before_.files) {
    w.objects.push_back({v->data, {}});
    const int obj = static_cast<int>(w.objects.size()) - 1;
    w.current[path] = obj;
    auto it = inodes_.find(path);
    if (it != inodes_.end())
      w.byinode[it->second] = obj;
  }
  return w;
}

// The address of o is kept in pending and names, so o must be an element of ops_ and not a
// temporary copy. Kinds that no branch names are passed over.
void replay::step(walked* w, const op& o) const {
  // The index is noted before the entry is added, so it is the entry's own. unflushed must match
  // the number of entries in names that are not durable, as statesafter takes its prefixes from
  // it.
  auto addname = [&](piece which, const std::string& folder, int obj) {
    w->unflushedin[folder].push_back(w->names.size());
    w->names.push_back({&o, which, folder, obj, false});
    ++w->unflushed;
  };
  auto objectof = [&](long long ino) {
    auto it = w->byinode.find(ino);
    return it == w->byinode.end() ? -1 : it->second;
  };
  // The changes to the entries of the folder at it are now on stable storage.
  auto flushnames = [&](std::map<std::string, std::vector<size_t>>::iterator it) {
    for (size_t i : it->second)
      w->names[i].durable = true;
    w->unflushed -= it->second.size();
    return w->unflushedin.erase(it);
  };
  auto flushdata = [](object* obj) {
    for (const op* d : obj->pending)
      applydata(&obj->durable, *d);
    obj->pending.clear();
  };
  // A tmpfile gets an object but no name until a link record gives it one. If an inode number is
  // used again, byinode moves on to the new object, while the old one stays for the name changes
  // that refer to it.
  if (o.kind == "tmpfile" || o.kind == "create") {
    w->objects.push_back({content(), {}});
    const int obj = static_cast<int>(w->objects.size()) - 1;
    w->byinode[o.a] = obj;
    const std::string path = pathof(o);
    if (o.kind == "create" && inside(path)) {
      w->current[path] = obj;
      addname(piece::whole, parentof(path), obj);
    }
  } else if (isdata(o)) {
    const int obj = objectof(o.a);
    if (obj >= 0)
      w->objects[static_cast<size_t>(obj)].pending.push_back(&o);
  } else if (o.kind == "link") {
    const int obj = objectof(o.a);
    const std::string path = pathof(o);
    if (obj >= 0 && inside(path)) {
      w->current[path] = obj;
      addname(piece::whole, parentof(path), obj);
    }
  } else if (o.kind == "rename") {
    const auto [fromop, toop] = renamepaths(o);
    const std::string from = pathof(fromop), to = pathof(toop);
    if (inside(from) || inside(to)) {
      // The file the old name pointed at when the rename was made (none for
      // a folder, whose renames the model does not follow).
      int obj = -1;
      auto it = w->current.find(from);
      if (it != w->current.end()) {
        obj = it->second;
        w->current.erase(it);
        w->current[to] = obj;
      }
      // A move from files/a to files/b adds two to unflushed, and a flush of files/a alone makes
      // just the removal durable.
      if (parentof(from) == parentof(to)) {
        addname(piece::whole, parentof(from), obj);
      } else {
        addname(piece::added, parentof(to), obj);
        addname(piece::removed, parentof(from), obj);
      }
    }
  } else if (o.kind == "unlink" || o.kind == "mkdir") {
    const std::string path = pathof(o);
    if (inside(path)) {
      if (o.kind == "unlink")
        w->current.erase(path);
      addname(piece::whole, parentof(path), -1);
    }
  } else if ((o.kind == "fsync" && o.b == 0) || o.kind == "fdatasync") {
    // For an fsync, b tells a file (0), found by inode, from a folder (1), found by path.
    const int obj = objectof(o.a);
    if (obj >= 0)
      flushdata(&w->objects[static_cast<size_t>(obj)]);
  } else if (o.kind == "fsync" && o.b == 1) {
    auto it = w->unflushedin.find(pathof(o));
    if (it != w->unflushedin.end())
      flushnames(it);
  } else if (o.kind == "barrier") {
    for (object& obj : w->objects)
      flushdata(&obj);
    for (auto it = w->unflushedin.begin(); it != w->unflushedin.end();)
      it = flushnames(it);
  }
}

// Starts over from the tree before the run on each call, so the cost grows with k; a k past the
// end means the whole record.
replay::walked replay::walk(size_t k) const {
  walked w = start();
  for (size_t i = 0; i < k && i < ops_.size(); ++i)
    step(&w, ops_[i]);
  return w;
}

namespace {

enum class loss { none, all, torn, everyother };
// loss::none must stay first: statesafter reuses contents[0] for files that have nothing pending.
const loss losses[] = {loss::none, loss::all, loss::torn, loss::everyother};
const char* lossname(loss l) {
  switch (l) {
    case loss::none:
      return "unflushed data kept";
    case loss::all:
      return "unflushed data lost";
    case loss::torn:
      return "unflushed data torn halfway";
    case loss::everyother:
      return "every other unflushed write lost";
  }
  return "";
}

// The file's content after a power cut that loses its unflushed data as l
// says.
content aftercut(const content& durable, const std::vector<const op*>& pending, loss l) {
  content c = durable;
  if (l == loss::all)
    return c;
  long long total = 0;
  for (const op* d : pending)
    total += d->kind == "write" ? static_cast<long long>(d->payload.size()) : 0;
  // Half of the pending bytes survive, in the order they were written. Writes of 4 and 6 bytes
  // give a budget of 5: the first is whole and one byte of the second lands. Truncates cost
  // nothing but happen only while budget is left.
  long long budget = total / 2;
  size_t writes = 0;
  for (const op* d : pending) {
    if (l == loss::torn) {
      if (d->kind == "truncate") {
        if (budget <= 0)
          break;
        applydata(&c, *d);
        continue;
      }
      if (budget <= 0)
        break;
      const long long take = std::min<long long>(budget, static_cast<long long>(d->payload.size()));
      c.write(d->b, d->payload.substr(0, static_cast<size_t>(take)));
      budget -= take;
      continue;
    }
    // Loses the first, third and so on of the writes and keeps truncates, which are not counted.
    // If "ab" at 0 and "cd" at 2 are pending on an empty file, it ends as two zero bytes and "cd".
    if (l == loss::everyother && d->kind == "write" && writes++ % 2 == 0)
      continue;
    applydata(&c, *d);
  }
  return c;
}

}  // namespace

// Gives one state for each prefix length and each kind of loss: 3 unflushed name changes make 4
// prefixes, times 4 losses, 16 states. Some may hold equal trees.
std::vector<crashstate> replay::statesafter(size_t k) const {
  const walked w = walk(k);
  // Each file's content under each way of losing data, made once.
  std::vector<std::vector<versionptr>> contents(std::size(losses));
  for (size_t l = 0; l < std::size(losses); ++l) {
    for (const object& obj : w.objects) {
      // The size of contents[l] before the push is this object's index. A file with nothing
      // pending is the same under every loss, so its version is shared.
      contents[l].push_back(obj.pending.empty() && l > 0
                                ? contents[0][contents[l].size()]
                                : makeversion(aftercut(obj.durable, obj.pending, losses[l])));
    }
  }
  // The names before the run, by the file they name.
  std::map<std::string, int> initial;
  {
    int i = 0;
    for (const auto& entry : before_.files)
      initial[entry.first] = i++;
  }
  std::vector<crashstate> out;
  for (size_t p = 0; p <= w.unflushed; ++p) {
    // The changes on stable storage and the first p of the others, made in
    // the order the run made them.
    std::map<std::string, int> names = initial;
    std::set<std::string> folders = before_.folders;
    size_t taken = 0;
    for (const namechange& n : w.names) {
      // taken counts only changes that are not durable. With A and C durable, B and D not, and p =
      // 1, the tree gets A, B and C: a later change in a flushed folder holds even where an
      // earlier one elsewhere is lost.
      if (!n.durable && taken++ >= p)
        continue;
      const op& o = *n.o;
      if (o.kind == "create" || o.kind == "link") {
        names[pathof(o)] = n.obj;
      } else if (o.kind == "rename") {
        const auto [from, to] = renamepaths(o);
        // A whole rename does both steps, added only the second and removed only the first. An obj
        // of -1 names no file and must not reach names, whose values index contents.
        if (n.which != piece::added)
          names.erase(pathof(from));
        if (n.which != piece::removed && n.obj >= 0)
          names[pathof(to)] = n.obj;
      } else if (o.kind == "unlink") {
        // An unlink of a path that names no file is taken as the removal of a folder.
        if (names.erase(pathof(o)) == 0)
          folders.erase(pathof(o));
      } else if (o.kind == "mkdir") {
        folders.insert(pathof(o));
      }
    }
    for (size_t l = 0; l < std::size(losses); ++l) {
      crashstate cs;
      cs.tree.folders = folders;
      for (const auto& [path, obj] : names) {
        // A name inside a folder that did not persist did not either.
        if (folders.count(parentof(path)))
          cs.tree.files[path] = contents[l][static_cast<size_t>(obj)];
      }
      cs.how = std::to_string(p) + " of " + std::to_string(w.unflushed) +
               " unflushed name changes persisted, " + lossname(losses[l]);
      out.push_back(std::move(cs));
    }
  }
  return out;
}

std::vector<std::string> replay::outside() const {
  std::vector<std::string> found;
  std::set<long long> known;
  for (const auto& entry : inodes_)
    known.insert(entry.second);
  for (size_t i = 0; i < ops_.size(); ++i) {
    const op& o = ops_[i];
    if (o.kind == "tmpfile") {
      known.insert(o.a);
      continue;
    }
    // The inode becomes known even if the new path lies outside, so that file is reported for its
    // name and not again for each write.
    if (o.kind == "create") {
      known.insert(o.a);
    }
    if (isdata(o) && !known.count(o.a))
      found.push_back("record " + std::to_string(i) + ": " + o.kind +
                      " to a file outside the tree, inode " + std::to_string(o.a));
    if (!isname(o))
      continue;
    std::string paths = o.payload;
    std::replace(paths.begin(), paths.end(), '\0', ' ');
    // Checks each path between NULs, so both names of a rename. For "x", NUL, "y" the parts start
    // at 0 and 2, and at = 4 ends the loop.
    for (size_t at = 0, nul; at <= o.payload.size(); at = nul + 1) {
      nul = o.payload.find('\0', at);
      if (nul == std::string::npos)
        nul = o.payload.size();
      op one = o;
      one.payload = o.payload.substr(at, nul - at);
      if (!inside(pathof(one)))
        found.push_back("record " + std::to_string(i) + ": " + o.kind + " " + paths);
    }
  }
  return found;
}

// Creating a temporary file, writing it and renaming it to its final name is reported at the
// rename, unless an fsync, fdatasync or barrier came between. A write to a file that already has a
// final name is reported at the write.
std::vector<std::string> replay::namedearly() const {
  std::vector<std::string> found;
  // Walks the whole record once, keeping which file each name points at and
  // which files have data not yet flushed.
  std::map<long long, int> byinode;
  std::vector<bool> unflushed;
  std::map<std::string, int> names;
  for (const auto& [path, v] : before_.files) {
    unflushed.push_back(false);
    names[path] = static_cast<int>(unflushed.size()) - 1;
    auto it = inodes_.find(path);
    if (it != inodes_.end())
      byinode[it->second] = names[path];
  }
  auto finalnames = [&](int obj) {
    std::string which;
    for (const auto& [path, o] : names) {
      if (o == obj && !istemporary_(path))
        which += (which.empty() ? "" : ", ") + path;
    }
    return which;
  };
  for (size_t i = 0; i < ops_.size(); ++i) {
    const op& o = ops_[i];
    // The file that this record wrote to or named, -1 for none. Only that file is judged, so one
    // left unflushed is not reported again at unrelated records.
    int touched = -1;
    if (o.kind == "tmpfile" || o.kind == "create") {
      unflushed.push_back(false);
      byinode[o.a] = static_cast<int>(unflushed.size()) - 1;
      if (o.kind == "create")
        names[pathof(o)] = byinode[o.a];
      touched = byinode[o.a];
    } else if (isdata(o) && byinode.count(o.a)) {
      touched = byinode[o.a];
      unflushed[static_cast<size_t>(touched)] = true;
    } else if (o.kind == "link" && byinode.count(o.a)) {
      touched = byinode[o.a];
      names[pathof(o)] = touched;
    } else if (o.kind == "rename") {
      op from = o, to = o;
      const size_t nul = o.payload.find('\0');
      from.payload = o.payload.substr(0, nul);
      to.payload = o.payload.substr(nul + 1);
      auto it = names.find(pathof(from));
      if (it != names.end()) {
        touched = it->second;
        names.erase(it);
        names[pathof(to)] = touched;
      }
    } else if (o.kind == "unlink") {
      names.erase(pathof(o));
    } else if (((o.kind == "fsync" && o.b == 0) || o.kind == "fdatasync") && byinode.count(o.a)) {
      unflushed[static_cast<size_t>(byinode[o.a])] = false;
    } else if (o.kind == "barrier") {
      std::fill(unflushed.begin(), unflushed.end(), false);
    }
    if (touched >= 0 && unflushed[static_cast<size_t>(touched)]) {
      const std::string which = finalnames(touched);
      if (!which.empty())
        found.push_back("record " + std::to_string(i) + " (" + o.kind + "): " + which +
                        " names data not yet on stable storage");
    }
  }
  return found;
}

size_t replay::unflushednames() const {
  return walk(ops_.size()).unflushed;
}

size_t replay::barriers() const {
  return static_cast<size_t>(
      std::count_if(ops_.begin(), ops_.end(), [](const op& o) { return o.kind == "barrier"; }));
}

// Two renames and then a barrier make one round; rename, barrier, rename, barrier make two. A
// flush with no such rename or link since the last round adds none, and a round ends only when no
// folder has changes left to flush.
size_t replay::durablerounds() const {
  walked w = start();
  size_t rounds = 0;
  bool renamed = false;
  for (const op& o : ops_) {
    // step adds to names only for changes below files/, so a longer list shows that this rename or
    // link concerned the tree.
    const size_t before = w.names.size();
    step(&w, o);
    // A copy goes in place by a rename, or by the link of an unnamed file
    // straight to its final name.
    if ((o.kind == "rename" || (o.kind == "link" && !istemporary_(pathof(o)))) &&
        w.names.size() > before)
      renamed = true;
    if (renamed && w.unflushed == 0) {
      ++rounds;
      renamed = false;
    }
  }
  return rounds;
}

size_t replay::fileflushes() const {
  return static_cast<size_t>(std::count_if(ops_.begin(), ops_.end(), [](const op& o) {
    return (o.kind == "fsync" && o.b == 0) || o.kind == "fdatasync";
  }));
}

std::map<std::string, size_t> replay::folderflushes() const {
  std::map<std::string, size_t> flushes;
  for (const op& o : ops_) {
    if (o.kind == "fsync" && o.b == 1)
      ++flushes[pathof(o)];
  }
  return flushes;
}

}  // namespace crash
