#include "pkg/cli/doc.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "pkg/gofmt/gofmt.h"

namespace qox::cli {

namespace fs = std::filesystem;

std::string ReferenceName(const Command& cmd) {
  std::string s = cmd.CommandPath();
  for (char& c : s) {
    if (c == ' ') c = '_';
  }
  return s;
}

std::vector<Command*> AvailableChildren(const Command& cmd) {
  std::vector<Command*> out;
  for (Command* c : cmd.Commands()) {
    if (c->IsAvailableCommand()) out.push_back(c);
  }
  return out;
}

namespace {

// Every page lists -h/--help and, on commands with children, the help command.
void Prepare(Command& cmd) {
  cmd.InitDefaultHelpCmd();
  cmd.InitDefaultHelpFlag();
}

Err WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return NewError(Sprintf("open %s: %s", path.string(), std::strerror(errno)));
  f << content;
  f.flush();
  if (!f) return NewError(Sprintf("write %s: %s", path.string(), std::strerror(errno)));
  return {};
}

template <class Gen>
Err Tree(Command& cmd, const fs::path& dir, const std::string& ext, const std::string& sep, Gen gen) {
  for (Command* c : AvailableChildren(cmd)) {
    if (Err e = Tree(*c, dir, ext, sep, gen)) return e;
  }
  std::string base = cmd.CommandPath();
  for (size_t p; (p = base.find(' ')) != std::string::npos;) base.replace(p, 1, sep);
  std::ostringstream page;
  gen(cmd, page, (dir / (base + ext)).string());
  return WriteFile(dir / (base + ext), page.str());
}

}  // namespace

// ---------------------------------------------------------------- Markdown

void GenMarkdown(Command& cmd, std::ostream& w, const MarkdownOptions& opts) {
  Prepare(cmd);
  auto link = [&](const std::string& file) { return opts.LinkHandler ? opts.LinkHandler(file) : file; };
  const std::string path = cmd.CommandPath();
  w << "## " << path << "\n\n" << cmd.Short << "\n\n";
  if (!cmd.Long.empty()) w << "### Synopsis\n\n" << cmd.Long << "\n\n";
  if (cmd.Runnable()) w << "```\n" << cmd.UseLine() << "\n```\n\n";
  if (!cmd.Aliases.empty()) {
    w << "### Aliases\n\n";
    for (size_t i = 0; i < cmd.Aliases.size(); ++i) w << (i ? ", " : "") << cmd.Aliases[i];
    w << "\n\n";
  }
  if (!cmd.Example.empty()) w << "### Examples\n\n```\n" << cmd.Example << "\n```\n\n";
  if (FlagSet local = cmd.LocalFlags(); local.HasAvailableFlags()) {
    w << "### Options\n\n```\n" << local.FlagUsages() << "```\n\n";
  }
  if (FlagSet inherited = cmd.InheritedFlags(); inherited.HasAvailableFlags()) {
    w << "### Options inherited from parent commands\n\n```\n" << inherited.FlagUsages() << "```\n\n";
  }
  auto children = AvailableChildren(cmd);
  if (cmd.HasParent() || !children.empty()) {
    w << "### SEE ALSO\n\n";
    if (Command* p = cmd.Parent()) {
      w << "* [" << p->CommandPath() << "](" << link(ReferenceName(*p) + ".md") << ")\t - " << p->Short << "\n";
    }
    for (Command* c : children) {
      w << "* [" << c->CommandPath() << "](" << link(ReferenceName(*c) + ".md") << ")\t - " << c->Short << "\n";
    }
    w << "\n";
  }
}

Err GenMarkdownTree(Command& cmd, const fs::path& dir, const MarkdownOptions& opts) {
  return Tree(cmd, dir, ".md", "_", [&](Command& c, std::ostream& w, const std::string& file) {
    if (opts.FilePrepender) w << opts.FilePrepender(file);
    GenMarkdown(c, w, opts);
  });
}

// ---------------------------------------------------------------- man pages

namespace {

// Text for roff: backslashes escaped, a leading control character guarded.
std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    lineStart = c == '\n';
  }
  return out;
}

void ManFlags(std::ostream& w, FlagSet fs) {
  for (Flag* f : fs.All()) {
    if (f->Hidden) continue;
    std::string line = f->Shorthand.empty() ? "" : "\\fB\\-" + f->Shorthand + "\\fP, ";
    line += "\\fB\\-\\-" + Roff(f->Name) + "\\fP";
    const std::string t = f->Val->Type();
    if (!f->NoOptDefVal.empty()) {
      line += "[=" + Roff(f->NoOptDefVal) + "]";
    } else if (t == "string") {
      line += "=" + Roff(Quote(f->DefValue));
    } else {
      line += "=" + Roff(f->DefValue);
    }
    w << line << "\n\t" << Roff(f->Usage) << "\n\n";
  }
}

std::string CurrentMonth() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%b %Y", &tm);
  return buf;
}

}  // namespace

