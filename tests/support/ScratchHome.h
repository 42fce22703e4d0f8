#pragma once
// A private home for one test: a fresh folder made with mkdtemp, with HOME and the XDG
// folders (data, config, cache, runtime) pointed into it. The previous values come back and
// the folder is removed when the object goes.
//
//   ScratchHome home;
//   std::string file = home.Path("notes.txt");

#include <map>
#include <optional>
#include <string>

namespace reelwink::test {

class ScratchHome {
public:
    // base: the folder to create the scratch folder in (default $TMPDIR or /tmp).
    explicit ScratchHome(const std::string& base = "");
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;
    ~ScratchHome();

    // The scratch folder, without a trailing "/".
    const std::string& Root() const { return root_; }
    // Root() + "/" + relative.
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    // Writes text into relative inside the scratch folder (a failed write fails the test) and
    // gives its path.
    std::string Put(const std::string& relative, const std::string& text) const;

    // Sets an environment variable for the lifetime of this object.
    void SetEnv(const std::string& name, const std::string& value);

private:
    std::string root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Writes data to path (replacing it); false on failure.
bool WriteTextFile(const std::string& path, const std::string& data);
// The whole file, or std::nullopt when it cannot be read.
std::optional<std::string> ReadTextFile(const std::string& path);

}  // namespace reelwink::test
