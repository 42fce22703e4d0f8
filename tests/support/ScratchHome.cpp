/*
 * Gives a test a private folder as its home. The constructor makes the folder with mkdtemp and
 * points HOME and the XDG folders into it through SetEnv, which remembers each variable's value
 * from before its first change. The destructor puts those values back, unsets variables that had
 * no value, and removes the folder, ignoring errors. WriteTextFile and ReadTextFile are whole-file
 * helpers used by Put and by tests.
 */
#include "support/ScratchHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace reelwink::test {

ScratchHome::ScratchHome(const std::string& base) {
    std::string parent = base;
    if (parent.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // A TMPDIR that is not an absolute path is ignored.
        parent = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
    }
    std::string pattern = parent + "/rw-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + parent);
    root_ = name.data();
    SetEnv("HOME", root_);
    SetEnv("XDG_DATA_HOME", root_ + "/.local/share");
    SetEnv("XDG_CONFIG_HOME", root_ + "/.config");
    SetEnv("XDG_CACHE_HOME", root_ + "/.cache");
    std::string runtime = root_ + "/run";
    // Only the runtime folder is made here, with owner-only access; the other XDG folders are left
    // to the code under test.
    mkdir(runtime.c_str(), 0700);
    SetEnv("XDG_RUNTIME_DIR", runtime);
}

ScratchHome::~ScratchHome() {
    for (const auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::error_code ec;
    // A test may have taken the owner's rights away from the root folder, so they are added back
    // before removal. This applies to the root itself only.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
}

void ScratchHome::SetEnv(const std::string& name, const std::string& value) {
    // Only the first call for a name saves the old value, so repeated changes still restore what
    // was there before the home.
    if (saved_.find(name) == saved_.end()) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
}

std::string ScratchHome::Put(const std::string& relative, const std::string& text) const {
    std::string path = Path(relative);
    EXPECT_TRUE(WriteTextFile(path, text)) << path;
    return path;
}

bool WriteTextFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    // Gives false when the file could not be opened or the write failed, as the stream's state
    // after flush shows.
    return static_cast<bool>(out.flush());
}

std::optional<std::string> ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace reelwink::test
