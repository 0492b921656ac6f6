// The redactor: which texts are secrets, and one pass over a text that
// replaces them by "[REDACTED]".
//
// Its files, one for each family of tokens: reader.h (the character
// classes and the token reader), names.h and names.cpp (the rule for
// names and the decision table kRules), credentials.h and credentials.cpp
// (a credential's forms, URIs, an env var's secrets), netrc.h (netrc and
// .pgpass lines), commands.h (a command line's password options, printed
// as a line or a list), registry.h and registry.cpp (the registered
// values), decoded.h and decoded.cpp (the decoded view they are found on),
// and this one: the pass over a line's tokens, its values, and the output.
//
// It is built in two layers. A token reader goes over the text once, left to
// right, and by a table of character classes cuts it into tokens:
//
//   name      letters, digits, "_", ".", "-" ("DB_PASSWORD", "X-Api-Key",
//             "app.secret"); a run of five dashes is no part of a name
//   blanks    spaces and tabs
//   line end  "\n", "\r\n" or a lone "\r"
//   quote     '"' or "'", with the backslashes before it: none is a quote
//             of the text, one (\") a quote inside a JSON string, three
//             (\\\") inside a JSON string inside a JSON string
//   ":"  "="  "=>"  "://" (also written ":\/\/" inside JSON)
//   PEM       "-----BEGIN label-----" and "-----END" (a "-----BEGIN "
//             whose label does not end so is its dashes, then words)
//   mark      our own "[REDACTED]", and a registered value found in the
//             text: the reader reads either as one mark, so that a second
//             pass over the output reads the tokens the first one read
//   escape    a terminal's control sequence ("\e[36m"), which the grammar
//             passes over as if it were not there
//   other     any other byte, one token each ("/", "@", "[", "&", ...)
//
// A text is read in three passes, each linear: the registered values'
// automaton (when any are registered), the token reader with the decisions
// below, and the copy to the output. A text with a line where the grammar
// and a rule that watches the line's tokens met (below) is read so again,
// output after output, until a reading hides nothing more. The reader
// reads each byte once; a look ahead (a PEM line, the mark, "://", a run
// of dashes inside a name, an escape's parameters) reads a few bytes that
// are then read again. The
// decisions look at a token's text again a bounded number of times: a
// name's quick pre-check, its class (kept for the next few short names of
// the same text and the last long one, as a text repeats its keys), a
// quoted name's form, a value's switch word, a credential's form, a netrc
// keyword, a URI's user or port, a YAML block's marks and its key line's
// prefix (and each later line's), a PEM label. In test builds the reads
// are counted, and a property test holds them under kMaxReadsPerByte times
// the text's length on generated hostile text (redact.h says what makes up
// that bound).
//
// A decision table then works over each token with the state of its line:
// where the line starts, which quoted strings and brackets are open, and a
// name waiting for what follows it. The grammar it reads:
//
//   pair      name "=" value            anywhere (env lines, flags, query
//             name "=>" value           strings, attributes, hashes, INI,
//             name blanks "=" value     TOML, properties), blanks before
//                                       "=" or "=>" or none; ":=" reads as
//                                       ":" where that starts a value, else
//                                       as "="
//             name ":" value            a header, YAML or record field (see
//                                       the table kRules): anywhere, after
//                                       any prefix ("app-1  | password: x",
//                                       "level=warn token: x"); a dotted
//                                       name ("secrets.env") only at a key's
//                                       place unless its last part is a
//                                       secret's ("db.password")
//             quoted ":" value          a JSON member: "name", 'name' or
//                                       \"name\" at a member's place (after
//                                       "{", "," or first on a line), or
//                                       anywhere when it is one name
//             "--" name blanks value    an option's value ("--password X")
//             "<" name ">" text "<"     an XML element
//             "name": N, "value": V     a name/value pair: V when N is secret
//   value     quoted                    to its closing quote (a quote of an
//                                       enclosing string ends it too)
//             "[" or "{" ...            a list or a map, to its closing
//                                       bracket: every element
//             scheme credential         "Bearer X", "Basic X", "token X",
//                                       "pat X": a header keeps its scheme,
//                                       a pair hides both
//             PEM block                 to its END line
//             "|" or ">"                a YAML block: its more indented lines
//                                       (after the prefix its key's line
//                                       had, each line's text on its own)
//             a key's value that runs   goes on in the lines more indented
//             to its line's end         than its key: a YAML value's next
//                                       lines ("password:" then "  x"), a
//                                       header's folded lines
//             a member's value          may stand on the next line, more
//                                       indented than its name
//             word                      to a blank, "&", ",", ";", a bracket
//                                       it did not open, or the end of the
//                                       string it stands in; a quote inside
//                                       it is a part of it
//             a header's or a Cookie's  to the line's end (or the string's),
//                                       whatever quotes it holds: a
//                                       credential header first on its line,
//                                       a Cookie anywhere
//   uri       scheme "://" user ":" password "@" host ...; a user name
//             that reads as a credential ("https://ghp_x@host")
//   scheme    ("bearer" | "basic" | "token") credential, under any name or
//             none
//   netrc     "machine" or "default" anywhere on a line, then keyword/value
//             pairs to the line's end (lines that start with a keyword go
//             on with it, blank lines between); the values of "password",
//             "passwd" and "account" are hidden when the whole line reads
//             so (no value ends with ":")
//   .pgpass   host:port:db:user:password, alone on its line, no blanks but
//             after the password, a field's own ":" escaped ("\\:")
//   jdbc      "jdbc:oracle:<driver>:user/PASSWORD@address"
//   .ppk      "Private-Lines: N" first on a line: the N lines after it
//   PEM       "-----BEGIN ... PRIVATE KEY-----" ... "-----END"
//   registered values (env files, qox's own environment, "-e" values, the
//             stored token) as written and on the text's decoded view:
//             escaped for JSON (at any depth) or Go, percent-encoded, as
//             HTML entities, quotes doubled (decoded.h)
//   command   a program's password option: "docker login -p X", "mysql
//             -pX", "sshpass -p X", "sqlcmd -P X", "redis-cli -a X",
//             openssl's "pass:X", Redis's "AUTH X" and "requirepass X"; a
//             secret option's value in a printed argument list
//             (["--password","X"], [ 'login', '--password', 'X' ])
//
// The heuristics, each a guess about text no grammar describes:
// - A key's place (a "line start"): first on the line after its indentation
//   and a list's "-", a trace's ">" or "<", a comment's "#" or a "*"; or
//   first inside a printed record's "{" or a printed map's "map[", or after
//   a blank or "," inside one ("{Host:db User:app}", "map[key:users]"). A
//   "," elsewhere and the start of a quoted string are no key's place: a
//   secret's name there hides a word ("failed, password: [REDACTED]
//   short"), not the rest of the line; before ":" right after a word of a
//   sentence (two to sixteen letters, not all capitals, no pair's value),
//   a plural one names a list ("Allowed keys: a, b") and "OAuth" the
//   protocol ("Unable to perform OAuth: state ..."), and hide nothing;
//   after a log's prefix they are keys ("app-1  | credentials: x"), and
//   before "=" a pair's names. A name right after
//   "/", "\" or "~" (not our mark's "/")
//   is part of a path ("/home/u/.ssh/id_rsa: permission denied") and never
//   a key.
// - Quotes: an apostrophe right after a word opens no string ("it's"),
//   nor one right after a mark (which stands for the word it hid); a
//   double quote there does ("abc\"password\": \"x\""). A quote after a
//   blank and right before a name opens a string, though one is open
//   ("unterminated \"abc in \"password\": \"x\"": the first was never
//   closed); a double quote that closes a string right before a name
//   and a double quote after it opens the name's string too ("x
//   \"abc\"password\": \"x\""). The quotes before a secret's name say
//   where its value ends, never whether it is hidden: a value's first quote
//   that would close a string open before the name opens the value, unless
//   what follows can be no value (`{"m":"password="}`), so a stray quote
//   (`size 27" monitor, password="x"`) or a string left open (`say "hi
//   password="x"`) hides the value; such a value's own quote before what
//   may be a value goes on inside it.
// - "map[...]": the "[" of a header's value is the list of a printed
//   map ("map[Authorization:[pat X]]"): the value runs inside it.
// - Trimming: a name's trailing "." or "-" is a sentence's full stop or a
//   dash, not the name's ("token." ends a sentence).
// - A credential after a scheme, outside a secret's value: a Bearer's
//   holds a digit or a mark, or has twenty letters or more, or follows "="
//   or a quote and is no lower-case word ("Bearer of bad news", "Bearer
//   JWT", "missing Bearer Token" are sentences); a token's reads as a
//   credential: a letter, and eight characters or more with a digit or one
//   of "_-.+/=~", or twenty or more ("the token 2024-01-01 expired" is a
//   date); a Basic's is base64 of "user:password" or reads as a
//   credential. A credential holds "=" only as its padding at the end:
//   "bearer expires_in=3600" is a pair, "Bearer realm=\"api\"" a challenge.
//   It goes on through a JSON escape at any depth ("abc\\u002B9"), so that
//   no end of it is left behind a backslash.
// - A URI's user name is a credential when it reads as one and holds a
//   digit, or has twenty characters or more.
// - A name longer than 256 characters (kMaxName) is no name: nothing is
//   decided by it.
// - A switch's word ("true", "false", "null", "none", "enabled",
//   "disabled", "nil", "<nil>") is no secret: hiding it hides nothing and
//   garbles every line that holds it.
//
// The decision table kRules decides what a secret name's value is by the
// name's class, its place and what follows it. These decide outside it:
// - the name's class (Classify): a Cookie by its name, a credential header
//   by a dash or "Authorization" unquoted, a dotted name, a lone word;
// - a field's word mid-line keeps its scheme, as a header's does ("failed
//   with token: Bearer [REDACTED]");
// - a quoted name is a member's (Place::Member) at a member's place, or
//   anywhere when it is one name whose part after its last dot, if any, is
//   secret (IsQuotedName: "secrets.env" is a file);
// - a key's place after a "," of a line that holds a pair ("k=v, token: x");
// - an option's value (Sep::Blanks) only after "--name" that is no switch
//   ("--no-password", "--password-stdin": IsSwitchOption, names.h), and
//   only when the next word is no option ("-h") nor a shell's sign;
// - a name/value pair: a member "name" or "key" whose value is a secret's
//   name makes the next member "value" secret;
// - a scheme's credential under any name or none (EndCredential), URIs
//   (UriRule, credentials.h), netrc and .pgpass lines (netrc.h), PEM
//   blocks and YAML blocks, by their own state beside the table;
// - a switch's word is never hidden (IsSwitchWord);
// - the registered values, by the automaton, on the decoded view
//   (FindRegistered, decoded.h);
// - a command line's password options (CommandWords, commands.h), with
//   the programs they belong to;
// and outside these files: a command line's words, read as one ("-H",
// "--header", "-e", "--env", an option's next word: args.cpp), and the
// logger's fields and the usage event's values, hidden whole under a
// secret's name (RedactValue, log.cpp).
//
// What is to be hidden is gathered as spans of the input, and each run of
// hidden text is written once as "[REDACTED]". Our own mark is read as any
// other text: "password=[REDACTED]hunter2" hides "hunter2". A text is
// redacted once (the type Redacted says so), and a second pass over what
// one pass shows changes nothing: a registered value is read as the mark
// that replaces it, and each rule ends a value where the mark it leaves
// ends it again. What one rule hides inside what another reads is read
// otherwise the second time, though: a URI's password that was the "&"
// ending a pair's value ("://password:&@h"; the mark does not end it), a
// value that took a .pgpass line's fifth ":" or its blank, a netrc line's
// value that ended with ":", an escape between two hidden runs (which the
// grammar passes over), a hidden blank before a quote (which opens a
// string after a blank). So a text in which, on one line, the grammar
// started a value, a credential or a key's body, or hid text, and a URI, a
// netrc line, a JDBC address, a program's password option or a .pgpass
// line (as read, or as it reads with each hidden run as one mark) came, or
// a mark, an escape, a hidden run that ends with a blank (or with a sign
// before an apostrophe), or two of those rules met, or a scheme's
// credential and a value both started (a credential that reads on
// through the value's mark: "Basic pass:\"name\":x"), or a "-----BEGIN "
// that starts no PEM line and a mark or a hidden run came (a label that
// stopped at a registered value or a hidden "-" ends at dashes after our
// mark: "-----BEGIN s3cr3t-----BEGIN Cookie: x"), is read again from its
// output, until a reading changes nothing (at most kMaxPasses readings; a
// property test holds the result on generated text).
#include "pkg/redact/redact.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "pkg/jsontext/jsontext.h"
#include "pkg/redact/commands.h"
#include "pkg/redact/credentials.h"
#include "pkg/redact/decoded.h"
#include "pkg/redact/names.h"
#include "pkg/redact/netrc.h"
#include "pkg/redact/reader.h"
#include "pkg/redact/registry.h"

