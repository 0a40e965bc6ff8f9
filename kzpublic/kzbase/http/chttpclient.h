// CHttpClient posts one JSON body over HTTP(S) with libcurl's easy interface and collects the answer.
// Server certificates and host names are verified; only IPv4 is used; TCP keep-alive is on. When a
// host name cannot be resolved, the request is repeated once with a fixed list of public DNS
// resolvers, and the client keeps using that list for every later request (where the libcurl build
// cannot take a resolver list, the repeat goes through the system resolver again).
//
// libcurl's global initialisation and clean-up belong to the program's start-up, not to this class.
// A client object is used by one thread at a time; different threads may use different clients.
#pragma once

#include <string>

class CHttpClient {
 public:
  // Five public resolvers, in the form libcurl's resolver-list option takes.
  static constexpr const char* kDnsServers = "223.5.5.5,119.29.29.29,114.114.114.114,1.1.1.1,8.8.8.8";

  // `debug`: libcurl's transfer trace goes to the log. `useDnsList`: resolve through kDnsServers from
  // the first request on. Time-outs are in seconds: connecting, and the whole transfer.
  CHttpClient(bool debug, bool useDnsList, int connectTimeoutSeconds, int totalTimeoutSeconds);

  // POSTs `body` (UTF-8 JSON; sent up to its first NUL byte) to `url` with JSON headers and appends
  // the answer's body to *response (null: any answer body fails the transfer). Returns the libcurl
  // result code of the last attempt, 0 on success. An answer with an HTTP status of 400 or above is
  // a failure: CURLE_HTTP_RETURNED_ERROR (22), its body still appended, the status logged.
  int Post(const std::string& url, const std::string& body, std::string* response);

  // True once a resolution failure has switched the client to kDnsServers (or when constructed so).
  bool UsesDnsList() const { return useDnsList_; }

 private:
  bool debug_;
  bool useDnsList_;
  int connectTimeoutSeconds_;
  int totalTimeoutSeconds_;
};
