#include "cscw/core/threads.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace cscw {

// Everything the body of one run needs. The body keeps its own reference,
// so a Thread object destroyed from inside its own body (the thread is then
// detached) leaves the body nothing dangling but `self`.
struct Thread::State {
  StopSignal stop;
  PlainMutex mutex;
  std::condition_variable gate;
  int suspend GUARDED_BY(mutex) = 1;  // the body may enter run() at 0
  std::atomic<std::thread::id> id{};
  std::atomic<unsigned> tid{0};
  std::atomic<int> exit_code{0};
  std::atomic<bool> running{false};
};

namespace {
void ApplyPriority(unsigned tid, int priority) {
  if (tid == 0) return;
  int nice = -priority;
  if (nice < -20) nice = -20;
  if (nice > 19) nice = 19;
  // Best effort: raising a thread's priority needs privilege on Linux.
  [[maybe_unused]] int rc = setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}
}  // namespace

Thread::Thread() = default;

Thread::~Thread() {
  if (!thread_.joinable()) return;
  if (std::this_thread::get_id() == thread_.get_id()) {
    // Destroyed from its own body: nobody can join it, let it finish alone.
    state_->stop.Raise();
    thread_.detach();
    return;
  }
  Stop();
}

void Thread::Body(Thread* self, std::shared_ptr<State> st) {
  st->id.store(std::this_thread::get_id());
  st->tid.store(static_cast<unsigned>(gettid()));
  SetCurrentStopSignal(&st->stop);
  int priority = self->priority_.load();
  if (priority != 0) ApplyPriority(st->tid.load(), priority);
  {
    PlainLock lock(st->mutex);
    st->gate.wait(lock.native(), [&]() REQUIRES(st->mutex) { return st->suspend <= 0 || st->stop.Raised(); });
  }
  if (!st->stop.Raised()) {
    st->running.store(true);
    std::string failure;
    try {
      st->exit_code.store(self->run());
    } catch (const std::exception& e) {
      failure = e.what();
      if (failure.empty()) failure = "unknown exception";
    } catch (...) {
      failure = "unknown exception";
    }
    if (!failure.empty()) {
      try {
        self->OnFatalError(failure);
      } catch (...) {
        std::fprintf(stderr, "Thread: fatal error: %s\n", failure.c_str());
      }
    }
    st->running.store(false);
  }
  SetCurrentStopSignal(nullptr);
}

void Thread::JoinIfFinished() {
  if (!thread_.joinable()) return;
  if (std::this_thread::get_id() == thread_.get_id()) return;
  // A body whose run ended, or that was stopped from inside, ends on its own.
  if (state_) {
    state_->stop.Raise();
    PlainLock lock(state_->mutex);
    state_->gate.notify_all();
  }
  thread_.join();
}

void Thread::Create() {
  if (created_.load()) return;
  if (thread_.joinable() && std::this_thread::get_id() == thread_.get_id()) return;
  JoinIfFinished();
  auto st = std::make_shared<State>();
  state_ = st;
  try {
    thread_ = std::thread(&Thread::Body, this, st);
  } catch (const std::system_error&) {
    throw std::runtime_error("Failure on creating Thread!");
  }
  suspend_count_.store(1);
  created_.store(true);
}

void Thread::Start() {
  if (!created_.load()) Create();
  if (!created_.load()) return;
  PlainLock lock(state_->mutex);
  if (state_->suspend > 0) --state_->suspend;
  suspend_count_.store(state_->suspend);
  state_->gate.notify_all();
}

void Thread::Suspend() {
  if (!created_.load()) return;
  PlainLock lock(state_->mutex);
  ++state_->suspend;
  suspend_count_.store(state_->suspend);
}

void Thread::Stop() {
  created_.store(false);
  suspend_count_.store(-1);
  std::shared_ptr<State> st = state_;
  if (!st) return;
  st->stop.Raise();
  {
    PlainLock lock(st->mutex);
    st->gate.notify_all();
  }
  if (std::this_thread::get_id() == st->id.load()) return;  // stopping itself
  if (!thread_.joinable()) return;
  OnStop();
  thread_.join();
}

void Thread::SetPriority(int priority) {
  priority_.store(priority);
  if (state_ && IsCreated()) ApplyPriority(state_->tid.load(), priority);
}

unsigned Thread::ThreadId() const { return state_ ? state_->tid.load() : 0; }
int Thread::ExitCode() const { return state_ ? state_->exit_code.load() : 0; }
bool Thread::StopRequested() const { return state_ && state_->stop.Raised(); }
bool Thread::IsRunning() const { return state_ && state_->running.load(); }

bool Thread::Sleep(int milliseconds, bool /*alertable*/) { return StoppableSleep(milliseconds < 0 ? 0 : milliseconds); }

void Thread::OnFatalError(const std::string& text) { std::fprintf(stderr, "Thread: fatal error: %s\n", text.c_str()); }

// --- Mutex ---

// The analysis cannot follow the owner/depth bookkeeping of a re-entrant
// lock; the annotations on the declarations describe the effect.
void Mutex::Lock() NO_THREAD_SAFETY_ANALYSIS {
  const std::thread::id me = std::this_thread::get_id();
  if (owner_.load(std::memory_order_acquire) == me) {
    ++depth_;
    return;
  }
  mutex_.lock();
  owner_.store(me, std::memory_order_release);
  depth_ = 1;
}

void Mutex::Unlock() NO_THREAD_SAFETY_ANALYSIS {
  if (owner_.load(std::memory_order_acquire) != std::this_thread::get_id())
    throw std::runtime_error("Failure on releasing Mutex!");
  if (--depth_ == 0) {
    owner_.store(std::thread::id(), std::memory_order_release);
    mutex_.unlock();
  }
}

// --- Semaphore ---
// An eventfd in semaphore mode, so that a wait can also watch the calling
// thread's stop signal.

Semaphore::Semaphore() {
  fd_ = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("Failure on creating Semaphore!");
}

Semaphore::~Semaphore() {
  if (fd_ >= 0) close(fd_);
}

bool Semaphore::Wait() {
  for (;;) {
    switch (WaitFd(fd_, POLLIN, -1)) {
      case WaitResult::Stopped: return false;
      case WaitResult::Error: throw std::runtime_error("Failure on Semaphore, WaitForSingleObject");
      case WaitResult::Timeout:
      case WaitResult::Ready: break;
    }
    uint64_t unit = 0;
    if (read(fd_, &unit, sizeof unit) == static_cast<ssize_t>(sizeof unit)) {
      PlainLock lock(mutex_);
      --count_;
      return true;
    }
    // Another waiter took the unit first.
    if (errno != EAGAIN && errno != EINTR) throw std::runtime_error("Failure on Semaphore, WaitForSingleObject");
  }
}

void Semaphore::Signal() {
  PlainLock lock(mutex_);
  if (count_ >= kMaxCount) throw std::runtime_error("Failure on Semaphore, ReleaseSemaphore");
  uint64_t one = 1;
  if (write(fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
    throw std::runtime_error("Failure on Semaphore, ReleaseSemaphore");
  ++count_;
}

}  // namespace cscw
