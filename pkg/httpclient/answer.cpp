#include "pkg/httpclient/answer.h"

#include "pkg/json/json.h"
#include "pkg/redact/redact.h"
#include "pkg/printf/printf.h"

namespace qox::httpclient {

namespace {

// The media type of a Content-Type value in lower case, without parameters;
// characters that do not belong in one end it.
std::string MediaType(std::string_view value) {
  constexpr size_t kMaxLen = 100;
  size_t start = value.find_first_not_of(" \t");
  if (start == std::string_view::npos) return "";
  std::string out;
  for (size_t i = start; i < value.size() && out.size() < kMaxLen; ++i) {
    char c = value[i];
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("!#$&^_.+-/").find(c) != std::string_view::npos;
    if (!token) break;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

std::string QuotedBody(std::string_view body) {
  // Redacted raw: a header line keeps its line's start, and the cut below
  // splits no secret.
  const std::string redacted = redact::Redact(body);
  const std::string_view raw = redacted;
  // One line: blanks that hold a line break become one blank.
  std::string text;
  for (size_t i = 0; i < raw.size();) {
    size_t end = raw.find_first_not_of(" \t\r\n", i);
    if (end == i) {
      text += raw[i++];
      continue;
    }
    if (end == std::string_view::npos) end = raw.size();
    std::string_view blanks = raw.substr(i, end - i);
    if (blanks.find_first_of("\r\n") == std::string_view::npos) text += blanks;
    else text += ' ';
    i = end;
  }
  if (text.size() <= kMaxQuotedBody) return text;
  size_t cut = kMaxQuotedBody;
  // Back to the first byte of a UTF-8 sequence, so that no character is split.
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
  return Sprintf("%s ... [cut: %d bytes in all]", text.substr(0, cut), body.size());
}

std::string DescribeBody(const Response& resp) {
  std::string type = MediaType(HeaderValue(resp.headers, "Content-Type"));
  if (type.empty()) type = "no content type";
  if (resp.body.empty()) return type + ", empty body";
  return Sprintf(resp.body.size() == 1 ? "%s, %d byte" : "%s, %d bytes", type, resp.body.size());
}

bool IsJSON(std::string_view text) { return nlohmann::json::accept(text.begin(), text.end()); }

}  // namespace qox::httpclient
