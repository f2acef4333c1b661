#include "util/util.h"

namespace {

// 24 hours, in seconds.
constexpr double recentage = 86400.0;

}  // namespace

bool isrecent(double age) {
  // -1 (no time could be read) and a negative age (a last write in the
  // future) are below the threshold, and so recent.
  return age < recentage;
}
