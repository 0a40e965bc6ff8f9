#include "http/chttpclient.h"

#define SECURITY_WIN32
#include <windows.h>
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "kzbaselog.h"
#include "safeload.h"
#include "strconv.h"

namespace {
// libcurl write callback: appends the answer's bytes (NULs included) to the caller's string.
size_t WriteResponse(char* data, size_t size, size_t count, void* user) {
  if (!user) return 0;  // makes libcurl abort the transfer with CURLE_WRITE_ERROR
  const size_t bytes = size * count;
  try {
    static_cast<std::string*>(user)->append(data, bytes);
  } catch (...) {
    return 0;  // out of memory: abort rather than lose part of the answer silently
  }
  return bytes;
}

// libcurl debug callback: one log line per trace record; SSL data records are not logged.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void*) {
  static const char* const kTags[] = {"[TEXT]", "[HEADER_IN]", "[HEADER_OUT]", "[DATA_IN]", "[DATA_OUT]"};
  if (type < CURLINFO_TEXT || type > CURLINFO_DATA_OUT) return 0;
  // The log line holds at most a few kilobytes anyway; a 10 MB body is cut here, not copied.
  const int shown = static_cast<int>(std::min<size_t>(size, 3000));
  try {
    KZLOG_INFO("%s %.*s", kTags[type], shown, data);
  } catch (...) {
  }
  return 0;
}

// Scheme, host, port and path only: a query string or user name may carry tokens.
std::string UrlForLog(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "(malformed URL)";
  std::string text;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT, CURLUPART_PATH}) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), part, &value, 0) == CURLUE_OK && value) {
      if (part == CURLUPART_HOST) text += "://";
      if (part == CURLUPART_PORT) text += ":";
      text += value;
    }
    curl_free(value);
  }
  return text;
}

// A libcurl without c-ares refuses the resolver list; the retry then uses the system resolver. Said
// once per process, not on every request.
void SetDnsServers(CURL* curl) {
  static std::atomic<bool> reported{false};
  CURLcode result = curl_easy_setopt(curl, CURLOPT_DNS_SERVERS, CHttpClient::kDnsServers);
  if (result != CURLE_OK && !reported.exchange(true)) {
    KZLOG_INFO("[Http] this libcurl cannot use a DNS resolver list (%d: %s); name lookups stay with the "
               "system resolver",
               static_cast<int>(result), curl_easy_strerror(result));
  }
}

// The host name of an absolute URL, or "".
std::string HostOf(const char* url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* host = nullptr;
  if (!parsed || !url || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) {
    return {};
  }
  std::string text = host;
  curl_free(host);
  return text;
}

// Checks the certificate that the TLS server presented: its chain must end at a trusted root, be
// good for server authentication, and name `host`. 0 when it does, else the reason (a CERT_E_* or
// system error code).
DWORD VerifyServerCertificate(CtxtHandle* context, const std::string& host) {
  PCCERT_CONTEXT certificate = nullptr;
  SECURITY_STATUS status = QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
  if (status != SEC_E_OK || !certificate) return status != SEC_E_OK ? static_cast<DWORD>(status) : ERROR_NOT_FOUND;
  std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> certificateOwner(
      certificate, &CertFreeCertificateContext);

  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // Intermediate certificates sent by the server come with the certificate's own store.
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr,
                               &chain)) {
    return GetLastError();
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> chainOwner(
      chain, &CertFreeCertificateChain);

  std::wstring serverName = Utf8ToWide(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA sslPara{};
  sslPara.cbSize = sizeof sslPara;
  sslPara.dwAuthType = AUTHTYPE_SERVER;
  sslPara.pwszServerName = &serverName[0];
  CERT_CHAIN_POLICY_PARA policyPara{};
  policyPara.cbSize = sizeof policyPara;
  policyPara.pvExtraPolicyPara = &sslPara;
  CERT_CHAIN_POLICY_STATUS policyStatus{};
  policyStatus.cbSize = sizeof policyStatus;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policyStatus)) {
    return GetLastError();
  }
  return policyStatus.dwError;
}