namespace qox::redact {

// The pass over a text: the grammar's machine and what it reads with.
namespace text_pass {
using namespace internal;
namespace {

// The lists of spans a pass gathers (the grammar's and the registered
// values'), which each thread keeps from pass to pass: a text hides
// thousands in a long line, and a list made anew would be grown and
// returned to the system each time. A list keeps the room the largest text
// seen took, and no more.
struct SpanLists {
  std::vector<Span> grammar, registered;
};

constexpr size_t kSpanRoom = 8;

SpanLists& SpanBuffers() {
  thread_local SpanLists lists;
  return lists;
}

bool IsCookieName(std::string_view name) { return EqualFold(name, "cookie") || EqualFold(name, "set-cookie"); }

class Machine {
 public:
  Machine(std::string_view text, const Dictionary& dict) : t_(text), n_(text.size()), r_(text), dict_(dict) {}

  std::string Run() {
    spans_.clear();
    registered_.clear();
    // Room for a span every kSpanRoom bytes at once: a list grown by
    // doubling writes twice the memory, each page of it new to a fresh
    // process. Room not written costs nothing.
    if (spans_.capacity() < n_ / kSpanRoom) spans_.reserve(n_ / kSpanRoom);
    Registered();
    Apart(registered_);
    // The reader of the tokens is a local one: its place stays in a
    // register rather than being stored and loaded again around each step.
    Reader reader(t_, registered_);
    while (!reader.Done()) Step(reader.Next());
    r_.Count(reader.Reads());
    EndLine(n_);
    EndValue(n_);
    EndBlock();
    if (pem_) Hide(pemStart_, n_);
    if (keyLines_ > 0) Hide(keyLinesStart_, n_);
    uri_.End(n_);
    jdbc_.End();
    return Output();
  }

  size_t Reads() const { return r_.Reads(); }
  // Whether a line read by the grammar was also read by a rule that
  // watches its tokens, or held a mark or a hidden blank, or two such rules
  // read one line: what one of them hid may make the other read the output
  // otherwise (RedactWith reads it again).
  bool Met() const { return met_; }

 private:
  // ---- the state of a line ----

  struct Str {
    char q;
    uint8_t level;
    bool member;  // opened at a member's place
    size_t textBegin;
  };
  struct Bracket {
    char open;
    bool record;  // "{" or "map[": its names are keys
  };

  // A name waiting for what follows it.
  struct Pending {
    bool on = false;
    size_t begin = 0, end = 0;  // the name's text
    Place place = Place::Mid;
    bool blanks = false;  // blanks came after it
    bool quoted = false;
    bool lineStart = false;   // first on its line
    bool option = false;      // "--name", no switch: a value may follow
    bool checked = false;     // known to be one that may be secret
  };

  // A secret's value being read.
  struct Value {
    ValueContext ctx = ValueContext::None;
    size_t start = 0;
    bool started = false;   // its first token came
    bool toLineEnd = false;
    size_t strings = 0;     // the strings open when it started
    int depth = 0;          // brackets it opened
    bool quoted = false;    // a quoted value: ends at its quote
    char q = 0;
    uint8_t level = 0;
    bool scheme = false;    // a header's scheme was kept
    size_t schemeEnd = SIZE_MAX;  // a pair's scheme: the blanks after it are the value's
    size_t fieldScheme = SIZE_MAX;  // a field's word that was a scheme: where it starts
    size_t angleAt = SIZE_MAX;    // an element's "<", maybe its closing tag's
    bool closed = false;          // an element's closing tag came
    bool block = false;     // a YAML block's indicator came
    size_t keyColumn = 0;
    bool capture = false;   // PairName: remember, not hide
    bool innerQuote = false;  // inside a list: a string is open
    char iq = 0;
    uint8_t ilevel = 0;
    bool carry = false;    // a member's: may stand on the next line
    bool carried = false;  // it does: its line ended before it
    // Its quote might have closed a string open before the name: a quote of
    // its own before what may be a value opens one inside it, not closes it.
    bool doubtful = false;
    bool colonEquals = false;  // after ":" of ":=": the "=" is the sign's
  };

  // A credential after a scheme word.
  struct Credential {
    bool on = false;
    Scheme scheme = Scheme::None;
    bool waiting = true;  // blanks after the scheme, no credential yet
    size_t begin = 0, end = 0;
    bool underSecret = false;
    bool valueStart = false;
  };

