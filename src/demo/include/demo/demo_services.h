// Local stand-ins of the twelve shortening services, for the demo and the tests.
//
// Service N listens on 127.0.0.1, port portBase + N, and answers the request its catalogue entry
// sends in the shape that entry expects: an HTML page holding the link once (Services 1, 3, 4,
// 6, 8, 11, 12), plain text (2, 7), JSON (5, 10), and a UTF-8 page labelled
// "charset=utf-8" (9). It reads the long address from the form or query value (split at '&',
// then at the first '=', '+' decoded as a space and %XX as its byte), stores it under a fresh
// short code shared by all twelve, and answers GET /CODE on any of them with a 301 redirect to
// the address ("http://" put in front when it has no scheme; see RedirectTarget). Short links
// point at the service itself, by the host name the client used, so they work in a browser.
// Some addresses get a short link that misbehaves, for the tests of Brevimo's link check: when
// the address's host (ignoring case, user, port and a trailing dot) is NAME or ends in ".NAME",
//   - elsewhere.example: the link redirects (301) to kElsewhereLanding instead;
//   - preview.example: the link answers 200 with a small HTML page, "You are leaving for
//     ADDRESS" and a link to it (an interstitial);
//   - gone.example: the link answers 404.
// The shortening answer is the usual one for these; only the link differs.
// Every request with HEAD is answered as GET would be, status and header fields (Content-Length
// included) alike, without the body; a HEAD on a shortening request shortens like the GET.
// An empty address, or one holding a control character, gets 400 and a plain-text message.
//
// Limits, so that no client can stall or exhaust the services:
// - a request's header block (request line included) must arrive within headerTimeout (10 s)
//   of the connection becoming idle and hold at most 16 KiB (else 431); its body must arrive
//   within 10 s more and hold at most 64 KiB (else 413, refused from its Content-Length before
//   any of it is read). A refused request closes its connection.
// - connections are served asynchronously by a few threads, so slow clients do not hold up
//   the others; HTTP/1.1 connections stay open for further requests (keep-alive).
// - the store keeps at most maxCodes addresses (100,000) and maxStoredBytes of address text
//   (64 MiB); past either the oldest codes are dropped and then answer 404.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace brevimo {

struct DemoOptions {
  int portBase = kDefaultPortBase;
  std::chrono::milliseconds delay{0};  // before every shortening answer
  // Before every other answer: a short link's (HEAD or GET), a 404. For a benchmark of the link
  // check in which a link answers as slowly as its service shortens.
  std::chrono::milliseconds linkDelay{0};
  std::chrono::milliseconds headerTimeout{10'000};
  std::size_t maxCodes = 100'000;
  std::size_t maxStoredBytes = std::size_t{64} << 20;
  // 0: no rate limits. N: the public services' stand-ins keep the limits their services publish
  // (public_standins.h: kPublicLimits), each time window divided by N, so that a benchmark can
  // show in minutes whether a client keeps to limits counted in hours.
  int limitScale = 0;
};

class DemoServices {
 public:
  explicit DemoServices(DemoOptions options = {});
  ~DemoServices();  // stops the services
  DemoServices(const DemoServices&) = delete;
  DemoServices& operator=(const DemoServices&) = delete;

  // Binds the twelve ports and starts serving. On failure nothing keeps running, and the error
  // says which service and port could not be bound and why, e.g. "service 3: cannot listen on
  // 127.0.0.1:18083: address already in use".
  std::expected<void, std::string> Start();
  // Stops every service and waits for their threads. Safe to call more than once.
  void Stop();

  // Starts on a port base that is free on this machine (for tests); nullptr when none was found.
  // The second form takes every option but the port base from `options`.
  static std::unique_ptr<DemoServices> StartOnFreePorts(std::chrono::milliseconds delay = {});
  static std::unique_ptr<DemoServices> StartOnFreePorts(const DemoOptions& options);
  // The demo services of a window in demo mode (brevimo --with-demo-services): on free ports,
  // so that every demo window has its own whatever else runs (another demo window, the demo
  // services program on the default ports); fails with why no ports could be bound.
  static std::expected<std::unique_ptr<DemoServices>, std::string> StartForWindow();

  int PortBase() const { return options_.portBase; }
  // "127.0.0.1:PORT" of service `number` (1 to 12).
  std::string Host(int number) const;
  // `base` with the twelve hosts pointing at these services.
  Settings PointSettings(Settings base = BuiltInSettings()) const;
  // The settings file text that points the twelve hosts at these services.
  std::string ConfigText() const;
  // The address stored under `code`, if any.
  std::optional<std::string> LongAddress(const std::string& code) const;
  // Where a window in demo mode keeps the history of its runs: a file in a folder made for it
  // (readable by the user only) under the system's temporary folder on the first call, removed
  // with these services. The demo's links lead to stand-ins that are gone once it stops, so they
  // never enter the user's own history. Empty when no folder could be made.
  std::filesystem::path HistoryPath();

 private:
  struct Impl;
  DemoOptions options_;
  std::unique_ptr<Impl> impl_;
  std::filesystem::path historyFolder_;
};

// Where a short link to an address on elsewhere.example leads.
inline constexpr std::string_view kElsewhereLanding = "http://elsewhere.example/landed";

// The Location of a redirect to `address`: "http://" put in front when it has no scheme, and
// every byte a URI may not hold percent-encoded (upper-case hex): bytes outside printable ASCII,
// spaces, "<>\"\\^`{|}", '%' unless it starts a %XX escape, '#' after the first, and '[' ']'
// outside the host. Every other byte, and existing %XX escapes, stay as they are.
std::string RedirectTarget(std::string_view address);

}  // namespace brevimo
