// A fixed set of joinable threads that run jobs in arrival order from a bounded queue. Knows
// nothing of HTTP: the server gives it the work of requests that may take long. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tll {

class WorkerPool {
 public:
  using Job = std::function<void()>;

  // Starts up to `threads` threads; fewer when the system refuses more (size() says how many).
  // At most `capacity` jobs wait at a time.
  WorkerPool(unsigned threads, std::size_t capacity);
  // Closes the pool and joins its threads.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The number of threads that run jobs; zero when none could be started.
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  // Queues a job behind those queued before it. Returns false, the job untouched, when the pool
  // has no thread, is closed, or already holds `capacity` waiting jobs.
  bool submit(Job& job);

  // Takes no more jobs and drops the waiting ones (they are destroyed on the calling thread,
  // never run); the jobs running go on. Returns at once.
  void close();

  // Closes the pool and waits for the running jobs to end and every thread with them.
  void join();

 private:
  void run();

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tll
