// What the demo services answer. A Service is one of the twelve, or a public service's stand-in
// (demo/public_standins.h) or a keyed service's (demo/keyed_standins.h): it turns a request into
// its answer, storing the addresses it shortens in the CodeStore and redirecting its short codes.
// Nothing here touches a socket: the server (http_server.h) reads the requests and writes the
// answers.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "reply.h"

namespace brevimo::demo {

class CodeStore;

// Where a service takes its shortening requests: a form POST or a GET with the field in the
// query, on `path`, the long address in the field `parameter`.
struct Route {
  bool post;
  const char* path;
  const char* parameter;
};

class Service {
 public:
  // Service `number` (1 to 12; past 12 when `publicIndex` names a public service's stand-in or
  // `keyedIndex` a keyed service's, demo/keyed_standins.h). `ownHost` ("127.0.0.1:PORT") is what
  // its short links name when the client's Host is not a plain host[:port].
  Service(int number, std::string ownHost, CodeStore& store, int publicIndex = -1,
          int limitScale = 0, int keyedIndex = -1);

  // The shortening form or query, when `request` is one; nullopt for any other request. A keyed
  // stand-in's is the body of any request to its path, whatever its checks make of it.
  std::optional<std::string> ShorteningValue(const Request& request) const;
  // The answer to `request`, without its version, keep-alive and length: the server sets those.
  Response Handle(const Request& request) const;

  // A public stand-in with limits on (DemoOptions::limitScale): whether a shortening request that
  // arrived now may be answered; one let in is in progress until Done(). Without limits, true.
  bool Limited() const { return gate_.atOnce > 0 || gate_.perWindow > 0; }
  bool Admit() const;
  void Done() const;
  // The answer to a shortening request that Admit turned away: the service's rate-limit answer.
  Response Refused() const;

 private:
  Response Shorten(const Request& request, const std::string& address) const;

  int number_;
  std::string ownHost_;
  int publicIndex_;
  int keyedIndex_;
  Route route_;
  CodeStore& store_;

  // The limits kept, and what they count (under the mutex).
  struct Gate {
    int atOnce = 0;
    int perWindow = 0;
    std::chrono::steady_clock::duration window{};
    std::mutex mutex;
    int inProgress = 0;
    std::deque<std::chrono::steady_clock::time_point> admitted;  // within the last window
  };
  mutable Gate gate_;
};

}  // namespace brevimo::demo
