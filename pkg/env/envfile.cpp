#include "pkg/env/envfile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "pkg/fsutil/staged.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/gofmt/gofmt.h"
#include "pkg/log/log.h"

namespace qox::env {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsNameChar(char c) { return IsAsciiAlnum(c) || c == '_' || c == '.'; }
bool IsRefChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

bool ValidName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), IsNameChar);
}

class Parser {
 public:
  Parser(std::string text, uint64_t limit) : s_(std::move(text)), limit_(limit) {}

  Result<EnvMap> Run() {
    while (SkipToStatement()) {
      auto name = ParseName();
      if (!name) return Fail(name.error());
      auto value = ParseValue(*name);
      if (!value) return Fail(value.error());
      if (overLimit_) return Fail(TooLarge(*name));
      std::string& slot = vars_[*name];
      total_ = total_ - slot.size() + value->size();
      slot = std::move(*value);
    }
    return std::move(vars_);
  }

 private:
  bool AtEnd() const { return p_ >= s_.size(); }

  // Skips white space, line ends and comment lines; false at the end.
  bool SkipToStatement() {
    while (!AtEnd()) {
      char c = s_[p_];
      if (IsBlank(c) || c == '\n') {
        ++p_;
      } else if (c == '#') {
        size_t nl = s_.find('\n', p_);
        p_ = nl == std::string::npos ? s_.size() : nl;
      } else {
        return true;
      }
    }
    return false;
  }

  // A bad name is reported by its line alone: a line without a separator may
  // well be part of a value (a wrapped key), so none of its text is shown.
  Err BadName(size_t start) const {
    size_t line = 1 + static_cast<size_t>(std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    return Errorf("unexpected character in variable name on line %d", line);
  }

  Result<std::string> ParseName() {
    if (s_.compare(p_, 6, "export") == 0 && p_ + 6 < s_.size() && IsBlank(s_[p_ + 6])) {
      p_ += 6;
      while (!AtEnd() && IsBlank(s_[p_])) ++p_;
    }
    size_t start = p_;
    while (!AtEnd() && IsNameChar(s_[p_])) ++p_;
    std::string name = s_.substr(start, p_ - start);
    while (!AtEnd() && IsBlank(s_[p_])) ++p_;
    char c = AtEnd() ? '\n' : s_[p_];
    if ((c != '=' && c != ':') || name.empty()) return Fail(BadName(start));
    ++p_;
    return name;
  }

  // References can double a value on every line ("A=$A$A"): the values
  // together may not grow past the document size limit.
  Err TooLarge(const std::string& name) const {
    return Errorf("value of %s: the variables grow past %d bytes when references are expanded", name, limit_);
  }

  // Appends the reference at s_[p_] == '$' (expanded) or a plain "$".
  void Reference(std::string& out) {
    size_t q = p_ + 1;
    bool braced = q < s_.size() && s_[q] == '{';
    if (braced) ++q;
    size_t nameStart = q;
    while (q < s_.size() && IsRefChar(s_[q])) ++q;
    std::string_view name(s_.data() + nameStart, q - nameStart);
    if (name.empty() || (braced && (q >= s_.size() || s_[q] != '}'))) {
      out += '$';
      ++p_;
      return;
    }
    if (braced) ++q;
    auto it = vars_.find(std::string(name));
    if (it != vars_.end()) {
      if (total_ + out.size() + it->second.size() > limit_) overLimit_ = true;
      else out += it->second;
    }
    p_ = q;
  }

  Result<std::string> ParseValue(const std::string& name) {
    bool blankBefore = false;
    while (!AtEnd() && IsBlank(s_[p_])) {
      ++p_;
      blankBefore = true;
    }
    if (AtEnd()) return std::string();
    char q = s_[p_];
    if (q == '"' || q == '\'') return ParseQuoted(name, q);

    size_t eol = s_.find('\n', p_);
    if (eol == std::string::npos) eol = s_.size();
    size_t end = eol;
    for (size_t i = p_; i < eol; ++i) {
      if (s_[i] == '#' && (i == p_ ? blankBefore : IsBlank(s_[i - 1]))) {
        end = i;
        break;
      }
    }
    while (end > p_ && IsBlank(s_[end - 1])) --end;
    std::string out;
    while (p_ < end) {
      char c = s_[p_];
      if (c == '\\' && p_ + 1 < end && s_[p_ + 1] == '$') {
        out += '$';
        p_ += 2;
      } else if (c == '$') {
        Reference(out);
        if (p_ > end) p_ = end;
      } else {
        out += c;
        ++p_;
      }
    }
    p_ = eol;
    return out;
  }

  Result<std::string> ParseQuoted(const std::string& name, char quote) {
    ++p_;
    std::string out;
    while (!AtEnd()) {
      char c = s_[p_];
      if (c == quote) {
        ++p_;
        return out;
      }
      if (c == '\\' && p_ + 1 < s_.size()) {
        char n = s_[p_ + 1];
        if (quote == '\'') {
          // Literal text; an escaped quote does not end the value.
          out += c;
          out += n;
        } else if (n == 'n') {
          out += '\n';
        } else if (n == 'r') {
          out += '\r';
        } else {
          out += n;
        }
        p_ += 2;
        continue;
      }
      if (c == '$' && quote == '"') {
        Reference(out);
        continue;
      }
      out += c;
      ++p_;
    }
    return Fail(Errorf("unterminated quoted value %s", name));
  }

  std::string s_;
  size_t p_ = 0;
  EnvMap vars_;
  uint64_t limit_;
  uint64_t total_ = 0;  // bytes of all values in vars_
  bool overLimit_ = false;
};

// A value that reads back as itself when written bare: a decimal integer in
// canonical form.
bool IsCanonicalInt(std::string_view v) {
  long long n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || ptr != v.data() + v.size()) return false;
  return std::to_string(n) == v;
}

