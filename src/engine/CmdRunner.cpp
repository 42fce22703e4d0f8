#include "engine/CmdRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "foundation/FileUtils.h"
#include "foundation/Tools.h"

namespace reelwink {

namespace {

constexpr int kCannotStartStatus = 127 << 8;  // as a shell reports a program it cannot start

// Process descriptors through the system calls themselves: the C library's header for them
// lacks C linkage in this release.
int PidFdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidFdSendSignal(int pidFd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0));
}

std::string ErrorText(int code) { return std::generic_category().message(code); }

void CloseDescriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Keeps a new descriptor off 0, 1 and 2 (which are free when this process was started
// without them), so moving it onto the child's standard streams always clears close-on-exec.
int AboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

bool MakePipe(TPipeDescriptors& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.ReadDes = AboveStandardStreams(fds[0]);
  pipe.WriteDes = AboveStandardStreams(fds[1]);
  return pipe.ReadDes >= 0 && pipe.WriteDes >= 0;
}

void ClosePipe(TPipeDescriptors& pipe) {
  CloseDescriptor(pipe.ReadDes);
  CloseDescriptor(pipe.WriteDes);
}

// Errors that mean "could not create a process" rather than "this program cannot be started".
bool IsProcessCreationFailure(int code) { return code == EAGAIN || code == ENOMEM || code == EMFILE; }

// Everything the child needs, made before the fork: after it, in a process with other
// threads, the child may only make async-signal-safe calls (no allocation, no locks).
struct ChildSetup {
  const char* path;
  char* const* argv;
  char* const* envp;
  int in, out, err;  // pipe ends for the child's standard streams, all above 2
  int report;        // close-on-exec pipe end that receives errno when the start fails
  pid_t parent;
  int openLimit;  // descriptors lie below this
  bool background;
};

// Closes every descriptor above the standard streams except `keep`, in the child.
void CloseAllBut(int keep, int openLimit) {
  const auto first = static_cast<unsigned>(STDERR_FILENO + 1);
  const auto kept = static_cast<unsigned>(keep);
  if ((kept == first || ::close_range(first, kept - 1, 0) == 0) && ::close_range(kept + 1, ~0U, 0) == 0) return;
  for (int fd = STDERR_FILENO + 1; fd < openLimit; ++fd)  // a kernel without close_range
    if (fd != keep) ::close(fd);
}

[[noreturn]] void ChildFails(int report, int code) {
  while (::write(report, &code, sizeof code) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Runs in the child between fork and exec.
[[noreturn]] void StartChild(const ChildSetup& s) {
  // The child must not outlive this process, even one killed with SIGKILL: it is killed
  // when its parent thread ends. That is the thread in Execute(), which stays blocked until
  // the child is reaped, so it ends early only with the whole process. (The signal survives
  // the exec; a parent gone before this line is caught by the check after it.)
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildFails(s.report, errno);
  if (::getppid() != s.parent) ::_exit(127);
  if (::dup2(s.in, STDIN_FILENO) < 0 || ::dup2(s.out, STDOUT_FILENO) < 0 || ::dup2(s.err, STDERR_FILENO) < 0)
    ChildFails(s.report, errno);
  // No other descriptor of this process, whoever opened it and however, reaches the program.
  CloseAllBut(s.report, s.openLimit);
  // Signals this process handles, ignores or blocks (SIGPIPE, SIGINT...) start at their
  // defaults in the program. The C library's own internal signals refuse the change.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &byDefault, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (s.background) ::setpriority(PRIO_PROCESS, 0, 19);
  ::execve(s.path, s.argv, s.envp);
  ChildFails(s.report, errno);
}

// Forks and starts the program; gives the child's id, or -1 with the error in `code` (a child
// that could not start the program has been reaped then). A fork rather than posix_spawn: only
// the child itself can ask for the parent-death signal, between the fork and the exec.
pid_t Spawn(ChildSetup setup, int& code) {
  TPipeDescriptors report;
  if (!MakePipe(report)) {
    code = errno;
    ClosePipe(report);
    return -1;
  }
  setup.report = report.WriteDes;
  setup.parent = ::getpid();
  const long openMax = ::sysconf(_SC_OPEN_MAX);
  setup.openLimit = openMax > 0 ? static_cast<int>(std::min<long>(openMax, 1 << 20)) : 1024;
  // No signal handler of this process may run in the child before it has reset them all.
  sigset_t all;
  sigset_t saved;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = ::fork();
  if (pid == 0) StartChild(setup);
  code = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  CloseDescriptor(report.WriteDes);
  if (pid > 0) {
    // The report pipe closes at the exec: nothing to read means the program runs.
    int failure = 0;
    ssize_t n;
    while ((n = ::read(report.ReadDes, &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof failure)) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      code = failure;
      ClosePipe(report);
      return -1;
    }
  }
  ClosePipe(report);
  return pid;
}

// A vector of C strings over `texts`, ending with a null pointer.
std::vector<char*> CStringVector(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

bool IsExecutableFile(const std::string& path, bool requireExecute) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return !requireExecute || ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TRedirector

TRedirector::TRedirector() = default;

TRedirector::~TRedirector() { CloseDescriptors(); }

std::vector<std::string> TRedirector::GetArgs() const {
  std::vector<std::string> args;
  args.reserve(FArguments.size() + 1);
  args.push_back(FExecutable);
  args.insert(args.end(), FArguments.begin(), FArguments.end());
  return args;
}

void TRedirector::Execute() {
  struct stat info;
  if (::stat(FExecutable.c_str(), &info) != 0) {
    const int code = errno;
    throw ECmdRunnerError("Cannot run \"" + FExecutable + "\": " + ErrorText(code), code);
  }
  // A program unpacked without its execute bit is made runnable; where that is refused
  // (someone else's file) the start below reports the failure.
  if ((info.st_mode & S_IXUSR) == 0) ::chmod(FExecutable.c_str(), (info.st_mode & 07777) | S_IXUSR);

  std::vector<std::string> args = GetArgs();
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) {
      throw ECmdRunnerError("Cannot run \"" + FExecutable + "\": an argument holds a zero byte", EINVAL);
    }
  }
  std::vector<std::string> environment{"FFMPEG_DATADIR=" + GetPresetsDir()};

  {
    std::lock_guard lock(FChildLock);
    FRunning.store(true);
    FPid = 0;
    FReaped = false;
  }
  struct EndOfRun {
    TRedirector* self;
    ~EndOfRun() {
      self->CloseDescriptors();
      std::lock_guard lock(self->FChildLock);
      self->FRunning.store(false);
    }
  } endOfRun{this};

  if (!MakePipe(FPipeIn) || !MakePipe(FPipeOut) || !MakePipe(FPipeErr)) {
    const int code = errno;
    throw ECmdRunnerError("Cannot create a pipe for \"" + FExecutable + "\": " + ErrorText(code), code);
  }
  {
    std::lock_guard lock(FChildLock);
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) {
      const int code = errno;
      throw ECmdRunnerError("Cannot run \"" + FExecutable + "\": " + ErrorText(code), code);
    }
  }

  std::vector<char*> argv = CStringVector(args);
  std::vector<char*> envp = CStringVector(environment);
  int code = 0;
  const pid_t pid = Spawn({FExecutable.c_str(), argv.data(), envp.data(), FPipeIn.ReadDes, FPipeOut.WriteDes,
                           FPipeErr.WriteDes, -1, 0, 0, FBackground},
                          code);
  if (pid < 0) {
    if (IsProcessCreationFailure(code)) {
      throw ECmdRunnerError("Cannot start \"" + FExecutable + "\": " + ErrorText(code), code);
    }
    FReturnValue = kCannotStartStatus;
    return;
  }
  {
    std::lock_guard lock(FChildLock);
    FPid = pid;
    FPidFd = PidFdOpen(pid);  // -1 on old kernels: the loop then looks at the child now and then
    // A stop requested while the child was being started is carried out now.
    if (FTerminated.load()) SignalChild(FKillNow ? SIGKILL : SIGINT);
  }
  CloseDescriptor(FPipeIn.ReadDes);
  CloseDescriptor(FPipeOut.WriteDes);
  CloseDescriptor(FPipeErr.WriteDes);
  ::fcntl(FPipeOut.ReadDes, F_SETFL, O_NONBLOCK);
  ::fcntl(FPipeErr.ReadDes, F_SETFL, O_NONBLOCK);

  try {
    PumpOutput();
  } catch (...) {
    // A failing handler ends the run: the child is not left running behind it.
    {
      std::lock_guard lock(FChildLock);
      SignalChild(SIGKILL);
    }
    Reap();
    throw;
  }
  Reap();
}

void TRedirector::PumpOutput() {
  using Clock = std::chrono::steady_clock;
  int pidFd;
  int wakeFd;
  {
    std::lock_guard lock(FChildLock);
    pidFd = FPidFd;
    wakeFd = FWakeFd;
  }
  bool outOpen = true;
  bool errOpen = true;
  bool killed = false;
  std::optional<Clock::time_point> killAt;

  for (;;) {
    if (FTerminated.load() && !killAt) killAt = Clock::now() + kKillGracePeriod;
    if (killAt && !killed && Clock::now() >= *killAt) {
      std::lock_guard lock(FChildLock);
      SignalChild(SIGKILL);
      killed = true;
    }

    pollfd fds[4] = {{outOpen ? FPipeOut.ReadDes : -1, POLLIN, 0},
                     {errOpen ? FPipeErr.ReadDes : -1, POLLIN, 0},
                     {pidFd, POLLIN, 0},
                     {wakeFd, POLLIN, 0}};
    int timeout = pidFd >= 0 ? -1 : 20;
    if (killAt && !killed) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*killAt - Clock::now()).count();
      const int leftMs = static_cast<int>(std::max<long long>(left, 0));
      timeout = timeout < 0 ? leftMs : std::min(timeout, leftMs);
    }
    if (::poll(fds, 4, timeout) < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      const int code = errno;
      throw ECmdRunnerError("Cannot read the output of \"" + FExecutable + "\": " + ErrorText(code), code);
    }
    if (fds[0].revents != 0) outOpen = ReadAvailable(FPipeOut.ReadDes, FOnData);
    if (fds[1].revents != 0) errOpen = ReadAvailable(FPipeErr.ReadDes, FOnErrorData);
    if (fds[3].revents != 0) {
      eventfd_t ignored;
      ::eventfd_read(wakeFd, &ignored);
    }

    bool exited;
    if (pidFd >= 0) {
      exited = fds[2].revents != 0;
    } else {
      siginfo_t info{};
      exited = ::waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid != 0;
    }
    if (exited) {
      // What the child wrote before it ended is in the pipes; take it and stop (a process the
      // child left behind may hold the pipes open for ever).
      while (outOpen) {
        const ReadResult r = ReadPipe(FPipeOut.ReadDes, FOnData);
        if (r != ReadResult::Data) outOpen = false;
      }
      while (errOpen) {
        const ReadResult r = ReadPipe(FPipeErr.ReadDes, FOnErrorData);
        if (r != ReadResult::Data) errOpen = false;
      }
      return;
    }
  }
}

