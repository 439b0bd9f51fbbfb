// The WinHTTP driver of HttpRequest (Windows): sends the request of the shared plan
// (net/request_plan.h) and hands the answer to the shared steps (answer_steps.h); the worker
// threads are worker_threads.cpp's, the wait exchange.cpp's.
//
// WinHTTP runs synchronously on the exchange's worker. Redirects are followed here, hop by hop,
// rather than by WinHTTP, so that the method change, the hop count, the scheme rule and the
// address check are the plan's and the same as with libcurl. One session handle serves the whole
// process and so holds its one cookie store. A cancel closes the request handle, which ends any
// call blocked on it.
//
// A redirect hop's address is checked before its request handle exists: the host as spelt (an
// address literal or a number), then, unless the exchange names a proxy, every address its name
// resolves to here. WinHTTP resolves the name again when it connects, and the status callback
// checks that address too, but closing the handle from there does not stop Wine's WinHTTP, which
// connects and sends all the same; only a hop refused before it is made is never sent. A name
// that does not resolve here is left to WinHTTP, which fails to resolve it as well or hands it to
// the system's proxy.
//
// Extra trusted CAs (HttpRequestInput::extraCaPem): WinHTTP checks a server's chain against the
// Windows store only. With extra CAs it is told to let an unknown CA pass, and the driver checks
// the chain itself when WinHTTP is about to send the request (the handshake is done by then,
// also on a connection kept from an earlier request): against the system's store, else against
// a chain engine whose only roots are the extra certificates; both with the SSL policy and the
// host name. A chain that passes neither closes the request handle, which ends the send (Wine's
// WinHTTP sends on; the hop is refused all the same). Such a request keeps no connection alive,
// so none that passed only this check serves a later request that does not make it.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#define WIN32_LEAN_AND_MEAN
// wincrypt.h needs the types of windows.h, so the order stays.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer_steps.h"
#include "exchange.h"
#include "net/request_plan.h"
#include "text/pem.h"
#include "worker.h"

namespace brevimo {
namespace {

constexpr std::size_t kReadPiece = 64 << 10;

// The plan's texts are bytes; WinHTTP takes UTF-16. Each byte becomes the character of the same
// number, so ASCII passes unchanged (the plan has escaped the URL parts to ASCII).
std::wstring Widen(std::string_view bytes) {
  std::wstring wide;
  wide.reserve(bytes.size());
  for (char c : bytes) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  std::string bytes;
  bytes.reserve(wide.size());
  for (wchar_t c : wide) bytes += c < 0x100 ? static_cast<char>(c) : '?';
  return bytes;
}

// A header line as WinHTTP can send it: WinHTTP takes headers as UTF-16 and sends them in an
// encoding of its own choosing, so a byte outside ASCII (a code page 936 text in the Referer, say)
// could not go out as it is; it goes out percent-escaped instead.
std::wstring HeaderLine(std::string_view line) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::wstring wide;
  wide.reserve(line.size());
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      wide += static_cast<wchar_t>(u);
    } else {
      wide += L'%';
      wide += static_cast<wchar_t>(kHex[u >> 4]);
      wide += static_cast<wchar_t>(kHex[u & 0x0F]);
    }
  }
  return wide;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  auto hex = [](char c) {
    return c >= '0' && c <= '9'                     ? c - '0'
           : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                    : -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The process's one session: its cookie store serves every exchange. Never closed, since detached
// workers may still use it while the process exits. The system's proxy settings apply unless
// an exchange names its own proxy.
HINTERNET TheSession() {
  static HINTERNET session = [] {
    // No agent: the plan's User-Agent line is the only one sent.
    HINTERNET s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    if (s == nullptr)  // before Windows 8.1
      s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, 0);
    return s;
  }();
  return session;
}

struct HandleCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// ---- extra trusted CAs --------------------------------------------------------------------------

