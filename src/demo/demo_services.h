// Local stand-ins of the twelve shortening services, for the demo and the tests.
//
// Service N listens on 127.0.0.1, port portBase + N, and answers the request its catalogue entry
// sends in the shape that entry expects: an HTML page holding the link once (Services 1, 3, 4,
// 6, 8, 11, 12), plain text (2, 7), JSON (5, 10), and a UTF-8 page labelled
// "charset=utf-8" (9). It reads the long address from the decoded form or query value, stores it
// under a fresh short code shared by all twelve, and answers GET /CODE on any of them with a 301
// redirect to the address ("http://" put in front when it has no scheme). Short links point at
// the service itself, by the host name the client used, so they work in a browser.
// An empty address, or one holding a control character, gets 400 and a plain-text message.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "shortening/settings.h"

namespace brevimo {

struct DemoOptions {
  int portBase = kDefaultPortBase;
  std::chrono::milliseconds delay{0};  // before every shortening answer
};

class DemoServices {
 public:
  explicit DemoServices(DemoOptions options = {});
  ~DemoServices();  // stops the services
  DemoServices(const DemoServices&) = delete;
  DemoServices& operator=(const DemoServices&) = delete;

  // Binds the twelve ports and starts serving. On failure nothing keeps running and `error`
  // (when given) says which port could not be bound.
  bool Start(std::string* error = nullptr);
  // Stops every service and waits for their threads. Safe to call more than once.
  void Stop();

  // Starts on a port base that is free on this machine (for tests); nullptr when none was found.
  static std::unique_ptr<DemoServices> StartOnFreePorts(std::chrono::milliseconds delay = {});

  int PortBase() const { return options_.portBase; }
  // "127.0.0.1:PORT" of service `number` (1 to 12).
  std::string Host(int number) const;
  // `base` with the twelve hosts pointing at these services.
  Settings PointSettings(Settings base = BuiltInSettings()) const;
  // The settings file text that points the twelve hosts at these services.
  std::string ConfigText() const;
  // The address stored under `code`, if any.
  std::optional<std::string> LongAddress(const std::string& code) const;

 private:
  struct Impl;
  DemoOptions options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevimo
