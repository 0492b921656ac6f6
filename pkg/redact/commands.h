// A command line's password options wherever a text prints one: as a shell
// line, or as an argument list a program prints (a JSON array, Node's
// "spawnargs: [ 'login', '--password', 'X' ]", Python's argv list). The
// options are those the programs document for a password, per program:
// qox's own "-p" is "--project". Internal to pkg/redact; args.cpp reads a
// command line's words by the same table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/redact/names.h"
#include "pkg/redact/reader.h"

namespace qox::redact::internal {

// A program whose own short option takes a password.
enum class Program : uint8_t { None, Docker, MySQL, Sshpass, Sqlcmd, RedisCli, OpenSSL };

inline constexpr std::pair<std::string_view, Program> kPrograms[] = {
    {"docker", Program::Docker},    {"mysql", Program::MySQL},       {"mysqldump", Program::MySQL},
    {"mysqladmin", Program::MySQL}, {"mariadb", Program::MySQL},     {"sshpass", Program::Sshpass},
    {"sqlcmd", Program::Sqlcmd},    {"redis-cli", Program::RedisCli}, {"openssl", Program::OpenSSL}};

// The program a word of a line names, the word without a "/" ("mysql").
inline Program ProgramOfWord(std::string_view word) {
  if (word.size() < 5 || word.size() > 10) return Program::None;
  for (const auto& [name, p] : kPrograms)
    if (word == name) return p;
  return Program::None;
}

// The program a word names, by its last part after "/" ("/usr/bin/mysql").
inline Program ProgramOf(std::string_view word) {
  if (const size_t slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return ProgramOfWord(word);
}

// The words a line's watcher looks at after a program's options, by their
// length and first letter (in either case): the programs' names, docker's
// "login", Redis's "AUTH" and "requirepass". Most words of a text are
// none of them, and cost this one look.
inline constexpr size_t kLongestCommandWord = 11;
inline constexpr auto kCommandWordStarts = [] {
  std::array<std::array<bool, 26>, kLongestCommandWord + 1> t{};
  for (const auto& [name, p] : kPrograms) t[name.size()][name[0] - 'a'] = true;
  for (std::string_view w : {"login", "auth", "requirepass"}) t[w.size()][w[0] - 'a'] = true;
  return t;
}();
inline bool MayBeCommandWord(std::string_view word) {
  if (word.size() > kLongestCommandWord) return false;
  const char c = static_cast<char>(word[0] | 0x20);
  return c >= 'a' && c <= 'z' && kCommandWordStarts[word.size()][c - 'a'];
}

// A program's password option: its letter, and whether the password is the
// next word ("sshpass -p X") or joined to it ("mysql -pX", which alone asks
// for one).
struct PasswordOption {
  char letter = 0;
  bool nextWord = false;
};
inline PasswordOption PasswordOptionOf(Program p) {
  switch (p) {
    case Program::Docker: return {'p', true};  // "docker login -p X"
    case Program::MySQL: return {'p', false};
    case Program::Sshpass: return {'p', true};
    case Program::Sqlcmd: return {'P', true};
    case Program::RedisCli: return {'a', true};
    default: return {};
  }
}

// The words after which the next ones are a password, whatever the program:
// Redis's "AUTH [user] X" (in any case after redis-cli) and "requirepass
// X" (also the server's option "--requirepass X"); 0 for a word that is
// none.
inline int PasswordWordsAfter(std::string_view word, Program p) {
  if (word == "AUTH" || (p == Program::RedisCli && EqualFold(word, "auth"))) return 2;
  if (word.starts_with("--")) word.remove_prefix(2);
  if (EqualFold(word, "requirepass")) return 1;
  return 0;
}

// The rule over a line's tokens (redact.cpp's machine gives it each one).
class CommandWords {
 public:
  CommandWords(std::string_view t, Reader& r, std::vector<Span>& hidden) : t_(t), n_(t.size()), r_(r), hidden_(hidden) {}

  void Read(const Token& tok) {
    if (tok.kind != Tok::Blanks) lastMark_ = tok.kind == Tok::Other ? tok.ch : 0;
    if (value_ != ValueState::None && tok.begin >= valueBegin_ && ReadValue(tok)) {
      Keep(tok);
      return;
    }
    if (word_.on) {
      EndWord(tok);
      if (value_ != ValueState::None && tok.begin >= valueBegin_ && ReadValue(tok)) {
        Keep(tok);
        return;
      }
    }
    switch (tok.kind) {
      case Tok::Name:
        OnName(tok);
        break;
      case Tok::Quote:
        OnQuote(tok);
        break;
      case Tok::Colon:
        // openssl's "pass:X"
        if (prev_.kind == Tok::Name && prev_.end == tok.begin && program_ == Program::OpenSSL &&
            tok.begin - prev_.begin == 4 && t_.substr(prev_.begin, 4) == "pass") {
          r_.Count(4);
          StartValue(tok.end, 1, false, true);
          if (quoteOpenedAt_ == prev_.begin && !strings_.empty()) {
            // "'pass:X Y'": the password is the rest of the quoted word.
            value_ = ValueState::Quoted;
            q_ = strings_.back();
            strings_.pop_back();
          }
        }
        break;
      case Tok::Other:
        if (tok.ch == '[') {
          if (lists_ < 8) ++lists_;
        } else if (tok.ch == ']' && lists_ > 0) {
          --lists_;
        }
        break;
      default: break;
    }
    Keep(tok);
  }

  // A line ends: a list printed over several lines (its line ends after
  // "[" or ",") goes on with its next one; anything else ends.
  // Whether a program's name or a password's option came since the last
  // call.
  bool TakeSeen() { return std::exchange(seen_, false); }

  void EndLine(size_t at) {
    if (value_ == ValueState::Bare || value_ == ValueState::Quoted) EndValue(at);
    word_.on = false;
    strings_.clear();
    prev_ = Last{Tok::LineEnd, 0, at, at};
    const bool listGoesOn =
        lists_ > 0 && (lastMark_ == '[' || lastMark_ == ',' || (value_ == ValueState::Waiting && listValue_));
    lastMark_ = 0;
    if (listGoesOn) return;
    lists_ = 0;
    program_ = Program::None;
    login_ = false;
    Clear();
  }

 private:
  enum class ValueState : uint8_t { None, Waiting, Bare, Quoted };

  struct Str {
    char q;
    uint8_t level;
  };

  // A quote: closes the innermost string it closes, or opens one (but an
  // apostrophe inside a word).
  void OnQuote(const Token& tok) {
    for (size_t k = strings_.size(); k-- > 0;) {
      if (strings_[k].q == tok.ch && strings_[k].level == tok.level) {
        strings_.resize(k);
        return;
      }
    }
    // A mark stands for the word it hid.
    if (tok.level == 0 && (prev_.kind == Tok::Name || prev_.kind == Tok::Mark) && prev_.end == tok.begin) return;
    if (strings_.size() < 8) strings_.push_back({tok.ch, tok.level});
    quoteOpenedAt_ = tok.end;
  }
  bool Closes(const Token& tok) const {
    for (const Str& s : strings_)
      if (s.q == tok.ch && s.level == tok.level) return true;
    return false;
  }
  static bool Ends(const Token& tok) {
    return tok.kind == Tok::Blanks || tok.kind == Tok::LineEnd || tok.kind == Tok::Quote ||
           (tok.kind == Tok::Other && (tok.ch == ',' || tok.ch == ']'));
  }

  // A name that may stand as a word of its own: first on the line, or after
  // blanks, a quote, "[", "," or a path's "/".
  void OnName(const Token& tok) {
    const bool starts = prev_.kind == Tok::LineEnd || prev_.kind == Tok::Blanks || prev_.kind == Tok::Quote ||
                        (prev_.kind == Tok::Other && (prev_.ch == '[' || prev_.ch == ',' || prev_.ch == '/'));
    if (!starts) return;
    const size_t len = tok.end - tok.begin;
    // "-pX": a program's password joined to its option.
    if (len > 2 && t_[tok.begin] == '-' && t_[tok.begin + 1] != '-') {
      const PasswordOption o = PasswordOptionOf(program_);
      r_.Count(2);
      if (o.letter == t_[tok.begin + 1] && (program_ != Program::Docker || login_)) {
        StartValue(tok.begin + 2, 1, false, true);
        ReadValue(tok);
        return;
      }
    }
    if (len > 40 || (t_[tok.begin] != '-' && !MayBeCommandWord(std::string_view(t_.data() + tok.begin, len)))) return;
    word_ = Word{true, tok.begin, tok.end, prev_.kind == Tok::Quote && quoteOpenedAt_ == tok.begin};
  }

  // The word the name stood as, once the token after it shows where it ends.
  void EndWord(const Token& next) {
    word_.on = false;
    const Word w = word_;
    if (next.begin != w.end) return;
    // "-p'X'": a quote right after the option, which closes no string it
    // stands in, starts the password.
    const bool joinedQuote = next.kind == Tok::Quote && !Closes(next);
    if (next.kind == Tok::Equals && w.end - w.begin == 2 && t_[w.begin] == '-') {
      // "-p=X"
      r_.Count(2);
      const PasswordOption o = PasswordOptionOf(program_);
      if (o.letter == t_[w.begin + 1] && (program_ != Program::Docker || login_)) StartValue(next.end, 1, false, true);
      return;
    }
    if (!Ends(next)) return;
    const std::string_view text(t_.data() + w.begin, w.end - w.begin);
    r_.Count(text.size());
    const bool quoted = w.quoted && next.kind == Tok::Quote && !joinedQuote;
    if (text.size() > 2 && text[0] == '-' && text[1] == '-') {
      // A long option printed in a list; the grammar reads one on a line.
      const std::string_view name = text.substr(2);
      const bool secret = IsSecretName(name) && !IsSwitchOption(name);
      // Quoted or not: a second pass may read it as quoted, where a hidden
      // run before it held a quote.
      seen_ |= secret;
      if (quoted && secret) {
        StartValue(next.end, 1, true, false, true);
      } else if (PasswordWordsAfter(text, program_) != 0) {
        StartValue(next.end, 1, quoted, false);
      }
      return;
    }
    if (text.size() == 2 && text[0] == '-') {
      const PasswordOption o = PasswordOptionOf(program_);
      if (o.letter != text[1] || (program_ == Program::Docker && !login_)) return;
      if (joinedQuote) {
        StartValue(next.begin, 1, false, true);
      } else if (o.nextWord) {
        StartValue(next.end, 1, quoted, false);
      }
      return;
    }
    // Only a word that may be a program's or a password's is looked at.
    if (!MayBeCommandWord(text)) return;
    if (const Program p = ProgramOfWord(text); p != Program::None) {
      program_ = p;
      login_ = false;
      seen_ = true;
      return;
    }
    if (program_ == Program::Docker && text == "login") {
      login_ = true;
      return;
    }
    if (const int words = PasswordWordsAfter(text, program_)) StartValue(next.end, words, quoted, false);
  }

  // The words after an option: `words` of them are passwords, from `at` on
  // (`joined`: right there, else after blanks, or a "," of a list).
  void StartValue(size_t at, int words, bool inList, bool joined, bool noOption = false) {
    value_ = joined ? ValueState::Bare : ValueState::Waiting;
    seen_ = true;
    valueBegin_ = at;
    words_ = words;
    listValue_ = inList;
    noOption_ = noOption;
    joinedStart_ = joined;
  }

  // A token of a value; false when the value is over and the token is read
  // as any other.
  bool ReadValue(const Token& tok) {
    switch (value_) {
      case ValueState::Waiting:
        if (tok.kind == Tok::Blanks || (tok.kind == Tok::LineEnd && listValue_)) return true;
        if (tok.kind == Tok::Other && tok.ch == ',' && listValue_) return true;
        if (tok.kind == Tok::LineEnd || (tok.kind == Tok::Quote && Closes(tok)) ||
            (noOption_ && tok.kind == Tok::Name && t_[tok.begin] == '-') ||
            (tok.kind == Tok::Other && (tok.ch == ']' || tok.ch == '|' || tok.ch == '>' || tok.ch == ';'))) {
          Clear();
          return false;
        }
        if (tok.kind == Tok::Quote) {
          value_ = ValueState::Quoted;
          q_ = Str{tok.ch, tok.level};
          valueBegin_ = tok.end;
          return true;
        }
        value_ = ValueState::Bare;
        valueBegin_ = tok.begin;
        innerQuote_ = false;
        return ReadValue(tok);
      case ValueState::Quoted:
        if (tok.kind == Tok::Quote && tok.ch == q_.q && tok.level == q_.level) {
          EndValue(tok.begin);
          return true;
        }
        return true;
      case ValueState::Bare:
        if (joinedStart_ && tok.kind == Tok::Quote && tok.begin == valueBegin_ && !Closes(tok)) {
          // "-p'X'", "pass:'X'"
          joinedStart_ = false;
          value_ = ValueState::Quoted;
          q_ = Str{tok.ch, tok.level};
          valueBegin_ = tok.end;
          return true;
        }
        joinedStart_ = false;
        if (innerQuote_) {
          if (tok.kind == Tok::Quote && tok.ch == iq_.q && tok.level == iq_.level) innerQuote_ = false;
          return true;
        }
        if (tok.kind == Tok::Blanks || tok.kind == Tok::LineEnd || (tok.kind == Tok::Quote && Closes(tok))) {
          EndValue(tok.begin);
          return false;
        }
        if (tok.kind == Tok::Quote) {
          // a quoted part of a shell's word ("ab'c d'")
          innerQuote_ = true;
          iq_ = Str{tok.ch, tok.level};
        }
        return true;
      default: return false;
    }
  }

  void EndValue(size_t at) {
    if (at > valueBegin_ && at <= n_) Hide(valueBegin_, at);
    const bool inList = listValue_;
    if (--words_ > 0) {
      value_ = ValueState::Waiting;
      listValue_ = inList;
      joinedStart_ = false;
      return;
    }
    Clear();
  }
  void Clear() {
    value_ = ValueState::None;
    words_ = 0;
    listValue_ = false;
  }

  void Hide(size_t b, size_t e) { hidden_.push_back({static_cast<uint32_t>(b), static_cast<uint32_t>(e)}); }

  struct Word {
    bool on = false;
    size_t begin = 0, end = 0;
    bool quoted = false;  // right after a quote that opened a string
  };

  std::string_view t_;
  size_t n_;
  Reader& r_;
  std::vector<Span>& hidden_;

  // The token before, field by field: a token's copy whole would read
  // back at once the bytes its maker wrote one field at a time, which the
  // processor cannot pass on from its stores.
  struct Last {
    Tok kind = Tok::LineEnd;
    char ch = 0;
    size_t begin = 0, end = 0;
  };
  void Keep(const Token& tok) {
    prev_.kind = tok.kind;
    prev_.ch = tok.ch;
    prev_.begin = tok.begin;
    prev_.end = tok.end;
  }
  Last prev_;
  Stack<Str, 8> strings_;
  size_t quoteOpenedAt_ = SIZE_MAX;
  char lastMark_ = 0;  // the line's last token but blanks, when it is an Other
  int lists_ = 0;
  Word word_;
  Program program_ = Program::None;
  bool seen_ = false;  // a program or a password's option since TakeSeen
  bool login_ = false;

  ValueState value_ = ValueState::None;
  size_t valueBegin_ = 0;
  int words_ = 0;
  bool listValue_ = false;
  bool noOption_ = false;
  bool joinedStart_ = false;
  Str q_{}, iq_{};
  bool innerQuote_ = false;
};

}  // namespace qox::redact::internal
