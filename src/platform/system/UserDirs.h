#pragma once
// The per-user base folders of the XDG base-directory and user-dirs conventions.
// Every function reads the environment at each call (tests point HOME and the XDG variables
// at a private folder), returns an absolute path without a trailing "/", and returns ""
// when no home folder can be determined. Nothing is created here.

#include <string>

namespace reelwink {

// $HOME when it is absolute, else the home folder of the account database.
std::string GetHomeDir();

// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::string GetXdgDataHome();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string GetXdgConfigHome();
// $XDG_CACHE_HOME when absolute, else ~/.cache.
std::string GetXdgCacheHome();

// Creates Path with every missing level, the new levels with Mode (before the umask).
// True when Path is a folder afterwards.
bool CreateDirectories(const std::string& Path, unsigned Mode);

// XDG_DOWNLOAD_DIR from user-dirs.dirs in the config folder, else ~/Downloads.
std::string GetXdgDownloadDir();

}  // namespace reelwink
