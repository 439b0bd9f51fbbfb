// JsonValueAt on nlohmann_json's SAX parser: the handler follows the parse with the number of open
// containers that lie on the pointer's path (always the outermost ones), and for each of them
// which element comes next (an array) or whether the member being read is the path's (an
// object). A value that starts directly inside the deepest of them, at the path's place, is on
// the path; at the path's end it is the value looked for.
#include "json_value.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

namespace brevimo {
namespace {

// The reference tokens of `pointer`, unescaped; nothing when it is no RFC 6901 pointer.
std::optional<std::vector<std::string>> ReferenceTokens(std::string_view pointer) {
  std::vector<std::string> tokens;
  if (pointer.empty()) return tokens;
  if (pointer.front() != '/') return std::nullopt;
  pointer.remove_prefix(1);
  for (;;) {
    const std::size_t slash = pointer.find('/');
    const std::string_view raw = pointer.substr(0, slash);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '~') {
        token += raw[i];
        continue;
      }
      if (i + 1 == raw.size() || (raw[i + 1] != '0' && raw[i + 1] != '1')) return std::nullopt;
      token += raw[++i] == '0' ? '~' : '/';
    }
    tokens.push_back(std::move(token));
    if (slash == std::string_view::npos) break;
    pointer.remove_prefix(slash + 1);
  }
  return tokens;
}

// The array index a token names: decimal digits without a leading zero.
std::optional<std::size_t> ArrayIndex(std::string_view token) {
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return std::nullopt;
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
  if (error != std::errc{} || end != token.data() + token.size()) return std::nullopt;
  return index;
}

class PointerSearch final : public nlohmann::json::json_sax_t {
 public:
  explicit PointerSearch(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {
    for (const std::string& token : tokens_) indices_.push_back(ArrayIndex(token));
  }

  std::optional<JsonValue> Found() && { return std::move(found_); }

  bool null() override { return Scalar(); }
  bool boolean(bool) override { return Scalar(); }
  bool number_integer(number_integer_t) override { return Scalar(); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(); }
  bool binary(binary_t&) override { return Scalar(); }
  bool string(string_t& value) override {
    if (Begin() == Place::kTarget) found_ = JsonValue{true, std::move(value)};
    return true;
  }

  bool start_object(std::size_t) override { return Open(false); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& name) override {
    if (depth_ == onPath_ && depth_ > 0) levels_.back().memberOnPath = name == tokens_[depth_ - 1];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Place { kOff, kOnPath, kTarget };

  // An open container on the path.
  struct Level {
    bool array = false;
    std::size_t nextIndex = 0;  // an array's next element
    bool memberOnPath = false;  // an object's member being read is the path's
  };

  // Where the value starting now stands. One on the path replaces whatever was found under an
  // earlier value at its place: that was a member named again, and the last one counts.
  Place Begin() {
    if (depth_ != onPath_) return Place::kOff;
    if (depth_ > 0) {
      Level& parent = levels_.back();
      bool onPath = parent.memberOnPath;
      if (parent.array) {
        const std::optional<std::size_t>& index = indices_[depth_ - 1];
        onPath = index && *index == parent.nextIndex;
        ++parent.nextIndex;
      }
      if (!onPath) return Place::kOff;
    }
    found_.reset();
    return depth_ == tokens_.size() ? Place::kTarget : Place::kOnPath;
  }

  bool Scalar() {
    if (Begin() == Place::kTarget) found_ = JsonValue{};
    return true;
  }

  bool Open(bool array) {
    const Place place = Begin();
    if (++depth_ > kMostJsonDepth) return false;  // ends the parse: the document names nothing
    if (place == Place::kTarget) {
      found_ = JsonValue{};
    } else if (place == Place::kOnPath) {
      levels_.push_back(Level{array});
      ++onPath_;
    }
    return true;
  }

  bool Close() {
    if (depth_ == onPath_) {
      levels_.pop_back();
      --onPath_;
    }
    --depth_;
    return true;
  }

  std::vector<std::string> tokens_;
  std::vector<std::optional<std::size_t>> indices_;  // each token as an array index, if it is one
  std::size_t depth_ = 0;                            // containers open
  std::size_t onPath_ = 0;     // of them, the outermost ones that lie on the path
  std::vector<Level> levels_;  // one per container on the path
  std::optional<JsonValue> found_;
};

}  // namespace

std::optional<JsonValue> JsonValueAt(std::string_view document, std::string_view pointer) {
  std::optional<std::vector<std::string>> tokens = ReferenceTokens(pointer);
  if (!tokens) return std::nullopt;
  PointerSearch search(std::move(*tokens));
  try {
    if (!nlohmann::json::sax_parse(document.begin(), document.end(), &search)) return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return std::move(search).Found();
}

}  // namespace brevimo