void GenMan(Command& cmd, std::ostream& w, const ManOptions& opts) {
  Prepare(cmd);
  const ManHeader& h = opts.Header;
  std::string dashed = cmd.CommandPath();
  for (size_t p; (p = dashed.find(' ')) != std::string::npos;) dashed.replace(p, 1, "-");
  w << ".nh\n.TH " << Quote(h.Title) << " " << Quote(h.Section) << " "
    << Quote(h.Date.empty() ? CurrentMonth() : h.Date) << " " << Quote(h.Source) << " " << Quote(h.Manual) << "\n\n";
  w << ".SH NAME\n" << Roff(dashed) << " \\- " << Roff(cmd.Short) << "\n\n";
  w << ".SH SYNOPSIS\n\\fB" << Roff(cmd.UseLine()) << "\\fP\n\n";
  w << ".SH DESCRIPTION\n" << Roff(cmd.Long.empty() ? cmd.Short : cmd.Long) << "\n\n";
  if (FlagSet local = cmd.LocalFlags(); local.HasAvailableFlags()) {
    w << ".SH OPTIONS\n";
    ManFlags(w, local);
  }
  if (FlagSet inherited = cmd.InheritedFlags(); inherited.HasAvailableFlags()) {
    w << ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n";
    ManFlags(w, inherited);
  }
  if (!cmd.Example.empty()) w << ".SH EXAMPLE\n.EX\n" << Roff(cmd.Example) << "\n.EE\n\n";
  auto children = AvailableChildren(cmd);
  if (cmd.HasParent() || !children.empty()) {
    w << ".SH SEE ALSO\n";
    std::vector<std::string> refs;
    auto ref = [&](const Command& c) {
      std::string n = c.CommandPath();
      for (size_t p; (p = n.find(' ')) != std::string::npos;) n.replace(p, 1, opts.CommandSeparator);
      return "\\fB" + Roff(n) + "(" + h.Section + ")\\fP";
    };
    if (cmd.Parent()) refs.push_back(ref(*cmd.Parent()));
    for (Command* c : children) refs.push_back(ref(*c));
    for (size_t i = 0; i < refs.size(); ++i) w << (i ? ", " : "") << refs[i];
    w << "\n";
  }
}

Err GenManTree(Command& cmd, const fs::path& dir, const ManOptions& opts) {
  return Tree(cmd, dir, "." + opts.Header.Section, opts.CommandSeparator,
              [&](Command& c, std::ostream& w, const std::string&) { GenMan(c, w, opts); });
}

// ---------------------------------------------------------------- YAML

namespace {

bool PlainSafe(const std::string& s) {
  if (s.empty()) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
  if (std::isdigit(static_cast<unsigned char>(s.front())) ||
      ((s.front() == '.' || s.front() == '+') && s.size() > 1)) {
    return false;
  }
  if (s.find(": ") != std::string::npos || s.find(" #") != std::string::npos) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  static const char* kReserved[] = {"true", "false", "yes", "no", "on", "off", "null", "~", "y", "n"};
  std::string lower;
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* r : kReserved) {
    if (lower == r) return false;
  }
  return true;
}

std::string DoubleQuoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += Sprintf("\\x%02x", static_cast<unsigned>(c));
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A scalar after "key:" (or "-") whose block is indented by indent blanks.
std::string Scalar(const std::string& s, size_t indent) {
  if (PlainSafe(s)) return " " + s;
  std::string body = s;
  std::string head = " |-";
  if (!body.empty() && body.back() == '\n') {
    body.pop_back();
    head = " |";
  }
  // Text that starts with a blank needs an explicit indentation, given only
  // for top-level keys.
  if (!body.empty() && body.front() == ' ') {
    if (indent != 0) return " " + DoubleQuoted(s);
    head.insert(2, "4");
  }
  bool literal = body.find('\n') != std::string::npos && body.back() != '\n' && body.front() != '\n';
  for (unsigned char c : body) {
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) literal = false;
  }
  if (!literal) return " " + DoubleQuoted(s);
  std::string out = head;
  const std::string pad(indent + 4, ' ');
  size_t start = 0;
  for (;;) {
    size_t nl = body.find('\n', start);
    std::string line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    out += "\n" + (line.empty() ? std::string() : pad + line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

void YamlFlags(std::ostream& w, const char* key, FlagSet fs) {
  std::vector<Flag*> shown;
  for (Flag* f : fs.All()) {
    if (!f->Hidden) shown.push_back(f);
  }
  if (shown.empty()) return;
  w << key << ":\n";
  for (Flag* f : shown) {
    w << "    - name:" << Scalar(f->Name, 6) << "\n";
    if (!f->Shorthand.empty()) w << "      shorthand:" << Scalar(f->Shorthand, 6) << "\n";
    if (!f->DefValue.empty()) w << "      default_value:" << Scalar(f->DefValue, 6) << "\n";
    w << "      usage:" << Scalar(f->Usage, 6) << "\n";
  }
}

}  // namespace

void GenYaml(Command& cmd, std::ostream& w) {
  Prepare(cmd);
  w << "name:" << Scalar(cmd.CommandPath(), 0) << "\n";
  w << "synopsis:" << Scalar(cmd.Short, 0) << "\n";
  if (!cmd.Long.empty()) w << "description:" << Scalar(cmd.Long, 0) << "\n";
  if (cmd.Runnable()) w << "usage:" << Scalar(cmd.UseLine(), 0) << "\n";
  YamlFlags(w, "options", cmd.LocalFlags());
  YamlFlags(w, "inherited_options", cmd.InheritedFlags());
  if (!cmd.Example.empty()) w << "example:" << Scalar(cmd.Example, 0) << "\n";
  auto children = AvailableChildren(cmd);
  if (cmd.HasParent() || !children.empty()) {
    w << "see_also:\n";
    if (Command* p = cmd.Parent()) w << "    -" << Scalar(p->CommandPath() + " - " + p->Short, 4) << "\n";
    for (Command* c : children) w << "    -" << Scalar(c->CommandPath() + " - " + c->Short, 4) << "\n";
  }
}

Err GenYamlTree(Command& cmd, const fs::path& dir) {
  return Tree(cmd, dir, ".yaml", "_", [](Command& c, std::ostream& w, const std::string&) { GenYaml(c, w); });
}

}  // namespace qox::cli