// A chain engine whose only roots are the certificates of `pem`. Since Windows 8 a CA
// certificate that is not self-signed (an intermediate) may be a root too, as it may for libcurl.
// Blocks that are no certificate are passed over. Null when none is usable or Windows refuses
// the engine.
HCERTCHAINENGINE MakeExtraRootEngine(const std::string& pem) {
  HCERTSTORE roots =
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (roots == nullptr) return nullptr;
  int added = 0;
  for (std::string_view block : FindPemCertificates(pem).blocks) {
    DWORD size = 0;
    const auto length = static_cast<DWORD>(block.size());
    if (!CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                             nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, der.data(), size,
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      ++added;
  }
  HCERTCHAINENGINE engine = nullptr;
  if (added > 0) {
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = roots;
    config.dwExclusiveFlags = CERT_CHAIN_EXCLUSIVE_ENABLE_CA_FLAG;
    if (!CertCreateCertificateChainEngine(&config, &engine)) {
      // Windows 7 and Wine know the structure without its last field (and so self-signed
      // roots only).
      config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
      config.dwExclusiveFlags = 0;
      if (!CertCreateCertificateChainEngine(&config, &engine)) engine = nullptr;
    }
  }
  CertCloseStore(roots, 0);  // the engine holds its own reference
  return engine;
}

// The engine for each distinct extra text, made once and kept for the process (there is one per
// settings file, and detached workers may still use one at exit).
HCERTCHAINENGINE ExtraRootEngine(const std::string& pem) {
  static std::mutex mutex;
  static auto* engines = new std::map<std::string, HCERTCHAINENGINE>;
  std::lock_guard lock(mutex);
  auto it = engines->find(pem);
  if (it == engines->end()) it = engines->emplace(pem, MakeExtraRootEngine(pem)).first;
  return it->second;
}

// True when `server` chains, through the certificates the server sent, to a root of `engine`
// (null: the system's) and the chain passes the SSL policy for `host`: usage, dates, name.
bool ChainPasses(HCERTCHAINENGINE engine, PCCERT_CONTEXT server, const std::wstring& host) {
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(engine, server, nullptr, server->hCertStore, &para, 0, nullptr,
                               &chain))
    return false;
  HTTPSPolicyCallbackData https{};
  https.cbStruct = sizeof https;
  https.dwAuthType = AUTHTYPE_SERVER;
  https.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The chain's own status too: Wine's SSL policy passes a chain that reaches no root at all.
  const bool passes =
      chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR &&
      CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
      status.dwError == 0;
  CertFreeCertificateChain(chain);
  return passes;
}

// The check of the server a request is about to be sent to: trusted by the system or by the
// extra CAs.
bool ServerTrusted(HINTERNET request, HCERTCHAINENGINE extraRoots, const std::wstring& host) {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) ||
      server == nullptr)
    return false;
  const bool trusted = ChainPasses(nullptr, server, host) ||
                       (extraRoots != nullptr && ChainPasses(extraRoots, server, host));
  CertFreeCertificateContext(server);
  return trusted;
}

// One hop's request handle, as the worker and a cancel both see it: whichever closes it first
// does, the other finds it gone.
struct LiveRequest {
  std::atomic<HINTERNET> handle{nullptr};

  void Close() {
    if (HINTERNET h = handle.exchange(nullptr)) WinHttpCloseHandle(h);
  }
};

// What the status callback of one hop learns.
struct HopState {
  LiveRequest* request = nullptr;
  bool redirectHop = false;  // not the first hop: the target address is checked
  bool checkServer = false;  // https with extra CAs: the server's chain is checked here
  HCERTCHAINENGINE extraRoots = nullptr;
  std::wstring host;  // the name the server's certificate must hold
  std::atomic<bool> connected{false};
  std::atomic<std::optional<AddressRefusal>> refused{};
  std::atomic<bool> untrusted{false};          // the driver's own check refused the server
  std::atomic<bool> certificateFailed{false};  // WinHTTP's own check refused it
};

