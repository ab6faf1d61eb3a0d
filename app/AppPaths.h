#pragma once
// Where the program finds its files: everything lives beside the executable.
#include <string>

namespace AppPaths {

// Folder of the running executable, from /proc/self/exe, ending with "/".
// Tests may point it elsewhere with SetExecutableDirForTesting.
const std::string& ExecutableDir();

// Full path of the running executable.
std::string ExecutablePath();

// Overrides ExecutableDir() (an empty string restores the real folder).
void SetExecutableDirForTesting(const std::string& dir);

// Joins a folder and a name with exactly one "/" between them.
std::string Join(const std::string& dir, const std::string& name);

// True for a bare file name that stays inside the folder it is joined to: not
// empty, no "/", not "." or "..". Names read from files (the language file in
// the settings, the help document in the language file) must pass this.
bool IsPlainFileName(const std::string& name);

}  // namespace AppPaths
