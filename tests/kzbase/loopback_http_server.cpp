/*
 * Runs a one-request-per-connection HTTP/1.1 server for tests on the loopback address, on a port
 * the system chooses. The constructor binds, reads the chosen port back and starts AcceptLoop.
 * AcceptLoop hands each accepted socket to a new thread running Serve, which reads the request,
 * records it, answers by path and closes. mutex_ guards the request and thread lists. stopping_
 * and stopSignal_ let the destructor end the accept loop and any /slow wait before joining every
 * thread.
 */
#include "loopback_http_server.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

const std::string LoopbackHttpServer::kJsonBody = "{\"code\":0,\"msg\":\"ok\"}";
const std::string LoopbackHttpServer::kErrorBody = "{\"code\":1,\"msg\":\"server error\"}";
// The explicit length of 11 keeps the NUL and the bytes after it. Built from the literal alone,
// the string would end at the NUL.
const std::string LoopbackHttpServer::kNulBody = std::string("{\"a\":\"x\0y\"}", 11);

namespace {
std::string Lower(std::string text) {
  // Each char is passed as unsigned char, so bytes above 127 never reach tolower as negative
  // values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Loops because send may take fewer bytes than offered. Each call is capped at 1 MiB so the count
// fits the int that send expects. Returns false on an error or a closed connection.
bool SendAll(SOCKET s, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    int n = send(s, data.data() + sent, static_cast<int>(std::min<size_t>(data.size() - sent, 1 << 20)), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The exact Content-Length and Connection: close tell the client where the answer ends.
std::string Response(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}
}  // namespace

bool LoopbackHttpServer::Request::HasHeader(const std::string& line) const {
  return std::find(headers.begin(), headers.end(), line) != headers.end();
}

LoopbackHttpServer::LoopbackHttpServer() {
  WSADATA wsa;
  // On any failure the constructor returns with listener_ unset, so ok() reports false and there
  // is no accept thread to join.
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, and getsockname then reads back which one it chose.
  address.sin_port = 0;
  int length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 64) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(s);
    return;
  }
  listener_ = s;
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread(&LoopbackHttpServer::AcceptLoop, this);
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a WaitOrStop which has checked the flag but not yet started
    // waiting cannot miss the notify below.
    stopping_ = true;
  }
  stopSignal_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  // The accept thread has ended, so no connection thread is added any more.
  for (std::thread& t : connectionThreads_) t.join();
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  WSACleanup();
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Binds port 0 to learn a free port, then releases it at once. Returns 0 if binding or reading the
// port fails.
int LoopbackHttpServer::FindClosedPort() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  closesocket(s);
  WSACleanup();
  return port;
}

void LoopbackHttpServer::AcceptLoop() {
  while (!stopping_) {
    // select with a short time-out rather than a blocking accept, so that stopping never depends on
    // closesocket waking another thread's accept.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener_, &readable);
    timeval wait{0, 100 * 1000};
    // A timeout or error loops back to test stopping_, so the loop ends within about 100 ms of a
    // stop. Winsock ignores select's first argument.
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connectionThreads_.emplace_back(&LoopbackHttpServer::Serve, this, client);
  }
}

void LoopbackHttpServer::Serve(SOCKET client) {
  // A stuck client must not keep the test program alive; a slow one, on a busy machine, is served.
  DWORD timeoutMs = 60000;
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
  Request request;
  if (ReadRequest(client, &request)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before answering, so a test that has received its response already finds the
      // request in Requests().
      requests_.push_back(request);
    }
    Answer(client, request);
  }
  // Half-closing first lets the client read the whole answer and then see the end of the stream.
  shutdown(client, SD_SEND);
  closesocket(client);
}

// Reads until the blank line that ends the head, keeping any body bytes that arrived with it, then
// reads until the body holds at least Content-Length bytes. For example, "POST /echo
// HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel" leaves "hel" as the body, and one more recv of "lo"
// completes "hello". Returns false if the peer closes or the receive timeout expires first.
bool LoopbackHttpServer::ReadRequest(SOCKET client, Request* request) {
  std::string data;
  char buffer[65536];
  size_t headerEnd;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    int n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, n);
  }
  std::string head = data.substr(0, headerEnd);
  std::string rest = data.substr(headerEnd + 4);

  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = requestLine.find(' ', sp1 + 1);
  request->method = requestLine.substr(0, sp1);
  request->path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);

  size_t contentLength = 0;
  bool expectContinue = false;
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    request->headers.push_back(line);
    std::string lower = Lower(line);
    // The name is matched case-insensitively, but the number is parsed from the original line, 15
    // characters in. strtoull skips the space before the digits.
    if (lower.rfind("content-length:", 0) == 0) contentLength = std::strtoull(line.c_str() + 15, nullptr, 10);
    if (lower == "expect: 100-continue") expectContinue = true;
    pos = end + 2;
  }
  // libcurl asks before sending a large body and waits a second for the go-ahead.
  if (expectContinue && !SendAll(client, "HTTP/1.1 100 Continue\r\n\r\n")) return false;

  request->body = std::move(rest);
  while (request->body.size() < contentLength) {
    int n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    request->body.append(buffer, n);
  }
  return true;
}

void LoopbackHttpServer::Answer(SOCKET client, const Request& request) {
  const std::string& path = request.path;
  if (path == "/json") {
    SendAll(client, Response(200, "OK", kJsonBody));
  } else if (path == "/echo") {
    SendAll(client, Response(200, "OK", request.body));
  } else if (path == "/length") {
    SendAll(client, Response(200, "OK", "{\"received\":" + std::to_string(request.body.size()) + "}"));
  } else if (path.rfind("/status/", 0) == 0) {
    // The status is the number after the 8-character "/status/" prefix; for example, "/status/503"
    // answers 503 with kErrorBody.
    SendAll(client, Response(std::atoi(path.c_str() + 8), "Status", kErrorBody));
  } else if (path == "/nul") {
    SendAll(client, Response(200, "OK", kNulBody));
  } else if (path == "/slow") {
    WaitOrStop(kSlowSeconds);
    SendAll(client, Response(200, "OK", kJsonBody));
  } else if (path == "/cut") {
    // Promises 1000 bytes but sends far fewer. Serve then closes the connection, so the client
    // sees the body cut short.
    SendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n"
                    "{\"partial\":\"answer\"");
  } else {
    SendAll(client, Response(404, "Not Found", kErrorBody));
  }
}

void LoopbackHttpServer::WaitOrStop(int seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked under the lock before sleeping and on every wake, so a stop set
  // earlier, or a spurious wake, is handled.
  stopSignal_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping_.load(); });
}
