// Where the tester finds its parts. A build folder holds every program and the renderer library
// in one folder; an installed prefix holds the programs in bin/, the library in lib/ and the data
// in share/corvane-stress-tester/. The tester looks beside its own executable first, then where an
// install puts a part, relative to the executable, so that a prefix moved elsewhere keeps working.
#pragma once

#include <string>

namespace corvane {

// The installed folders as seen from the programs' folder, as the build configured them (for
// example "../lib" and "../share/corvane-stress-tester").
extern const char* const kLibraryFolderFromPrograms;
extern const char* const kDataFolderFromPrograms;

// The folder of the running executable; the working folder when the system cannot say.
std::string ExecutableFolder();

// True when `programFolder` is the programs' folder of an installed prefix, which is read-only
// for its users: the prefix's data folder is where an install puts it. A build folder has none.
bool InInstalledPrefix(const std::string& programFolder);

// The path of the library file `name`: beside the programs if it is there, else in the installed
// library folder if it is there; empty when it is in neither.
std::string FindLibrary(const std::string& programFolder, const std::string& name);

}  // namespace corvane