// Schannel is asked to validate the server's certificate during the handshake, but not every
// implementation does (Wine's accepts any certificate). So the client checks the chain and the name
// itself once the connection is up and before the request, body included, is sent.
struct ServerCheck {
  CURL* curl = nullptr;  // not owned
  DWORD refusal = 0;     // why the server was refused; 0 while it was not
};

int CheckServerBeforeRequest(void* user, char*, char*, int, int) {
  auto* check = static_cast<ServerCheck*>(user);
  char* scheme = nullptr;
  if (curl_easy_getinfo(check->curl, CURLINFO_SCHEME, &scheme) == CURLE_OK && scheme &&
      _stricmp(scheme, "https") != 0) {
    return CURL_PREREQFUNC_OK;
  }
  curl_tlssessioninfo* session = nullptr;
  char* effectiveUrl = nullptr;
  if (curl_easy_getinfo(check->curl, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
      session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals ||
      curl_easy_getinfo(check->curl, CURLINFO_EFFECTIVE_URL, &effectiveUrl) != CURLE_OK) {
    check->refusal = ERROR_NOT_SUPPORTED;  // no way to see the certificate: refuse rather than trust
    return CURL_PREREQFUNC_ABORT;
  }
  check->refusal = VerifyServerCertificate(static_cast<CtxtHandle*>(session->internals), HostOf(effectiveUrl));
  return check->refusal == 0 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
}  // namespace

CHttpClient::CHttpClient(bool debug, bool useDnsList, int connectTimeoutSeconds, int totalTimeoutSeconds)
    : debug_(debug),
      useDnsList_(useDnsList),
      connectTimeoutSeconds_(connectTimeoutSeconds),
      totalTimeoutSeconds_(totalTimeoutSeconds) {}

int CHttpClient::Post(const std::string& url, const std::string& body, std::string* response) {
  // libcurl's TLS and the certificate check below call the certificate and security libraries.
  kzbase::BindImportsOnNeed();
  // Declared first so that it is freed last, after the handle that points at it.
  std::unique_ptr<curl_slist, SlistFree> headers;
  std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
  if (!handle) return CURLE_FAILED_INIT;
  CURL* curl = handle.get();

  if (debug_) curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &OnDebug);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());

  for (const char* header : {"Accept: application/json", "Content-Type: application/json", "charsets: utf-8"}) {
    curl_slist* longer = curl_slist_append(headers.get(), header);
    if (!longer) return CURLE_OUT_OF_MEMORY;  // the list so far is still ours and freed
    headers.release();  // `longer` is the same list with one more entry
    headers.reset(longer);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);

  // The posts carry install reports to the maker's service: a server that cannot prove it is that
  // service must not receive them.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  ServerCheck serverCheck;
  serverCheck.curl = curl;
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &CheckServerBeforeRequest);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &serverCheck);
  if (useDnsList_) SetDnsServers(curl);

  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 7L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // No size: libcurl takes the text up to its first NUL. The body outlives the transfer (it is the
  // caller's, for the whole call), so libcurl need not copy it.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteResponse);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, response);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeoutSeconds_));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(totalTimeoutSeconds_));
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);

  CURLcode result = curl_easy_perform(curl);
  // One more attempt through the public resolvers; a client that needed them once keeps them.
  while (result == CURLE_COULDNT_RESOLVE_HOST && !useDnsList_) {
    useDnsList_ = true;
    SetDnsServers(curl);
    result = curl_easy_perform(curl);
  }

  if (serverCheck.refusal != 0) {
    KZLOG_INFO("[Http] refused the server's certificate for %s: 0x%08lX", UrlForLog(url).c_str(),
               serverCheck.refusal);
    result = CURLE_PEER_FAILED_VERIFICATION;
  }
  if (result == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
      KZLOG_INFO("[Http] POST to %s answered HTTP status %ld", UrlForLog(url).c_str(), status);
      result = CURLE_HTTP_RETURNED_ERROR;
    }
  } else {
    KZLOG_INFO("[Http] POST to %s failed: %d (%s)", UrlForLog(url).c_str(), static_cast<int>(result),
               curl_easy_strerror(result));
  }
  return result;
}
