// The HTTP client against real servers on the loopback interface: the in-process LoopbackHttpServer
// for plain HTTP, and python3's http.server with a self-signed certificate for HTTPS.
#include "http/chttpclient.h"

#include <windows.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>

#include "../eventwait.h"
#include "../processstart.h"
#include "loopback_http_server.h"
#include "stat_http_testutil.h"
#include "strconv.h"

using namespace std::chrono_literals;

namespace {
// libcurl's global state is the program's to set up, once per process.
class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(CURLE_OK, curl_global_init(CURL_GLOBAL_DEFAULT)); }
  void TearDown() override { curl_global_cleanup(); }
};
::testing::Environment* const g_curlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// The client as the script host uses it. Its time-outs lie far past the slowest answer of the
// loopback servers seen with every core busy: a case fails for what the client does, never because
// the machine is slow.
constexpr int kPatientSeconds = 60;
CHttpClient QuietClient(int timeoutSeconds = kPatientSeconds) {
  return CHttpClient(false, false, timeoutSeconds, timeoutSeconds);
}

int CountClientLines() { return testutil::CountInLog("[chttpclient.cpp "); }

// A host name the resolver refuses without asking any server: a label over 63 characters cannot be
// put in a DNS query, so no packet leaves the machine.
std::string UnresolvableUrl() { return "http://" + std::string(70, 'a') + ".invalid/report"; }

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::OpenLog();
    ASSERT_TRUE(server_.ok());
  }
  testutil::Watchdog watchdog_{120s};
  LoopbackHttpServer server_;
};
}  // namespace

TEST_F(HttpClientTest, PostsJsonWithItsHeadersAndAppendsTheAnswer) {
  const int linesBefore = CountClientLines();
  const std::string body = R"({"event":"install","union_id":29400})";
  std::string response = "kept:";
  EXPECT_EQ(CURLE_OK, QuietClient().Post(server_.Url("/json"), body, &response));
  EXPECT_EQ("kept:" + LoopbackHttpServer::kJsonBody, response);

  std::vector<LoopbackHttpServer::Request> requests = server_.Requests();
  ASSERT_EQ(1u, requests.size());
  const LoopbackHttpServer::Request& request = requests[0];
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("/json", request.path);
  EXPECT_EQ(body, request.body);
  for (const char* header : {"Accept: application/json", "Content-Type: application/json", "charsets: utf-8"}) {
    EXPECT_TRUE(request.HasHeader(header)) << header;
  }
  EXPECT_EQ(linesBefore, CountClientLines()) << "a successful quiet post logs nothing";
}

