// A loopback file server for the download benchmarks: Debian's nginx, started by the benchmark
// itself on 127.0.0.1 with a configuration in a private temporary folder, serving files made
// there. It is faster than any client measured against it, so the clients are what is timed.
//
//   bench::Nginx server;                       // throws std::runtime_error without nginx
//   server.MakeFile("big.mp4", 1 << 30);       // bytes of a fixed pattern, not zeros
//   std::string url = server.Url("/big.mp4");
//
// The server is stopped (SIGQUIT, then waited for) and the folder removed on destruction.
// Header-only: the benchmarks each include it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Each object owns one nginx child process and one temporary folder for its whole life; the server
// already accepts connections when the constructor returns.
class Nginx
{
public:
    Nginx()
    {
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array and not a
        // string literal; dir_ takes the resulting name.
        char pattern[] = "/tmp/rw-bench-nginx-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("cannot make a temporary folder");
        dir_ = pattern;
        // The worker may run as another user: the files it serves must be readable to it.
        ::chmod(dir_.c_str(), 0755);
        std::filesystem::create_directories(dir_ + "/www");
        ::chmod((dir_ + "/www").c_str(), 0755);
        port_ = FreePort();
        const std::string conf = dir_ + "/nginx.conf";
        // Every path nginx may write to (the pid, the error log and the temp folders) points into
        // dir_, so the server needs no write access outside the folder that the destructor
        // removes.
        std::ofstream(conf) << "worker_processes 1;\n"
                            << "pid " << dir_ << "/nginx.pid;\n"
                            << "error_log " << dir_ << "/error.log;\n"
                            << "events { worker_connections 64; }\n"
                            << "http {\n"
                            << "  access_log off;\n"
                            << "  sendfile on;\n"
                            << "  tcp_nopush on;\n"
                            << "  types { video/mp4 mp4; }\n"
                            << "  default_type application/octet-stream;\n"
                            << "  client_body_temp_path " << dir_ << "/body;\n"
                            << "  proxy_temp_path " << dir_ << "/proxy;\n"
                            << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n"
                            << "  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
                            << "  scgi_temp_path " << dir_ << "/scgi;\n"
                            << "  server { listen 127.0.0.1:" << port_ << "; root " << dir_ << "/www; }\n"
                            << "}\n";
        const std::string exe = FindNginx();
        // -p makes dir_ the prefix, and -e names the error log before the configuration is read.
        // "daemon off" keeps the master in the foreground, so pid_ is the process that SIGQUIT and
        // waitpid later reach.
        std::vector<std::string> args = {exe, "-p", dir_, "-e", dir_ + "/error.log", "-c", conf, "-g", "daemon off;"};
        std::vector<char*> argv;
        // argv points into the strings of args, which must stay alive until the posix_spawn call
        // returns.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        char* envp[] = {nullptr};
        if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), envp) != 0)
            throw std::runtime_error("cannot start nginx");
        // Polls up to 500 times, 10 ms apart (about five seconds), until a connection succeeds;
        // each round also checks whether nginx has already exited.
        for (int i = 0; i < 500; ++i) {
            if (Accepts())
                return;
            int status = 0;
            // With WNOHANG, waitpid returns at once. A result equal to pid_ means the child has
            // ended and is now reaped, so pid_ is reset before the throw.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("nginx ended at start; see " + dir_ + "/error.log");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("nginx does not answer on port " + std::to_string(port_));
    }

    // SIGQUIT asks nginx to shut down gracefully. Waiting for it before remove_all keeps the
    // folder from being removed while the server still uses it.
    ~Nginx()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGQUIT);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ignored);
    }

    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // A file of Size bytes under the served root, filled with a repeating non-zero pattern.
    void MakeFile(const std::string& name, int64_t size) const
    {
        const std::string path = dir_ + "/www/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // One 1 MiB block is filled once and written repeatedly, so the file content repeats every
        // MiB.
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot make " + path);
        // Writes whole blocks and one shorter tail: a size of 2.5 MiB gives writes of 1 MiB, 1 MiB
        // and 0.5 MiB, and a size of 0 or less leaves an empty file. A short write counts as a
        // failure.
        for (int64_t left = size; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
            if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
                ::close(fd);
                throw std::runtime_error("cannot write " + path);
            }
            left -= static_cast<int64_t>(n);
        }
        ::close(fd);
    }

private:
    static std::string FindNginx()
    {
        for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
            if (::access(p, X_OK) == 0)
                return p;
        throw std::runtime_error("nginx is not installed (scripts/install-deps installs nginx-light)");
    }

    static int FreePort()
    {
        // sin_port stays zero from the value initialisation, so bind lets the kernel pick a port
        // and getsockname reads back which one. The socket is closed so that nginx can bind the
        // port.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot find a free port");
        ::close(fd);
        return ntohs(a.sin_port);
    }

    bool Accepts() const
    {
        // A successful connect means nginx is listening; the socket is closed at once without
        // sending a request.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

    std::string dir_;
    int port_ = 0;
    // The value -1 means there is no child to stop, both before the spawn and after a child that
    // ended at start was reaped.
    pid_t pid_ = -1;
};

}  // namespace bench
