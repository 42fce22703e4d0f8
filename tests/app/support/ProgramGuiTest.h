#pragma once
// What the tests of the real reelwink program under the private display share: bounded waits,
// the program's process under its supervising process, and its profile in the sandbox.
#include "app/core/RealServices.h"
#include "foundation/Settings.h"
#include "support/XvfbHarness.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace reelwink::testing {

// Polls cond every 50 ms for at most `seconds`.
inline bool WaitFor(const std::function<bool()>& cond, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The program started by the supervising process of SpawnProgram (its only child).
inline pid_t ChildOf(pid_t parent)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state;
        long ppid = 0;
        if (stat >> pid >> name >> state >> ppid && ppid == parent)
            return static_cast<pid_t>(std::stol(pid));
    }
    return -1;
}

inline std::filesystem::path ProfileFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    return std::filesystem::path(data ? data : "") / "Reelwink Project" / "Reelwink";
}

inline std::filesystem::path SaveFolder() { return ProfileFolder() / "Save"; }

inline std::string ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A profile with the shipped catalogue in place and its version known, so that no update sheet
// opens over the window, and with these preferences.
inline void PrepareProfile(bool Convert, const std::string& OutputFolder)
{
    std::filesystem::create_directories(ProfileFolder());
    const std::string resources = std::string(RW_BINARY_DIR) + "/bin/Resources/";
    std::filesystem::copy_file(resources + "Services.xml.zip.enc", ProfileFolder() / "Services.zip.enc",
                               std::filesystem::copy_options::overwrite_existing);
    TRealSettingsStore store(DefaultSettingsFile());
    store.SetInt("ServicesVer", std::stoll(ReadAll(resources + "Services.ver")));
    store.SetBool("Convert", Convert);
    if (!OutputFolder.empty())
        store.SetString("Output dir", OutputFolder);
}

}  // namespace reelwink::testing