  void Step(const Token& tok) {
    if (tok.kind == Tok::LineEnd) {
      if (pem_) {
        lineBegin_ = tok.end;
      } else if (keyLines_ > 0) {
        lineBegin_ = tok.end;
        if (--keyLines_ == 0) {
          Hide(keyLinesStart_, tok.begin);
          NewLine(tok);
        }
      } else {
        NewLine(tok);
      }
      return;
    }
    lineUnended_ |= tok.unended;
    if (pem_) {
      if (tok.kind == Tok::PemEnd) {
        Hide(pemStart_, tok.begin);
        pem_ = false;
      }
      return;
    }
    if (keyLines_ > 0) return;
    if (tok.kind == Tok::Escape) {
      // A terminal's colours stand for nothing: "\e[36mpassword\e[0m=X".
      lineMarks_ = true;
      if (prevEnd_ == tok.begin) prevEnd_ = tok.end;
      if (cred_.on && cred_.waiting) {
        // "token \e[1mghp_...": the credential starts after the colour.
        if (cred_.begin == tok.begin) cred_.begin = tok.end;
        if (credWordEnd_ == tok.begin) credWordEnd_ = tok.end;
      }
      if (blockFrom_ == tok.begin) blockFrom_ = tok.end;
      if (blockColumn0_ == tok.begin) blockColumn0_ = tok.end;
      return;
    }
    if (inBlockLine_) return;
    if (block_.on && BlockLine(tok)) return;
    if (value_.carried && tok.kind != Tok::Blanks) {
      // A member's value on the line after its name, more indented than it.
      value_.carried = false;
      if (tok.begin - lineBegin_ <= value_.keyColumn) ClearValue();
    }
    if (tok.kind == Tok::Mark) lineMarks_ = true;
    Observe(tok);
    if (value_.ctx != ValueContext::None && ValueToken(tok)) return;
    if (cred_.on && CredentialToken(tok)) return;
    if (pending_.on && pending_.option && pending_.blanks && StartsOptionValue(tok)) {
      // The blanks before it were the separator.
      Separator(Sep::Blanks, Token{Tok::Blanks, tok.begin, tok.begin});
      if (value_.ctx != ValueContext::None && ValueToken(tok)) return;
    }
    Grammar(tok);
  }

  // A token that may start an option's value: not another option ("psql
  // --password -h db"), nor a sign of a shell's ("|", ">").
  bool StartsOptionValue(const Token& tok) const {
    switch (tok.kind) {
      case Tok::Name: return t_[tok.begin] != '-';
      case Tok::Quote:
      case Tok::Mark: return true;
      case Tok::Other: return std::string_view("$@[{(").find(tok.ch) != std::string_view::npos;
      default: return false;
    }
  }

  // A token of a line while a block is open: true when the block takes it.
  // The block's lines are those more indented than its key; after a prefix
  // its key line had ("app-1  | password: |"), measured after the same
  // prefix (digits may differ: a time, a process id), and each line's text
  // after its indentation hidden on its own. The prefix's tokens are read
  // as any others.
  bool BlockLine(const Token& tok) {
    if (blockFrom_ == SIZE_MAX) return false;  // decided for this line
    if (tok.begin == lineBegin_ && block_.prefixLen > 0 && SamePrefix()) {
      blockFrom_ = blockColumn0_ = lineBegin_ + block_.prefixLen;
      blockBase_ = block_.keyColumn - block_.prefixLen;
    }
    if (tok.begin < blockFrom_) return false;
    if (tok.begin == blockFrom_ && tok.kind == Tok::Blanks) {
      // The line's indentation, read as any other blanks too: a credential
      // after the prefix ("Bearer" then its blank) waits on them.
      blockFrom_ = tok.end;
      return false;
    }
    const bool content = tok.begin == blockFrom_ && tok.begin - blockColumn0_ > blockBase_;
    blockFrom_ = SIZE_MAX;
    if (content) {
      block_.contentSeen = true;
      inBlockLine_ = true;
      blockLineText_ = tok.begin;
      return true;
    }
    EndBlock();
    return false;
  }

  // Whether the line starts with the block's prefix, a digit for a digit.
  bool SamePrefix() {
    size_t k = 0;
    for (; k < block_.prefixLen && lineBegin_ + k < n_; ++k) {
      const char a = t_[lineBegin_ + k], b = t_[block_.prefixBegin + k];
      if (a != b && !(IsDigit(a) && IsDigit(b))) break;
    }
    r_.Count(2 * std::min(k + 1, block_.prefixLen));
    return k == block_.prefixLen;
  }

  // Things that watch every token of a line: URIs, netrc lines, .pgpass,
  // Oracle JDBC addresses, a command line's password options.
  [[gnu::always_inline]] void Observe(const Token& tok) {
    if (uri_.On() || tok.kind == Tok::SchemeSep) uri_.Read(tok);
    if (tok.kind == Tok::Colon) ++lineColons_;
    netrc_.Read(tok);
    if (!pg_.Broken()) pg_.Read(tok);
    jdbc_.Read(tok);
    commands_.Read(tok);
  }

  void NewLine(const Token& tok) {
    EndLine(tok.begin);
    if (keyLinesNext_ > 0) {
      keyLines_ = keyLinesNext_;
      keyLinesNext_ = 0;
      keyLinesStart_ = tok.end;
    }
    lineBegin_ = tok.end;
    lineStart_ = true;
    strings_.clear();
    brackets_.clear();
    pending_.on = false;
    pairSecret_ = false;
    linePairs_ = false;
    prev_ = Tok::LineEnd;
    prevCh_ = '\n';
    prevEnd_ = tok.end;
    if (block_.on) {
      if (inBlockLine_) {
        if (block_.prefixLen > 0) {
          Hide(blockLineText_, tok.begin);
        } else {
          block_.end = tok.begin;
        }
      }
      inBlockLine_ = false;
      blockFrom_ = blockColumn0_ = tok.end;
      blockBase_ = block_.keyColumn;
    }
  }

  // What a line's end ends: a value, a credential, a netrc line, a .pgpass
  // line, a URI.
  void EndLine(size_t at) {
    if (value_.ctx != ValueContext::None && value_.carry && !value_.started) {
      // A member's value may stand on the next line.
      value_.carried = true;
      value_.strings = 0;
    } else if (value_.ctx != ValueContext::None && !value_.block) {
      // A key's value that ran to its line's end goes on in the lines more
      // indented than its key: a YAML value's next lines, a header's folded
      // lines, or a value that starts on the next line ("password:" then
      // "  hunter2").
      const bool goesOn = value_.toLineEnd && value_.ctx != ValueContext::Element;
      const size_t keyColumn = value_.keyColumn;
      EndValue(at);
      if (goesOn) StartBlock(keyColumn, at);
    }
    if (value_.block) {
      // The indicator's line ended: the block starts on the next line.
      StartBlock(value_.keyColumn, at);
      ClearValue();
    }
    EndCredential(at);
    uri_.End(at);
    jdbc_.End();
    netrc_.EndLine();
    const bool pgpass = pg_.EndLine(at);
    commands_.EndLine(at);
    const int watched = uri_.TakeSeen() + jdbc_.TakeSeen() + netrc_.TakeSeen() + commands_.TakeSeen() +
                        (lineColons_ >= 4 && (pgpass || (spans_.size() > lineSpans_ && PgpassWithMarks(at))));
    met_ |= watched > 1 || ((watched == 1 || lineMarks_) && lineGrammar_) || (lineCredential_ && lineValue_) ||
            (lineUnended_ && (lineMarks_ || spans_.size() > lineSpans_));
    lineGrammar_ = lineMarks_ = lineCredential_ = lineValue_ = lineUnended_ = false;
    lineColons_ = 0;
    lineSpans_ = spans_.size();
  }

  // Whether the line that ends at `at` reads as a .pgpass line with each
  // run hidden on it read as one mark, as a second pass reads the output
  // ("a:b:c:d:password=:" once its value ":" is hidden). Its reading stops
  // where the line breaks the form (a quote, a blank, a fifth ":"), mostly
  // within a few tokens: the line's runs are given to the reader one at a
  // time as it comes to them, not all of a long line's thousands first.
  bool PgpassWithMarks(size_t at) {
    auto byBegin = [](const Span& a, const Span& b) { return a.begin < b.begin; };
    const auto tail = spans_.begin() + static_cast<std::ptrdiff_t>(lineSpans_);
    if (!std::is_sorted(tail, spans_.end(), byBegin)) std::sort(tail, spans_.end(), byBegin);
    size_t k = lineSpans_;
    auto r = std::lower_bound(registered_.begin(), registered_.end(), lineBegin_,
                              [](const Span& s, size_t b) { return s.end <= b; });
    bool pem = pem_;  // a key's body, to the line's end
    // The next span hidden on the line, of the grammar's, the registered
    // values' and the key's body, in order of their starts, clipped to the
    // line and in its offsets.
    auto nextSpan = [&](Span& s) {
      for (;;) {
        const bool spans = k < spans_.size(), reg = r != registered_.end() && r->begin < at;
        if (pem && (!spans || pemStart_ <= spans_[k].begin) && (!reg || pemStart_ <= r->begin)) {
          s = {static_cast<uint32_t>(pemStart_), static_cast<uint32_t>(at)};
          pem = false;
        } else if (spans && (!reg || spans_[k].begin <= r->begin)) {
          s = spans_[k++];
        } else if (reg) {
          s = *r++;
        } else {
          return false;
        }
        if (s.end <= lineBegin_ || s.begin >= at) continue;
        s.begin = static_cast<uint32_t>(std::max<size_t>(s.begin, lineBegin_) - lineBegin_);
        s.end = static_cast<uint32_t>(std::min<size_t>(s.end, at) - lineBegin_);
        return true;
      }
    };
    // The next run: spans that overlap or touch made one.
    Span ahead{};
    bool haveAhead = false;
    auto nextRun = [&](Span& run) {
      if (haveAhead) {
        run = ahead;
        haveAhead = false;
      } else if (!nextSpan(run)) {
        return false;
      }
      while (nextSpan(ahead)) {
        if (ahead.begin > run.end) {
          haveAhead = true;
          break;
        }
        run.end = std::max(run.end, ahead.end);
      }
      return true;
    };
    std::vector<Span>& marks = lineRuns_;
    marks.clear();
    const std::string_view line = t_.substr(lineBegin_, at - lineBegin_);
    Reader reader(line, marks);
    std::vector<Span>& none = linePgpass_;
    PgpassLine pg(line, none);
    bool runsLeft = true;
    while (!pg.Broken()) {
      Span run{};
      if (runsLeft && !reader.MarkAhead() && (runsLeft = nextRun(run))) {
        marks.push_back(run);
        reader.MoreMarks(marks);
      }
      if (reader.Done()) break;
      const Token tok = reader.Next();
      if (tok.kind != Tok::Escape) pg.Read(tok);  // colours stand for nothing
    }
    r_.Count(reader.Reads());
    const bool read = !pg.Broken() && pg.EndLine(line.size());
    none.clear();
    return read;
  }

