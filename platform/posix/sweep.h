// The rule by which CopyFileA removes temporary files that earlier runs left
// in a snapshot folder, exposed so that tests can check it directly.
#pragma once

#include <ctime>

// Whether a left temporary file named after another process (not this one)
// is to be removed: always when no process has that id; when one has (the
// id may have been given to another program since), only once the file's
// status last changed more than 24 hours before now, longer than any run
// takes. Times are in seconds.
bool staletempfile(bool pidinuse, time_t changed, time_t now);
