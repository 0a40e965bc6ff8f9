#include "threadpool.h"

#include <windows.h>
#include <objbase.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "stat_http_testutil.h"

using namespace std::chrono_literals;

namespace {
// Counts completed tasks; Wait gives up after a limit so a lost task fails instead of hanging.
class Counter {
 public:
  void Add() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool WaitFor(int target, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= target; });
  }
  int Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A task that runs until its Stop is called, recording what happened to it.
class StoppableTask : public IThreadTask {
 public:
  void SetOwner(IThreadPool* pool) override { owner = pool; }
  void Stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stopAsked = true;
    wake_.notify_all();
  }
  void Run() override {
    started.Add();
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, 20s, [this] { return stopAsked; });
    finished = true;
  }

  IThreadPool* owner = nullptr;
  Counter started;
  bool stopAsked = false;  // guarded by mutex_
  bool finished = false;   // written by Run before the pool's Stop returns

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
};
}  // namespace

TEST(ThreadPool, StopOnAPoolNeverStartedReturnsAtOnceAndQueuedTasksWaitForStart) {
  ThreadPoolImpl pool;
  EXPECT_TRUE(pool.IsStopped());
  Counter ran;
  EXPECT_TRUE(pool.AddTask(std::make_shared<EasyTask0>([&] { ran.Add(); })));
  testutil::RunWithDeadline("Stop on an idle pool", 10s, [&] { pool.Stop(); });
  EXPECT_TRUE(pool.IsStopped());
  EXPECT_EQ(0, ran.Get());

  pool.Start();
  EXPECT_FALSE(pool.IsStopped());
  EXPECT_TRUE(ran.WaitFor(1, 10s)) << "a task queued before Start must run once the worker exists";
  pool.Stop();
  EXPECT_TRUE(pool.IsStopped());
}

TEST(ThreadPool, RunsTasksOneAtATimeInOrderOnOneWorkerWithComAndOle) {
  ThreadPoolImpl pool;
  pool.Start();
  pool.Start();  // a second Start must not add a worker

  struct Seen {
    int index;
    DWORD thread;
    HRESULT com;
    HRESULT ole;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  Counter done;
  const int kTasks = 60;
  for (int i = 0; i < kTasks; ++i) {
    pool.AddTask(std::make_shared<EasyTask0>([&, i] {
      int now = ++inside;
      if (now > mostInside) mostInside = now;
      // Already initialised on this thread: both answer S_FALSE (and must be balanced).
      HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      if (SUCCEEDED(com)) CoUninitialize();
      HRESULT ole = OleInitialize(nullptr);
      if (SUCCEEDED(ole)) OleUninitialize();
      Sleep(i % 7 == 0 ? 2 : 0);
      {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({i, GetCurrentThreadId(), com, ole});
      }
      --inside;
      done.Add();
    }));
  }
  ASSERT_TRUE(done.WaitFor(kTasks, 20s));
  pool.Stop();

  ASSERT_EQ(static_cast<size_t>(kTasks), seen.size());
  EXPECT_EQ(1, mostInside.load());
  for (int i = 0; i < kTasks; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i, seen[i].index);
    EXPECT_EQ(seen[0].thread, seen[i].thread);
    EXPECT_EQ(S_FALSE, seen[i].com) << "COM must already be initialised on the worker";
    EXPECT_EQ(S_FALSE, seen[i].ole) << "OLE must already be initialised on the worker";
  }
  EXPECT_NE(GetCurrentThreadId(), seen[0].thread);
}

TEST(ThreadPool, StopAsksTheRunningTaskToStopWaitsForItAndDropsQueuedTasks) {
  ThreadPoolImpl pool;
  pool.Start();
  auto running = std::make_shared<StoppableTask>();
  pool.AddTask(running);
  Counter queuedRan;
  for (int i = 0; i < 5; ++i) pool.AddTask(std::make_shared<EasyTask0>([&] { queuedRan.Add(); }));
  ASSERT_TRUE(running->started.WaitFor(1, 10s));
  EXPECT_EQ(&pool, running->owner);

  testutil::RunWithDeadline("Stop with a running task", 30s, [&] { pool.Stop(); });
  EXPECT_TRUE(running->finished) << "Stop must wait for the running task";
  EXPECT_EQ(0, queuedRan.Get()) << "tasks still queued at Stop are dropped";
  EXPECT_TRUE(pool.IsStopped());

  // Queued after Stop: there is no worker any more, and a second Stop changes nothing.
  pool.AddTask(std::make_shared<EasyTask0>([&] { queuedRan.Add(); }));
  pool.Stop();
  Sleep(100);
  EXPECT_EQ(0, queuedRan.Get());
}

TEST(ThreadPool, ExceptionsFromTasksAreLoggedAndTheWorkerCarriesOn) {
  testutil::OpenLog();
  ThreadPoolImpl pool;
  pool.Start();
  Counter ran;
  pool.AddTask(std::make_shared<EasyTask0>(std::function<void()>()));  // bad_function_call
  pool.AddTask(std::make_shared<EasyTask0>([] { throw std::runtime_error("report rejected"); }));
  pool.AddTask(std::make_shared<EasyTask0>([&] { ran.Add(); }));
  EXPECT_TRUE(ran.WaitFor(1, 10s));
  pool.Stop();
  EXPECT_EQ(1, testutil::CountInLog("[ThreadPool] task failed: report rejected"));
  EXPECT_EQ(1, testutil::CountInLog("[ThreadPool] task failed: bad_function_call"));
}

// A Stop whose wake-up reaches the worker between its emptiness check and its wait would leave
// Stop joining forever; many quick start/stop rounds give that window plenty of chances.
TEST(ThreadPool, RepeatedStartAndStopNeverLosesTheWakeUp) {
  testutil::RunWithDeadline("300 start/stop rounds", 120s, [] {
    for (int round = 0; round < 300; ++round) {
      ThreadPoolImpl pool;
      pool.Start();
      if (round % 3 == 0) pool.AddTask(std::make_shared<EasyTask0>([] {}));
      if (round % 5 == 0) Sleep(1);
      pool.Stop();
      ASSERT_TRUE(pool.IsStopped());
    }
  });
}

TEST(ThreadPool, StressManyProducersEachTaskRunsOnceInProducerOrder) {
  const int kProducers = 6;
  const int kPerProducer = 2000;
  ThreadPoolImpl pool;
  pool.Start();
  std::vector<std::vector<int>> order(kProducers);  // written by the one worker only
  Counter done;

  testutil::RunWithDeadline("stress run", 120s, [&] {
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int seq = 0; seq < kPerProducer; ++seq) {
          pool.AddTask(std::make_shared<EasyTask0>([&, p, seq] {
            order[p].push_back(seq);
            done.Add();
          }));
          // Pauses let the worker drain the queue and go idle, exercising the wake-up path.
          if (seq % 97 == p) Sleep(1);
        }
      });
    }
    for (std::thread& t : producers) t.join();
    ASSERT_TRUE(done.WaitFor(kProducers * kPerProducer, 60s))
        << "only " << done.Get() << " tasks ran: a wake-up was lost or a task dropped";
    pool.Stop();
  });

  for (int p = 0; p < kProducers; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(static_cast<size_t>(kPerProducer), order[p].size());
    for (int seq = 0; seq < kPerProducer; ++seq) ASSERT_EQ(seq, order[p][seq]);
  }
}
