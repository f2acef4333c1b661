// What a power cut can leave of a snapshot tree, rebuilt from the record
// of a run (recorder.cpp). The model is pessimistic, as a file system may
// be: data written to a file since its last flush may be lost in any part,
// and the changes to names (create, link, rename, unlink, mkdir) since the
// last flush of the whole file system persist as any prefix of their order.
// A syncfs (or sync) puts everything before it on stable storage; an fsync
// puts one file's data there, and nothing of its folder (the model asks no
// more of it).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace crash {

namespace fs = std::filesystem;

// A file's bytes with holes: size bytes, zero wherever no extent lies.
struct content {
  long long size = 0;
  std::map<long long, std::string> extents;  // by offset, never overlapping

  void write(long long offset, const std::string& data);
  void truncate(long long length);
  // The same text for two contents exactly when they hold the same bytes:
  // the size, then each run of non-zero bytes with its offset.
  std::string canonical() const;
};

// A content with its canonical text, shared between the states that hold it.
struct version {
  content data;
  std::string canon;
};
using versionptr = std::shared_ptr<const version>;
versionptr makeversion(const content& c);

// A tree as it is, or as a power cut may leave it. Paths are relative to the
// program folder, "files" and below.
struct state {
  std::set<std::string> folders;
  std::map<std::string, versionptr> files;

  // Equal for two states that hold the same folders and files.
  std::string digest() const;
};

// The tree under prog/files as it is on disk, with each file's inode number.
state readtree(const fs::path& prog, std::map<std::string, long long>* inodes);
// Makes prog/files hold exactly st (folders owner-only, files 0644).
void writetree(const state& st, const fs::path& prog);

// One record of the recorder: its kind, two numbers and its payload.
struct op {
  std::string kind;
  long long a = 0, b = 0;
  std::string payload;
};
std::vector<op> readrecord(const fs::path& log);

// A state after a crash point, and which of the choices of the model gave it.
struct crashstate {
  state tree;
  std::string how;
};

class replay {
 public:
  // The run recorded in ops, made in the program folder prog on the tree
  // before (all of it on stable storage, with its files' inode numbers).
  // istemporary tells a temporary file's name from a final one.
  replay(const fs::path& prog, state before, std::map<std::string, long long> inodes,
         std::vector<op> ops, bool (*istemporary)(const std::string& path));

  // Crash points: before the first record, and after each.
  size_t points() const { return ops_.size() + 1; }
  const std::vector<op>& ops() const { return ops_; }
  // The path a record names, relative to the program folder.
  std::string pathof(const op& o) const;

  // Every state a power cut after the first k records may leave: each
  // prefix of the changes to names since the last flush, with the data not
  // yet flushed kept whole, lost whole, torn halfway, or with every other
  // write lost.
  std::vector<crashstate> statesafter(size_t k) const;

  // The records that touched something outside files/, or wrote to a file
  // that is neither in the tree nor made by the run.
  std::vector<std::string> outside() const;
  // The records that left a final (not temporary) name on data that was not
  // yet on stable storage.
  std::vector<std::string> namedearly() const;
  // How many changes to names follow the last flush of the record.
  size_t unflushednames() const;
  size_t barriers() const;

 private:
  struct object {
    content durable;
    std::vector<const op*> pending;  // data records since its last flush
  };
  struct namechange {
    const op* o;
    int obj;  // the file a create or link names
  };
  struct walked {
    std::vector<object> objects;
    std::vector<namechange> names;
    size_t durable = 0;  // names[0, durable) are on stable storage
  };
  walked walk(size_t k) const;
  bool inside(const std::string& rel) const;

  fs::path prog_;
  std::string progprefix_;
  state before_;
  std::map<std::string, long long> inodes_;
  std::vector<op> ops_;
  bool (*istemporary_)(const std::string&);
};

}  // namespace crash