// Checks an address WinHTTP is about to connect to, after name resolution, so a redirect is
// checked against where it really leads, host names included.
void CheckRedirectTarget(HopState& hop, const void* info, DWORD length) {
  if (info == nullptr) return;
  std::wstring_view address(static_cast<const wchar_t*>(info),
                            wcsnlen(static_cast<const wchar_t*>(info), length));
  if (const auto checked = CheckRedirectAddress(Narrow(address)); !checked) {
    hop.refused = checked.error();
    hop.request->Close();  // the connect fails with a cancel
  }
}

// With extra CAs: the server, before the request goes out.
void CheckServer(HopState& hop, HINTERNET request) {
  if (!ServerTrusted(request, hop.extraRoots, hop.host)) {
    hop.untrusted = true;
    hop.request->Close();  // the send fails with a cancel
  }
}

// Why ERROR_WINHTTP_SECURE_FAILURE: a certificate fault, or the channel itself.
void NoteSecureFailure(HopState& hop, const void* info) {
  constexpr DWORD kCertificateFaults =
      WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT |
      WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA |
      WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID |
      WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID |
      WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE;
  if (info != nullptr && (*static_cast<const DWORD*>(info) & kCertificateFaults) != 0)
    hop.certificateFailed = true;
}

void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD length) {
  auto* hop = reinterpret_cast<HopState*>(context);
  if (hop == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
      if (hop->redirectHop) CheckRedirectTarget(*hop, info, length);
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      hop->connected = true;
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      NoteSecureFailure(*hop, info);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      if (hop->checkServer) CheckServer(*hop, handle);
      break;
    default:
      break;
  }
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Every address `host` resolves to, checked; nothing refused when it does not resolve. Winsock is
// started once for the process and left running, since detached workers may resolve at exit.
std::expected<void, AddressRefusal> CheckResolvedAddresses(const std::string& host) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return {};
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(Widen(host).c_str(), nullptr, &hints, &found) != 0) return {};
  std::expected<void, AddressRefusal> checked;
  for (const ADDRINFOW* a = found; a != nullptr && checked; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto& address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      checked = CheckIpv4Bytes(reinterpret_cast<const unsigned char*>(&address));
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto& address = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
      checked = CheckIpv6Bytes(reinterpret_cast<const unsigned char*>(&address));
    }
  }
  FreeAddrInfoW(found);
  return checked;
}

// Whether a redirect hop may go to the host of `plan`: as spelt, then, unless the exchange names
// a proxy (which is where WinHTTP then connects, as libcurl does), where it resolves to.
std::expected<void, AddressRefusal> CheckRedirectHop(const RequestPlan& plan,
                                                     const PendingExchange& exchange) {
  if (auto spelt = CheckRedirectAddress(plan.hostAddress); !spelt) return spelt;
  if (!exchange.input.proxy.empty()) return {};
  return CheckResolvedAddresses(plan.hostAddress);
}

HttpError CallError(DWORD code, const HopState& hop, const PendingExchange& exchange) {
  using enum HttpErrorCode;
  if (exchange.cancelled.load()) return Error(kCancelled);
  if (const auto refused = hop.refused.load()) return RefusalError(*refused);
  if (hop.untrusted.load()) return Error(kTlsRefused, "TLS certificate check failed");
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return Error(kHostNotFound);
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
      if (!hop.connected) return Error(kConnectRefused);
      return Error(kReadFailed, "connection failed");
    case ERROR_WINHTTP_TIMEOUT:
    case 10060:  // WSAETIMEDOUT: Wine's WinHTTP passes the socket's own code on
      return Error(kTimedOut, hop.connected ? "connection stalled" : "connect timed out");
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return Error(kTlsRefused, "TLS certificate check failed");
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      if (hop.certificateFailed.load()) return Error(kTlsRefused, "TLS certificate check failed");
      return Error(kTlsRefused, "TLS handshake failed");
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return Error(kRedirectRefused);
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return HeaderBlockCapError();
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return Error(kReadFailed, "answer is not HTTP");
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return Error(kCancelled);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Error(kReadFailed, "out of memory");
    default:
      return Error(kReadFailed, "read failed (error " + std::to_string(code) + ")");
  }
}

