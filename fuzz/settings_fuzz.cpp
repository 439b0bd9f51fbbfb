// The settings reader on any INI text, service definitions included: nothing crashes, hangs or
// leaks. A refusal names the file and is fit for a terminal (well-formed UTF-8, no control
// character), and it quotes no more than a few hundred bytes of any value. Settings that load are
// whole: `ask` names at least one service, each of them built in or defined once, so the
// catalogue holds an entry for each; every definition has a URL that CheckUrl takes, a body only
// with POST, and both markers or neither.
//
// Input: the INI text. A caFile names a file in a folder the target makes, which holds "ca.pem"
// (a certificate block), "bad.pem" (a broken one) and "none.pem" (no block); an input whose caFile
// line holds a '/' or '\' is skipped, so that no file outside that folder is read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <source_location>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "text/bytes.h"
#include "text/utf8.h"

namespace {

// Aborts, naming the line of the check, when `condition` is false.
void Check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s:%u\n", where.file_name(), where.line());
  std::abort();
}

// The folder of the settings file, with the CA files a caFile may name; removed at exit.
class Folder {
 public:
  Folder() {
    char name[] = "/tmp/brevimo-settings-fuzz-XXXXXX";
    Check(mkdtemp(name) != nullptr);
    path_ = name;
    Write("ca.pem", "-----BEGIN CERTIFICATE-----\nMAowAwIB\nATAAAwEA\n-----END CERTIFICATE-----\n");
    Write("bad.pem", "-----BEGIN CERTIFICATE-----\nTU!J\n-----END CERTIFICATE-----\n");
    Write("none.pem", "no certificate here\n");
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string FileName() const { return (path_ / "brevimo.ini").string(); }

 private:
  void Write(const char* name, std::string_view text) {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }
  std::filesystem::path path_;
};

// True when a caFile line could name a file outside the folder.
bool NamesOtherFolder(std::string_view text) {
  for (std::size_t at = text.find("caFile"); at != std::string_view::npos;
       at = text.find("caFile", at + 1)) {
    const std::string_view line = text.substr(at, text.find_first_of("\r\n", at) - at);
    if (line.find_first_of("/\\") != std::string_view::npos) return true;
  }
  return false;
}

// Two values quoted in full, escaped (a byte can take six), and the message's own words.
constexpr std::size_t kMostMessage = 2 * 6 * 200 + 400;

void CheckRefusal(const std::string& message, const std::string& fileName) {
  Check(message.starts_with(fileName + ":"));
  Check(brevimo::utf8::IsValid(message));
  Check(!brevimo::HasControlByte(message));
  Check(brevimo::utf8::EscapeControls(message) == message);  // no C1 or bidirectional control
  Check(message.size() <= fileName.size() + kMostMessage);
}

void CheckSettings(const brevimo::Settings& settings) {
  Check(!settings.ask.empty());
  for (std::size_t i = 0; i < settings.services.size(); ++i) {
    const brevimo::ServiceDefinition& d = settings.services[i];
    Check(brevimo::IsServiceName(d.name) && !brevimo::BuiltInServiceNumber(d.name));
    for (std::size_t j = 0; j < i; ++j) Check(settings.services[j].name != d.name);
    Check(brevimo::CheckUrl(d.url).has_value());
    Check(brevimo::SendsBody(d.method) || d.body.empty());
    Check(d.left.empty() == d.right.empty());
  }
  const brevimo::Catalogue catalogue = brevimo::BuildCatalogue(settings);
  Check(catalogue.size() == settings.ask.size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    Check(catalogue[i].name == settings.ask[i]);
    Check(!catalogue[i].urlTemplate.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Folder folder;
  static const std::string fileName = folder.FileName();
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (NamesOtherFolder(text)) return 0;
  const brevimo::SettingsLoad load = brevimo::ParseSettings(text, fileName);
  if (load) {
    CheckSettings(*load);
  } else {
    CheckRefusal(load.error(), fileName);
  }
  return 0;
}
