// What the process runner and the main-thread dispatcher add to the work they carry:
//   - starting and waiting for a child (/bin/true) through TCmdRunner, against a bare
//     posix_spawn and waitpid;
//   - 64 MiB of a child's standard error through TCmdRunner's chunk handler, against a bare
//     read loop over the same pipe;
//   - a blocking call from a worker to the main thread, against a bare mutex and condition
//     variable ping-pong between two threads.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "engine/CmdRunner.h"
#include "platform/threads/MainDispatcher.h"
#include "platform/threads/Thread.h"

using namespace reelwink;

namespace {

// 64 << 20 is 67,108,864 bytes. Both throughput benchmarks check that exactly this many bytes
// arrived and report it as the bytes processed per iteration.
constexpr long long kStreamBytes = 64LL << 20;
// head takes that many zero bytes and tr turns each into an 'x'. The whole pipeline writes to
// standard error, so stderr, not stdout, is the stream under test.
const std::string kStreamScript =
    "/usr/bin/head -c " + std::to_string(kStreamBytes) + " /dev/zero | /usr/bin/tr '\\0' x >&2";

// The argv entries must be mutable char*, so the strings are copied into locals whose data() is
// writable.
pid_t SpawnShell(const std::string& script, posix_spawn_file_actions_t* actions) {
  std::string sh = "/bin/sh";
  std::string c = "-c";
  std::string text = script;
  char* argv[] = {sh.data(), c.data(), text.data(), nullptr};
  // The environment is empty, which is why the scripts call head and tr by absolute path.
  char* envp[] = {nullptr};
  pid_t pid = 0;
  posix_spawn(&pid, "/bin/sh", actions, nullptr, argv, envp);
  return pid;
}

// A fresh runner each iteration puts construction, spawn and wait all inside the timing. Passing
// ReturnValue to DoNotOptimize keeps the result in use.
void BM_RunnerStartAndWait(benchmark::State& state) {
  for (auto _ : state) {
    TCmdRunner runner;
    runner.SetExecutable("/bin/true");
    runner.Execute();
    benchmark::DoNotOptimize(runner.ReturnValue());
  }
}
BENCHMARK(BM_RunnerStartAndWait)->Unit(benchmark::kMicrosecond);

// The bare counterpart: the same /bin/true and the same empty environment, with no file actions.
void BM_ReferenceSpawnAndWait(benchmark::State& state) {
  for (auto _ : state) {
    std::string path = "/bin/true";
    char* argv[] = {path.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, envp);
    int status = 0;
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_ReferenceSpawnAndWait)->Unit(benchmark::kMicrosecond);

// The handler adds up each chunk's size. If the total is not exactly kStreamBytes, the run is
// marked as an error.
void BM_RunnerStdErrThroughput(benchmark::State& state) {
  for (auto _ : state) {
    TCmdRunner runner;
    runner.SetExecutable("/bin/sh");
    runner.SetArguments({"-c", kStreamScript});
    long long received = 0;
    runner.SetOnStdErrData([&](const std::string& data) { received += static_cast<long long>(data.size()); });
    runner.Execute();
    if (received != kStreamBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kStreamBytes);
}
BENCHMARK(BM_RunnerStdErrThroughput)->Unit(benchmark::kMillisecond);

// O_CLOEXEC keeps the child from inheriting the original pipe ends; dup2 gives it stderr without
// that flag. The parent must close its write end, or read would never see end of file.
void BM_ReferencePipeThroughput(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    pipe2(fds, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    const pid_t pid = SpawnShell(kStreamScript, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buffer[8192];
    long long received = 0;
    for (;;) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      // Each chunk is copied into a std::string, matching the std::string the runner's handler
      // receives.
      std::string chunk(buffer, static_cast<std::size_t>(n));
      received += static_cast<long long>(chunk.size());
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (received != kStreamBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kStreamBytes);
}
BENCHMARK(BM_ReferencePipeThroughput)->Unit(benchmark::kMillisecond);

constexpr int kCalls = 10000;

// Each Synchronize blocks the worker until the empty call has run, so one iteration is kCalls
// round trips.
class CallingThread : public TThread {
 protected:
  void Execute() override {
    for (int i = 0; i < kCalls; ++i) Synchronize([] {});
  }
};

void BM_BlockingCallRoundTrip(benchmark::State& state) {
  MainDispatcher& dispatcher = MainDispatcher::instance();
  for (auto _ : state) {
    CallingThread thread;
    thread.Start();
    thread.WaitFor();
  }
  (void)dispatcher;
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_BlockingCallRoundTrip)->Unit(benchmark::kMillisecond);

// Both counters start at 0 and the loops count from 1, so no wait is satisfied before its side has
// spoken. For i = 1, the worker sets asked to 1 and waits; main sees it, sets answered to 1, and
// the worker moves on. One condition variable serves both directions, hence notify_all.
void BM_ReferencePingPong(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable cv;
    int asked = 0;
    int answered = 0;
    std::thread worker([&] {
      for (int i = 1; i <= kCalls; ++i) {
        std::unique_lock lock(mutex);
        asked = i;
        cv.notify_all();
        cv.wait(lock, [&] { return answered == i; });
      }
    });
    for (int i = 1; i <= kCalls; ++i) {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return asked == i; });
      answered = i;
      cv.notify_all();
    }
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ReferencePingPong)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