void SetDword(HINTERNET h, DWORD option, DWORD value) {
  WinHttpSetOption(h, option, &value, sizeof value);
}

// Options, headers and credentials of one hop's request handle; false when WinHTTP refused one.
bool Configure(HINTERNET request, const RequestPlan& plan, const PendingExchange& exchange,
               HopState& hop) {
  const HttpRequestInput& in = exchange.input;
  const HttpLimits& limits = exchange.limits;
  const bool extraCas = plan.scheme == "https" && !in.extraCaPem.empty();
  DWORD disabled = WINHTTP_DISABLE_REDIRECTS;  // followed hop by hop, below
  if (in.flags & kHttpNoCookies) disabled |= WINHTTP_DISABLE_COOKIES;
  // A connection whose server passed only the driver's own check is not left for a later
  // request, which might not make that check.
  if (extraCas) disabled |= WINHTTP_DISABLE_KEEP_ALIVE;
  SetDword(request, WINHTTP_OPTION_DISABLE_FEATURE, disabled);
  SetDword(request, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE,
           static_cast<DWORD>(kMaxHeaderBlockBytes));
  const int connectMs =
      static_cast<int>(std::clamp<std::int64_t>(limits.connectTimeout.count(), 1, 0x7FFFFFFF));
  const int stallMs =
      static_cast<int>(std::clamp<std::int64_t>(limits.stallTimeout.count(), 1, 0x7FFFFFFF));
  if (!WinHttpSetTimeouts(request, connectMs, connectMs, stallMs, stallMs)) return false;
  // The receive time-out covers each read of the body; the header block has a time-out of its
  // own, which would otherwise wait without end.
  SetDword(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(stallMs));
  std::wstring proxy;
  if (!in.proxy.empty()) {
    // WinHTTP takes "host:port"; the scheme of an http proxy is implied.
    std::string_view named = in.proxy;
    if (named.starts_with("http://")) named.remove_prefix(7);
    if (named.ends_with("/")) named.remove_suffix(1);
    proxy = Widen(named);
    WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.data(), nullptr};
    if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info)) return false;
  }
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&hop);
  WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  DWORD notifications =
      WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
  if (extraCas) {
    hop.checkServer = true;
    hop.extraRoots = ExtraRootEngine(in.extraCaPem);
    hop.host = Widen(plan.hostAddress);
    notifications |= WINHTTP_CALLBACK_FLAG_SEND_REQUEST;
    SetDword(request, WINHTTP_OPTION_SECURITY_FLAGS, SECURITY_FLAG_IGNORE_UNKNOWN_CA);
  }
  WinHttpSetStatusCallback(request, &OnStatus, notifications, 0);
  // Host first, as libcurl sends it; WinHTTP would otherwise put its own after the plan's lines.
  std::vector<std::string> lines{"Host: " + plan.host +
                                 (plan.portGiven ? ":" + std::to_string(plan.port) : "")};
  lines.insert(lines.end(), plan.headers.begin(), plan.headers.end());
  for (const std::string& line : lines) {
    const std::wstring wide = HeaderLine(line);
    if (!WinHttpAddRequestHeaders(request, wide.c_str(), static_cast<DWORD>(wide.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return false;
  }
  if (!plan.user.empty() || !plan.password.empty()) {
    const std::wstring user = Widen(PercentDecoded(plan.user));
    const std::wstring password = Widen(PercentDecoded(plan.password));
    WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                          user.c_str(), password.c_str(), nullptr);
  }
  return true;
}

std::wstring QueryWide(HINTERNET request, DWORD what) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (bytes == 0) return {};
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(bytes / sizeof(wchar_t));
  return text;
}

