#include "threadpool.h"

#include <windows.h>
#include <objbase.h>
#include <ole2.h>

#include <exception>

#include "kzbaselog.h"

ThreadPoolImpl::~ThreadPoolImpl() { Stop(); }

void ThreadPoolImpl::Start() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (running_.exchange(true)) return;
  }
  for (unsigned i = 0; i < threadCount_; ++i) threads_.emplace_back(&ThreadPoolImpl::WorkerLoop, i, this);
}

bool ThreadPoolImpl::AddTask(std::shared_ptr<IThreadTask> task) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    task->SetOwner(this);
    queue_.push_back(std::move(task));
  }
  wakeUp_.notify_one();
  return true;
}

void ThreadPoolImpl::Stop() {
  {
    // Cleared under the queue mutex: a worker that has just found the queue empty is then either
    // already waiting (and gets the notify below) or still holds the mutex and sees the flag.
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!running_.exchange(false)) return;
  }
  wakeUp_.notify_all();

  std::list<std::shared_ptr<IThreadTask>> running;
  {
    std::lock_guard<std::mutex> lock(runningMutex_);
    running = runningTasks_;
  }
  // Outside the lock: a task's Stop may take its own locks, which its Run may hold while it
  // finishes and removes itself from the running list.
  for (const std::shared_ptr<IThreadTask>& task : running) task->Stop();

  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
  }
  threads_.clear();
}

void ThreadPoolImpl::WorkerLoop(unsigned index, ThreadPoolImpl* pool) {
  // The statistics library may use COM; OleInitialize gives this thread a single-threaded apartment.
  const HRESULT com = CoInitialize(nullptr);
  const HRESULT ole = OleInitialize(nullptr);

  for (;;) {
    std::shared_ptr<IThreadTask> task;
    {
      std::unique_lock<std::mutex> lock(pool->queueMutex_);
      pool->wakeUp_.wait(lock, [pool] { return !pool->running_.load() || !pool->queue_.empty(); });
      if (!pool->running_.load()) break;
      task = std::move(pool->queue_.front());
      pool->queue_.pop_front();
    }
    pool->RunOneTask(task);
  }

  if (SUCCEEDED(ole)) OleUninitialize();
  if (SUCCEEDED(com)) CoUninitialize();
}

void ThreadPoolImpl::RunOneTask(const std::shared_ptr<IThreadTask>& task) {
  {
    std::lock_guard<std::mutex> lock(runningMutex_);
    runningTasks_.push_back(task);
  }
  // A task's exception must not leave the thread's entry function (that would end the process);
  // the task is lost, the worker carries on with the next one.
  try {
    task->Run();
  } catch (const std::exception& e) {
    KZLOG_INFO("[ThreadPool] task failed: %s", e.what());
  } catch (...) {
    KZLOG_INFO("[ThreadPool] task failed with an unknown exception");
  }
  std::lock_guard<std::mutex> lock(runningMutex_);
  for (auto it = runningTasks_.begin(); it != runningTasks_.end(); ++it) {
    if (*it == task) {
      runningTasks_.erase(it);
      break;
    }
  }
}
