// The process runner against small shell scripts run as child processes.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/CmdRunner.h"

namespace reelwink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kShell = "/bin/sh";
// Keeps a script busy for up to 20 seconds, so a broken stop fails the test instead of
// hanging it.
const std::string kBusyLoop = "i=0; while [ $i -lt 400 ]; do /bin/sleep 0.05; i=$((i+1)); done";

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "rw-runner-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// A runner for `sh -c script` with the given positional arguments ($1...).
void ShellScript(TCmdRunner& runner, const std::string& script, std::vector<std::string> params = {}) {
  std::vector<std::string> args{"-c", script, "sh"};
  args.insert(args.end(), params.begin(), params.end());
  runner.SetExecutable(kShell);
  runner.SetArguments(args);
}

struct Collected {
  std::vector<std::string> chunks;
  std::string all() const {
    std::string text;
    for (const auto& c : chunks) text += c;
    return text;
  }
  TOnData handler() {
    return [this](const std::string& data) { chunks.push_back(data); };
  }
};

TEST(CmdRunner, ArgumentsReachTheChildExactlyAsGiven) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", "", ""},
      {"-i", "/tmp/a b.flv", "-y"},
      {"-i`~`/tmp/a b.flv`~`-y"},
      {"`~`", "x`~`", "`~``~`"},
      {"'single'", "\"double\"", "it's", "back\\slash\\"},
      {"$HOME", "$(echo no)", "`echo no`", "*", "a;b", "a|b", "> out"},
      {"two\nlines", " leading and trailing ", "\t", "ünïcödé ✓"},
      {"-version"},
  };
  // Prints the count, then every argument between markers.
  const std::string script = "printf '%d\\n' \"$#\"; for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done";
  for (const auto& params : cases) {
    TCmdRunner runner;
    ShellScript(runner, script, params);
    std::string expected = std::to_string(params.size()) + "\n";
    for (const auto& p : params) expected += "<" + p + ">\n";
    EXPECT_EQ(runner.RunAndWaitForResults(false), expected);
    EXPECT_EQ(runner.ReturnValue(), 0);
  }

  // The vector itself: the executable first, then the arguments.
  TRedirector redirector;
  redirector.SetExecutable("/x/ffmpeg");
  redirector.SetArguments({"-i", "", "a b"});
  EXPECT_EQ(redirector.GetArgs(), (std::vector<std::string>{"/x/ffmpeg", "-i", "", "a b"}));

  // A zero byte cannot be passed; nothing is started.
  TCmdRunner zero;
  ShellScript(zero, "exit 0", {std::string("a\0b", 3)});
  EXPECT_THROW(zero.Execute(), ECmdRunnerError);
  EXPECT_FALSE(zero.Running());
}

TEST(CmdRunner, TheEnvironmentHoldsOnlyThePresetsFolder) {
  ::setenv("RW_RUNNER_TEST_SECRET", "must not leak", 1);
  TCmdRunner runner;
  runner.SetExecutable("/usr/bin/env");
  const std::string expectedDir = std::string(RW_BINARY_DIR) + "/bin/Resources/ffpresets";
  EXPECT_EQ(GetPresetsDir(), expectedDir);
  EXPECT_EQ(runner.RunAndWaitForResults(false), "FFMPEG_DATADIR=" + expectedDir + "\n");
  EXPECT_EQ(runner.ReturnValue(), 0);
  ::unsetenv("RW_RUNNER_TEST_SECRET");
}

TEST(CmdRunner, TheRawWaitStatusIsKept) {
  struct Case {
    std::string script;
    int status;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0},
      {"exit 1", 256},
      {"exit 255", 65280},
      {"kill -TERM $$", SIGTERM},
      {"kill -USR1 $$", SIGUSR1},
      {"kill -KILL $$", SIGKILL},
  };
  for (const auto& c : cases) {
    TCmdRunner runner;
    ShellScript(runner, c.script);
    runner.Execute();
    EXPECT_EQ(runner.ReturnValue(), c.status) << c.script;
    EXPECT_FALSE(runner.Terminated());
    EXPECT_FALSE(runner.Running());
  }
}

