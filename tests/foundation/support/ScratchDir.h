// A private folder for one test, removed with everything in it when the test ends.
#pragma once

#include <string>

namespace reelwink::test {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The folder, without a trailing "/".
  const std::string& Path() const { return FPath; }
  // Path of Name inside the folder.
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }
  // Writes Text into Name inside the folder and gives its path.
  std::string Write(const std::string& Name, const std::string& Text) const;

 private:
  std::string FPath;
};

std::string ReadWholeFile(const std::string& Path);

}  // namespace reelwink::test