  // ---- the grammar over tokens outside a value ----

  [[gnu::always_inline]] void Grammar(const Token& tok) {
    switch (tok.kind) {
      case Tok::Name:
        OnName(tok);
        break;
      case Tok::Blanks:
        if (pending_.on) pending_.blanks = true;
        // Blanks keep a line's start, and the place of a record's key.
        break;
      case Tok::Colon:
        if (pending_.on) {
          r_.Count(1);
          if (tok.end < n_ && t_[tok.end] == '=') {
            ColonEquals(tok);
          } else {
            Separator(pending_.blanks ? Sep::SpacedColon : Sep::Colon, tok);
          }
        }
        Sig(tok);
        break;
      case Tok::Equals:
        if (prev_ == Tok::Name && prevEnd_ == tok.begin) linePairs_ = true;
        if (pending_.on) {
          Separator(pending_.blanks ? Sep::SpacedEquals : Sep::Equals, tok);
        }
        Sig(tok);
        break;
      case Tok::Arrow:
        if (pending_.on) Separator(Sep::Arrow, tok);
        Sig(tok);
        break;
      case Tok::Quote:
        OnQuote(tok);
        break;
      case Tok::PemBegin:
        pending_.on = false;
        if (Contains(tok, "PRIVATE KEY")) StartPem(tok.end);
        Sig(tok);
        break;
      case Tok::Other:
        OnOther(tok);
        break;
      default:
        pending_.on = false;
        Sig(tok);
        break;
    }
  }

  // A token that ends a line's start and a waiting name.
  [[gnu::always_inline]] void Sig(const Token& tok) {
    if (lineStart_) {
      lineStart_ = tok.kind == Tok::Other &&
                   (tok.ch == '-' || tok.ch == '>' || tok.ch == '<' || tok.ch == '#' || tok.ch == '*');
    }
    prev_ = tok.kind;
    prevCh_ = tok.ch;
    prevEnd_ = tok.end;
  }

  bool Contains(const Token& tok, std::string_view what) {
    r_.Count(tok.end - tok.begin);
    return t_.substr(tok.begin, tok.end - tok.begin).find(what) != std::string_view::npos;
  }

  void OnOther(const Token& tok) {
    const char c = tok.ch;
    if (pending_.on && c == '>' && pending_.place == Place::Angle && !pending_.blanks) {
      Separator(Sep::AngleClose, tok);
    } else {
      pending_.on = false;
    }
    if (c == '{' || c == '[' || c == '(' || c == '<') {
      if (brackets_.size() < kMaxDepth) {
        const bool record = c == '{' || (c == '[' && prev_ == Tok::Name && prevEnd_ == tok.begin &&
                                         t_.substr(tok.begin >= 3 ? tok.begin - 3 : 0, 3) == "map");
        brackets_.push_back({c, record});
      }
    } else if (c == '}' || c == ']' || c == ')' || c == '>') {
      if (!brackets_.empty()) brackets_.pop_back();
      if (c == '}') pairSecret_ = false;
    } else if (c == '/') {
      slashAfterMark_ = prev_ == Tok::Mark && prevEnd_ == tok.begin;
    }
    Sig(tok);
  }

  // Whether the token after prev_ stands at a key's place.
  Place PlaceHere(const Token& tok) const {
    if (prevEnd_ == tok.begin && prev_ == Tok::Other && prevCh_ == '<') return Place::Angle;
    if (lineStart_) return Place::Key;
    // A list of pairs goes on after its ",": "k=v, password: x".
    if (linePairs_ && prev_ == Tok::Other && prevCh_ == ',' && strings_.empty()) return Place::Key;
    if (!brackets_.empty() && brackets_.back().record) {
      if (prev_ == Tok::Other && (prevCh_ == '{' || prevCh_ == '[' || prevCh_ == ',')) return Place::Key;
      if (prevEnd_ < tok.begin) return Place::Key;  // after a blank inside a record
    }
    return Place::Mid;
  }

  // A name right after "/", "\" or "~" is a path's; not after a mark's
  // "/": our mark stands for a secret, no directory ("-----BEGIN
  // [REDACTED]/X-Api-Key: x").
  bool PathLike(const Token& tok) const {
    return prevEnd_ == tok.begin && prev_ == Tok::Other &&
           ((prevCh_ == '/' && !slashAfterMark_) || prevCh_ == '\\' || prevCh_ == '~');
  }

  void OnName(const Token& tok) {
    nameBefore_ = nameAt_;
    nameAt_ = tok.begin;
    // A flag's dashes are not its name's ("--password=x").
    size_t b = tok.begin;
    size_t e = tok.end;
    bool option = false;
    if (t_[b] == '-') {
      while (b < e && b - tok.begin < 2 && t_[b] == '-') ++b;
      if (b == e) {
        // Dashes alone: a list's "-" keeps a line's start.
        pending_.on = false;
        Sig(Token{Tok::Other, tok.begin, tok.end, '-'});
        return;
      }
    }
    // A sentence's full stop or a dash after a word is not the name's.
    while (e > b + 1 && (t_[e - 1] == '.' || t_[e - 1] == '-')) --e;
    const std::string_view name(t_.data() + b, e - b);
    option = b - tok.begin == 2 && !IsSwitchOption(name);
    pending_.on = false;
    if (name.size() <= kMaxName && (IsAlpha(name[0]) || name[0] == '_') && !PathLike(tok)) {
      // The name waits for what follows it. Whether it may be secret is
      // looked at now when a sign follows at once ("k=", "a:"), and else
      // only once a separator comes (Separator), as most names of a text
      // have blanks and then none after them.
      bool checked = false;
      if (e < n_ && !IsSpace(t_[e])) {
        r_.Count(1);
        checked = true;
      }
      if (!checked || MaySecret(name)) {
        pending_.on = true;
        pending_.begin = b;
        pending_.end = e;
        pending_.place = PlaceHere(tok);
        pending_.blanks = false;
        pending_.quoted = false;
        pending_.lineStart = lineStart_;
        pending_.option = option;
        pending_.checked = checked;
      }
      // A scheme word waits for its credential.
      const Scheme scheme = SchemeOf(name);
      if (scheme != Scheme::None && scheme != Scheme::Pat) {
        cred_ = Credential{};
        lineGrammar_ = true;
        cred_.on = true;
        cred_.scheme = scheme;
        cred_.valueStart = prevEnd_ == tok.begin && (prev_ == Tok::Equals || prev_ == Tok::Quote);
        cred_.begin = tok.end;
        credWordEnd_ = tok.end;
      }
    }
    Sig(tok);
  }

