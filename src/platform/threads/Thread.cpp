#include "platform/threads/Thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/threads/MainDispatcher.h"

namespace reelwink {

namespace {

// Signals the end of threads to WaitFor() off the main thread. Global, so the ending worker
// never touches its object after announcing the end (the owner may delete it at once).
std::mutex& endMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::condition_variable& endSignal() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

// Operating-system threads outlive the work they ran for a while and take on the next
// thread's work: a list of small files would otherwise start and end a thread per file, which
// costs more than the file's download. Each TThread still has a thread to itself while it runs.
class WorkerThreads {
 public:
  static WorkerThreads& instance() {
    static auto* pool = new WorkerThreads;  // never destroyed: idle threads wait in it at exit
    return *pool;
  }

  void Run(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      // More threads wait than there is work waiting: one of them takes this.
      if (idle_ > work_.size()) {
        work_.push_back(std::move(work));
        ready_.notify_one();
        return;
      }
    }
    std::thread([this, first = std::move(work)]() mutable { Serve(std::move(first)); }).detach();
  }

  std::size_t Idle() {
    std::lock_guard lock(mutex_);
    return idle_ - std::min(idle_, work_.size());
  }

 private:
  static constexpr std::chrono::seconds kIdleLife{10};

  void Serve(std::function<void()> work) {
    for (;;) {
      work();
      work = nullptr;
      std::unique_lock lock(mutex_);
      ++idle_;
      const bool more = ready_.wait_for(lock, kIdleLife, [this] { return !work_.empty(); });
      --idle_;
      if (!more) return;
      work = std::move(work_.front());
      work_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> work_;
  std::size_t idle_ = 0;  // threads waiting for work
};

}  // namespace

TThread::TThread() = default;

TThread::~TThread() {
  // A thread that deletes itself has already ended its work; one deleted by its owner while
  // still running is stopped and waited for first.
  if (started_.load() && !finished_.load() && !freeOnTerminate_.load()) {
    Terminate();
    WaitFor();
  }
  MainDispatcher::instance().forget(this);
}

void TThread::Start() {
  if (started_.exchange(true)) throw std::logic_error("TThread::Start: the thread was already started");
  try {
    WorkerThreads::instance().Run([this] { Run(this); });
  } catch (...) {
    started_.store(false);
    throw;
  }
}

void TThread::Terminate() {
  terminated_.store(true);
  TerminatedSet();
}

std::string TThread::FatalMessage() const {
  if (!fatalException_) return {};
  try {
    std::rethrow_exception(fatalException_);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void TThread::WaitFor() {
  if (!started_.load()) return;
  MainDispatcher& dispatcher = MainDispatcher::instance();
  if (dispatcher.isMainThread()) {
    dispatcher.pumpUntil([this] { return finished_.load(); }, MainDispatcher::kForever);
    return;
  }
  std::unique_lock lock(endMutex());
  endSignal().wait(lock, [this] { return finished_.load(); });
}

void TThread::Synchronize(const std::function<void()>& call) {
  MainDispatcher::instance().invoke(call);
}

void TThread::Queue(std::function<void()> call) {
  MainDispatcher& dispatcher = MainDispatcher::instance();
  if (dispatcher.isMainThread()) {
    call();
    return;
  }
  dispatcher.post(this, std::move(call));
}

std::size_t TThread::IdleThreads() { return WorkerThreads::instance().Idle(); }

void TThread::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

void TThread::Run(TThread* thread) {
  // Nothing may escape a worker: an uncaught exception would end the whole process.
  try {
    if (!thread->Terminated()) thread->Execute();
  } catch (...) {
    thread->fatalException_ = std::current_exception();
  }
  try {
    thread->DoTerminate();
  } catch (...) {
    if (!thread->fatalException_) thread->fatalException_ = std::current_exception();
  }
  MainDispatcher& dispatcher = MainDispatcher::instance();
  dispatcher.forget(thread);
  if (thread->FreeOnTerminate()) {
    delete thread;
    return;
  }
  {
    std::lock_guard lock(endMutex());
    thread->finished_.store(true);
  }
  // From here on the object belongs to its owner, who may already be deleting it.
  endSignal().notify_all();
  dispatcher.wake();
}

}  // namespace reelwink