bool TRedirector::ReadAvailable(int descriptor, const TDataEvent& handler) {
  // A few chunks per wake-up saves a poll per chunk on a busy stream, while the other stream
  // and a stop request still get their turn soon.
  for (int i = 0; i < 8; ++i) {
    const ReadResult result = ReadPipe(descriptor, handler);
    if (result == ReadResult::Closed) return false;
    if (result == ReadResult::Nothing) break;
  }
  return true;
}

TRedirector::ReadResult TRedirector::ReadPipe(int descriptor, const TDataEvent& handler) {
  char buffer[kChunkSize];
  for (;;) {
    const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
    if (n > 0) {
      // After a stop request the output is still read, so the child never blocks on a full
      // pipe while it ends, but nobody is told about it any more.
      if (handler && !FTerminated.load()) {
        const void* zero = std::memchr(buffer, 0, static_cast<std::size_t>(n));
        const std::size_t length = zero != nullptr ? static_cast<const char*>(zero) - buffer
                                                   : static_cast<std::size_t>(n);
        handler(std::string(buffer, length));
      }
      return ReadResult::Data;
    }
    if (n == 0) return ReadResult::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return ReadResult::Nothing;
    return ReadResult::Closed;  // a failing stream ends like a finished one
  }
}

void TRedirector::SignalChild(int signal) {
  // FChildLock is held by the caller.
  if (FPid == 0 || FReaped) return;
  if (FPidFd >= 0) {
    PidFdSendSignal(FPidFd, signal);
  } else {
    ::kill(FPid, signal);
  }
}

