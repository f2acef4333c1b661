// The fixture of the end-to-end tests: the program folder of
// tests/support/programdir.h, with a run that checks what every run must
// hold.
#pragma once

#include <set>
#include <string>

#include "tests/support/programdir.h"

class e2e : public programdir {
 protected:
  // Every run here prints nothing, leaves no temporary file of its own, loses
  // no snapshot that was there before it and writes nothing outside files/.
  result run(const runoptions& o = runoptions()) {
    const std::set<std::string> temporary = temporaryfiles();
    std::set<std::string> snapshots;
    for (const std::string& n : snapshotfiles()) {
      if (!temporary.count(n))
        snapshots.insert(n);
    }
    const auto elsewhere = outside();
    result r = programdir::run(o);
    EXPECT_EQ(r.out, "") << "nothing may be printed";
    EXPECT_EQ(r.err, "") << "nothing may be printed";
    const std::set<std::string> after = snapshotfiles();
    std::set<std::string> left, lost;
    for (const std::string& n : temporaryfiles()) {
      if (!temporary.count(n))
        left.insert(n);
    }
    for (const std::string& n : snapshots) {
      if (!after.count(n))
        lost.insert(n);
    }
    EXPECT_EQ(left, std::set<std::string>()) << "a temporary file was left behind";
    EXPECT_EQ(lost, std::set<std::string>()) << "an earlier snapshot is gone";
    EXPECT_EQ(outside(), elsewhere) << "something outside files/ was written";
    return r;
  }
};
