/*
 * Makes a private folder under the system temporary folder with mkdtemp on construction and
 * deletes it with everything inside on destruction. Write stores text files in it through File,
 * and ReadWholeFile reads any file back whole.
 */
#include "ScratchDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace reelwink::test {

ScratchDir::ScratchDir() {
  std::string Base = std::filesystem::temp_directory_path().string() + "/rw-test-XXXXXX";
  if (!::mkdtemp(Base.data())) throw std::runtime_error("mkdtemp failed");
  FPath = Base;
}

ScratchDir::~ScratchDir() {
  std::error_code Ec;
  // Gives the owner full rights on the folder first, in case a test removed them. Errors go into
  // Ec, so the destructor never throws.
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, Ec);
  std::filesystem::remove_all(FPath, Ec);
}

std::string ScratchDir::Write(const std::string& Name, const std::string& Text) const {
  std::string Path = File(Name);
  std::ofstream Out(Path, std::ios::binary);
  Out << Text;
  if (!Out) throw std::runtime_error("cannot write " + Path);
  return Path;
}

std::string ReadWholeFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

}  // namespace reelwink::test