TEST_F(HttpClientTest, AnswersAreCollectedWholeAndErrorStatusesFail) {
  struct Case {
    const char* path;
    int result;
    std::string response;
    const char* logged;  // null: nothing logged
  };
  const Case cases[] = {
      {"/json", CURLE_OK, LoopbackHttpServer::kJsonBody, nullptr},
      {"/nul", CURLE_OK, LoopbackHttpServer::kNulBody, nullptr},  // the NUL and what follows it kept
      {"/status/302", CURLE_OK, LoopbackHttpServer::kErrorBody, nullptr},  // not followed
      {"/status/404", CURLE_HTTP_RETURNED_ERROR, LoopbackHttpServer::kErrorBody, "answered HTTP status 404"},
      {"/status/500", CURLE_HTTP_RETURNED_ERROR, LoopbackHttpServer::kErrorBody, "answered HTTP status 500"},
      {"/status/503", CURLE_HTTP_RETURNED_ERROR, LoopbackHttpServer::kErrorBody, "answered HTTP status 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int loggedBefore = c.logged ? testutil::CountInLog(c.logged) : 0;
    std::string response;
    EXPECT_EQ(c.result, QuietClient().Post(server_.Url(c.path), "{}", &response));
    EXPECT_EQ(c.response, response);
    if (c.logged) {
      EXPECT_EQ(1, testutil::CountInLog(c.logged) - loggedBefore);
    }
  }
  EXPECT_EQ(1, testutil::CountInLog("POST to http://127.0.0.1:" + std::to_string(server_.port()) +
                                    "/status/500 answered HTTP status 500"));
}

TEST_F(HttpClientTest, RequestBodiesEmptyWithNulAndTenMegabytes) {
  struct Case {
    const char* name;
    std::string body;
    size_t received;
  };
  const Case cases[] = {
      {"empty", "", 0},
      // No explicit size is given to libcurl: a body is sent up to its first NUL.
      {"NUL inside", std::string("{\"a\":1}\0{\"b\":2}", 14), 7},
      {"10 MB", std::string(10 * 1024 * 1024, 'x'), 10 * 1024 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string response;
    EXPECT_EQ(CURLE_OK, QuietClient().Post(server_.Url("/length"), c.body, &response));
    EXPECT_EQ("{\"received\":" + std::to_string(c.received) + "}", response);
  }
}

TEST_F(HttpClientTest, BadUrlsClosedPortsAndCutAnswersFailClearly) {
  const std::string closedPort = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::FindClosedPort()) + "/json";
  struct Case {
    std::string url;
    int result;
  };
  const Case cases[] = {
      {"not a url", CURLE_URL_MALFORMAT},
      {"", CURLE_URL_MALFORMAT},
      {"http://", CURLE_URL_MALFORMAT},
      {"http://127.0.0.1:99999/json", CURLE_URL_MALFORMAT},
      {"ftp://127.0.0.1/json", CURLE_UNSUPPORTED_PROTOCOL},
      {closedPort, CURLE_COULDNT_CONNECT},
      {server_.Url("/cut"), CURLE_PARTIAL_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const int failuresBefore = testutil::CountInLog("[Http] POST to");
    // Each fails for what it is, not by the time-out (which would give CURLE_OPERATION_TIMEDOUT).
    CHttpClient client = QuietClient();
    std::string response;
    EXPECT_EQ(c.result, client.Post(c.url, "{}", &response));
    EXPECT_FALSE(client.UsesDnsList()) << "only a resolution failure switches resolvers";
    EXPECT_EQ(1, testutil::CountInLog("[Http] POST to") - failuresBefore);
  }
}

TEST_F(HttpClientTest, ASlowAnswerEndsWithATimeOutAfterTheConfiguredSeconds) {
  std::string response;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, CHttpClient(false, false, 2, 2).Post(server_.Url("/slow"), "{}", &response));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Not before its seconds; and it did not wait for the answer (the time-out's code says so too).
  EXPECT_GE(elapsed, 1800ms);
  EXPECT_LT(elapsed, std::chrono::seconds(LoopbackHttpServer::kSlowSeconds));
  EXPECT_TRUE(response.empty());
}

TEST_F(HttpClientTest, WithoutAResponseStringAnAnswerBodyAbortsTheTransfer) {
  EXPECT_EQ(CURLE_WRITE_ERROR, QuietClient().Post(server_.Url("/json"), "{}", nullptr));
}

TEST_F(HttpClientTest, DebugModeTracesTheTransferIntoTheLog) {
  std::string response;
  ASSERT_EQ(CURLE_OK, CHttpClient(true, false, 5, 5).Post(server_.Url("/json"), R"({"debug":1})", &response));
  std::string log = testutil::ReadLog();
  for (const char* line : {"[chttpclient.cpp OnDebug: ", "[HEADER_OUT] POST /json HTTP/1.1",
                           "[HEADER_IN] HTTP/1.1 200 OK", "[DATA_OUT] {\"debug\":1}",
                           "[DATA_IN] {\"code\":0,\"msg\":\"ok\"}", "[TEXT] "}) {
    EXPECT_NE(std::string::npos, log.find(line)) << line;
  }
}

TEST(HttpClientResolve, AResolutionFailureIsRetriedOnceAndTheClientKeepsTheDnsList) {
  testutil::OpenLog();
  const std::string notResolved = "[TEXT] Could not resolve host";
  const int before = testutil::CountInLog(notResolved);
  CHttpClient client(true, false, 5, 5);
  std::string response;
  EXPECT_EQ(CURLE_COULDNT_RESOLVE_HOST, client.Post(UnresolvableUrl(), "{}", &response));
  EXPECT_TRUE(client.UsesDnsList());
  EXPECT_EQ(2, testutil::CountInLog(notResolved) - before) << "two attempts";

  EXPECT_EQ(CURLE_COULDNT_RESOLVE_HOST, client.Post(UnresolvableUrl(), "{}", &response));
  EXPECT_EQ(3, testutil::CountInLog(notResolved) - before) << "a client on the DNS list tries once";

  CHttpClient listFromTheStart(true, true, 5, 5);
  EXPECT_EQ(CURLE_COULDNT_RESOLVE_HOST, listFromTheStart.Post(UnresolvableUrl(), "{}", &response));
  EXPECT_EQ(4, testutil::CountInLog(notResolved) - before);

  // This libcurl has no c-ares: the list is refused, which is said once per process.
  curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!(info->features & CURL_VERSION_ASYNCHDNS) || !info->ares) {
    EXPECT_EQ(1, testutil::CountInLog("cannot use a DNS resolver list"));
  }
}

// ---- HTTPS with a self-signed certificate -------------------------------------------------------

namespace {
const char kHttpsServerScript[] = R"PY(
import http.server, os, ssl, subprocess, sys, time
folder, openssl = sys.argv[1], sys.argv[2]
cert, key = os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem')
subprocess.run([openssl, 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
                '-days', '2', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost',
                '-addext', 'basicConstraints=critical,CA:TRUE'], check=True, capture_output=True)
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get('Content-Length', 0)))
        with open(os.path.join(folder, 'posted'), 'a') as f:
            f.write('post\n')
        body = b'{"tls":true}'
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.timeout = 0.2
with open(os.path.join(folder, 'port.tmp'), 'w') as f:
    f.write(str(server.server_address[1]))