std::string QuoteValue(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '!': out += "\\!"; break;
      case '$': out += "\\$"; break;
      case '`': out += "\\`"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

Result<EnvMap> ParseDotenv(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    s += text[i];
  }
  auto limit = fsutil::MaxDocumentSize();
  if (!limit) return Fail(limit.error());
  return Parser(std::move(s), *limit).Run();
}

Result<std::string> MarshalDotenv(const EnvMap& vars) {
  std::vector<std::string> lines;
  lines.reserve(vars.size());
  for (const auto& [name, value] : vars) {
    if (!ValidName(name)) return Fail(Errorf("invalid variable name %q", name));
    lines.push_back(name + "=" + (IsCanonicalInt(value) ? value : QuoteValue(value)));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

Result<EnvMap> ReadEnv(const std::string& path) {
  auto text = fsutil::ReadDocument(path);  // an empty path fails to open (no such file)
  if (!text) return Fail(Errorf("Error opening env file %q: %w", fsutil::RelativeToWorkingDir(path), text.error()));
  auto vars = ParseDotenv(*text);
  if (!vars) {
    return Fail(Errorf("Error parsing env file %q: %w", fsutil::RelativeToWorkingDir(path), vars.error()));
  }
  return vars;
}

Err WriteEnv(const std::string& path, const EnvMap& vars) {
  auto text = MarshalDotenv(vars);
  if (!text) return Errorf("Cannot process environment variables: %w", text.error());
  if (Err err = fsutil::WriteOrStage(path, *text, 0644)) return Errorf("Unable to create environment file: %w", err);
  return nullptr;
}

Result<EnvMap> MergeEnv(const std::string& firstFile, const std::vector<std::string>& files, const EnvMap& vars) {
  std::vector<std::string> all;
  if (!firstFile.empty()) all.push_back(firstFile);
  all.insert(all.end(), files.begin(), files.end());
  EnvMap merged;
  // What these files and values hold goes to a connector, a build or the
  // control plane: connection strings, passwords and service tokens among
  // it. Every value is hidden from the log and the usage event.
  for (const std::string& f : all) {
    auto read = ReadEnv(f);
    if (!read) return Fail(Errorf("read env file %q: %w", f, read.error()));
    for (auto& [k, v] : *read) {
      log::RegisterSecretValue(v);
      merged[k] = std::move(v);
    }
  }
  for (const auto& [k, v] : vars) {
    log::RegisterSecretValue(v);
    merged[k] = v;
  }
  return merged;
}

Result<EnvMap> ParseEnvVars(const std::vector<std::string>& texts) {
  EnvMap vars;
  for (const std::string& t : texts) {
    size_t eq = t.find('=');
    if (eq == std::string::npos) return Fail(Errorf("unable to parse env var %q", t));
    vars[t.substr(0, eq)] = t.substr(eq + 1);
  }
  return vars;
}

Result<std::vector<std::string>> ParseEnvFiles(const std::vector<std::string>& paths, const std::string& base) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) {
    out.push_back(!p.empty() && p[0] == '/' ? p : fsutil::JoinClean(base, p));
  }
  return out;
}

nlohmann::json TransformEnvMap(const EnvMap& vars) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, v] : vars) out[k] = v;
  return out;
}

}  // namespace qox::env
