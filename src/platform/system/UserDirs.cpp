/*
 * Resolves the per-user folders from the environment, falling back to the account database for the
 * home folder. AbsoluteEnv accepts only values that begin with '/', and each result passes through
 * WithoutTrailingSlash. The data, config and cache getters share UnderHome. The download folder is
 * read from user-dirs.dirs in the config folder found the same way. A home of "/" is joined
 * without doubling the slash, so it gives "/.config" and "/Downloads".
 */
#include "platform/system/UserDirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace reelwink {
namespace {

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return {};
    return WithoutTrailingSlash(value);
}

std::string UnderHome(const char* variable, const char* fallback) {
    std::string dir = AbsoluteEnv(variable);
    if (!dir.empty()) return dir;
    std::string home = GetHomeDir();
    if (home.empty()) return {};
    return (home == "/" ? std::string() : home) + "/" + fallback;
}

// The value of one line `XDG_DOWNLOAD_DIR="$HOME/Downloads"`: quoted, relative to $HOME or
// absolute, with backslash escapes; anything else is not a usable setting.
std::string ParseUserDirValue(const std::string& raw, const std::string& home) {
    // Only a double-quoted value counts; an unquoted or single-quoted value gives "" and the
    // setting is not used.
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return {};
    std::string value;
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
        value += raw[i];
    }
    if (value == "$HOME") return home;
    // substr(5) keeps the slash, so "$HOME/Downloads" with home /home/u gives /home/u/Downloads.
    if (value.rfind("$HOME/", 0) == 0) return WithoutTrailingSlash(home + value.substr(5));
    if (!value.empty() && value[0] == '/') return WithoutTrailingSlash(value);
    // Relative values that do not start with $HOME are not usable.
    return {};
}

}  // namespace

std::string GetHomeDir() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may report no limit (-1), and a 16384-byte buffer is then used for the account
    // entry.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // A failed lookup, a missing entry for this uid, or a relative home folder all give "".
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr ||
        pw.pw_dir == nullptr || pw.pw_dir[0] != '/')
        return {};
    return WithoutTrailingSlash(pw.pw_dir);
}

std::string GetXdgDataHome() { return UnderHome("XDG_DATA_HOME", ".local/share"); }
std::string GetXdgConfigHome() { return UnderHome("XDG_CONFIG_HOME", ".config"); }
std::string GetXdgCacheHome() { return UnderHome("XDG_CACHE_HOME", ".cache"); }

bool CreateDirectories(const std::string& Path, unsigned Mode) {
    if (Path.empty()) return false;
    struct stat st {};
    // An existing path succeeds only when it is a folder. An existing file fails the call without
    // creating anything.
    if (stat(Path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Each '/' from the second character marks a level, so "/a/b" tries "/a" and then "/a/b".
    // EEXIST is accepted, so a level that already exists, or was made meanwhile, does not fail the
    // walk.
    for (size_t pos = Path.find('/', 1);; pos = Path.find('/', pos + 1)) {
        std::string level = Path.substr(0, pos);
        if (!level.empty() && mkdir(level.c_str(), static_cast<mode_t>(Mode)) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) break;
    }
    // Checked again because the last mkdir may report EEXIST for a file that is not a folder.
    return stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string GetXdgDownloadDir() {
    std::string home = GetHomeDir();
    if (home.empty()) return {};
    std::string config = GetXdgConfigHome();
    // A missing file leaves the stream failed, the loop never runs, and ~/Downloads is used.
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line, found;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        // 17 is the length of "XDG_DOWNLOAD_DIR=". Leading blanks are allowed before it.
        if (start == std::string::npos || line.compare(start, 17, "XDG_DOWNLOAD_DIR=") != 0) continue;
        std::string raw = line.substr(start + 17);
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.pop_back();
        // Each matching line overwrites found, so the last one decides. If the last one is
        // unusable, the result falls back to ~/Downloads.
        found = ParseUserDirValue(raw, home);
    }
    if (!found.empty()) return found;
    return (home == "/" ? std::string() : home) + "/Downloads";
}

}  // namespace reelwink
