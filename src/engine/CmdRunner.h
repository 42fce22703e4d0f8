// The process runner: starts one external program (ffmpeg) as a child process, hands its
// output to the caller in raw chunks while it runs, waits for its end and keeps the raw wait
// status. TRedirector does the work; TCmdRunner is the facade the rest of the program uses.
//
// A run is synchronous: Execute() blocks the calling (worker) thread until the child has
// ended. Only Terminate() comes from another thread.
//
// The child gets:
//   - its arguments as a list, passed exactly as given (no splitting, no shell);
//   - an environment of the single variable FFMPEG_DATADIR (GetPresetsDir()), nothing else;
//   - standard input from a pipe that is never written, standard output and standard error
//     into pipes of their own, and no other descriptor of this process;
//   - default signal handling, whatever this process ignores or blocks;
//   - this process's working folder (Directory is only recorded);
//   - an end together with this process: when the process dies, even killed with SIGKILL,
//     the child is killed too, so no ffmpeg goes on writing for a program that is gone.
//
// Terminate() sends SIGINT; a child still alive 5 seconds later gets SIGKILL.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/Exception.h"

namespace reelwink {

// A failure to start a run: a missing program, no pipe, an argument that cannot be passed.
class ECmdRunnerError : public Exception {
 public:
  ECmdRunnerError(std::string message, int errorCode)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  // The errno value behind the failure (0 when there is none).
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode;
};

// One raw chunk of a child's output: the bytes of one read, cut before the first zero byte.
using TDataEvent = std::function<void(const std::string& Data)>;
using TOnData = TDataEvent;

// The two descriptors of one pipe.
struct TPipeDescriptors {
  int ReadDes = -1;
  int WriteDes = -1;
};

// What to run: the program's full path, its arguments (passed one by one, exactly as given)
// and a folder that is recorded with the command.
class TCommandLine {
 public:
  const std::string& Executable() const { return FExecutable; }
  void SetExecutable(std::string value) { FExecutable = std::move(value); }
  const std::vector<std::string>& Arguments() const { return FArguments; }
  void SetArguments(std::vector<std::string> value) { FArguments = std::move(value); }
  const std::string& Directory() const { return FDirectory; }
  void SetDirectory(std::string value) { FDirectory = std::move(value); }

 protected:
  std::string FExecutable;
  std::vector<std::string> FArguments;
  std::string FDirectory;
};

class TRedirector : public TCommandLine {
 public:
  // How long a child may take to end after SIGINT before it is killed.
  static constexpr std::chrono::seconds kKillGracePeriod{5};
  // Largest chunk handed to a handler.
  static constexpr std::size_t kChunkSize = 8192;

  TRedirector();
  // Does not wait for or signal a child; Execute() has always ended before.
  ~TRedirector();

  TRedirector(const TRedirector&) = delete;
  TRedirector& operator=(const TRedirector&) = delete;

  // Runs the child to its end. Throws ECmdRunnerError when the program is missing or no
  // pipe can be made; a program that exists but cannot be started ends with a non-zero
  // ReturnValue (127 << 8). An exception from a handler passes out of Execute(), after the
  // child has been killed and reaped.
  void Execute();

  // Runs the child and returns the whole of one stream (standard error when
  // UseStdErrInstead, else standard output); the installed handlers are put back afterwards.
  std::string RunAndWaitForResults(bool UseStdErrInstead);

  // Asks a running child to stop (SIGINT, then SIGKILL after the grace period); a stop asked
  // for while the child is being started reaches it as soon as it exists. Does nothing before
  // or after a run. Any thread.
  void Terminate();

  // Ends a running child at once with SIGKILL, for a child whose work is no longer wanted
  // (it may leave half-written files behind).
  void Kill();

  // The child's argument vector: the executable, then the arguments.
  std::vector<std::string> GetArgs() const;

  // Set by Terminate() during a run, never cleared: a stopped runner serves no further run.
  bool Terminated() const { return FTerminated.load(); }
  // The raw wait status: 0 for exit code 0, code << 8 for another exit code, the signal
  // number for a child ended by a signal.
  int ReturnValue() const { return FReturnValue; }
  bool Running() const { return FRunning.load(); }

  // Standard output and standard error; a stream without a handler is read and discarded.
  const TDataEvent& OnData() const { return FOnData; }
  void SetOnData(TDataEvent value) { FOnData = std::move(value); }
  const TDataEvent& OnErrorData() const { return FOnErrorData; }
  void SetOnErrorData(TDataEvent value) { FOnErrorData = std::move(value); }
  // Called by Terminate() after the signal has been sent, on Terminate()'s thread.
  void SetOnTerminated(std::function<void(TRedirector*)> value) { FOnTerminated = std::move(value); }

