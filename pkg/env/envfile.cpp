#include "pkg/env/envfile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/fsutil/staged.h"
#include "pkg/json/json.h"
#include "pkg/redact/redact.h"
#include "pkg/printf/printf.h"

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

// Where one NAME=VALUE statement lies in the text (offsets into the text
// the parser was given), and the value it defines.
struct Statement {
  size_t Begin = 0;       // its "export" or its name
  size_t NameBegin = 0, NameEnd = 0;
  size_t ValueBegin = 0;  // after the separator and the blanks after it
  size_t ValueEnd = 0;    // after the closing quote, or the trimmed end of a bare value
  std::string Name, Value;
};

class Parser {
 public:
  Parser(std::string text, uint64_t limit) : s_(std::move(text)), limit_(limit) {}

  // The statements in text order, when wanted.
  void RecordStatements(std::vector<Statement>* out) { statements_ = out; }

  Result<EnvMap> Run() {
    while (SkipToStatement()) {
      Statement st{.Begin = p_};
      auto name = ParseName(st);
      if (!name) return Fail(name.error());
      auto value = ParseValue(*name, st);
      if (!value) return Fail(value.error());
      if (overLimit_) return Fail(TooLarge(*name));
      if (statements_) {
        st.Name = *name;
        st.Value = *value;
        statements_->push_back(std::move(st));
      }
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

  Result<std::string> ParseName(Statement& st) {
    if (s_.compare(p_, 6, "export") == 0 && p_ + 6 < s_.size() && IsBlank(s_[p_ + 6])) {
      p_ += 6;
      while (!AtEnd() && IsBlank(s_[p_])) ++p_;
    }
    size_t start = p_;
    while (!AtEnd() && IsNameChar(s_[p_])) ++p_;
    st.NameBegin = start;
    st.NameEnd = p_;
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

  Result<std::string> ParseValue(const std::string& name, Statement& st) {
    bool blankBefore = false;
    while (!AtEnd() && IsBlank(s_[p_])) {
      ++p_;
      blankBefore = true;
    }
    st.ValueBegin = st.ValueEnd = p_;
    if (AtEnd()) return std::string();
    char q = s_[p_];
    if (q == '"' || q == '\'') {
      auto quoted = ParseQuoted(name, q);
      st.ValueEnd = p_;
      return quoted;
    }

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
    st.ValueEnd = end;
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
  std::vector<Statement>* statements_ = nullptr;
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

// The text with every "\r\n" read as "\n". With from, from[i] is the offset
// in text where byte i of the result starts (and from[size] is text's size).
std::string NormalizeLineEnds(std::string_view text, std::vector<size_t>* from = nullptr) {
  std::string s;
  s.reserve(text.size());
  if (from) from->reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (from) from->push_back(i);  // a "\r\n" read as "\n" starts at its "\r"
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    s += text[i];
  }
  if (from) from->push_back(text.size());
  return s;
}

Result<EnvMap> Parse(std::string_view text, std::vector<Statement>* statements = nullptr) {
  auto limit = fsutil::MaxDocumentSize();
  if (!limit) return Fail(limit.error());
  Parser parser(NormalizeLineEnds(text), *limit);
  parser.RecordStatements(statements);
  return parser.Run();
}

// How a value is written: bare when it is a canonical integer, else quoted.
std::string EncodeValue(std::string_view v) { return IsCanonicalInt(v) ? std::string(v) : QuoteValue(v); }

// One segment of an env file's text being updated: text kept as it is, or a
// statement split into the parts that an update may replace.
struct Segment {
  bool IsStatement = false;
  std::string Head;   // text: the whole segment; statement: blanks and "export" before the name
  std::string Name;
  std::string Separator;  // from the name's end to the value
  std::string Value;      // the value as written
  std::string Tail;       // the rest of its last line, with the line end
  bool AtLineStart = true;
  bool Removed = false;
  bool Changed = false;  // its value was replaced
  std::string Defines;  // the value it defines: as read, then as set
};

// The segments of text: each statement from the start of its line (or the
// end of the statement before it on that line) to the end of its last line.
std::vector<Segment> SplitSegments(std::string_view text, const std::vector<Statement>& stmts) {
  std::vector<size_t> from;
  const std::string norm = NormalizeLineEnds(text, &from);
  std::vector<Segment> out;
  size_t cursor = 0;  // in norm
  auto at = [&](size_t i) { return from[i]; };
  auto slice = [&](size_t a, size_t b) { return std::string(text.substr(at(a), at(b) - at(a))); };
  std::vector<size_t> begins(stmts.size());
  size_t prevEnd = 0;
  for (size_t i = 0; i < stmts.size(); ++i) {
    size_t b = stmts[i].Begin;
    while (b > prevEnd && IsBlank(norm[b - 1])) --b;
    begins[i] = b;
    prevEnd = stmts[i].ValueEnd;
  }
  for (size_t i = 0; i < stmts.size(); ++i) {
    const Statement& st = stmts[i];
    if (begins[i] > cursor) out.push_back(Segment{.Head = slice(cursor, begins[i])});
    size_t nl = norm.find('\n', st.ValueEnd);
    size_t end = nl == std::string::npos ? norm.size() : nl + 1;
    if (i + 1 < stmts.size()) end = std::min(end, begins[i + 1]);
    out.push_back(Segment{.IsStatement = true,
                        .Head = slice(begins[i], st.NameBegin),
                        .Name = st.Name,
                        .Separator = slice(st.NameEnd, st.ValueBegin),
                        .Value = slice(st.ValueBegin, st.ValueEnd),
                        .Tail = slice(st.ValueEnd, end),
                        .AtLineStart = begins[i] == 0 || norm[begins[i] - 1] == '\n',
                        .Defines = st.Value});
    cursor = end;
  }
  if (cursor < norm.size()) out.push_back(Segment{.Head = slice(cursor, norm.size())});
  return out;
}

std::string Render(const std::vector<Segment>& segments, std::string_view eol) {
  std::string out;
  for (const Segment& p : segments) {
    if (p.Removed) {
      // A statement after another on the same line takes that line's end.
      if (!p.AtLineStart && p.Tail.ends_with('\n')) out += eol;
      continue;
    }
    if (!p.IsStatement) {
      out += p.Head;
      continue;
    }
    // A statement after a quoted value on the same line stays there only
    // while that value still ends in its quote.
    bool sameLine = !p.AtLineStart && (out.ends_with('"') || out.ends_with('\''));
    if (!sameLine && !out.empty() && !out.ends_with('\n')) out += eol;
    out += p.Head + p.Name + p.Separator + p.Value;
    // A comment right after an empty value needs a blank before it once
    // a value is there.
    if (p.Changed && p.Tail.starts_with('#')) out += ' ';
    out += p.Tail;
  }
  if (!out.empty() && !out.ends_with('\n')) out += eol;
  return out;
}

// The last statement that defines name, not removed; nullptr when none.
Segment* LastDefinition(std::vector<Segment>& segments, std::string_view name) {
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (it->IsStatement && !it->Removed && it->Name == name) return &*it;
  }
  return nullptr;
}

void RemoveDefinitions(std::vector<Segment>& segments, std::string_view name, const Segment* keep = nullptr) {
  for (Segment& p : segments) {
    if (p.IsStatement && p.Name == name && &p != keep) p.Removed = true;
  }
}

}  // namespace

EnvUpdate EnvUpdate::Set(std::string name, std::string value) {
  return EnvUpdate{.Name = std::move(name), .Value = std::move(value)};
}
EnvUpdate EnvUpdate::Rename(std::string from, std::string to) {
  return EnvUpdate{.Name = std::move(from), .NewName = std::move(to)};
}

Result<EnvMap> ParseDotenv(std::string_view text) { return Parse(text); }

Result<std::string> UpdateEnvText(std::string_view text, const std::vector<EnvUpdate>& updates) {
  for (const EnvUpdate& u : updates) {
    for (const std::string* name : {&u.Name, &u.NewName}) {
      if (name == &u.NewName && u.NewName.empty()) continue;
      if (!ValidName(*name)) return Fail(Errorf("invalid variable name %q", *name));
    }
  }
  std::vector<Statement> stmts;
  auto before = Parse(text, &stmts);
  if (!before) return Fail(before.error());
  std::vector<Segment> segments = SplitSegments(text, stmts);
  const size_t firstLF = text.find('\n');
  const std::string_view eol = firstLF != text.npos && firstLF > 0 && text[firstLF - 1] == '\r' ? "\r\n" : "\n";

  // What each name must read back as afterwards (nullopt: undefined).
  std::map<std::string, std::optional<std::string>> want;
  std::vector<std::pair<Segment*, std::string>> renamed;  // and the value each must keep
  // Segments are appended while pointers to them are held.
  segments.reserve(segments.size() + updates.size());
  for (const EnvUpdate& u : updates) {
    if (!u.NewName.empty()) {
      Segment* p = LastDefinition(segments, u.Name);
      if (!p || u.NewName == u.Name) continue;
      RemoveDefinitions(segments, u.NewName);
      RemoveDefinitions(segments, u.Name, p);
      p->Name = u.NewName;
      want[u.Name] = std::nullopt;
      want[u.NewName] = p->Defines;
      renamed.emplace_back(p, p->Defines);
      continue;
    }
    if (Segment* p = LastDefinition(segments, u.Name)) {
      p->Value = EncodeValue(u.Value);
      p->Defines = u.Value;
      p->Changed = true;
    } else {
      segments.push_back(Segment{.IsStatement = true, .Name = u.Name, .Separator = "=", .Value = EncodeValue(u.Value),
                             .Tail = std::string(eol), .Defines = u.Value});
    }
    want[u.Name] = u.Value;
  }

  // A renamed statement keeps its value's text unless the references in it
  // would now read differently; then it gets its value as read.
  auto check = [&](const std::string& out) -> Result<bool> {
    auto after = Parse(out);
    if (!after) return Fail(after.error());
    for (const auto& [name, value] : want) {
      auto it = after->find(name);
      if (value ? (it == after->end() || it->second != *value) : it != after->end()) return false;
    }
    return true;
  };
  std::string out = Render(segments, eol);
  auto ok = check(out);
  if (ok && !*ok && !renamed.empty()) {
    for (auto& [p, value] : renamed) {
      p->Value = EncodeValue(value);
      p->Changed = true;
    }
    out = Render(segments, eol);
    ok = check(out);
  }
  if (!ok) return Fail(Errorf("the updated env file does not read back: %w", ok.error()));
  if (!*ok) return Fail(NewError("the updated env file does not read back as written"));
  return out;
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

Err UpdateEnvFile(const std::string& path, const std::vector<EnvUpdate>& updates) {
  auto text = fsutil::ReadDocument(path);
  if (!text) {
    if (!IsNotExist(text.error())) {
      return Errorf("Error opening env file %q: %w", fsutil::RelativeToWorkingDir(path), text.error());
    }
    // A missing file is created, also when nothing is set in it: the caller
    // may say that it exists now.
    EnvMap vars;
    for (const EnvUpdate& u : updates) {
      if (u.NewName.empty()) vars[u.Name] = u.Value;
    }
    return WriteEnv(path, vars);
  }
  if (updates.empty()) return nullptr;
  auto updated = UpdateEnvText(*text, updates);
  if (!updated) return Errorf("Cannot process environment variables: %w", updated.error());
  if (*updated == *text) return nullptr;
  if (Err err = fsutil::WriteOrStage(path, *updated, 0644)) return Errorf("Unable to create environment file: %w", err);
  return nullptr;
}

Result<EnvMap> MergeEnv(const std::string& firstFile, const std::vector<std::string>& files, const EnvMap& vars) {
  std::vector<std::string> all;
  if (!firstFile.empty()) all.push_back(firstFile);
  all.insert(all.end(), files.begin(), files.end());
  EnvMap merged;
  // What these files and values hold goes to a connector, a build or the
  // control plane: connection strings, passwords and service tokens among
  // it. Their secrets are hidden from the log and the usage event; ordinary
  // values (a host, an environment's name) stay readable.
  for (const std::string& f : all) {
    auto read = ReadEnv(f);
    if (!read) return Fail(Errorf("read env file %q: %w", f, read.error()));
    for (auto& [k, v] : *read) {
      redact::RegisterEnvVar(k, v);
      merged[k] = std::move(v);
    }
  }
  for (const auto& [k, v] : vars) {
    redact::RegisterEnvVar(k, v);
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