  // A quote outside a value: closes a string open on the line, or opens one
  // where a string may start; a closed string at a member's place is a name.
  void OnQuote(const Token& tok) {
    for (size_t k = strings_.size(); k-- > 0;) {
      if (strings_[k].q == tok.ch && strings_[k].level == tok.level) {
        if (OpensAfterUnclosed(tok, strings_[k])) {
          // `unterminated "abc in "password": "x"`: the open string was
          // never closed, and this quote opens a name.
          strings_.resize(k);
          break;
        }
        const Str s = strings_[k];
        strings_.resize(k);
        Close(tok, s);
        if (tok.ch == '"' && tok.level == 0) closedAt_ = tok.end;
        return;
      }
    }
    // `x "abc"password": "x"`, which lost the backslashes of
    // `"abc\"password\": \"x\""`: a name between the double quote that
    // closed a string and this one is a string's too.
    if (tok.ch == '"' && tok.level == 0 && prev_ == Tok::Name && prevEnd_ == tok.begin && nameAt_ == closedAt_) {
      Close(tok, Str{tok.ch, tok.level, false, closedAt_});
      return;
    }
    pending_.on = false;
    cred_.on = false;
    // An apostrophe inside a word opens nothing ("it's"), nor one after a
    // mark, which stands for the word it hid; a double quote there opens a
    // string ("abc\"password\": \"x\"").
    const bool inWord = tok.ch == '\'' && prevEnd_ == tok.begin && (prev_ == Tok::Name || prev_ == Tok::Mark) &&
                        tok.level == 0;
    if (!inWord && strings_.size() < kMaxDepth) {
      const bool member = lineStart_ || (prev_ == Tok::Other && (prevCh_ == '{' || prevCh_ == ','));
      strings_.push_back({tok.ch, tok.level, member, tok.end});
    }
    Sig(tok);
  }

  // The string s closed by tok: its text a name, where it may be one.
  void Close(const Token& tok, const Str& s) {
    const size_t textEnd = tok.begin;
    Sig(tok);
    if (textEnd - s.textBegin <= kMaxName && textEnd > s.textBegin &&
        (s.member ? IsMemberName(s.textBegin, textEnd) : IsQuotedName(s.textBegin, textEnd))) {
      pending_ = Pending{};
      pending_.on = true;
      pending_.begin = s.textBegin;
      pending_.end = textEnd;
      pending_.place = Place::Member;
      pending_.quoted = true;
      prev_ = Tok::Quote;
    } else {
      pending_.on = false;
    }
    cred_.on = false;
  }

  // Whether a registered value starts at `at` (it reads as our mark).
  bool RegisteredAt(size_t at) const {
    return std::binary_search(registered_.begin(), registered_.end(), Span{static_cast<uint32_t>(at), 0},
                              [](const Span& a, const Span& b) { return a.begin < b.begin; });
  }

  bool OpensAfterUnclosed(const Token& tok, const Str& s) {
    if (tok.level != 0 || tok.begin <= s.textBegin || tok.end >= n_) return false;
    r_.Count(2);
    if (!IsBlank(t_[tok.begin - 1]) || !(IsAlpha(t_[tok.end]) || t_[tok.end] == '_')) return false;
    // A registered value there reads as the mark that replaces it.
    return !RegisteredAt(tok.end);
  }

  // ---- a name and what follows it ----

  // The class of a name that passed the quick pre-check. A text repeats
  // its names ("password=", "token="): the last few short ones are kept,
  // and the last long one.
  NameClass NameClassOf(std::string_view name, bool quoted) {
    r_.Count(name.size());
    if (name.size() > kMemoName) {
      if (longName_.quoted != quoted || longName_.text != name) {
        longName_.text.assign(name);
        longName_.quoted = quoted;
        longName_.cls = Classify(name, quoted);
      }
      return longName_.cls;
    }
    Memo& m = memo_[(name.size() + static_cast<unsigned char>(name.back())) % memo_.size()];
    if (m.size == name.size() && m.quoted == quoted &&
        std::char_traits<char>::compare(m.text.data(), name.data(), name.size()) == 0) {
      return m.cls;
    }
    m.cls = Classify(name, quoted);
    m.size = static_cast<uint8_t>(name.size());
    m.quoted = quoted;
    std::char_traits<char>::copy(m.text.data(), name.data(), name.size());
    return m.cls;
  }

  NameClass Classify(std::string_view name, bool quoted) const {
    if (!IsSecretNameParts(name)) {
      return NameClass::Plain;
    }
    bool dot = false, dash = false;
    for (char c : name) {
      dot |= c == '.';
      dash |= c == '-';
    }
    if (IsCookieName(name)) return NameClass::Cookie;
    if (!quoted && !dot &&
        (dash || EqualFold(name, "authorization"))) {
      return NameClass::Header;
    }
    // "db.password" is a secret's name; "secrets.env" names a file.
    if (dot) return IsSecretName(name.substr(name.rfind('.') + 1)) ? NameClass::Secret : NameClass::Dotted;
    if (!dash && IsLoneWord(name)) return NameClass::LoneSecret;
    return NameClass::Secret;
  }

  // The quick pre-check of a name before a separator: whether it may be
  // secret.
  bool MaySecret(std::string_view name) {
    r_.Count(name.size());
    return MayBeSecretName(name);
  }

  void Separator(Sep sep, const Token& tok) {
    pending_.on = false;
    const Pending& p = pending_;
    const std::string_view name(t_.data() + p.begin, p.end - p.begin);
    // A bare name goes on only when it may be secret; a quoted one's form
    // is looked at first (a name/value pair's "name").
    if (!p.quoted && !p.checked && !MaySecret(name)) return;
    if (p.place == Place::Member && (sep == Sep::Colon || sep == Sep::SpacedColon)) {
      // The parts of a name/value pair ({"name":"DB_PASSWORD","value":"x"}).
      if (name == "name" || name == "Name" || name == "key" || name == "Key") {
        StartValue(ValueContext::PairName, tok, p);
        return;
      }
      if ((name == "value" || name == "Value") && pairSecret_) {
        pairSecret_ = false;
        StartValue(ValueContext::Whole, tok, p);
        return;
      }
    }
    if (p.quoted && !MaySecret(name)) return;
    if (p.place == Place::Key && (sep == Sep::Colon || sep == Sep::SpacedColon) && EqualFold(name, "Private-Lines")) {
      KeyLines(tok.end);
    }
    const NameClass cls = NameClassOf(name, p.quoted);
    // Before ":" after a word of a sentence, a plural word names a list
    // ("Allowed keys: a, b") and "OAuth" a protocol ("Unable to perform
    // OAuth: state ..."), not a value; after a log's prefix they are keys
    // ("app-1  | credentials: x"), and before "=" a pair's names.
    if (cls == NameClass::LoneSecret && p.place == Place::Mid && !p.quoted &&
        (sep == Sep::Colon || sep == Sep::SpacedColon) &&
        ((name.back() == 's' && !EqualFold(name, "pass")) || EqualFold(name, "oauth")) && AfterSentenceWord(p)) {
      return;
    }
    const ValueContext ctx = Decide(cls, p.place, sep);
    if (ctx != ValueContext::None) StartValue(ctx, tok, p);
  }

  // Whether the name p, the last name read, stands after a word of a
  // sentence: the name before it, one blank apart, of two to sixteen
  // letters, not all capitals (a log's level: "INFO", "E"), no pair's
  // value ("level=warn") and no registered value (which reads as our mark).
  bool AfterSentenceWord(const Pending& p) {
    const size_t b = nameBefore_;
    if (b == SIZE_MAX || b >= p.begin || p.begin - b < 3 || p.begin - b > 17 || !IsBlank(t_[p.begin - 1])) return false;
    r_.Count(p.begin - b + 1);
    bool lower = false;
    for (size_t i = b; i + 1 < p.begin; ++i) {
      if (!IsAlpha(t_[i])) return false;
      lower |= !IsUpper(t_[i]);
    }
    if (!lower || (b > 0 && t_[b - 1] == '=')) return false;
    // A registered value that ends in the word or the blank.
    const auto r = std::lower_bound(registered_.begin(), registered_.end(), b,
                                    [](const Span& s, size_t at) { return s.end <= at; });
    return r == registered_.end() || r->begin >= p.begin;
  }

  // ":=" after a name: its ":" decides as a ":" does, its "=" going with
  // it ("password := x" first on a line); where the ":" decides nothing,
  // the "=" decides as a "=" does ("x password := y").
  void ColonEquals(const Token& tok) {
    const Pending name = pending_;
    Separator(pending_.blanks ? Sep::SpacedColon : Sep::Colon, tok);
    if (value_.ctx == ValueContext::None) {
      pending_ = name;
    } else if (!value_.started && value_.start == tok.end) {
      value_.colonEquals = true;
    }
  }

  // ---- values ----

  void StartValue(ValueContext ctx, const Token& sepTok, const Pending& p) {
    ClearValue();
    lineGrammar_ = true;
    lineValue_ = true;
    value_.ctx = ctx;
    value_.start = sepTok.end;
    value_.strings = strings_.size();
    value_.keyColumn = p.begin - lineBegin_;
    value_.capture = ctx == ValueContext::PairName;
    value_.carry = p.place == Place::Member && ctx == ValueContext::Whole && sepTok.kind == Tok::Colon;
    const bool keyStart = p.place == Place::Key && p.lineStart;
    value_.toLineEnd = ctx == ValueContext::Cookie ||
                       ((ctx == ValueContext::Header || ctx == ValueContext::Field) && keyStart &&
                        (brackets_.empty() || !brackets_.back().record));
    Sig(sepTok);
  }