TEST(CmdRunner, OutputArrivesInRawChunks) {
  TempDir dir;
  // 20000 bytes written at once to standard error, with only its handler installed.
  std::string data;
  for (int i = 0; data.size() < 20000; ++i) data += std::to_string(i) + (i % 7 == 0 ? "\r" : "\n");
  data.resize(20000);
  WriteFile(dir.file("data"), data, 0644);
  {
    TCmdRunner runner;
    ShellScript(runner, "exec /bin/cat \"$1\" >&2", {dir.file("data")});
    Collected err;
    runner.SetOnStdErrData(err.handler());
    runner.Execute();
    EXPECT_EQ(err.all(), data);
    EXPECT_GE(err.chunks.size(), 3u);
    for (const auto& chunk : err.chunks) EXPECT_LE(chunk.size(), TRedirector::kChunkSize);
  }
  // A chunk ends at its first zero byte: what follows in that read is not delivered.
  {
    TCmdRunner runner;
    ShellScript(runner, "printf 'abc\\000def'");
    EXPECT_EQ(runner.RunAndWaitForResults(false), "abc");
  }
  // The two streams stay apart.
  {
    TCmdRunner runner;
    ShellScript(runner, "echo out1; echo err1 >&2; echo out2; echo err2 >&2");
    Collected out;
    Collected err;
    runner.SetOnStdOutData(out.handler());
    runner.SetOnStdErrData(err.handler());
    runner.Execute();
    EXPECT_EQ(out.all(), "out1\nout2\n");
    EXPECT_EQ(err.all(), "err1\nerr2\n");
  }
  // A child that prints nothing: no handler call.
  {
    TCmdRunner runner;
    ShellScript(runner, "exit 0");
    Collected out;
    runner.SetOnStdOutData(out.handler());
    runner.Execute();
    EXPECT_TRUE(out.chunks.empty());
  }
}

TEST(CmdRunner, RunAndWaitForResultsReturnsOneStreamAndRestoresTheHandlers) {
  TCmdRunner runner;
  ShellScript(runner, "echo to-out; echo to-err >&2; echo more-err >&2");
  bool outCalled = false;
  bool errCalled = false;
  runner.SetOnStdOutData([&](const std::string&) { outCalled = true; });
  runner.SetOnStdErrData([&](const std::string&) { errCalled = true; });
  EXPECT_EQ(runner.RunAndWaitForResults(true), "to-err\nmore-err\n");
  EXPECT_FALSE(outCalled);
  EXPECT_FALSE(errCalled);
  ASSERT_TRUE(runner.OnStdOutData());
  ASSERT_TRUE(runner.OnStdErrData());
  runner.OnStdOutData()("x");
  runner.OnStdErrData()("x");
  EXPECT_TRUE(outCalled);
  EXPECT_TRUE(errCalled);
}

// A stream nobody listens to is still read, so a child that fills it does not hang the run.
TEST(CmdRunner, AStreamWithoutHandlerCannotBlockTheChild) {
  TCmdRunner runner;
  ShellScript(runner, "/usr/bin/head -c 1048576 /dev/zero; echo done >&2");
  EXPECT_EQ(runner.RunAndWaitForResults(true), "done\n");
  EXPECT_EQ(runner.ReturnValue(), 0);
}

