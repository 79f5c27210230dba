// The load profile kept in a file of its own: the "[Load]" text of LoadProfileText, beside the
// request file it goes with (FILE.msg has FILE.load) or named on the runner's command line.
//
// A data file of the profile is written relative to the profile's folder when it lies in that
// folder or below it, so that the three files move together; otherwise it is written as an
// absolute path. A relative data file read from the file is taken relative to the file's folder.
// A relative data file in memory is relative to the current folder, as any path the tester is
// given.
#pragma once

#include <optional>
#include <string>

#include "engine/LoadProfile.h"

namespace corvane {

// The profile file that goes with a request file: in the same folder, its name with the
// extension replaced by ".load" ("queue.msg": "queue.load"), or with ".load" appended when it
// has none ("queue": "queue.load"). A request file that is itself named "*.load" gets ".load"
// appended, so that its profile never replaces it.
std::string LoadProfilePathFor(const std::string& requestFile);

struct LoadProfileFile {
  std::optional<LoadProfile> profile;  // what the file holds, its data file resolved
  // Why the file could not be read: its path and, for a value it cannot take, the line and the
  // reason. Empty when it was read.
  std::string error;
  bool missing = false;  // there is no such file (`error` says so too)
};

// Reads the profile file at `path`.
LoadProfileFile ReadLoadProfileFile(const std::string& path);

// Creates or replaces the profile file at `path` (under a temporary name beside it, renamed over
// it once complete: a failed write leaves the old file as it was). An error text naming the file
// and the reason when it cannot be written, or when the profile holds a data file name the file
// cannot carry.
std::optional<std::string> WriteLoadProfileFile(const std::string& path,
                                                const LoadProfile& profile);

// Writes the profile beside `requestFile` (LoadProfilePathFor). The profile every run has by
// default writes no file where there is none, but rewrites one that is there, so that an
// earlier profile never comes back with the request file.
std::optional<std::string> SaveLoadProfileBeside(const std::string& requestFile,
                                                 const LoadProfile& profile);

}  // namespace corvane
