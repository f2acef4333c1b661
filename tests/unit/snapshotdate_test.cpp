// snapshotdate (kestrow/snapshotpath.cpp): which names of a snapshot folder
// are the snapshots of a given file, by the rows that tell a version from a
// look-alike: another file's snapshot whose name starts the same, a name
// with digits of its own, names without a dot, hidden names, too few or too
// many digits.
#include <gtest/gtest.h>

#include <string>

#include "kestrow/snapshotpath.h"

namespace {

TEST(snapshotdate, versionsandlookalikes) {
  const struct {
    const char* file;  // the path of the file, as a line of the list names it
    const char* name;  // an entry of its snapshot folder
    const char* date;  // the date it is a version of, or null for none
  } cases[] = {
      {"/n/plan.txt", "plan.20261224.txt", "20261224"},
      {"/n/plan.txt", "plan.00000000.txt", "00000000"},
      // plan.old.txt's snapshot, beside plan.txt's.
      {"/n/plan.txt", "plan.old.20261210.txt", nullptr},
      {"/n/plan.old.txt", "plan.old.20261210.txt", "20261210"},
      {"/n/plan.old.txt", "plan.20261210.txt", nullptr},
      // A file whose name holds eight digits of its own.
      {"/n/x.20200101.txt", "x.20200101.20261224.txt", "20261224"},
      {"/n/x.20200101.txt", "x.20200101.txt", nullptr},
      {"/n/x.txt", "x.20200101.20261224.txt", nullptr},
      {"/n/x.txt", "x.20200101.txt", "20200101"},
      // Names without a dot: the date at the end.
      {"/n/README", "README.20261224", "20261224"},
      {"/n/README", "README.20261224.txt", nullptr},
      {"/n/README.txt", "README.20261224", nullptr},
      {"/n/README", "README20261224", nullptr},
      {"/n/README", "README.2026122", nullptr},
      {"/n/README", "README.202612245", nullptr},
      {"/n/README", "READMEX.20261224", nullptr},
      {"/n/README", "xREADME.20261224", nullptr},
      // A name that starts with a dot.
      {"/n/.profile", ".20261224.profile", "20261224"},
      {"/n/.profile", ".profile.20261224", nullptr},
      {"/n/.profile", "x.20261224.profile", nullptr},
      {"/n/profile", ".20261224.profile", nullptr},
      // Seven or nine digits, or a non-digit among eight.
      {"/n/plan.txt", "plan.2026122.txt", nullptr},
      {"/n/plan.txt", "plan.202612245.txt", nullptr},
      {"/n/plan.txt", "plan.2026122x.txt", nullptr},
      {"/n/plan.txt", "plan.2026-12-2.txt", nullptr},
      {"/n/plan.txt", "plan. 2026122.txt", nullptr},
      {"/n/plan.txt", "plan.+2026122.txt", nullptr},
      {"/n/plan.txt", "plan.20261224txt", nullptr},
      {"/n/plan.txt", "plan20261224.txt", nullptr},
      {"/n/plan.txt", "plan.20261224.txt.bak", nullptr},
      {"/n/plan.txt", "plan.20261224.tx", nullptr},
      {"/n/plan.txt", "plan.txt", nullptr},
      {"/n/plan.txt", "", nullptr},
      // The last dot only: data.tar.gz keeps ".tar" in its stem.
      {"/n/data.tar.gz", "data.tar.20261224.gz", "20261224"},
      {"/n/data.tar.gz", "data.20261224.tar.gz", nullptr},
      {"/n/data.gz", "data.tar.20261224.gz", nullptr},
      // A name that ends in a dot.
      {"/n/plan.", "plan.20261224.", "20261224"},
      {"/n/plan.", "plan.20261224", nullptr},
#ifdef _WIN32
      // Windows tells names apart without regard to case: a snapshot takes
      // the file's name as it is on disk.
      {R"(q:\pf\plan.txt)", "PLAN.20261224.TXT", "20261224"},
      {R"(q:\pf\Plan.Txt)", "plan.20261224.txt", "20261224"},
      {R"(q:\pf\plan.txt)", "plan.old.20261210.txt", nullptr},
#else
      // POSIX names are bytes.
      {"/n/plan.txt", "PLAN.20261224.TXT", nullptr},
      {"/n/plan.txt", "Plan.20261224.txt", nullptr},
#endif
  };
  for (const auto& c : cases) {
    snapshotparts parts;
    ASSERT_TRUE(splitsnapshotpath(c.file, &parts)) << c.file;
    std::string date = "untouched";
    const bool version = snapshotdate(c.name, parts, &date);
    EXPECT_EQ(version, c.date != nullptr) << c.file << " and " << c.name;
    EXPECT_EQ(date, c.date ? c.date : "untouched") << c.file << " and " << c.name;
  }
}

}  // namespace