os.replace(os.path.join(folder, 'port.tmp'), os.path.join(folder, 'port'))
deadline = time.time() + 600
while time.time() < deadline and not os.path.exists(os.path.join(folder, 'stop')):
    server.handle_request()
)PY";

// Wine runs a host (Unix) program when asked to start one, but hands back no process handle: the
// server stops itself when the test creates the file "stop", or after 10 minutes (long past any
// run of the test, however slow the machine).
class HttpsServer {
 public:
  ~HttpsServer() {
    if (!folder_.empty()) testutil::WriteFileBytes(folder_ + L"stop", "");
  }

  // Empty when the server could not be started (reason in *why).
  bool Start(std::string* why) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    auto toUnix = reinterpret_cast<UnixName>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (!toUnix) return *why = "not running under Wine", false;
    if (std::string(VARNHOLT_HOST_PYTHON3).empty() || std::string(VARNHOLT_HOST_OPENSSL).empty()) {
      return *why = "python3 or openssl not found on the build host", false;
    }
    folder_ = testutil::MakeTempFolder(L"https");
    if (!testutil::WriteFileBytes(folder_ + L"server.py", kHttpsServerScript)) return *why = "temp", false;
    char* unixFolder = toUnix(folder_.c_str());
    if (!unixFolder) return *why = "no Unix path for the temporary folder", false;
    std::string folder = unixFolder;
    HeapFree(GetProcessHeap(), 0, unixFolder);