void TRedirector::Reap() {
  // Under the lock, so Terminate() cannot signal a process id that has just been freed.
  std::lock_guard lock(FChildLock);
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(FPid, &status, 0);
  } while (result < 0 && errno == EINTR);
  FReaped = true;
  FReturnValue = result == FPid ? status : kCannotStartStatus;
}

void TRedirector::CloseDescriptors() {
  ClosePipe(FPipeIn);
  ClosePipe(FPipeOut);
  ClosePipe(FPipeErr);
  std::lock_guard lock(FChildLock);
  CloseDescriptor(FPidFd);
  CloseDescriptor(FWakeFd);
}

void TRedirector::Kill() {
  std::lock_guard lock(FChildLock);
  if (!FRunning.load() || FReaped) return;
  FKillNow = true;
  FTerminated.store(true);
  SignalChild(SIGKILL);
  if (FWakeFd >= 0) ::eventfd_write(FWakeFd, 1);
}

void TRedirector::Terminate() {
  {
    std::lock_guard lock(FChildLock);
    if (!FRunning.load() || FReaped) return;
    FTerminated.store(true);
    SignalChild(SIGINT);
    if (FWakeFd >= 0) ::eventfd_write(FWakeFd, 1);
  }
  if (FOnTerminated) FOnTerminated(this);
}