// One hop as it ended: the answer's head and body, or why it failed.
struct Hop {
  AnswerHead head;
  std::string body;
  AnswerShare share;      // what `body` drew from the process's answer budget
  bool answered = false;  // the header block arrived
  HttpError error;
};

// Reads the body to its end, the cap or a failure; what arrived stays.
void ReadBody(HINTERNET request, bool head, const PendingExchange& exchange, const HopState& state,
              Hop& hop) {
  const std::size_t cap = exchange.limits.maxBodyBytes;
  std::string piece;
  for (;;) {
    if (exchange.cancelled.load()) {
      hop.error = Error(HttpErrorCode::kCancelled);
      return;
    }
    // Asks what has arrived, then reads only that: a read larger than what has arrived may lose
    // it when the connection then fails.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) {
      hop.error = CallError(GetLastError(), state, exchange);
      return;
    }
    if (available == 0) break;
    piece.resize(std::min<std::size_t>(available, kReadPiece));
    DWORD got = 0;
    if (!WinHttpReadData(request, piece.data(), static_cast<DWORD>(piece.size()), &got)) {
      hop.error = CallError(GetLastError(), state, exchange);
      return;
    }
    if (got == 0) break;
    const std::size_t room = cap - std::min(cap, hop.body.size());
    if (!DrawForBody(hop.share, hop.body.size() + std::min<std::size_t>(got, room))) {
      std::string().swap(hop.body);  // no text at all rather than part of it
      hop.error = OverBudgetError();
      return;
    }
    if (got > room) {
      hop.body.append(piece.data(), room);
      hop.error = Error(HttpErrorCode::kOverSizeCap, "body over the size cap");
      return;
    }
    hop.body.append(piece.data(), got);
  }
  // WinHTTP ends a body that the server cut short of its Content-Length as if it were complete.
  const std::string declared = hop.head.Value("Content-Length", false);
  if (!head && !declared.empty() && declared.find_first_not_of("0123456789") == std::string::npos &&
      declared.size() < 19 && hop.body.size() < std::stoull(declared) && hop.head.status != 204 &&
      hop.head.status != 304) {
    hop.error = Error(HttpErrorCode::kReadFailed, "connection closed before the end of the answer");
  }
}

// Sends one hop and reads its answer; the body of a redirect that will be followed is not read.
Hop SendHop(const RequestPlan& plan, bool redirectHop, PendingExchange& exchange) {
  Hop hop;
  HopState state;
  LiveRequest live;
  state.request = &live;
  state.redirectHop = redirectHop;
  Handle connect(WinHttpConnect(TheSession(), Widen(plan.hostAddress).c_str(),
                                static_cast<INTERNET_PORT>(plan.port), 0));
  if (!connect) {
    hop.error = CallError(GetLastError(), state, exchange);
    return hop;
  }
  const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                      (plan.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
  live.handle = WinHttpOpenRequest(connect.get(), Widen(plan.method).c_str(),
                                   Widen(plan.pathAndQuery).c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (live.handle.load() == nullptr) {
    hop.error = CallError(GetLastError(), state, exchange);
    return hop;
  }
  {
    std::lock_guard lock(DriverLock(exchange));
    exchange.driverHandle = &live;
  }
  struct Unregister {
    PendingExchange& exchange;
    LiveRequest& live;
    ~Unregister() {
      {
        std::lock_guard lock(DriverLock(exchange));
        exchange.driverHandle = nullptr;
      }
      live.Close();
    }
  } unregister{exchange, live};
  HINTERNET request = live.handle.load();
  if (exchange.cancelled.load() || request == nullptr) {
    hop.error = Error(HttpErrorCode::kCancelled);
    return hop;
  }
  if (!Configure(request, plan, exchange, state)) {
    hop.error = CallError(GetLastError(), state, exchange);
    return hop;
  }
  const auto size = static_cast<DWORD>(plan.body.size());
  void* body = plan.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(plan.body.data());
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size, 0) ||
      !WinHttpReceiveResponse(request, nullptr) || state.untrusted.load()) {
    // Wine's WinHTTP sends and receives on after its handle was closed by the server check.
    hop.error = CallError(GetLastError(), state, exchange);
    return hop;
  }
  hop.answered = true;
  hop.head.AddBlock(Narrow(QueryWide(request, WINHTTP_QUERY_RAW_HEADERS_CRLF)));
  DWORD status = 0;
  DWORD statusSize = sizeof status;
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                          WINHTTP_NO_HEADER_INDEX))
    hop.head.status = static_cast<long>(status);
  // Windows ends a block over WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE itself; Wine reads any
  // block and any line. The caps are checked here, as the libcurl driver checks them, and the
  // body of a head over one is not read.
  if (auto capped = HeaderCapError(hop.head)) {
    hop.error = std::move(*capped);
    return hop;
  }
  const bool follow = (exchange.input.flags & kHttpNoRedirect) == 0;
  if (follow && IsRedirectStatus(hop.head.status) && !hop.head.Value("Location", false).empty())
    return hop;  // its body is not wanted
  ReadBody(request, plan.method == "HEAD", exchange, state, hop);
  return hop;
}

