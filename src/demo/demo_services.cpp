// DemoServices: the twelve services and the public and keyed services' stand-ins (answers/), one
// store of short codes shared by all of them (store.h), and the server that listens for them and
// serves their connections (http_server.h), put together; the settings that point at them.
#include "demo/demo_services.h"

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "answers/services.h"
#include "demo/keyed_standins.h"
#include "demo/public_standins.h"
#include "http_server.h"
#include "store.h"

namespace brevimo {

using demo::kLoopback;

struct DemoServices::Impl {
  demo::CodeStore store;
  std::vector<std::unique_ptr<demo::Service>> services;
  // Destroyed first: its pending connections use the rest.
  std::unique_ptr<demo::HttpServer> server;
};

DemoServices::DemoServices(DemoOptions options)
    : options_(options), impl_(std::make_unique<Impl>()) {
  impl_->store.SetBounds(options_.maxCodes, options_.maxStoredBytes);
}

DemoServices::~DemoServices() {
  Stop();
  std::error_code error;
  if (!historyFolder_.empty()) std::filesystem::remove_all(historyFolder_, error);
}

std::filesystem::path DemoServices::HistoryPath() {
  if (historyFolder_.empty()) {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) return {};
    std::random_device random;
    // A name nobody else can have made first: the folder is made here or another name is tried.
    for (int attempt = 0; attempt < 8 && historyFolder_.empty(); ++attempt) {
      const std::filesystem::path folder =
          temp / ("brevimo-demo-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(folder, error)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
        historyFolder_ = folder;
      }
    }
    if (historyFolder_.empty()) return {};
  }
  return historyFolder_ / "history.jsonl";
}

std::string DemoServices::Host(int number) const {
  return std::string(kLoopback) + ":" + std::to_string(options_.portBase + number);
}

Settings DemoServices::PointSettings(Settings base) const {
  for (int n = 1; n <= kServiceCount; ++n) base.hosts[n - 1] = Host(n);
  return base;
}

std::string DemoServices::ConfigText() const {
  std::string text =
      "; brevimo-demo-services on 127.0.0.1, port base " + std::to_string(options_.portBase) + "\n";
  for (int n = 1; n <= kServiceCount; ++n) {
    text += "[service" + std::to_string(n) + "]\nhost = " + Host(n) + "\n";
  }
  return text;
}

std::optional<std::string> DemoServices::LongAddress(const std::string& code) const {
  return impl_->store.Find(code);
}

std::expected<void, std::string> DemoServices::Start() {
  if (impl_->server) return {};
  auto server = std::make_unique<demo::HttpServer>(options_);
  // The twelve, then the public services' stand-ins, then the keyed services'.
  constexpr int kFirstKeyed = kServiceCount + kPublicStandInCount + 1;
  for (int n = 1; n < kFirstKeyed + kKeyedStandInCount; ++n) {
    const bool builtIn = n <= kServiceCount;
    const int keyedIndex = n >= kFirstKeyed ? n - kFirstKeyed : -1;
    const int publicIndex = builtIn || keyedIndex >= 0 ? -1 : n - kServiceCount - 1;
    const int port = builtIn           ? options_.portBase + n
                     : keyedIndex >= 0 ? KeyedStandInPort(options_.portBase, keyedIndex)
                                       : PublicStandInPort(options_.portBase, publicIndex);
    auto service =
        std::make_unique<demo::Service>(n, std::string(kLoopback) + ":" + std::to_string(port),
                                        impl_->store, publicIndex, options_.limitScale, keyedIndex);
    if (auto listening = server->Listen(port, *service); !listening) {
      impl_->services.clear();  // the listeners bound so far close with `server`
      const std::string name = builtIn           ? std::to_string(n)
                               : keyedIndex >= 0 ? kKeyedStandIns[keyedIndex].name
                                                 : kPublicStandIns[publicIndex].name;
      return std::unexpected("service " + name + ": " + listening.error());
    }
    impl_->services.push_back(std::move(service));
  }
  impl_->server = std::move(server);
  impl_->server->Run();
  return {};
}

void DemoServices::Stop() {
  if (!impl_->server) return;
  impl_->server.reset();  // stops the serving threads, then ends every listener and connection
  impl_->services.clear();
}

std::unique_ptr<DemoServices> DemoServices::StartOnFreePorts(std::chrono::milliseconds delay) {
  DemoOptions options;
  options.delay = delay;
  return StartOnFreePorts(options);
}

namespace {

// Tries port bases at random until one has every port free; fails with the last reason.
std::expected<std::unique_ptr<DemoServices>, std::string> StartOnARandomBase(
    const DemoOptions& options) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> base(20000, 60000);
  std::string why;
  for (int attempt = 0; attempt < 50; ++attempt) {
    DemoOptions chosen = options;
    chosen.portBase = base(random);
    auto services = std::make_unique<DemoServices>(chosen);
    const auto started = services->Start();
    if (started) return services;
    why = started.error();
  }
  return std::unexpected(why);
}

}  // namespace

std::unique_ptr<DemoServices> DemoServices::StartOnFreePorts(const DemoOptions& options) {
  return StartOnARandomBase(options).value_or(nullptr);
}

std::expected<std::unique_ptr<DemoServices>, std::string> DemoServices::StartForWindow() {
  return StartOnARandomBase(DemoOptions{});
}

}  // namespace brevimo
