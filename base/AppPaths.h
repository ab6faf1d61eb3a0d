#pragma once
// Where the program finds its files. Everything lives beside the executable;
// only when that folder is not the user's to write (a system install) do the
// settings file and the default log folder move to the user's XDG folders.
#include <sys/types.h>

#include <string>

namespace AppPaths {

// Name of the program's folder inside the user's XDG folders.
constexpr const char* kUserFolderName = "ats-panel";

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

// True for a folder under /usr/, which belongs to the package manager even
// when root could write it.
bool IsSystemFolder(const std::string& dir);

// True when the settings file and the default log folder stay beside the
// executable: its folder is writable by this user and is no system folder.
bool UsesProgramFolder();

// Forces UsesProgramFolder() to `uses` (1 or 0) for tests; -1 restores the
// real check.
void SetUsesProgramFolderForTesting(int uses);

// $XDG_CONFIG_HOME and $XDG_DATA_HOME when set to an absolute path, else
// ~/.config/ and ~/.local/share/; each ends with "/".
std::string UserConfigHome();
std::string UserDataHome();

// Folder of the settings file, ending with "/": the executable's folder, or
// UserConfigHome()/ats-panel/.
std::string SettingsDir();

// The default log folder, ending with "/": the executable's folder followed by
// "DB_Files/", or UserDataHome()/ats-panel/DB_Files/.
std::string DefaultDbDir();

// Creates `dir` and its missing parents with `mode`. True when it is a folder
// afterwards.
bool MakeFolders(const std::string& dir, mode_t mode);

}  // namespace AppPaths
