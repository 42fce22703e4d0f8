// Worker threads and their calls to the main thread. The test thread plays the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/threads/MainDispatcher.h"
#include "platform/threads/Thread.h"

namespace reelwink {
namespace {

using namespace std::chrono_literals;

// A thread whose work is a function; it reports its destruction, so a test can see that a
// self-deleting thread has gone.
class LambdaThread : public TThread {
 public:
  explicit LambdaThread(std::function<void(LambdaThread&)> work) : work_(std::move(work)) {}
  ~LambdaThread() override {
    if (onDestroyed) onDestroyed();
  }
  std::function<void()> onDestroyed;
  std::function<void()> onTerminatedSet;

 protected:
  void Execute() override { work_(*this); }
  void TerminatedSet() override {
    if (onTerminatedSet) onTerminatedSet();
  }

 private:
  std::function<void(LambdaThread&)> work_;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatcher().bindMainThread(); }
  void TearDown() override {
    dispatcher().setWakeHook(nullptr);
    dispatcher().pump();
    EXPECT_EQ(dispatcher().pending(), 0u);
  }
  static MainDispatcher& dispatcher() { return MainDispatcher::instance(); }
  static bool pumpUntil(const std::function<bool()>& done) {
    return dispatcher().pumpUntil(done, 30s);
  }
};

TEST_F(DispatcherTest, BlockingCallsRunOnTheMainThreadAndInlineThere) {
  const auto mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  bool inlineRan = false;
  std::atomic<bool> done{false};

  auto* t = new LambdaThread([&](LambdaThread& self) {
    self.Synchronize([&] { ranOn = std::this_thread::get_id(); });
  });
  t->SetFreeOnTerminate(true);
  t->OnTerminate = [&](TThread*) { done = true; };
  t->Start();
  ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
  EXPECT_EQ(ranOn, mainId);

  // On the main thread a blocking call does not wait for a pump: it runs at once.
  LambdaThread idle([](LambdaThread&) {});
  idle.Synchronize([&] { inlineRan = true; });
  EXPECT_TRUE(inlineRan);
  EXPECT_EQ(dispatcher().pending(), 0u);
}

TEST_F(DispatcherTest, ExceptionsOfBlockingCallsReachTheCaller) {
  struct CustomError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  std::string caught;
  bool rightType = false;
  bool continued = false;
  std::atomic<bool> done{false};

  auto* t = new LambdaThread([&](LambdaThread& self) {
    try {
      self.Synchronize([] { throw CustomError("refused on the main thread"); });
    } catch (const CustomError& e) {
      rightType = true;
      caught = e.what();
    }
    self.Synchronize([&] { continued = true; });
  });
  t->SetFreeOnTerminate(true);
  t->OnTerminate = [&](TThread*) { done = true; };
  t->Start();
  ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
  EXPECT_TRUE(rightType);
  EXPECT_EQ(caught, "refused on the main thread");
  EXPECT_TRUE(continued);

  // Inline on the main thread the exception passes straight through.
  LambdaThread idle([](LambdaThread&) {});
  EXPECT_THROW(idle.Synchronize([] { throw CustomError("x"); }), CustomError);
}

TEST_F(DispatcherTest, AnExceptionEscapingTheWorkEndsOnlyThatThread) {
  std::string message;
  bool sawTerminate = false;
  auto* t = new LambdaThread([](LambdaThread&) { throw std::runtime_error("work failed"); });
  t->SetFreeOnTerminate(true);
  t->OnTerminate = [&](TThread* sender) {
    message = sender->FatalMessage();
    sawTerminate = true;
  };
  t->Start();
  ASSERT_TRUE(pumpUntil([&] { return sawTerminate; }));
  EXPECT_EQ(message, "work failed");

  // Also a non-standard exception, on a thread its owner frees.
  LambdaThread owned([](LambdaThread&) { throw 42; });
  owned.Start();
  owned.WaitFor();
  EXPECT_TRUE(owned.Finished());
  EXPECT_TRUE(owned.FatalException() != nullptr);
  EXPECT_EQ(owned.FatalMessage(), "unknown error");
}

// Many workers at once, each mixing blocking and queued calls: every call runs on the main
// thread, and each worker's calls arrive in the order it made them.
TEST_F(DispatcherTest, SixtyFourWorkersKeepTheirOrder) {
  constexpr int kWorkers = 64;
  constexpr int kCalls = 200;
  std::vector<std::vector<int>> seen(kWorkers);  // touched on the main thread only
  int ended = 0;
  bool offMain = false;
  const auto mainId = std::this_thread::get_id();

  for (int w = 0; w < kWorkers; ++w) {
    auto* t = new LambdaThread([&, w](LambdaThread& self) {
      for (int i = 0; i < kCalls; ++i) {
        auto record = [&, w, i] {
          if (std::this_thread::get_id() != mainId) offMain = true;
          seen[w].push_back(i);
        };
        if ((i + w) % 3 == 0) {
          self.Synchronize(record);
        } else {
          self.Queue(record);
        }
      }
    });
    t->SetFreeOnTerminate(true);
    t->OnTerminate = [&](TThread*) { ++ended; };
    t->Start();
  }
  ASSERT_TRUE(pumpUntil([&] { return ended == kWorkers; }));
  EXPECT_FALSE(offMain);
  for (int w = 0; w < kWorkers; ++w) {
    // The end-of-thread call comes after the worker's queued calls, so none was dropped.
    ASSERT_EQ(seen[w].size(), static_cast<size_t>(kCalls)) << "worker " << w;
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(seen[w][i], i) << "worker " << w;
  }
}

TEST_F(DispatcherTest, QueuedCallsOfAThreadThatHasGoneAreDropped) {
  std::atomic<int> ran{0};

  // A self-deleting thread that queues and ends before the main thread pumps.
  std::promise<void> gone;
  auto* t = new LambdaThread([&](LambdaThread& self) {
    for (int i = 0; i < 100; ++i) self.Queue([&] { ++ran; });
  });
  t->SetFreeOnTerminate(true);
  t->onDestroyed = [&] { gone.set_value(); };
  t->Start();
  ASSERT_EQ(gone.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(dispatcher().pump(), 0u);

  // A thread freed by its owner: its calls are dropped when its work has ended, too.
  {
    LambdaThread owned([&](LambdaThread& self) {
      for (int i = 0; i < 100; ++i) self.Queue([&] { ++ran; });
    });
    owned.Start();
    while (!owned.Finished()) std::this_thread::sleep_for(1ms);  // deliberately not pumping
  }
  EXPECT_EQ(dispatcher().pump(), 0u);
  EXPECT_EQ(ran.load(), 0);

  // Calls queued by a thread that still runs are not touched.
  std::atomic<bool> release{false};
  std::atomic<int> queued{0};
  auto* live = new LambdaThread([&](LambdaThread& self) {
    for (int i = 0; i < 10; ++i) self.Queue([&] { ++ran; });
    queued = 10;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  live->SetFreeOnTerminate(true);
  bool ended = false;
  live->OnTerminate = [&](TThread*) { ended = true; };
  live->Start();
  while (queued.load() < 10) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(dispatcher().pump(), 10u);
  release = true;
  ASSERT_TRUE(pumpUntil([&] { return ended; }));
  EXPECT_EQ(ran.load(), 10);
}

// The work of a thread that has ended goes on with the next thread's work, instead of a new
// operating-system thread being made for every job; work started while the others still run
// gets a thread of its own.
TEST_F(DispatcherTest, AThreadWhoseWorkHasEndedTakesOnTheNextWork) {
  auto tasks = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  {
    LambdaThread first([](LambdaThread&) {});
    first.Start();
    first.WaitFor();
  }
  ASSERT_TRUE(pumpUntil([] { return TThread::IdleThreads() > 0; }));
  const std::size_t before = tasks();

  // Two at once, each waiting (within a bound) until the other runs: one thread could not
  // serve both.
  std::atomic<int> running{0};
  std::atomic<bool> release{false};
  std::atomic<bool> metOther[2] = {false, false};
  std::vector<std::unique_ptr<LambdaThread>> pair;
  for (int i = 0; i < 2; ++i) {
    pair.push_back(std::make_unique<LambdaThread>([&, i](LambdaThread&) {
      ++running;
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (running.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      metOther[i] = running.load() == 2;
      while (!release) std::this_thread::sleep_for(1ms);
    }));
    pair.back()->Start();
    if (i == 0) {
      ASSERT_TRUE(pumpUntil([&] { return running.load() == 1; }));
      EXPECT_LE(tasks(), before) << "the waiting thread took the work";
    }
  }
  ASSERT_TRUE(pumpUntil([&] { return running.load() == 2; }));
  release = true;
  for (auto& t : pair) t->WaitFor();
  EXPECT_TRUE(metOther[0]);
  EXPECT_TRUE(metOther[1]);
}

// A blocking call that waits on the main thread (as a log-in sheet does) goes on serving the
// calls of other workers; its own worker stays blocked until the call returns.
TEST_F(DispatcherTest, ABlockingCallThatPumpsKeepsServingOtherWorkers) {
  constexpr int kOtherCalls = 50;
  std::vector<int> otherSeen;
  int otherDuringSheet = 0;
  bool sheetOpen = false;
  bool sheetClosed = false;
  std::atomic<bool> otherStarted{false};
  int ended = 0;
  std::vector<std::string> firstWorker;

  auto* other = new LambdaThread([&](LambdaThread& self) {
    otherStarted = true;
    for (int i = 0; i < kOtherCalls; ++i) {
      auto record = [&, i] {
        otherSeen.push_back(i);
        if (sheetOpen) ++otherDuringSheet;
      };
      if (i % 2 == 0) {
        self.Synchronize(record);
      } else {
        self.Queue(record);
      }
    }
  });
  other->SetFreeOnTerminate(true);

  auto* asking = new LambdaThread([&](LambdaThread& self) {
    self.Synchronize([&] {
      firstWorker.push_back("sheet");
      sheetOpen = true;
      other->Start();
      // The nested wait loop: pumps until the other worker is done.
      EXPECT_TRUE(pumpUntil([&] { return otherSeen.size() == static_cast<size_t>(kOtherCalls); }));
      sheetOpen = false;
      sheetClosed = true;
    });
    self.Synchronize([&] { firstWorker.push_back(sheetClosed ? "after" : "too early"); });
  });
  asking->SetFreeOnTerminate(true);
  asking->OnTerminate = [&](TThread*) { ++ended; };
  other->OnTerminate = [&](TThread*) { ++ended; };
  asking->Start();
  ASSERT_TRUE(pumpUntil([&] { return ended == 2; }));

  EXPECT_EQ(otherDuringSheet, kOtherCalls);
  ASSERT_EQ(otherSeen.size(), static_cast<size_t>(kOtherCalls));
  for (int i = 0; i < kOtherCalls; ++i) EXPECT_EQ(otherSeen[i], i);
  EXPECT_EQ(firstWorker, (std::vector<std::string>{"sheet", "after"}));
}

TEST_F(DispatcherTest, TerminateSetsTheFlagAndTheWorkSeesIt) {
  std::atomic<int> loops{0};
  std::atomic<bool> hookRan{false};
  LambdaThread t([&](LambdaThread& self) {
    while (!self.Terminated()) {
      ++loops;
      std::this_thread::sleep_for(1ms);
    }
  });
  t.onTerminatedSet = [&] { hookRan = true; };
  t.Start();
  EXPECT_THROW(t.Start(), std::logic_error);
  while (loops.load() == 0) std::this_thread::sleep_for(1ms);
  t.Terminate();
  EXPECT_TRUE(hookRan.load());
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_TRUE(t.Terminated());

  // A thread terminated before it starts does not do its work, but still ends properly.
  bool worked = false;
  bool ended = false;
  auto* early = new LambdaThread([&](LambdaThread&) { worked = true; });
  early->SetFreeOnTerminate(true);
  early->OnTerminate = [&](TThread*) { ended = true; };
  early->Terminate();
  early->Start();
  ASSERT_TRUE(pumpUntil([&] { return ended; }));
  EXPECT_FALSE(worked);
}

// Waiting for a worker on the main thread keeps serving its blocking calls, so the wait
// cannot deadlock.
TEST_F(DispatcherTest, WaitingOnTheMainThreadServesTheWorker) {
  int served = 0;
  LambdaThread t([&](LambdaThread& self) {
    for (int i = 0; i < 20; ++i) self.Synchronize([&] { ++served; });
  });
  t.OnTerminate = [&](TThread*) { ++served; };
  t.Start();
  t.WaitFor();
  EXPECT_EQ(served, 21);
}

TEST_F(DispatcherTest, WakeHookAndPumpUntil) {
  std::atomic<int> wakes{0};
  dispatcher().setWakeHook([&] { ++wakes; });
  bool ran = false;
  std::thread poster([&] { dispatcher().post(nullptr, [&] { ran = true; }); });
  poster.join();
  EXPECT_GE(wakes.load(), 1);
  EXPECT_FALSE(ran);  // only a pump runs it
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(CheckSynchronize(10));

  // A failing queued call is reported and does not stop the calls behind it.
  bool after = false;
  dispatcher().post(nullptr, [] { throw std::runtime_error("queued failure"); });
  dispatcher().post(nullptr, [&] { after = true; });
  EXPECT_EQ(dispatcher().pump(), 2u);
  EXPECT_TRUE(after);

  // A condition that never holds ends at the timeout; one set by another thread is seen.
  EXPECT_FALSE(dispatcher().pumpUntil([] { return false; }, 20ms));
  std::atomic<bool> flag{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(5ms);
    flag = true;
  });
  EXPECT_TRUE(pumpUntil([&] { return flag.load(); }));
  setter.join();

  // Pumping belongs to the main thread.
  std::thread stranger([&] { EXPECT_THROW(dispatcher().pump(), std::logic_error); });
  stranger.join();
}

}  // namespace
}  // namespace reelwink
