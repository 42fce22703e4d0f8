#include "platform/threads/Thread.h"

#include <condition_variable>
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
    std::thread(&TThread::Run, this).detach();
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
