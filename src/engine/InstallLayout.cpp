#include "engine/InstallLayout.h"

#include <sys/stat.h>

#include <filesystem>

namespace corvane {

// Set by the build from its install folders (GNUInstallDirs).
const char* const kLibraryFolderFromPrograms = CORVANE_LIBRARY_FROM_PROGRAMS;
const char* const kDataFolderFromPrograms = CORVANE_DATA_FROM_PROGRAMS;

namespace {

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string ExecutableFolder() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path(error).string();
  return self.parent_path().string();
}

bool InInstalledPrefix(const std::string& programFolder) {
  struct stat info {};
  const std::string data = programFolder + "/" + kDataFolderFromPrograms;
  return ::stat(data.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FindLibrary(const std::string& programFolder, const std::string& name) {
  for (const std::string& candidate :
       {programFolder + "/" + name,
        programFolder + "/" + kLibraryFolderFromPrograms + "/" + name}) {
    if (IsFile(candidate)) return candidate;
  }
  return {};
}

}  // namespace corvane
