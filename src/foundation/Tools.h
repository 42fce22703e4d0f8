#pragma once
// The program's resources and the user's standard folders.
//
// The resources folder is Resources/ beside the executable, found through the kernel's link to
// the running executable (never argv[0]). The user folders follow the XDG conventions.

#include <string>

namespace reelwink {

// Standard folder numbers and the user domain, as callers pass them.
inline constexpr unsigned NSApplicationSupportDirectory = 14;
inline constexpr unsigned NSDownloadsDirectory = 15;
inline constexpr unsigned NSUserDomainMask = 1;

// Resources/ beside the executable, with a trailing "/"; not created.
std::string GetResourcesPath();

// The user's folder for Directory (application support: the XDG data folder; downloads: the
// XDG download folder), created with all missing levels when Create is set; no trailing "/".
// "" for other folders or domains, or when no home folder can be determined.
std::string SearchPathForDirectoriesInDomains(unsigned Directory, unsigned DomainMask, bool Create);

std::string GetApplicationSupportDir();  // the XDG data folder, created
std::string GetDownloadsDir();           // the XDG download folder, created

}  // namespace reelwink
