// envelope pack IN OUT   : writes IN as a compressed, encrypted envelope with the data-file key
// envelope unpack IN OUT : reads any envelope (or plain data) and writes its bytes, inflated
// OUT is replaced only when the whole result was written.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/enc/Encryption.h"
#include "platform/rtl/Streams.h"

using namespace reelwink;

namespace {

int Usage() {
    std::fputs("usage: envelope pack IN OUT\n       envelope unpack IN OUT\n", stderr);
    return 2;
}

// Writes data to a temporary file beside path, then renames it over path.
void WriteAtomically(const std::string& path, TMemoryStream& data) {
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    try {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        THandleStream out(fd);
        data.SaveToStream(out);
        if (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) throw EWriteError();
        const int rc = ::close(fd);
        fd = -1;
        if (rc != 0) throw EWriteError();
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(err));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return Usage();
    const std::string command = argv[1];
    if (command != "pack" && command != "unpack") return Usage();
    try {
        TFileStream in(argv[2], fmOpenRead | fmShareDenyWrite);
        TMemoryStream out;
        if (command == "pack")
            Encrypt(in, out);
        else
            DecryptEx(in, out, true);
        WriteAtomically(argv[3], out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "envelope: %s\n", e.what());
        return 1;
    }
    return 0;
}
