#pragma once
// Starting other programs without a shell: the argument list reaches the program exactly as
// given, so no character in a file name or address (quotes, "$", ";", spaces) is interpreted.

#include <string>
#include <vector>

namespace reelwink {

// Starts Args[0], looked up on PATH, with Args as its argument vector, our environment, no
// file descriptors beyond 0-2 and default signal handling. Returns at once; the child is
// reaped in the background. False when the program could not be started.
bool StartDetached(const std::vector<std::string>& Args);

// Hands a file or address to the desktop's default application through "xdg-open" with
// exactly one argument. Refuses (false, nothing started) an empty text and a text that begins
// with "-", which the opener would take for an option.
bool OpenWithDefaultApplication(const std::string& Target);

// Opens an address in the web browser; only http and https addresses are accepted.
bool OpenInBrowser(const std::string& Address);

}  // namespace reelwink
