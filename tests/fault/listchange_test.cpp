// The list file changing size while it is read. Every line the reader
// returns is a line the file held, whole, and the reading ends.
//
// The list only ever holds a prefix of one fixed sequence of lines, cut at a
// line's end: it is truncated and grown again, so that whatever lies at an
// offset is always the same line. A torn line is then a shorter piece of a
// line, which the tests can see.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tests/fault/harness.h"
#include "tests/support/memstream.h"
#include "util/util.h"

namespace fault {
namespace {

// End to end: a writer process truncates and grows files.txt while kestrow
// reads it. Line k is a 31-character name beside the executable; every
// shorter piece of every line names a recent file too, so a torn line would
// show up as a snapshot of one of them.
class listchange : public programdir {};

TEST_F(listchange, endtoend_torn_lines_would_show) {
  const int count = 256, width = 32;  // 8 KiB: two pages of whole lines
  std::vector<std::string> names;
  std::string full;
  for (int k = 0; k < count; ++k) {
    char head[8];
    snprintf(head, sizeof head, "L%03d", k);
    std::string n = head + std::string(width - 1 - strlen(head), '-');
    names.push_back(n);
    full += n + "\n";
  }
  std::set<std::string> pieces;
  for (const std::string& n : names) {
    writefile(prog / n, n);
    setage(prog / n, 60);
    for (size_t l = 1; l < n.size(); ++l)
      pieces.insert(n.substr(0, l));
  }
  for (const std::string& p : pieces) {
    writefile(prog / p, "torn");
    setage(prog / p, 60);
  }

  const int runs = 30;
  long long returned = 0, changes = 0;
  for (int seed = 0; seed < runs; ++seed) {
    std::error_code ec;
    fs::remove_all(prog / "files", ec);
    list(full);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t writer = fork();
    if (writer == 0) {
      // Truncates at a page boundary (no page is left half zeroed) and grows
      // the file by whole lines that never straddle a page, as fast as it
      // can, until it is killed or its time is up.
      close(pipefd[0]);
      int fd = open((prog / "files.txt").c_str(), O_WRONLY);
      std::mt19937 rng(static_cast<unsigned>(seed));
      long size = static_cast<long>(full.size()), n = 0;
      const double deadline = now() + 30;
      while (now() < deadline) {
        const unsigned r = rng();
        if (r % 8 == 0) {
          // Mostly back to the first or second page, now and then to empty.
          size = static_cast<long>(r % 5 == 0 ? 0 : 1 + r % 2) * 4096;
          if (ftruncate(fd, size) != 0)
            break;
        } else if (size < static_cast<long>(full.size())) {
          const long lines = 1 + static_cast<long>(rng() % 8);
          long len = std::min<long>(lines * width, static_cast<long>(full.size()) - size);
          if (pwrite(fd, full.data() + size, static_cast<size_t>(len), size) != len)
            break;
          size += len;
        }
        if (++n == 1000)
          (void)!write(pipefd[1], "x", 1);  // well under way
      }
      _exit(0);
    }
    close(pipefd[1]);
    char go;
    ASSERT_EQ(read(pipefd[0], &go, 1), 1);
    close(pipefd[0]);
    runoptions o;
    o.timeout = 30;
    result r = run(o);
    kill(writer, SIGKILL);
    int ws;
    waitpid(writer, &ws, 0);
    EXPECT_EQ(r.status, 0) << "seed " << seed;
    for (const std::string& s : snapshotfiles()) {
      const std::string name = s.substr(0, s.rfind('.'));
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end())
          << "seed " << seed << ": a torn line was returned: " << name;
      ++returned;
    }
    ++changes;
  }
  figure("runs against a changing list", changes);
  figure("lines read from a changing list, all whole", returned);
}

// In the process: the list is a stream whose size changes at a chosen read
// or seek of the reader, so every moment of a read can be hit.

// The lines of the sequence and their terminators; a lone CR is never
// followed by an LF that would join it into a CR LF.
void buildsequence(std::string* all, std::vector<size_t>* ends, std::vector<std::string>& lines) {
  const char* terms[] = {"\n", "\r\n", "\r"};
  const std::string nul(1, '\0');
  for (int k = 0; k < 40; ++k) {
    std::string line = k % 9 == 4 ? "" : "line " + std::to_string(k) + std::string(k % 5, 'x');
    std::string term = k % 4 == 3 ? nul : terms[k % 3];
    if (term == "\r" && line.empty())
      term = "\n";
    lines.push_back(line);
    *all += line + term;
    ends->push_back(all->size());
  }
}

TEST(listchange_stream, everymoment_shrink_grow_flip) {
  std::string all;
  std::vector<size_t> ends;
  std::vector<std::string> lines;
  buildsequence(&all, &ends, lines);
  const size_t fullsize = all.size();

  // How the size moves, given the moment k at which it first changes and a
  // line boundary b to change to.
  const struct {
    const char* name;
    std::function<size_t(long n, long k, size_t b)> size;
  } schedules[] = {
      {"shrinks", [&](long n, long k, size_t b) { return n < k ? fullsize : b; }},
      {"grows", [&](long n, long k, size_t b) { return n < k ? b : fullsize; }},
      {"shrinks and grows back", [&](long n, long k, size_t b) { return n == k ? b : fullsize; }},
      {"flips from then on",
       [&](long n, long k, size_t b) { return n < k || (n - k) % 2 ? fullsize : b; }},
  };
  const int bufsizes[] = {0, 1, 7, 64, BUFSIZ};

  long long cases = 0, returned = 0;
  for (const auto& s : schedules) {
    for (int bs : bufsizes) {
      for (size_t bi = 0; bi < ends.size(); bi += 6) {
        const size_t b = ends[bi];
        for (long k = 0;; ++k) {
          memstream f;
          f.bytes = all;
          f.sizeat = [&, k](long n) { return s.size(n, k, b); };
          FILE* in = openmemstream(&f);
          ASSERT_NE(in, nullptr);
          if (bs == 0)
            setvbuf(in, nullptr, _IONBF, 0);
          else
            setvbuf(in, nullptr, _IOFBF, static_cast<size_t>(bs));
          std::vector<std::string> got;
          bool ended = false;
          for (size_t calls = 0; calls <= lines.size() + 2 && !ended; ++calls) {
            char* line = fgetline(in);
            ended = line == nullptr;
            if (line)
              got.emplace_back(line);
            free(line);
          }
          fclose(in);
          ++cases;
          returned += static_cast<long long>(got.size());
          const std::string what = std::string(s.name) + " at operation " + std::to_string(k) +
                                   " to " + std::to_string(b) + " bytes, buffer " +
                                   std::to_string(bs);
          ASSERT_TRUE(ended) << what << ": the reading did not end";
          for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], i < lines.size() ? lines[i] : "(more lines than the file has)")
                << what << ": line " << i << " is not a line the file held";
          // Once the change comes after the whole file has been read, the
          // later moments are all alike.
          if (k > f.ops)
            break;
        }
      }
    }
  }
  figure("moments a stream changed under the reader", cases);
  figure("lines read from a changing stream, all whole", returned);
}

}  // namespace
}  // namespace fault
