#include "service/worker_pool.h"

#include <system_error>
#include <utility>

namespace tll {

WorkerPool::WorkerPool(unsigned threads, std::size_t capacity) : capacity_(capacity) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      break;  // the system refused a thread: the threads there are serve
    }
  }
}

WorkerPool::~WorkerPool() { join(); }

bool WorkerPool::submit(Job& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (threads_.empty() || closed_ || jobs_.size() >= capacity_) return false;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void WorkerPool::close() {
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  ready_.notify_all();
}

void WorkerPool::join() {
  close();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

// The thread's one catch: a job that throws is dropped, and the thread takes the next one.
void WorkerPool::run() {
  for (;;) {
    try {
      for (;;) {
        Job job;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          ready_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
          if (jobs_.empty()) return;  // closed
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    } catch (...) {
    }
  }
}

}  // namespace tll
