#include "pkg/redact/args.h"

#include "pkg/redact/commands.h"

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

// A secret option's name: a secret's, unless the option is a switch
// ("--no-password", "--password-stdin"), as in free text.
bool IsSecretOption(std::string_view name) { return !name.empty() && IsSecretName(name) && !internal::IsSwitchOption(name); }

std::vector<std::string> RedactArgs(std::span<const std::string> words, std::string_view program) {
  using internal::Program;
  std::vector<std::string> shown;
  shown.reserve(words.size());
  NextWord next = NextWord::Word;
  Program prog = internal::ProgramOf(program);
  bool login = false;  // "docker login"
  int passwords = 0;   // the next words that are passwords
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
    if (passwords > 0) {
      --passwords;
      shown.emplace_back(kRedacted);
      continue;
    }
    // A program's own password option ("sshpass -p X", "mysql -pX"),
    // openssl's "pass:X", Redis's "AUTH X".
    const internal::PasswordOption own = internal::PasswordOptionOf(prog);
    if (own.letter != 0 && (prog != Program::Docker || login) && w.size() >= 2 && w[0] == '-' && w[1] == own.letter) {
      if (w.size() > 2) {
        shown.push_back(std::string(w.substr(0, 2)) + std::string(kRedacted));
        continue;
      }
      if (own.nextWord) passwords = 1;
    } else if (prog == Program::OpenSSL && w.size() > 5 && w.starts_with("pass:")) {
      shown.push_back("pass:" + std::string(kRedacted));
      continue;
    } else if (const int after = internal::PasswordWordsAfter(w, prog)) {
      passwords = after;
    } else if (const Program p = internal::ProgramOf(w); p != Program::None) {
      prog = p;
      login = false;
    } else if (prog == Program::Docker && w == "login") {
      login = true;
    }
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
      if (IsSecretOption(OptionName(w.substr(0, eq)))) {
        shown.push_back(Redact(w.substr(0, eq)) + "=" + std::string(kRedacted));
        continue;
      }
    } else if (IsSecretOption(OptionName(w))) {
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
  for (std::string& word : RedactArgs(args, program)) line += Literal(" ") + Redacted(std::move(word)).Encoded(quote);
  return line;
}

}  // namespace qox::redact
