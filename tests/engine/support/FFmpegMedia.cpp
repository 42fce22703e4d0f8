#include "FFmpegMedia.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "engine/CmdRunner.h"

namespace reelwink::test {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& Parent)
{
    std::string pattern = (Parent.empty() ? fs::temp_directory_path().string() : Parent) + "/rw-ffmpeg-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed in " + Parent);
    FPath = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
}

std::vector<std::string> TempFolder::Entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(FPath))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int RunFFmpeg(const std::vector<std::string>& Args)
{
    TCmdRunner runner;
    runner.SetExecutable(GetFFmpegPath());
    runner.SetArguments(Args);
    runner.Execute();
    return runner.ReturnValue();
}

void MakeClip(const std::string& Path, double Seconds, const std::string& Size)
{
    const std::string duration = std::to_string(Seconds);
    std::vector<std::string> args{"-v", "error", "-f", "lavfi", "-i",
                                  "testsrc=duration=" + duration + ":size=" + Size + ":rate=25", "-f", "lavfi",
                                  "-i", "sine=frequency=440:sample_rate=44100:duration=" + duration};
    const std::string ext = Path.substr(Path.rfind('.'));
    if (ext == ".mp4")
        args.insert(args.end(), {"-c:v", "mpeg4", "-c:a", "aac"});
    else if (ext == ".flv")
        args.insert(args.end(), {"-c:v", "flv", "-c:a", "libmp3lame"});
    else if (ext == ".ts")
        args.insert(args.end(), {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"});
    else
        throw std::runtime_error("no recipe for " + Path);
    args.insert(args.end(), {"-shortest", "-y", Path});
    if (RunFFmpeg(args) != 0)
        throw std::runtime_error("ffmpeg could not make " + Path);
}

const std::string& SharedClip(const std::string& Kind)
{
    static std::mutex lock;
    static TempFolder* folder = nullptr;  // lives for the process; removed at exit
    static std::map<std::string, std::string> clips;
    static struct Cleanup {
        ~Cleanup() { delete folder; }
    } cleanup;
    std::lock_guard guard(lock);
    if (folder == nullptr)
        folder = new TempFolder();
    auto it = clips.find(Kind);
    if (it == clips.end()) {
        const std::string path = folder->File("clip." + Kind);
        MakeClip(path, 1.0);
        it = clips.emplace(Kind, path).first;
    }
    return it->second;
}

bool DecodesCleanly(const std::string& Path)
{
    return RunFFmpeg({"-v", "error", "-xerror", "-i", Path, "-f", "null", "-"}) == 0;
}

std::int64_t FileSize(const std::string& Path)
{
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::string ReadWholeFile(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TCPFileServer::TCPFileServer(std::string Data, std::int64_t BytesPerSecond, bool HoldOpen)
    : FData(std::move(Data)), FRate(BytesPerSecond), FHoldOpen(HoldOpen)
{
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListen, 16) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FAcceptor = std::thread([this] {
        while (!FStop.load()) {
            pollfd p{FListen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++FConnections;
            FClientSockets.push_back(client);
            FClients.emplace_back([this, client] { Serve(client); });
        }
    });
}

void TCPFileServer::Serve(int Client)
{
    using clock = std::chrono::steady_clock;
    if (FHoldOpen) {
        while (!FStop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    const auto start = clock::now();
    std::size_t sent = 0;
    while (sent < FData.size() && !FStop.load()) {
        std::size_t chunk = std::min<std::size_t>(16384, FData.size() - sent);
        if (FRate > 0) {
            const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
            const auto allowed = static_cast<std::int64_t>(elapsed * static_cast<double>(FRate));
            if (static_cast<std::int64_t>(sent) >= allowed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(allowed) - sent + 1);
        }
        const ssize_t n = ::send(Client, FData.data() + sent, chunk, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(Client, SHUT_WR);
}

TCPFileServer::~TCPFileServer()
{
    FStop = true;
    FAcceptor.join();
    for (std::thread& t : FClients)
        t.join();
    for (int s : FClientSockets)
        ::close(s);
    ::close(FListen);
}

}  // namespace reelwink::test
