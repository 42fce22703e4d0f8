/*
 * Maps the standard folder numbers onto XDG folders and finds the resources folder beside the
 * executable; the two Get...Dir wrappers always ask for the user domain with creation turned on.
 */
#include "foundation/Tools.h"

#include "platform/system/ExePath.h"
#include "platform/system/UserDirs.h"

namespace reelwink {

std::string GetResourcesPath() {
    std::string dir = GetExecutableDir();
    return dir.empty() ? std::string() : dir + "Resources/";
}

std::string SearchPathForDirectoriesInDomains(unsigned Directory, unsigned DomainMask, bool Create) {
    // Without the user-domain bit nothing is looked up; any other folder number leaves dir empty
    // and returns "" below.
    if ((DomainMask & NSUserDomainMask) == 0) return {};
    std::string dir;
    if (Directory == NSApplicationSupportDirectory)
        dir = GetXdgDataHome();
    else if (Directory == NSDownloadsDirectory)
        dir = GetXdgDownloadDir();
    if (dir.empty()) return {};
    // Private data stays private; the download folder is an ordinary user folder.
    if (Create) CreateDirectories(dir, Directory == NSDownloadsDirectory ? 0755 : 0700);
    return dir;
}

std::string GetApplicationSupportDir() {
    return SearchPathForDirectoriesInDomains(NSApplicationSupportDirectory, NSUserDomainMask, true);
}

std::string GetDownloadsDir() {
    return SearchPathForDirectoriesInDomains(NSDownloadsDirectory, NSUserDomainMask, true);
}

}  // namespace reelwink