TEST(CmdRunner, MissingAndUnstartablePrograms) {
  TempDir dir;
  // Missing: an error before anything starts.
  {
    TCmdRunner runner;
    runner.SetExecutable(dir.file("no-such-program"));
    try {
      runner.Execute();
      FAIL() << "no error for a missing program";
    } catch (const ECmdRunnerError& e) {
      EXPECT_EQ(e.ErrorCode(), ENOENT);
      EXPECT_NE(std::string(e.what()).find("no-such-program"), std::string::npos);
    }
    EXPECT_FALSE(runner.Running());
  }
  // Without its execute bit: made executable and run.
  {
    const std::string script = dir.file("plain.sh");
    WriteFile(script, "#!/bin/sh\necho ran \"$1\"\n", 0644);
    TCmdRunner runner;
    runner.SetExecutable(script);
    runner.SetArguments({"here"});
    EXPECT_EQ(runner.RunAndWaitForResults(false), "ran here\n");
    struct stat info;
    ASSERT_EQ(::stat(script.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0744u);
  }
  // Present but not a program: a failed run, not an error.
  {
    const std::string junk = dir.file("junk");
    WriteFile(junk, std::string("\x7f\x01\x02 not a program\n"), 0755);
    TCmdRunner runner;
    runner.SetExecutable(junk);
    runner.Execute();
    EXPECT_NE(runner.ReturnValue(), 0);
    EXPECT_FALSE(runner.Running());
  }
}

// Runs `script` with `sh -c` and calls Terminate() from another thread as soon as the
// script prints "ready". Returns the seconds from the stop request to the end of the run.
double RunAndTerminate(TRedirector& redirector, const std::string& script,
                       std::vector<std::string> params = {}, bool kill = false) {
  std::vector<std::string> args{"-c", script, "sh"};
  args.insert(args.end(), params.begin(), params.end());
  redirector.SetExecutable(kShell);
  redirector.SetArguments(args);
  std::atomic<bool> ready{false};
  redirector.SetOnData([&](const std::string& data) {
    if (data.find("ready") != std::string::npos) ready = true;
  });
  std::chrono::steady_clock::time_point stopAt;
  std::thread stopper([&] {
    while (!ready) std::this_thread::sleep_for(1ms);
    stopAt = std::chrono::steady_clock::now();
    if (kill) redirector.Kill();
    else redirector.Terminate();
  });
  redirector.Execute();
  const auto endedAt = std::chrono::steady_clock::now();
  stopper.join();
  return std::chrono::duration<double>(endedAt - stopAt).count();
}

TEST(CmdRunner, TerminateInterruptsTheChildOnce) {
  TempDir dir;
  const std::string record = dir.file("signals");
  TRedirector redirector;
  int calls = 0;
  redirector.SetOnTerminated([&](TRedirector* sender) {
    EXPECT_EQ(sender, &redirector);
    ++calls;
  });
  RunAndTerminate(redirector,
                  "trap 'echo INT >> \"$1\"; exit 7' INT; echo ready; " + kBusyLoop,
                  {record});
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(redirector.Terminated());
  EXPECT_EQ(redirector.ReturnValue(), 7 << 8);
  EXPECT_EQ(ReadFile(record), "INT\n");
  EXPECT_FALSE(redirector.Running());

  // Before or after a run, Terminate() does nothing.
  TCmdRunner idle;
  ShellScript(idle, "exit 0");
  idle.Terminate();
  EXPECT_FALSE(idle.Terminated());
  idle.Execute();
  idle.Terminate();
  EXPECT_FALSE(idle.Terminated());
  EXPECT_EQ(idle.ReturnValue(), 0);
}

TEST(CmdRunner, AChildThatIgnoresTheInterruptIsKilledAfterTheGracePeriod) {
  TRedirector redirector;
  const double seconds =
      RunAndTerminate(redirector, "trap '' INT; echo ready; " + kBusyLoop);
  EXPECT_TRUE(redirector.Terminated());
  ASSERT_TRUE(WIFSIGNALED(redirector.ReturnValue()));
  EXPECT_EQ(WTERMSIG(redirector.ReturnValue()), SIGKILL);
  // Killed once the grace period is over, not much later.
  const double grace = static_cast<double>(TRedirector::kKillGracePeriod.count());
  EXPECT_GE(seconds, grace - 0.1);
  EXPECT_LT(seconds, grace + 3.0);
}

TEST(CmdRunner, KillEndsEvenAChildThatIgnoresTheInterruptAtOnce) {
  TRedirector redirector;
  const double seconds = RunAndTerminate(redirector, "trap '' INT; echo ready; " + kBusyLoop, {}, true);
  EXPECT_TRUE(redirector.Terminated());
  ASSERT_TRUE(WIFSIGNALED(redirector.ReturnValue()));
  EXPECT_EQ(WTERMSIG(redirector.ReturnValue()), SIGKILL);
  EXPECT_LT(seconds, 2.0);
}

TEST(CmdRunner, ABackgroundChildRunsAtTheLowestPriority) {
  for (bool background : {false, true}) {
    TCmdRunner runner;
    // Field 19 of the child's own stat line is its nice value; the priority is set just after
    // the start, so the child looks a moment later.
    ShellScript(runner, "/bin/sleep 0.3; read -r line < /proc/self/stat; set -- ${line#*) }; echo ${17}");
    runner.SetBackground(background);
    std::string out;
    runner.SetOnStdOutData([&](const std::string& data) { out += data; });
    runner.Execute();
    EXPECT_EQ(out, background ? "19\n" : "0\n");
  }
}

TEST(CmdRunner, AFailingHandlerEndsTheRunAndTheChild) {
  TCmdRunner runner;
  ShellScript(runner, "echo first; " + kBusyLoop);
  runner.SetOnStdOutData([](const std::string&) { throw std::runtime_error("handler failed"); });
  EXPECT_THROW(runner.Execute(), std::runtime_error);
  EXPECT_FALSE(runner.Running());
  ASSERT_TRUE(WIFSIGNALED(runner.ReturnValue()));
  EXPECT_EQ(WTERMSIG(runner.ReturnValue()), SIGKILL);
}

// The child's descriptors, as "number -> target" pairs seen by ls in the child.
std::vector<std::pair<int, std::string>> ChildDescriptors() {
  TCmdRunner runner;
  runner.SetExecutable("/bin/ls");
  runner.SetArguments({"-l", "/proc/self/fd"});
  const std::string listing = runner.RunAndWaitForResults(false);
  std::vector<std::pair<int, std::string>> result;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto numberStart = line.rfind(' ', arrow - 1) + 1;
    result.emplace_back(std::stoi(line.substr(numberStart, arrow - numberStart)), line.substr(arrow + 4));
  }
  return result;
}