// Runs the exchange from `plan`, following redirects hop by hop.
HttpResult Run(PendingExchange& exchange, RequestPlan plan) {
  if (TheSession() == nullptr) return Failed(HttpErrorCode::kReadFailed, "no WinHTTP session");
  const bool follow = (exchange.input.flags & kHttpNoRedirect) == 0;
  long lastStatus = 0;  // of the redirect that led to this hop
  const bool guardFirst = (exchange.input.flags & kHttpGuardFirstHop) != 0;
  if (guardFirst) {
    if (const auto checked = CheckRedirectHop(plan, exchange); !checked) {
      HttpResult refused;
      refused.error = RefusalError(checked.error());
      return refused;
    }
  }
  for (int redirects = 0;; ++redirects) {
    Hop hop = SendHop(plan, redirects > 0 || guardFirst, exchange);
    if (exchange.cancelled.load()) return Failed(HttpErrorCode::kCancelled);
    HttpResult result;
    result.status = hop.answered ? hop.head.status : lastStatus;
    result.rawHeaders = hop.head.raw;
    result.error = hop.error;
    const std::string location = hop.head.Value("Location", false);
    if (!hop.error && follow && IsRedirectStatus(hop.head.status) && !location.empty()) {
      if (redirects >= exchange.limits.maxRedirects) {
        result.error = Error(HttpErrorCode::kTooManyRedirects);
        return result;
      }
      std::expected<RequestPlan, HttpError> next = PlanRedirect(plan, hop.head.status, location);
      if (!next) {
        result.error = std::move(next.error());
        return result;
      }
      if (const auto checked = CheckRedirectHop(*next, exchange); !checked) {
        result.error = RefusalError(checked.error());
        return result;
      }
      plan = std::move(*next);
      lastStatus = hop.head.status;
      continue;
    }
    // A hop that failed before its answer arrived yields nothing; one that failed while reading
    // the body keeps what arrived.
    if (!hop.answered) return result;
    result.cookies = hop.head.Cookies();
    MakeText(std::move(hop.body), std::move(hop.share), hop.head, exchange.limits, result);
    return result;
  }
}

}  // namespace

HttpResult PerformOnWorker(PendingExchange& exchange, RequestPlan plan) {
  return Run(exchange, std::move(plan));
}

namespace driver {

void SetUp() { TheSession(); }

void Wake(PendingExchange& exchange) {
  if (exchange.driverHandle != nullptr) static_cast<LiveRequest*>(exchange.driverHandle)->Close();
}

}  // namespace driver
}  // namespace brevimo