  // Stored and returned only: the child's priority is never changed.
  std::int8_t InitialPriority() const { return FInitialPriority; }
  void SetInitialPriority(std::int8_t value) { FInitialPriority = value; }
  // A background child runs at the lowest scheduling priority, so it takes processor time
  // only from what nothing else wants (the probe beside a conversion).
  void SetBackground(bool value) { FBackground = value; }

 private:
  enum class ReadResult { Data, Nothing, Closed };
  // One read of up to kChunkSize bytes from `descriptor`; hands the chunk to `handler`
  // unless the run was terminated.
  ReadResult ReadPipe(int descriptor, const TDataEvent& handler);
  // Reads what `descriptor` holds, a few chunks at most; false once the stream has ended.
  bool ReadAvailable(int descriptor, const TDataEvent& handler);
  void OnDataInternal(const std::string& Data);
  // Reads both streams until the child has ended; escalates to SIGKILL when asked to stop.
  void PumpOutput();
  // Sends `signal` to the child unless it has been reaped already. FChildLock must be held.
  void SignalChild(int signal);
  // Waits for the child, keeps its status and marks it reaped.
  void Reap();
  void CloseDescriptors();

  std::atomic<bool> FRunning{false};
  int FReturnValue = 0;
  std::atomic<bool> FTerminated{false};
  TDataEvent FOnData;
  TDataEvent FOnErrorData;
  std::function<void(TRedirector*)> FOnTerminated;
  std::int8_t FInitialPriority = 0;
  bool FBackground = false;
  bool FKillNow = false;  // guarded by FChildLock
  int FPid = 0;
  TPipeDescriptors FPipeIn;
  TPipeDescriptors FPipeOut;
  TPipeDescriptors FPipeErr;
  std::string FDataInternal;

  // Guards the child's identity between Execute() and Terminate(): a child is signalled only
  // while it has not been reaped, so a recycled process id is never hit.
  std::mutex FChildLock;
  int FPidFd = -1;      // the child as a descriptor (-1 where the kernel offers none)
  int FWakeFd = -1;     // written by Terminate() to wake the reading loop
  bool FReaped = false;
};

class TCmdRunner : public TCommandLine {
 public:
  TCmdRunner();
  ~TCmdRunner();

  TCmdRunner(const TCmdRunner&) = delete;
  TCmdRunner& operator=(const TCmdRunner&) = delete;

  // Copies Directory, Executable and Arguments into the redirector.
  void PrepareArguments();
  void Execute();
  std::string RunAndWaitForResults(bool UseStdErrInstead);
  // Returns at once: Execute() has already waited.
  void WaitThread() {}
  void Terminate();
  // Does nothing: the child's standard input is never written.
  void SendText(const std::string& Str) { (void)Str; }

  static bool IsPauseSupported() { return false; }
  static bool IsPrioritySupported() { return false; }
  // Not supported here: both throw. Callers ask IsPauseSupported() first.
  void Pause();
  void Resume();
  std::int8_t GetPriority() const;
  void SetPriority(std::int8_t value);
  // See TRedirector::SetBackground and TRedirector::Kill.
  void SetBackground(bool value);
  void Kill();

  bool Running() const;
  bool Terminated() const;
  int ReturnValue() const;

  const TOnData& OnStdOutData() const;
  void SetOnStdOutData(TOnData value);
  const TOnData& OnStdErrData() const;
  void SetOnStdErrData(TOnData value);

 private:
  std::unique_ptr<TRedirector> FRedirector;
};

// The folder given to every child as FFMPEG_DATADIR: the resources folder followed by
// "ffpresets", without a trailing "/".
std::string GetPresetsDir();

// The ffmpeg program: "ffmpeg" in `binFolder` (ending with "/") when it is an executable
// file there, else the first executable "ffmpeg" in the absolute folders of `searchPath`
// (a PATH value), else the path in `binFolder`, so a run reports it as missing.
std::string FindFFmpeg(const std::string& binFolder, const std::string& searchPath);

// FindFFmpeg() for the executable's folder and this process's PATH, resolved on first use
// and kept for the life of the process (the children get no PATH of their own).
std::string GetFFmpegPath();
// Replaces the resolved path (tests, or a program that knows better).
void SetFFmpegPath(std::string path);

}  // namespace reelwink