TEST(CmdRunner, NoDescriptorOfThisProcessReachesTheChild) {
  TempDir dir;
  const std::string marker = dir.file("marker");
  WriteFile(marker, "x", 0600);
  // Descriptors opened without close-on-exec, as a library might leave them.
  const int file = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, 150), 150);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);

  const auto seen = ChildDescriptors();
  ::close(file);
  ::close(150);
  ::close(fds[0]);
  ::close(fds[1]);

  std::set<int> numbers;
  for (const auto& [number, target] : seen) {
    numbers.insert(number);
    EXPECT_EQ(target.find(marker), std::string::npos) << number << " -> " << target;
    if (number <= 2) {
      EXPECT_EQ(target.rfind("pipe:", 0), 0u) << number << " -> " << target;
    }
  }
  // 0, 1 and 2, and at most the folder listing that ls itself opens.
  EXPECT_TRUE(numbers.count(0) && numbers.count(1) && numbers.count(2));
  EXPECT_LE(numbers.size(), 4u);
  EXPECT_EQ(numbers.count(150), 0u);
}

// Signals this process ignores or blocks (as a program that handles SIGINT itself may) must
// not stay ignored or blocked in the child, or an interrupt could never reach it.
TEST(CmdRunner, TheChildStartsWithDefaultSignalHandling) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldInt {};
  struct sigaction oldPipe {};
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGPIPE, &ignore, &oldPipe);
  sigset_t block;
  sigset_t oldMask;
  ::sigemptyset(&block);
  ::sigaddset(&block, SIGINT);
  ::sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  TCmdRunner runner;
  runner.SetExecutable("/bin/grep");
  runner.SetArguments({"-E", "^Sig(Blk|Ign)", "/proc/self/status"});
  const std::string status = runner.RunAndWaitForResults(false);

  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  // Masks of signals 1 to 31 (the C library keeps two internal real-time signals of its own
  // ignored in every child it starts).
  auto mask = [&](const std::string& name) {
    const auto at = status.find(name + ":\t");
    EXPECT_NE(at, std::string::npos) << status;
    return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk") & 0x7fffffffULL, 0u) << status;
  EXPECT_EQ(mask("SigIgn") & 0x7fffffffULL, 0u) << status;
}

TEST(CmdRunner, FacadeOperations) {
  TCmdRunner runner;
  EXPECT_FALSE(TCmdRunner::IsPauseSupported());
  EXPECT_FALSE(TCmdRunner::IsPrioritySupported());
  EXPECT_THROW(runner.Pause(), ECmdRunnerError);
  EXPECT_THROW(runner.Resume(), ECmdRunnerError);
  runner.SetPriority(-5);
  EXPECT_EQ(runner.GetPriority(), -5);
  runner.SendText("ignored");
  runner.WaitThread();
  runner.SetDirectory("/nonexistent/folder");
  // The folder is recorded only: the child keeps this process's working folder.
  ShellScript(runner, "pwd");
  EXPECT_EQ(runner.RunAndWaitForResults(false), fs::current_path().string() + "\n");
  EXPECT_EQ(runner.Directory(), "/nonexistent/folder");
}

TEST(CmdRunner, FFmpegIsFoundBesideTheProgramElseOnThePath) {
  TempDir dir;
  const std::string bin = dir.file("bin") + "/";
  fs::create_directories(bin);
  fs::create_directories(dir.file("p1"));
  fs::create_directories(dir.file("p2"));
  WriteFile(dir.file("p1/ffmpeg"), "not executable", 0644);
  WriteFile(dir.file("p2/ffmpeg"), "#!/bin/sh\n", 0755);
  WriteFile(dir.file("ffmpeg"), "#!/bin/sh\n", 0755);

  // Relative and empty entries would depend on the working folder: skipped.
  const fs::path saved = fs::current_path();
  fs::current_path(dir.file(""));
  const std::string path = ".::" + dir.file("p1") + ":" + dir.file("p2") + "/:/nonexistent";
  EXPECT_EQ(FindFFmpeg(bin, path), dir.file("p2") + "/ffmpeg");
  fs::current_path(saved);

  // Nowhere: the place beside the program, so the run reports it missing by that name.
  EXPECT_EQ(FindFFmpeg(bin, "/nonexistent"), bin + "ffmpeg");
  EXPECT_EQ(FindFFmpeg(bin, ""), bin + "ffmpeg");

  // Beside the program it wins, even before the runner has made it executable.
  WriteFile(bin + "ffmpeg", "#!/bin/sh\n", 0644);
  EXPECT_EQ(FindFFmpeg(bin, dir.file("p2")), bin + "ffmpeg");

  // Resolved once; a replacement holds until the next one.
  const std::string first = GetFFmpegPath();
  EXPECT_EQ(GetFFmpegPath(), first);
  SetFFmpegPath(dir.file("p2/ffmpeg"));
  EXPECT_EQ(GetFFmpegPath(), dir.file("p2/ffmpeg"));
  SetFFmpegPath(first);
}

}  // namespace
}  // namespace reelwink