void TRedirector::OnDataInternal(const std::string& Data) { FDataInternal += Data; }

std::string TRedirector::RunAndWaitForResults(bool UseStdErrInstead) {
  FDataInternal.clear();
  TDataEvent savedOut = FOnData;
  TDataEvent savedErr = FOnErrorData;
  struct Restore {
    TRedirector* self;
    TDataEvent& out;
    TDataEvent& err;
    ~Restore() {
      self->FOnData = std::move(out);
      self->FOnErrorData = std::move(err);
    }
  } restore{this, savedOut, savedErr};
  TDataEvent collect = [this](const std::string& Data) { OnDataInternal(Data); };
  FOnData = UseStdErrInstead ? nullptr : collect;
  FOnErrorData = UseStdErrInstead ? collect : nullptr;
  Execute();
  return FDataInternal;
}

// ---------------------------------------------------------------------------------------------
// TCmdRunner

TCmdRunner::TCmdRunner() : FRedirector(std::make_unique<TRedirector>()) {}
TCmdRunner::~TCmdRunner() = default;

void TCmdRunner::PrepareArguments() {
  static_cast<TCommandLine&>(*FRedirector) = *this;
}

void TCmdRunner::Execute() {
  PrepareArguments();
  FRedirector->Execute();
}

std::string TCmdRunner::RunAndWaitForResults(bool UseStdErrInstead) {
  PrepareArguments();
  return FRedirector->RunAndWaitForResults(UseStdErrInstead);
}

void TCmdRunner::Terminate() { FRedirector->Terminate(); }

void TCmdRunner::Pause() { throw ECmdRunnerError("Pausing a child process is not supported", ENOTSUP); }
void TCmdRunner::Resume() { throw ECmdRunnerError("Resuming a child process is not supported", ENOTSUP); }

std::int8_t TCmdRunner::GetPriority() const { return FRedirector->InitialPriority(); }
void TCmdRunner::SetPriority(std::int8_t value) { FRedirector->SetInitialPriority(value); }
void TCmdRunner::SetBackground(bool value) { FRedirector->SetBackground(value); }
void TCmdRunner::Kill() { FRedirector->Kill(); }

bool TCmdRunner::Running() const { return FRedirector->Running(); }
bool TCmdRunner::Terminated() const { return FRedirector->Terminated(); }
int TCmdRunner::ReturnValue() const { return FRedirector->ReturnValue(); }

const TOnData& TCmdRunner::OnStdOutData() const { return FRedirector->OnData(); }
void TCmdRunner::SetOnStdOutData(TOnData value) { FRedirector->SetOnData(std::move(value)); }
const TOnData& TCmdRunner::OnStdErrData() const { return FRedirector->OnErrorData(); }
void TCmdRunner::SetOnStdErrData(TOnData value) { FRedirector->SetOnErrorData(std::move(value)); }

// ---------------------------------------------------------------------------------------------
// Locations

std::string GetPresetsDir() { return GetResourcesPath() + "ffpresets"; }

std::string FindFFmpeg(const std::string& binFolder, const std::string& searchPath) {
  const std::string beside = binFolder + "ffmpeg";
  // Beside the executable it may lack its execute bit; the runner adds it.
  if (IsExecutableFile(beside, false)) return beside;
  std::size_t start = 0;
  while (start <= searchPath.size()) {
    std::size_t end = searchPath.find(':', start);
    if (end == std::string::npos) end = searchPath.size();
    std::string folder = searchPath.substr(start, end - start);
    start = end + 1;
    // Empty and relative entries would make the choice depend on the working folder.
    if (folder.empty() || folder[0] != '/') continue;
    if (folder.back() != '/') folder += '/';
    if (IsExecutableFile(folder + "ffmpeg", true)) return folder + "ffmpeg";
  }
  return beside;
}

namespace {

std::mutex& FFmpegLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::optional<std::string>& FFmpegPath() {
  static auto* path = new std::optional<std::string>;
  return *path;
}

}  // namespace

std::string GetFFmpegPath() {
  std::lock_guard lock(FFmpegLock());
  std::optional<std::string>& path = FFmpegPath();
  if (!path) {
    const char* searchPath = std::getenv("PATH");
    path = FindFFmpeg(GetBINPath(), searchPath != nullptr ? searchPath : "");
  }
  return *path;
}

void SetFFmpegPath(std::string path) {
  std::lock_guard lock(FFmpegLock());
  FFmpegPath() = std::move(path);
}

}  // namespace reelwink