  // A quoted name anywhere else on a line ("app-1  |   \"password\": x",
  // "DEBUG body: 'token': x"): one name, by its quotes a member's. A file's
  // name ("secrets.env") is none: a dotted name counts when what follows its
  // last dot is a secret's name ("db.password").
  bool IsQuotedName(size_t b, size_t e) {
    r_.Count(e - b);
    size_t dot = SIZE_MAX;
    for (size_t i = b; i < e; ++i) {
      if (!IsNameChar(t_[i])) return false;
      if (t_[i] == '.') dot = i;
    }
    return dot == SIZE_MAX || IsSecretName(t_.substr(dot + 1, e - dot - 1));
  }

  // A member's name: none of the brackets and signs that tell of a text
  // rather than a key.
  bool IsMemberName(size_t b, size_t e) {
    static constexpr auto kNotInAKey = [] {
      std::array<bool, 256> t{};
      for (unsigned char c : std::string_view("[]{}<>=")) t[c] = true;
      return t;
    }();
    r_.Count(e - b);
    for (size_t i = b; i < e; ++i)
      if (kNotInAKey[static_cast<unsigned char>(t_[i])]) return false;
    return true;
  }

  // The value's token; false when the token is not the value's, and the
  // grammar reads it.
  bool ValueToken(const Token& tok) {
    Value& v = value_;
    if (!v.started) {
      if (tok.kind == Tok::Blanks || (v.colonEquals && tok.kind == Tok::Equals && tok.begin == v.start)) {
        v.start = tok.end;
        return true;
      }
      v.started = true;
      v.start = tok.begin;
      return FirstValueToken(tok);
    }
    if (v.block) {
      // After "|" or ">": chomping and indentation marks, blanks, the line's
      // end.
      if (tok.kind == Tok::Blanks || (tok.kind == Tok::Name && OnlyBlockMarks(tok)) ||
          (tok.kind == Tok::Other && (tok.ch == '-' || tok.ch == '+'))) {
        return true;
      }
      v.block = false;  // "|x": a word
    }
    if (v.ctx == ValueContext::Element) {
      // To its closing tag ("</"); an element never closed on its line
      // ("usage: get <key> (...)") is no element.
      if (v.angleAt != SIZE_MAX) {
        if (tok.kind == Tok::Other && tok.ch == '/' && tok.begin == v.angleAt + 1) {
          v.closed = true;
          EndValue(v.angleAt);
        } else {
          ClearValue();
        }
        return false;
      }
      if (tok.kind == Tok::Other && tok.ch == '<') {
        v.angleAt = tok.begin;
        return false;  // the grammar reads the tag too
      }
      if (tok.kind == Tok::Quote && ClosesEnclosing(tok)) {
        ClearValue();
        return false;
      }
      return true;
    }
    if (v.quoted) {
      if (tok.kind == Tok::Quote && tok.ch == v.q && tok.level == v.level && !(v.doubtful && OpensValue(tok))) {
        EndValue(tok.begin);
        Sig(tok);
        return true;
      }
      if (tok.kind == Tok::PemBegin && tok.begin == v.start) {
        // A PEM block in quotes: to its END line, the string open.
        if (strings_.size() < kMaxDepth) strings_.push_back({v.q, v.level, false, v.start});
        ClearValue();
        StartPem(tok.end);
        return true;
      }
      if (tok.kind == Tok::Quote && ClosesEnclosing(tok)) {
        EndValue(tok.begin);
        return false;
      }
      return true;
    }
    // A quote that closes a string the value stands in ends it.
    if (tok.kind == Tok::Quote && ClosesEnclosing(tok) && !(v.depth > 0 && v.innerQuote)) {
      EndValue(tok.begin);
      return false;
    }
    if (v.depth > 0) {
      // A list or a map: to its closing bracket, brackets in strings aside.
      if (tok.kind == Tok::Quote) {
        if (v.innerQuote && tok.ch == v.iq && tok.level == v.ilevel) {
          v.innerQuote = false;
        } else if (!v.innerQuote) {
          v.innerQuote = true, v.iq = tok.ch, v.ilevel = tok.level;
        }
        return true;
      }
      if (v.innerQuote) return true;
      if (tok.kind == Tok::Other && ClassOf(tok.ch) == kOpen) ++v.depth;
      if (tok.kind == Tok::Other && ClassOf(tok.ch) == kClose) --v.depth;
      return true;
    }
    if (v.scheme && tok.kind == Tok::Blanks && v.start == tok.begin) {
      v.start = tok.end;
      return true;
    }
    if (v.toLineEnd) return true;
    switch (tok.kind) {
      case Tok::Blanks:
        if (v.schemeEnd == tok.begin) return true;
        EndValue(tok.begin);
        return false;
      case Tok::Other:
        if (tok.ch == '&' || tok.ch == ',' || tok.ch == ';') {
          EndValue(tok.begin);
          return false;
        }
        if (tok.ch == '[' || tok.ch == '{' || tok.ch == '(' || tok.ch == '<') {
          v.depth = 1;  // a bracket of the word's own ("[REDACTED]x", "<nil>")
          return true;
        }
        if (tok.ch == ']' || tok.ch == '}' || tok.ch == ')' || tok.ch == '>') {
          EndValue(tok.begin);
          return false;
        }
        return true;
      case Tok::Mark:
      case Tok::Name:
      case Tok::Colon:
      case Tok::Equals:
      case Tok::Arrow:
      case Tok::SchemeSep:
      case Tok::Quote:
      case Tok::PemEnd:
        return true;
      case Tok::PemBegin:
        EndValue(tok.begin);
        return false;
      default:
        return true;
    }
  }

  bool OnlyBlockMarks(const Token& tok) {
    r_.Count(tok.end - tok.begin);
    for (size_t i = tok.begin; i < tok.end; ++i)
      if (!IsDigit(t_[i]) && t_[i] != '-' && t_[i] != '+') return false;
    return true;
  }

  bool ClosesEnclosing(const Token& tok) const {
    for (size_t k = value_.strings; k-- > 0;)
      if (strings_[k].q == tok.ch && strings_[k].level == tok.level) return true;
    return false;
  }

  // Whether a quote that may close a string opens one: what follows it may
  // be a value (not the line's end, a blank, a quote, or a sign that ends a
  // member or joins strings). A registered value right after it reads as
  // our mark, which may be one.
  bool OpensValue(const Token& tok) {
    if (tok.end >= n_) return false;
    r_.Count(1);
    const char c = t_[tok.end];
    if (IsSpace(c) || ClassOf(c) == kQuote || c == '\\' ||
        std::string_view(",;:.}])>+&|=").find(c) != std::string_view::npos) {
      return RegisteredAt(tok.end);
    }
    return true;
  }

  // The string the value's opening quote would have closed, and those
  // opened inside it, taken as never opened: the quote is the value's.
  void DropEnclosing(const Token& tok) {
    for (size_t k = value_.strings; k-- > 0;) {
      if (strings_[k].q == tok.ch && strings_[k].level == tok.level) {
        strings_.resize(k);
        value_.strings = k;
        return;
      }
    }
  }

  bool FirstValueToken(const Token& tok) {
    Value& v = value_;
    switch (tok.kind) {
      case Tok::LineEnd:
        ClearValue();
        return false;
      case Tok::PemBegin:
        ClearValue();
        StartPem(tok.end);
        Sig(tok);
        return true;
      case Tok::Quote:
        if (ClosesEnclosing(tok)) {
          // A quote that would close a string open before the name: the
          // value is empty only when the text after the quote says so
          // (`{"m":"password="}`). Else the string may never have been
          // one (`size 27" monitor, password="x"`, `say "hi password="x"`):
          // the quote opens the value, and the string is taken as never
          // closed.
          if (!OpensValue(tok)) {
            ClearValue();
            return false;
          }
          DropEnclosing(tok);
          v.doubtful = true;
        }
        if (v.ctx == ValueContext::Cookie || (v.ctx == ValueContext::Header && v.toLineEnd)) return true;
        v.quoted = true;
        v.q = tok.ch;
        v.level = tok.level;
        v.start = tok.end;
        return true;
      case Tok::Other:
        if (tok.ch == '[' && v.ctx == ValueContext::Header) {
          // A printed map's list of a header's values.
          v.start = tok.end;
          v.started = false;
          v.toLineEnd = false;
          return true;
        }
        if ((tok.ch == '[' || tok.ch == '{') && v.ctx != ValueContext::Cookie && v.ctx != ValueContext::Element) {
          v.depth = 1;
          return true;
        }
        if ((tok.ch == '|' || tok.ch == '>') && v.ctx == ValueContext::Field) {
          v.block = true;
          return true;
        }
        if (v.ctx == ValueContext::Element && tok.ch == '<') {
          v.angleAt = tok.begin;
          return false;
        }
        break;
      case Tok::Name: {
        const Scheme scheme = SchemeOf(t_.substr(tok.begin, tok.end - tok.begin));
        if (scheme != Scheme::None &&
            (v.ctx == ValueContext::Header || (v.ctx == ValueContext::Field && !v.toLineEnd))) {
          // A header, or a field's word, keeps its scheme; its credential
          // is the value.
          v.scheme = true;
          if (v.ctx == ValueContext::Field) v.fieldScheme = tok.begin;
          v.start = tok.end;
          v.ctx = ValueContext::Header;
          return true;
        }
        if (scheme != Scheme::None && v.ctx == ValueContext::Whole) v.schemeEnd = tok.end;
        break;
      }
      default:
        break;
    }
    if (v.ctx == ValueContext::Element) {
      v.toLineEnd = false;
    }
    return ValueToken(tok);
  }

