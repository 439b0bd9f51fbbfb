// The twelve service entries. Every literal below is byte-exact: the services compare their
// answers byte for byte, so a changed space or quote mark loses a service.
#include "shortening/catalogue.h"

#include "shortening/input_encoding.h"

namespace brevimo {
namespace {

constexpr const char* kEncodedScheme = "http%3A%2F%2F";

RequestTemplate Literal(std::string text) { return {std::move(text), false, {}, {}}; }

RequestTemplate WithInput(std::string head, std::string tail) {
  return {std::move(head), true, {}, std::move(tail)};
}

RequestTemplate WithSchemeAndInput(std::string head, std::string tail) {
  return {std::move(head), true, kEncodedScheme, std::move(tail)};
}

// `text` as a regular expression that matches exactly that text: each character that is
// special in Perl syntax behind a backslash.
std::string LiteralPattern(std::string_view text) {
  std::string pattern;
  for (char c : text) {
    if (std::string_view(".[]{}()\\*+?|^$").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

std::string Fill(const RequestTemplate& t, const PreparedInput& input) {
  if (!t.hasInput) return t.head;
  std::string text = t.head;
  if (!input.hasScheme) text += t.inputScheme;
  text += input.encoded;
  text += t.tail;
  return text;
}

}  // namespace

Catalogue BuildCatalogue(const Settings& settings) {
  Catalogue catalogue(kServiceCount);
  for (int n = 1; n <= kServiceCount; ++n) {
    catalogue[n - 1].number = n;
    catalogue[n - 1].host = settings.hosts[n - 1];
  }
  const auto base = [&](int n) { return "http://" + settings.hosts[n - 1]; };

  ServiceEntry& s1 = catalogue[0];
  s1.method = HttpMethod::Post;
  s1.urlTemplate = Literal(base(1));
  s1.bodyTemplate = WithSchemeAndInput("url=", "&keyword=&add-button=Shorten+Url");
  s1.extraction = ExtractionKind::Pattern;
  s1.pattern = R"~(<b>Short url</b>: <a id="statlink" href="(.*?)">)~";

  ServiceEntry& s2 = catalogue[1];
  s2.requestedDomain = settings.requestedDomain;
  s2.method = HttpMethod::Get;
  s2.urlTemplate = WithInput(base(2) + "/addplain?cloak=0&url=", "&d=" + settings.requestedDomain);
  s2.extraction = ExtractionKind::WholeAnswer;
  s2.outputPrefix = "http://";

  ServiceEntry& s3 = catalogue[2];
  s3.method = HttpMethod::Post;
  s3.urlTemplate = Literal(base(3) + "/");
  s3.bodyTemplate = WithSchemeAndInput("url=", "");
  s3.extraction = ExtractionKind::Pattern;
  // The host is literal text: its dots, or an IPv6 host's brackets, stand for themselves.
  s3.pattern = R"~(value="http://)~" + LiteralPattern(s3.host) + R"~(/(.*?)")~";
  s3.outputPrefix = "http://" + s3.host + "/";

  ServiceEntry& s4 = catalogue[3];
  s4.method = HttpMethod::Get;
  s4.urlTemplate = WithSchemeAndInput(base(4) + "/?url=", "&keyword=&title=");
  s4.extraction = ExtractionKind::Pattern;
  s4.pattern = R"~(<strong id="shortUrl">(.*?)</strong>)~";

  ServiceEntry& s5 = catalogue[4];
  s5.method = HttpMethod::Post;
  s5.urlTemplate = Literal(base(5) + "/create.php");
  s5.bodyTemplate = WithInput("url=", "&alias=&access_type=web");
  s5.extraction = ExtractionKind::Markers;
  s5.leftMarker = R"~({"tinyurl":"http:\/\/)~" + s5.host + R"~(\/)~";
  s5.rightMarker = R"~(","status")~";
  s5.outputPrefix = "http://" + s5.host + "/";

  ServiceEntry& s6 = catalogue[5];
  s6.method = HttpMethod::Get;
  s6.urlTemplate = WithInput(base(6) + "/?url=", "");
  s6.extraction = ExtractionKind::Markers;
  s6.leftMarker =
      R"~(<TEXTAREA class="url" id="url" cols=60 name=js_1 rows=2 wrap=virtual type=hidden>)~";
  s6.rightMarker = R"~(</textarea></form>)~";

  ServiceEntry& s7 = catalogue[6];
  s7.method = HttpMethod::Post;
  s7.urlTemplate = Literal(base(7) + "/short/");
  s7.bodyTemplate = WithSchemeAndInput("url=", "");
  s7.extraction = ExtractionKind::WholeAnswer;

  ServiceEntry& s8 = catalogue[7];
  s8.method = HttpMethod::Post;
  s8.urlTemplate = Literal(base(8) + "/create.php");
  s8.bodyTemplate = WithInput("url=", "&shorturl=&opt=0");
  s8.extraction = ExtractionKind::Markers;
  s8.leftMarker = R"~(input type="text" class="tb" id="short_url" value=")~";
  s8.rightMarker =
      R"~(" onselect="select_text();" onclick="select_text();" readonly="readonly"/>)~";

