/*
 * Finds the running executable's path through the /proc/self/exe link and derives its folder from
 * that path.
 */
#include "platform/system/ExePath.h"

#include <unistd.h>

#include <vector>

namespace reelwink {

std::string GetExecutablePath() {
    std::vector<char> buf(512);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink neither terminates the text nor reports truncation, so a result that fills the
        // buffer is retried with twice the room.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string GetExecutableDir() {
    std::string path = GetExecutablePath();
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // Keeps the slash: "/usr/bin/app" gives "/usr/bin/".
    return path.substr(0, slash + 1);
}

}  // namespace reelwink