  // A value's state made anew in place: a copy of a fresh one costs more
  // than the value's whole reading.
  void ClearValue() {
    std::destroy_at(&value_);
    std::construct_at(&value_);
  }

  void EndValue(size_t at) {
    const Value& v = value_;
    if (v.ctx == ValueContext::None) return;
    const bool ends = v.started && !v.block && !(v.ctx == ValueContext::Element && !v.closed) &&
                      !(v.scheme && v.start >= at && v.fieldScheme == SIZE_MAX);
    // A field's word that read as a scheme with no credential after it is
    // the value itself ("password: pat").
    const size_t b = v.scheme && v.start >= at && v.fieldScheme != SIZE_MAX ? v.fieldScheme : v.start;
    const bool toLineEnd = v.toLineEnd || v.ctx == ValueContext::Cookie;
    const bool capture = v.capture;
    ClearValue();
    if (!ends) return;
    size_t e = at;
    if (toLineEnd) {
      while (e > b && IsBlank(t_[e - 1])) --e;
    }
    if (b >= e) return;
    const std::string_view text = t_.substr(b, e - b);
    if (capture) {
      r_.Count(text.size());
      if (text.size() <= kMaxName && IsSecretName(text)) pairSecret_ = true;
      return;
    }
    if (text.size() <= 8) {
      r_.Count(text.size());
      if (IsSwitchWord(text)) return;
    }
    Hide(b, e);
  }

  // ---- a credential after a scheme word ----

  bool CredentialToken(const Token& tok) {
    Credential& c = cred_;
    if (c.waiting) {
      if (tok.kind == Tok::Blanks && tok.begin == credWordEnd_) {
        c.begin = tok.end;
        return false;  // the grammar sees the blanks too
      }
      if (c.begin == credWordEnd_ || tok.begin != c.begin) {
        c.on = false;
        return false;
      }
      c.waiting = false;
      lineCredential_ = true;
    }
    switch (tok.kind) {
      case Tok::Name:
      case Tok::Colon:
      case Tok::Equals:
      case Tok::Mark:
        c.end = tok.end;
        break;
      case Tok::Other:
        if (std::string_view("-._~+/=!#$%*^|@").find(tok.ch) != std::string_view::npos ||
            (tok.ch == '\\' && EscapeGoesOn(tok.end))) {
          c.end = tok.end;
          break;
        }
        EndCredential(tok.begin, &tok);
        return false;
      default:
        EndCredential(tok.begin, &tok);
        return false;
    }
    return false;
  }

  // Whether a run of backslashes before `at` is an escape that a
  // credential goes on through: "\u002B" (at any depth of JSON strings) or
  // "\\/".
  bool EscapeGoesOn(size_t at) {
    const size_t look = std::min<size_t>(5, n_ - at);
    r_.Count(look);
    if (look >= 1 && t_[at] == '/') return true;
    if (look < 5 || t_[at] != 'u') return false;
    for (size_t k = at + 1; k < at + 5; ++k)
      if (!IsDigit(t_[k]) && !((t_[k] | 0x20) >= 'a' && (t_[k] | 0x20) <= 'f')) return false;
    return true;
  }

  void EndCredential(size_t at, const Token* next = nullptr) {
    if (!cred_.on) return;
    Credential c = cred_;
    cred_.on = false;
    if (c.waiting || c.end <= c.begin) return;
    (void)at;
    const std::string_view word = t_.substr(c.begin, c.end - c.begin);
    r_.Count(word.size());
    // "=" only as padding at its end: "expires_in=3600" is a pair,
    // realm="api" a challenge's parameter.
    const size_t eq = word.find('=');
    if (eq != std::string_view::npos) {
      if (word.find_first_not_of('=', eq) != std::string_view::npos) return;
      if (next && next->kind == Tok::Quote && next->begin == c.end) return;
    }
    bool hide = false;
    switch (c.scheme) {
      case Scheme::Bearer: {
        // Letters alone are a word of a sentence, unless the credential
        // opens a value and ends it ("=Bearer X", "\"Bearer abc\"").
        const bool letters = std::all_of(word.begin(), word.end(), IsAlpha);
        const bool wordsGoOn = next && next->kind == Tok::Blanks;
        hide = !letters || word.size() >= kCredentialAlone || (c.valueStart && !wordsGoOn);
        break;
      }
      case Scheme::Basic: hide = IsBasicCredential(word) || LooksLikeCredential(word); break;
      case Scheme::Token: hide = LooksLikeCredential(word); break;
      default: break;
    }
    if (hide && !IsSwitchWord(word)) Hide(c.begin, c.end);
  }

  // ---- YAML blocks ----

  struct Block {
    bool on = false;
    size_t keyColumn = 0;
    size_t begin = 0, end = 0;  // the hidden lines
    bool contentSeen = false;
    size_t prefixBegin = 0, prefixLen = 0;  // the key line's text before its key
  };

  // A block of the lines after `at` more indented than a key at keyColumn
  // of the line that ends there; its prefix is the line's text before the
  // key, without the blanks and quotes that end it.
  void StartBlock(size_t keyColumn, size_t at) {
    block_ = Block{true, keyColumn, at, at, false, lineBegin_, 0};
    size_t len = std::min(keyColumn, at - lineBegin_);
    r_.Count(len);
    while (len > 0 && (IsBlank(t_[lineBegin_ + len - 1]) || ClassOf(t_[lineBegin_ + len - 1]) == kQuote ||
                       t_[lineBegin_ + len - 1] == '\\')) {
      --len;
    }
    block_.prefixLen = len;
    blockFrom_ = SIZE_MAX;
  }

  void EndBlock() {
    if (!block_.on) return;
    if (inBlockLine_ && block_.prefixLen > 0) Hide(blockLineText_, n_);
    if (inBlockLine_) block_.end = n_;
    if (block_.contentSeen && block_.prefixLen == 0 && block_.end > block_.begin) {
      size_t b = block_.begin;
      // The block starts on the line after its indicator.
      if (b < n_ && t_[b] == '\r') ++b;
      if (b < n_ && t_[b] == '\n') ++b;
      if (block_.end > b) Hide(b, block_.end);
    }
    block_ = Block{};
    inBlockLine_ = false;
  }

  // ---- a PuTTY key file's private lines ----

  // "Private-Lines: N": the N lines after this one are the private key's.
  void KeyLines(size_t from) {
    size_t i = from;
    while (i < n_ && IsBlank(t_[i])) ++i;
    size_t lines = 0;
    const size_t digits = i;
    while (i < n_ && i - digits < 9 && IsDigit(t_[i])) lines = lines * 10 + static_cast<size_t>(t_[i++] - '0');
    r_.Count(i - from + 1);
    keyLinesNext_ = lines;
  }

  // ---- PEM ----

  void StartPem(size_t bodyBegin) {
    lineGrammar_ = true;
    // The key's lines go on from this one, which a .pgpass line may have
    // started: read the output again.
    lineMarks_ |= lineColons_ >= 4;
    pem_ = true;
    pemStart_ = bodyBegin;
    pending_.on = false;
    cred_.on = false;
  }

  // ---- registered values ----

  void Registered() {
    if (dict_.Empty()) return;
    r_.Count(FindRegistered(t_, dict_, registered_));
  }

  // The spans in order of their starts, those that overlap or touch made
  // one: as the output writes them, one "[REDACTED]" each.
  static void Apart(std::vector<Span>& spans) {
    if (spans.empty()) return;
    auto byBegin = [](const Span& a, const Span& b) { return a.begin < b.begin; };
    if (!std::is_sorted(spans.begin(), spans.end(), byBegin)) std::sort(spans.begin(), spans.end(), byBegin);
    size_t kept = 0;
    for (size_t k = 1; k < spans.size(); ++k) {
      if (spans[k].begin <= spans[kept].end) {
        spans[kept].end = std::max(spans[kept].end, spans[k].end);
      } else {
        spans[++kept] = spans[k];
      }
    }
    spans.resize(kept + 1);
  }

  // ---- output ----

  void Hide(size_t b, size_t e) {
    lineGrammar_ = true;
    if (b >= e) return;
    // A run that ends with a blank, or with a sign before an apostrophe:
    // the next pass reads a mark where this one read the blank (a quote
    // after a blank opens a string) or the sign (an apostrophe after a
    // word opens none).
    lineMarks_ |= IsBlank(t_[e - 1]) || (e < n_ && t_[e] == '\'' && !IsNameChar(t_[e - 1]));
    spans_.push_back({static_cast<uint32_t>(b), static_cast<uint32_t>(e)});
  }

