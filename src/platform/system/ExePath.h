#pragma once
// Where the running program lies. Read from the kernel's link to our own executable, never
// from argv[0], which the caller of the program chooses freely.

#include <string>

namespace reelwink {

// Absolute path of the running executable; "" when the kernel does not tell it.
std::string GetExecutablePath();

// The executable's folder with a trailing "/"; "" when unknown.
std::string GetExecutableDir();

}  // namespace reelwink
