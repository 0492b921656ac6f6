#include "pkg/redact/args.h"

namespace qox::redact {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameByte(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-'; }
bool IsBlankByte(char c) { return c == ' ' || c == '\t'; }

bool IsName(std::string_view s) {
  if (s.empty() || !IsLetter(s.front())) return false;
  for (char c : s)
    if (!IsNameByte(c)) return false;
  return true;
}

bool EndsWithFold(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s.remove_prefix(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The name of an option word ("--api-key" and "-token" give "api-key" and
// "token"); empty for a word that is not an option.
std::string_view OptionName(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return {};
  word.remove_prefix(word[1] == '-' ? 2 : 1);
  return IsName(word) ? word : std::string_view{};
}

// A header line ("Authorization: Bearer X") whose name is secret, with its
// value hidden (an Authorization header's scheme kept); else the line as
// Redact shows it.
std::string HeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsName(line.substr(0, colon)) || !IsSecretName(line.substr(0, colon))) {
    return Redact(line);
  }
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  size_t start = 0;
  while (start < value.size() && IsBlankByte(value[start])) ++start;
  if (start == value.size()) return Redact(line);
  // "Bearer X", "Basic X": the scheme is a word of letters followed by blanks
  // and the credential.
  if (EndsWithFold(name, "authorization")) {
    size_t end = start;
    while (end < value.size() && IsLetter(value[end])) ++end;
    size_t cred = end;
    while (cred < value.size() && IsBlankByte(value[cred])) ++cred;
    if (end > start && cred > end && cred < value.size()) start = cred;
  }
  return Redact(name) + ":" + std::string(value.substr(0, start)) + std::string(kRedacted);
}

// An environment entry: NAME=value shows the name only.
std::string EnvEntry(std::string_view entry) {
  const size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return Redact(entry);
  return Redact(entry.substr(0, eq)) + "=" + std::string(kRedacted);
}

// What the next word is, after an option that takes it.
enum class NextWord { Word, SecretValue, Header, EnvEntry };

}  // namespace

std::vector<std::string> RedactArgs(std::span<const std::string> words) {
  std::vector<std::string> shown;
  shown.reserve(words.size());
  NextWord next = NextWord::Word;
  for (const std::string& word : words) {
    const NextWord taken = next;
    next = NextWord::Word;
    if (taken == NextWord::Header) {
      shown.push_back(HeaderLine(word));
      continue;
    }
    if (taken == NextWord::EnvEntry) {
      shown.push_back(EnvEntry(word));
      continue;
    }
    if (taken == NextWord::SecretValue && !word.starts_with("--")) {
      shown.emplace_back(kRedacted);
      continue;
    }
    const std::string_view w = word;
    if (w == "-H" || w == "--header") {
      next = NextWord::Header;
    } else if (w == "-e" || w == "--env") {
      next = NextWord::EnvEntry;
    } else if (w.starts_with("--header=")) {
      shown.push_back("--header=" + HeaderLine(w.substr(9)));
      continue;
    } else if (w.starts_with("--env=")) {
      shown.push_back("--env=" + EnvEntry(w.substr(6)));
      continue;
    } else if (const size_t eq = w.find('='); eq != std::string_view::npos) {
      if (std::string_view name = OptionName(w.substr(0, eq)); !name.empty() && IsSecretName(name)) {
        shown.push_back(Redact(w.substr(0, eq)) + "=" + std::string(kRedacted));
        continue;
      }
    } else if (std::string_view name = OptionName(w); !name.empty() && IsSecretName(name)) {
      next = NextWord::SecretValue;
    }
    shown.push_back(Redact(w));
  }
  return shown;
}

Redacted RedactCommandLine(std::string_view program, std::span<const std::string> args, Quoting quote) {
  // Every word went through Redact once, raw (RedactArgs); the blanks and
  // the quoting are the redactor's own.
  Redacted line = RedactRaw(program);
  for (std::string& word : RedactArgs(args)) line += Literal(" ") + Redacted(std::move(word)).Encoded(quote);
  return line;
}

}  // namespace qox::redact