  std::string Output() {
    if (spans_.empty() && registered_.empty()) return std::string(t_);
    // The grammar's spans come mostly in order, the registered values' in
    // order of their ends: each list is sorted (seldom more than a look),
    // and the two are walked together.
    auto byBegin = [](const Span& a, const Span& b) { return a.begin < b.begin; };
    if (!std::is_sorted(spans_.begin(), spans_.end(), byBegin)) std::sort(spans_.begin(), spans_.end(), byBegin);
    if (!std::is_sorted(registered_.begin(), registered_.end(), byBegin))
      std::sort(registered_.begin(), registered_.end(), byBegin);
    std::string out;
    out.reserve(t_.size() + (spans_.size() + registered_.size()) * kRedacted.size());
    size_t a = 0, r = 0;
    auto next = [&]() -> const Span* {
      if (a < spans_.size() && (r >= registered_.size() || spans_[a].begin <= registered_[r].begin)) return &spans_[a++];
      if (r < registered_.size()) return &registered_[r++];
      return nullptr;
    };
    size_t copied = 0;
    const Span* s = next();
    while (s) {
      size_t b = s->begin, e = s->end;
      for (s = next(); s && s->begin <= e; s = next()) e = std::max<size_t>(e, s->end);
      b = std::max(b, copied);
      if (e <= b) continue;
      out.append(t_.substr(copied, b - copied));
      out += kRedacted;
      copied = e;
    }
    out.append(t_.substr(copied));
    return out;
  }

  std::string_view t_;
  size_t n_;
  Reader r_;
  const Dictionary& dict_;

  size_t lineBegin_ = 0;
  bool lineStart_ = true;
  Tok prev_ = Tok::LineEnd;
  char prevCh_ = '\n';
  size_t prevEnd_ = 0;
  Stack<Str, kMaxDepth> strings_;
  // Where the last double quote that closed a string ends, and where the
  // last name starts: a name right after such a quote and right before
  // another is a string's (OnQuote).
  size_t closedAt_ = SIZE_MAX, nameAt_ = SIZE_MAX;
  size_t nameBefore_ = SIZE_MAX;  // where the name before the last one starts
  bool slashAfterMark_ = false;   // the last "/" came right after a mark
  Stack<Bracket, kMaxDepth> brackets_;
  Pending pending_;
  Value value_;
  Credential cred_;
  size_t credWordEnd_ = 0;
  bool pairSecret_ = false;
  bool linePairs_ = false;  // a name "=" came on this line
  // This line: whether the grammar started a value or a credential or hid
  // text, whether a mark or an escape came (a hidden run next to it reads
  // as one with it the second time) or a hidden run ended with a blank,
  // and its colons (a .pgpass line's);
  // whether a line so met a rule that watches its tokens, or a mark
  // (Met).
  bool lineGrammar_ = false;
  bool lineMarks_ = false;  // a mark, a terminal's escape, a hidden blank
  // A scheme's credential began and a value started on the line: what the
  // value hid may make the credential read on through it.
  bool lineCredential_ = false, lineValue_ = false;
  // A "-----BEGIN " whose label did not end in dashes came on the line: a
  // mark or a hidden run after it, read as our mark the second time, may
  // make its label end so, a PEM line's whose words read otherwise.
  bool lineUnended_ = false;
  size_t lineColons_ = 0;
  size_t lineSpans_ = 0;  // the spans hidden before this line
  // A line's hidden runs, and what its .pgpass reading would hide
  // (PgpassWithMarks).
  std::vector<Span> lineRuns_, linePgpass_;
  bool met_ = false;

  Block block_;
  bool inBlockLine_ = false;
  // Where this line's block indentation is measured from, the key's column
  // from there, and the next token the block looks at (SIZE_MAX: decided).
  size_t blockColumn0_ = 0, blockBase_ = 0, blockFrom_ = SIZE_MAX;
  size_t blockLineText_ = 0;  // a prefixed block line's text

  // The private lines of a PuTTY key file, after "Private-Lines: N".
  size_t keyLinesNext_ = 0, keyLines_ = 0, keyLinesStart_ = 0;

  bool pem_ = false;
  size_t pemStart_ = 0;

  // The rules that watch every token of a line.
  UriRule uri_{t_, r_, SpanBuffers().grammar};
  NetrcLines netrc_{t_, r_, SpanBuffers().grammar};
  PgpassLine pg_{t_, SpanBuffers().grammar};
  JdbcOracleRule jdbc_{t_, r_, SpanBuffers().grammar};
  CommandWords commands_{t_, r_, SpanBuffers().grammar};

  static constexpr size_t kMemoName = 32;
  struct Memo {
    std::array<char, kMemoName> text;
    uint8_t size = 0xFF;  // none yet
    bool quoted = false;
    NameClass cls = NameClass::Plain;
  };
  std::array<Memo, 8> memo_{};
  struct LongMemo {
    std::string text;
    bool quoted = false;
    NameClass cls = NameClass::Plain;
  } longName_;

  // The grammar's spans and the registered values', in lists each thread
  // keeps from pass to pass (SpanBuffers).
  std::vector<Span>& spans_ = SpanBuffers().grammar;
  std::vector<Span>& registered_ = SpanBuffers().registered;
};

}  // namespace
}  // namespace text_pass

std::string internal::RedactWith(std::string_view text, const Dictionary& dict, ReadCounts& reads) {
  using namespace text_pass;
  Machine m(text, dict);
  std::string out = m.Run();
  reads = {m.Reads(), text.size()};
  // Where the grammar and a rule that watches a line's tokens (a URI, a
  // netrc or .pgpass line, a JDBC address, a command line) met on a line,
  // what one hid may end or start what the other reads: a value that ended
  // at a "]" the URI's password took runs on through the mark, a .pgpass
  // line whose fifth ":" a value took reads as one. The output is read
  // again, as a second pass would read it, until a pass changes nothing:
  // at most kMaxPasses readings, which read at most kMaxPasses times
  // the text's length in all.
  bool met = m.Met();
  // An output of 4 GiB or more is not read again: a span's offsets have
  // 32 bits.
  for (size_t pass = 1; met && pass < kMaxPasses && reads.texts + out.size() <= kMaxPasses * text.size() &&
                        out.size() <= UINT32_MAX;
       ++pass) {
    Machine again(out, dict);
    std::string next = again.Run();
    reads.bytes += again.Reads();
    reads.texts += out.size();
    if (next == out) break;
    met = again.Met();
    out = std::move(next);
  }
  return out;
}

std::string Redact(std::string_view text) { return Default().Redact(text); }

Redacted Join(const std::vector<Redacted>& pieces, Literal separator) {
  Redacted out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

namespace {

std::string ShellQuoted(std::string_view word) {
  auto plain = [](char c) {
    return internal::IsAlpha(c) || internal::IsDigit(c) || std::string_view("_-.,/:=@%+").find(c) != std::string_view::npos;
  };
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

std::string Quoted(std::string_view text, Quoting quote) {
  switch (quote) {
    case Quoting::JSON: return jsontext::Quote(text);
    case Quoting::Shell: return ShellQuoted(text);
    case Quoting::None: break;
  }
  return std::string(text);
}

// Whether err or an error it wraps redacts its own pieces, or holds text
// of the program's own.
bool RedactsItsPieces(const Err& err) {
  return qox::detail::FindInChain(err, [](const ErrorBase* e) {
    return dynamic_cast<const RedactingError*>(e) != nullptr || !e->Pieces().empty();
  });
}

}  // namespace

Redacted Redacted::Encoded(Quoting quote) const { return Redacted(Quoted(text_, quote)); }

Redacted RedactError(const Err& err) {
  if (!err) return RedactRaw(err.Message());
  if (const auto* own = dynamic_cast<const RedactingError*>(err.get())) return own->RedactedMessage();
  // The program's own text as it is; each piece put into it on its own.
  if (const std::span<const MessagePiece> pieces = err.get()->Pieces(); !pieces.empty()) {
    Redacted out;
    for (const MessagePiece& p : pieces) {
      out += p.own ? Redacted(p.text) : p.err ? RedactError(p.err) : RedactRaw(p.text);
    }
    return out;
  }
  // A wrapper whose message ends with its one cause's ("op: <cause>"): each
  // piece where it is raw, when the cause redacts its own pieces.
  const std::vector<Err> causes = err.Causes();
  if (causes.size() == 1 && RedactsItsPieces(causes[0])) {
    const std::string whole = err.Message();
    const std::string tail = causes[0].Message();
    if (whole.ends_with(tail)) return RedactRaw(std::string_view(whole).substr(0, whole.size() - tail.size())) + RedactError(causes[0]);
  }
  return RedactRaw(err.Message());
}

}  // namespace qox::redact
