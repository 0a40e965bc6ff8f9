// A small HTTP/1.1 server on 127.0.0.1 for the HTTP client's tests, run inside the test program with
// winsock (no outside process, so nothing is left behind when a test fails). It listens on a free
// port, serves each connection on its own thread and closes it after one answer. Paths:
//   /json        200 with a JSON body (kJsonBody)
//   /echo        200 echoing the request body
//   /length      200 with {"received":N}, N the number of body bytes read
//   /status/NNN  status NNN with a JSON body (kErrorBody)
//   /nul         200 with a body holding a NUL byte (kNulBody)
//   /slow        200 after kSlowSeconds (or at once when the server stops)
//   /cut         announces 1000 bytes, sends 20 and closes the connection
// Every request is recorded. Any thread may call the accessors; the destructor stops and joins all.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer {
 public:
  // Far past any client time-out a case sets, however late a busy machine lets that fire; a stop
  // ends the wait at once, so no case waits for it.
  static constexpr int kSlowSeconds = 60;
  static const std::string kJsonBody;
  static const std::string kErrorBody;
  static const std::string kNulBody;

  struct Request {
    std::string method;
    std::string path;
    std::vector<std::string> headers;  // "Name: value", as received
    std::string body;
    bool HasHeader(const std::string& line) const;
  };

  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  bool ok() const { return listener_ != INVALID_SOCKET; }
  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  std::vector<Request> Requests() const;

  // A port on 127.0.0.1 with nothing listening (bound once, then released).
  static int FindClosedPort();

 private:
  void AcceptLoop();
  void Serve(SOCKET client);
  bool ReadRequest(SOCKET client, Request* request);
  void Answer(SOCKET client, const Request& request);
  // Sleeps up to `seconds`, returning early when the server stops.
  void WaitOrStop(int seconds);

  SOCKET listener_ = INVALID_SOCKET;  // owned
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::vector<std::thread> connectionThreads_;  // guarded by mutex_
  std::vector<Request> requests_;               // guarded by mutex_
  mutable std::mutex mutex_;
  std::condition_variable stopSignal_;
};