    std::wstring command = Utf8ToWide("\"" + std::string(VARNHOLT_HOST_PYTHON3) + "\" \"" + folder +
                                      "server.py\" \"" + folder + "\" \"" + VARNHOLT_HOST_OPENSSL + "\"");
    PROCESS_INFORMATION process{};
    if (!StartTestProcess(command, 0, &process)) {
      return *why = "python3 did not start: " + std::to_string(GetLastError()), false;
    }
    // With no process handle Wine's thread "handle" is a value it has closed itself already, which
    // may by now name another handle of this process (the log's file): only a real pair is closed.
    if (process.hProcess) {
      CloseHandle(process.hProcess);
      if (process.hThread) CloseHandle(process.hThread);
    }
    // Python starts and makes its key and certificate first: seconds, and many more on a busy machine.
    for (const ULONGLONG end = GetTickCount64() + kEventBoundMs; port_ == 0 && GetTickCount64() < end;) {
      port_ = std::atoi(testutil::ReadFileBytes(folder_ + L"port").c_str());
      if (port_ == 0) Sleep(100);
    }
    if (port_ == 0) return *why = "the HTTPS server did not report its port", false;
    return true;
  }

  std::string Url() const { return "https://localhost:" + std::to_string(port_) + "/report"; }
  std::wstring CertPath() const { return folder_ + L"cert.pem"; }
  int port() const { return port_; }
  int PostsReceived() const {
    std::string lines = testutil::ReadFileBytes(folder_ + L"posted");
    return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
  }

 private:
  std::wstring folder_;
  int port_ = 0;
};

// Trusts a certificate for the life of the object by adding it to the current user's root store of
// the test's Wine prefix (removed again at the end; on Windows this would ask the user first).
class TrustedRoot {
 public:
  explicit TrustedRoot(const std::wstring& pemPath) {
    std::string pem = testutil::ReadFileBytes(pemPath);
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) return;
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store_) return;
    CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING,
                                     &added_);
    // Wine keeps registry-backed stores in memory until committed; the chain engine reads the registry.
    CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  ~TrustedRoot() {
    if (added_) CertDeleteCertificateFromStore(added_);  // also frees the context
    if (store_) {
      CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
      CertCloseStore(store_, 0);
    }
  }
  bool ok() const { return added_ != nullptr; }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT added_ = nullptr;
};
}  // namespace

// One test, in this order, because Wine's default chain engine reads the root store once per
// process: the certificate trusted here must be in the store before the first chain is built.
TEST(HttpClientTls, OnlyATrustedCertificateForTheRightNameIsAccepted) {
  testutil::OpenLog();
  std::string why;
  {
    HttpsServer trustedServer;
    if (!trustedServer.Start(&why)) GTEST_SKIP() << why;
    TrustedRoot trust(trustedServer.CertPath());
    ASSERT_TRUE(trust.ok());

    std::string response;
    EXPECT_EQ(CURLE_OK, QuietClient().Post(trustedServer.Url(), R"({"event":"install"})", &response));
    EXPECT_EQ("{\"tls\":true}", response);
    EXPECT_EQ(1, trustedServer.PostsReceived());

    // The certificate names "localhost" only: reached as 127.0.0.1, the same server is refused.
    response.clear();
    const std::string byAddress = "https://127.0.0.1:" + std::to_string(trustedServer.port()) + "/report";
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, QuietClient().Post(byAddress, "{}", &response));
    EXPECT_TRUE(response.empty());
    EXPECT_EQ(1, trustedServer.PostsReceived());
  }

  // A self-signed certificate nobody trusts: refused before the request, body included, is sent.
  HttpsServer selfSigned;
  ASSERT_TRUE(selfSigned.Start(&why)) << why;
  const std::string refused = "refused the server's certificate for https://localhost:";
  const int refusalsBefore = testutil::CountInLog(refused);
  std::string response;
  EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION,
            QuietClient().Post(selfSigned.Url(), R"({"secret":"install report"})", &response));
  EXPECT_TRUE(response.empty());
  EXPECT_EQ(0, selfSigned.PostsReceived());
  EXPECT_EQ(1, testutil::CountInLog(refused) - refusalsBefore);
}
