// What a power cut can leave of a snapshot tree, rebuilt from the record
// of a run (recorder.cpp). The model is pessimistic, as a file system may
// be: data written to a file since its last flush may be lost in any part,
// and the changes to names (create, link, rename, unlink, mkdir) that are
// not yet on stable storage persist as any prefix of their order.
// A syncfs (or sync) puts everything before it on stable storage. An fsync
// or fdatasync of a file puts that file's data there (its size with it), and
// nothing of its name. An fsync
// of a folder puts there the name changes made so far in that folder: the
// entries created, linked, renamed into or out of it, unlinked or made as
// folders in it; a change elsewhere, and the data of the files it names,
// stay as they were.
//
// A rename within one folder is one change, atomic as every file system
// makes it. A rename between two folders changes both, and a file system
// may write the two folders out on their own: it is taken as two changes in
// this order, the new name in the destination folder, then the removal of
// the old name from the source folder, each durable once its own folder is
// flushed (or at a syncfs). The rename is durable whole only once both
// folders were flushed after it; until then a power cut may leave both
// names, or, where only the source folder was flushed, neither. That is
// more states than a journaling file system allows, and as many as one that
// writes each folder alone.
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

  // Every state a power cut after the first k records may leave: the name
  // changes on stable storage with each prefix of the others, with the data
  // not yet flushed kept whole, lost whole, torn halfway, or with every
  // other write lost.
  std::vector<crashstate> statesafter(size_t k) const;

  // The records that touched something outside files/, or wrote to a file
  // that is neither in the tree nor made by the run.
  std::vector<std::string> outside() const;
  // The records that left a final (not temporary) name on data that was not
  // yet on stable storage.
  std::vector<std::string> namedearly() const;
  // How many changes to names are not on stable storage at the end of the
  // record.
  size_t unflushednames() const;
  size_t barriers() const;
  // How many times the record made every name change so far durable with
  // renames, or links to final names, among them since the last time: once per batch of snapshots
  // whose names are flushed before the next batch puts its own in place.
  size_t durablerounds() const;
  // The fsyncs and fdatasyncs of files, and the fsyncs of folders by the
  // folder's path.
  size_t fileflushes() const;
  std::map<std::string, size_t> folderflushes() const;

 private:
  struct object {
    content durable;
    std::vector<const op*> pending;  // data records since its last flush
  };
  // One change to the entries of one folder; a rename between two folders
  // makes two (see above).
  enum class piece { whole, added, removed };
  struct namechange {
    const op* o;
    piece which;
    std::string folder;  // whose entries it changes
    int obj;             // the file that a create, link or rename names; -1 for none
    bool durable;
  };
  struct walked {
    std::vector<object> objects;
    std::vector<namechange> names;
    std::map<long long, int> byinode;
    // The names as the run has left them so far, by the file they name.
    std::map<std::string, int> current;
    // By folder, the changes to its entries not yet on stable storage.
    std::map<std::string, std::vector<size_t>> unflushedin;
    size_t unflushed = 0;
  };
  walked start() const;
  void step(walked* w, const op& o) const;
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