  ServiceEntry& s9 = catalogue[8];
  s9.method = HttpMethod::Post;
  s9.urlTemplate = Literal(base(9) + "/shorturl.php");
  s9.bodyTemplate = WithSchemeAndInput("url=", "&d=1");
  s9.extraction = ExtractionKind::Markers;
  s9.convertFromUtf8 = true;
  s9.leftMarker = R"~(<input type="text" id="short_url_input" value=")~";
  // '" title="' and the seventeen characters of "需要查询点击评论次数及详情的短网址" in code page
  // 936.
  s9.rightMarker =
      "\" title=\""
      "\xD0\xE8\xD2\xAA\xB2\xE9\xD1\xAF\xB5\xE3\xBB\xF7\xC6\xC0\xC2\xDB\xB4\xCE"
      "\xCA\xFD\xBC\xB0\xCF\xEA\xC7\xE9\xB5\xC4\xB6\xCC\xCD\xF8\xD6\xB7";

  ServiceEntry& s10 = catalogue[9];
  s10.method = HttpMethod::Post;
  s10.urlTemplate = Literal(base(10) + "/api/shorten");
  s10.bodyTemplate = WithInput("input_url=", "");
  s10.extraction = ExtractionKind::Markers;
  s10.leftMarker = R"~({"status_code": "200", "data": {"url": ")~";
  s10.rightMarker = R"~(", "long_url": "http://)~";

  ServiceEntry& s11 = catalogue[10];
  s11.method = HttpMethod::Get;
  s11.urlTemplate =
      WithInput(base(11) + "/create.php?source=indexpage&url=", "&submit=Make+TinyURL%21&alias=");
  s11.extraction = ExtractionKind::Markers;
  s11.leftMarker = R"~(<div class="indent"><b>)~";
  s11.rightMarker = R"~(</b><div id="success"></div><br><small>)~";

  ServiceEntry& s12 = catalogue[11];
  s12.method = HttpMethod::Get;
  s12.urlTemplate = WithInput(base(12) + "/index.php?url=", "&alias=&x=58&y=35");
  s12.extraction = ExtractionKind::Markers;
  s12.leftMarker =
      R"~(<div id="content"><p class="ok"><FORM id="fcopy" action="" method=post name=form1>)~"
      R"~(<TEXTAREA cols=60 name=js_1 rows=3 wrap=VIRTUAL type=hidden>)~";
  s12.rightMarker = R"~(</textarea></form></p>)~";

  return catalogue;
}

ServiceRequest BuildRequest(const ServiceEntry& entry, std::string_view input) {
  const PreparedInput prepared = PrepareInput(input);
  ServiceRequest request;
  request.url = Fill(entry.urlTemplate, prepared);
  if (entry.method == HttpMethod::Post) request.body = Fill(entry.bodyTemplate, prepared);
  return request;
}

}  // namespace brevimo
