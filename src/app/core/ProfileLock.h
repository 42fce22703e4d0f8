// The one-instance rule of the windowed program: it runs once per profile.
//
// LockProfile takes an exclusive flock on a file in the profile's data folder, through a
// descriptor opened close-on-exec and kept open until the process ends, so the kernel drops
// the lock on any death (a kill -9 included) and no child program (ffmpeg, the file opener)
// carries it on. Nothing is judged by a file's presence or a process number.
//
// Called once by the program's entry on the main thread, before the main window reads its
// list and before anything at start-up removes leftovers, since both assume no other instance
// works on the profile. The console tool fetch does not take it: it works in a temporary
// folder of its own choosing, where it takes a lock of the same kind under another name
// (LockFolder), so that no two runs of the tool share one folder's list and temporary files;
// with the window it coordinates there through ClaimTempFolder.
//
//   switch (LockProfile(GetProductAppSupportDir())) {
//   case TProfileLock::AlreadyRunning: tell the user, exit 1
//   case TProfileLock::Held: case TProfileLock::Unavailable: start as usual
//   }
//
// The lock file is only ever a regular file opened without following a link: anything else
// planted at its name (a link, a folder, a pipe) makes the lock Unavailable, never followed.
#pragma once

#include <string>

namespace reelwink {

enum class TProfileLock {
    Held,            // this process holds the lock until it ends
    AlreadyRunning,  // another process holds it (the lock said EWOULDBLOCK)
    Unavailable,     // no lock could be had for another reason (a home without locks): start anyway
};

// The file of the lock inside Folder.
inline constexpr const char* kProfileLockName = ".reelwink-instance.lock";

// The lock on the file Name inside Folder. Where it is Unavailable, Why (when given) says why
// in a line for the user, naming the file.
TProfileLock LockFolder(const std::string& Folder, const std::string& Name, std::string* Why = nullptr);
inline TProfileLock LockProfile(const std::string& Folder) { return LockFolder(Folder, kProfileLockName); }

}  // namespace reelwink
