// The installation: cmake --install into a scratch prefix gives the program with its resources in
// lib/reelwink, a link in bin that runs it, a desktop entry and the icon in the hicolor theme.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Shell(const std::string& command, int* status)
{
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 256> buf{};
    while (fgets(buf.data(), buf.size(), pipe))
        output += buf.data();
    *status = pclose(pipe);
    return output;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The width and height in a PNG file's header.
std::pair<int, int> PngSize(const fs::path& path)
{
    std::string data = ReadFile(path);
    if (data.size() < 24 || data.compare(1, 3, "PNG") != 0)
        return {0, 0};
    auto word = [&](size_t at) {
        return (static_cast<unsigned char>(data[at]) << 24) | (static_cast<unsigned char>(data[at + 1]) << 16) |
               (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
    };
    return {static_cast<int>(word(16)), static_cast<int>(word(20))};
}

TEST(Install, PutsTheProgramItsLinkDesktopEntryAndIconsInPlace)
{
    char tmpl[] = "/tmp/rw-install-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path prefix = tmpl;
    int status = -1;
    std::string log = Shell("cmake --install " + std::string(RW_BINARY_DIR) + " --prefix " + prefix.string(), &status);
    ASSERT_EQ(status, 0) << log;

    const fs::path link = prefix / "bin" / "reelwink";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/reelwink/reelwink"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib/reelwink/reelwink"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib/reelwink/Resources/Lang/English.xml"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib/reelwink/Resources/Reelwink.theme/Resources/Info-gnustep.plist"));

    // Started through the link, the program finds its resources beside the file the link names:
    // without a display it says so in the language of the environment, from its language files.
    std::string german = Shell("env -u DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=de_DE.UTF-8 " + link.string(),
                             &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << german;
    EXPECT_EQ(german.rfind("Reelwink benötigt eine grafische Sitzung", 0), 0u) << german;

    const std::string entry = ReadFile(prefix / "share/applications/reelwink.desktop");
    for (const std::string& line :
         {std::string("[Desktop Entry]\n"), std::string("\nType=Application\n"), std::string("\nName=Reelwink\n"),
          std::string("\nComment="), "\nExec=" + link.string() + "\n", std::string("\nIcon=reelwink\n"),
          std::string("\nCategories=AudioVideo;Video;\n"), std::string("\nStartupWMClass=Reelwink\n")})
        EXPECT_NE(entry.find(line), std::string::npos) << line << " in\n" << entry;
    // One main category of the desktop menu specification (Audio and Video go with AudioVideo),
    // so menus list the program once.
    const size_t categories = entry.find("\nCategories=");
    ASSERT_NE(categories, std::string::npos);
    std::istringstream listed(entry.substr(categories + 12, entry.find('\n', categories + 1) - categories - 12));
    int main = 0;
    for (std::string category; std::getline(listed, category, ';');)
        for (const char* m : {"AudioVideo", "Development", "Education", "Game", "Graphics", "Network", "Office",
                              "Science", "Settings", "System", "Utility"})
            main += category == m;
    EXPECT_EQ(main, 1) << entry;

    for (int size : {48, 64, 128, 256}) {
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(PngSize(prefix / "share/icons/hicolor" / dim / "apps/reelwink.png"), std::make_pair(size, size))
            << dim;
    }
    fs::remove_all(prefix);
}

}  // namespace
