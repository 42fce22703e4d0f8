// Media made at test time with ffmpeg's lavfi sources, private temporary folders, and a
// small loopback TCP server that serves one file to every connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace reelwink::test {

// A fresh folder (mkdtemp) under Parent, removed with everything in it at the end.
class TempFolder {
public:
    explicit TempFolder(const std::string& Parent = "");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    std::string File(const std::string& Name) const { return FPath + "/" + Name; }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string FPath;
};

// Runs ffmpeg with the arguments (no shell); returns its exit status.
int RunFFmpeg(const std::vector<std::string>& Args);

// A test clip of Seconds seconds (testsrc video at 25 fps, a sine tone) in the container that
// the extension of Path names: ".mp4" (mpeg4 + aac), ".flv" (flv1 + mp3), ".ts" (mpeg2 +
// mp2). Throws when ffmpeg fails.
void MakeClip(const std::string& Path, double Seconds, const std::string& Size = "160x120");

// The clips shared by the tests of one process, made once: "mp4", "flv" or "ts", 1 second.
const std::string& SharedClip(const std::string& Kind);

// True when ffmpeg can decode the whole file; Info receives its probe text.
bool DecodesCleanly(const std::string& Path);

// The size of a file, -1 when it does not exist.
std::int64_t FileSize(const std::string& Path);

// Serves the bytes of a file to every connection on 127.0.0.1 (a free port), at most
// BytesPerSecond per second when that is not 0, then closes the connection. With
// HoldOpen, connections are accepted and never answered.
class TCPFileServer {
public:
    TCPFileServer(std::string Data, std::int64_t BytesPerSecond = 0, bool HoldOpen = false);
    ~TCPFileServer();
    int Port() const { return FPort; }
    int Connections() const { return FConnections.load(); }

private:
    void Serve(int Client);

    std::string FData;
    std::int64_t FRate;
    bool FHoldOpen;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    std::thread FAcceptor;
    std::vector<std::thread> FClients;
    std::vector<int> FClientSockets;
};

std::string ReadWholeFile(const std::string& Path);

}  // namespace reelwink::test
