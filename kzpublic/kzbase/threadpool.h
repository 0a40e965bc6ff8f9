// A small pool of worker threads sharing one first-in-first-out task queue. The program's only pool
// is the statistics module's, with one worker, so calls into the statistics library (which may block
// on the network) never run on the UI thread. Each worker initialises COM and OLE for its own life,
// so tasks may use COM (single-threaded apartment).
//
// Ownership: the pool owns its threads and holds a shared reference to every queued or running task.
// Threads: AddTask and IsStopped may be called from any thread. Start and Stop belong to the owner's
// thread (the main thread in the program) and must not be called from one of the pool's own tasks:
// Stop joins the workers, and a worker cannot join itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class IThreadPool {
 public:
  virtual bool IsStopped() = 0;
  virtual ~IThreadPool() = default;
};

class IThreadTask {
 public:
  virtual ~IThreadTask() = default;
  virtual void SetOwner(IThreadPool* pool) = 0;
  // Asked (from the thread calling the pool's Stop) while Run is executing; a task that can cut its
  // work short does so, others may ignore it. Stop still waits for Run to return.
  virtual void Stop() = 0;
  // Runs on a worker thread. An exception leaving Run is caught and logged by the worker.
  virtual void Run() = 0;
};

// Runs a function once. Stop is ignored: a running EasyTask0 always runs to its end.
class EasyTask0 : public IThreadTask {
 public:
  explicit EasyTask0(std::function<void()> function) : function_(std::move(function)) {}
  void SetOwner(IThreadPool* pool) override { owner_ = pool; }
  void Stop() override {}
  // An empty function raises std::bad_function_call (caught by the worker).
  void Run() override { function_(); }

 private:
  IThreadPool* owner_ = nullptr;  // not owned
  std::function<void()> function_;
};

class ThreadPoolImpl : public IThreadPool {
 public:
  explicit ThreadPoolImpl(unsigned threadCount = 1) : threadCount_(threadCount) {}
  ~ThreadPoolImpl() override;
  ThreadPoolImpl(const ThreadPoolImpl&) = delete;
  ThreadPoolImpl& operator=(const ThreadPoolImpl&) = delete;

  // Creates the workers; does nothing when the pool is already running.
  void Start();
  // Appends the task to the queue and wakes one worker. Always true. The running state is not
  // consulted: a task queued before Start waits for the workers; one queued after Stop never runs.
  bool AddTask(std::shared_ptr<IThreadTask> task);
  // Asks running tasks to stop, waits for them to finish and for every worker to end, then drops
  // the tasks that were still queued. A second Stop, or Stop on a pool never started, does nothing.
  void Stop();
  bool IsStopped() override { return !running_.load(); }

 private:
  static void WorkerLoop(unsigned index, ThreadPoolImpl* pool);
  void RunOneTask(const std::shared_ptr<IThreadTask>& task);

  std::list<std::shared_ptr<IThreadTask>> runningTasks_;  // guarded by runningMutex_
  std::mutex runningMutex_;
  std::list<std::shared_ptr<IThreadTask>> queue_;  // guarded by queueMutex_
  // Guards the queue and is also the mutex idle workers wait on: the emptiness check and the wait
  // are then one atomic step with respect to AddTask and Stop, so no wake-up is lost.
  std::mutex queueMutex_;
  std::vector<std::thread> threads_;
  // Written under queueMutex_ (see above), read anywhere.
  std::atomic<bool> running_{false};
  std::condition_variable wakeUp_;
  const unsigned threadCount_;
};
