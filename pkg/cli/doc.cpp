/*
 * Turns a command tree into reference pages in Markdown, roff man pages or YAML, either one
 * command written to a stream or a whole subtree written as one file per available command. Each
 * single-page generator first calls Prepare, which adds the help command and the -h/--help flag to
 * the command it documents. It then reads the command's path, texts, flags and available children.
 * The Tree helper walks the subtree, builds each page in memory and writes it atomically, so the
 * three *Tree functions differ only in file extension, name separator and page generator.
 */
#include "pkg/cli/doc.h"

#include <ctime>
#include <sstream>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/printf/printf.h"
#include "pkg/yaml/node.h"

namespace qox::cli {

namespace fs = std::filesystem;

// Blanks become underscores, so the command path "qox auth login" yields "qox_auth_login";
// GenMarkdown appends ".md" to this name for its links.
std::string ReferenceName(const Command& cmd) {
  std::string s = cmd.CommandPath();
  for (char& c : s) {
    if (c == ' ') c = '_';
  }
  return s;
}

// Keeps the order Commands() returns and only filters it through IsAvailableCommand; each
// generator's SEE ALSO list and Tree's recursion use this same selection.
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


// Post-order walk: every available descendant's page is written before this command's own page,
// and the first error from a child, a generator or a write stops the walk and is returned.
template <class Gen>
Err Tree(Command& cmd, const fs::path& dir, const std::string& ext, const std::string& sep, Gen gen) {
  for (Command* c : AvailableChildren(cmd)) {
    if (Err e = Tree(*c, dir, ext, sep, gen)) return e;
  }
  std::string base = cmd.CommandPath();
  // Replaces each blank in the path with sep, so with sep "_" the path "qox auth" becomes the base
  // name "qox_auth" and the file "qox_auth.md" inside dir.
  for (size_t p; (p = base.find(' ')) != std::string::npos;) base.replace(p, 1, sep);
  std::ostringstream page;
  // Generators may return Err (GenYaml) or nothing (Markdown, man); the return type is checked at
  // compile time so that an Err result can be propagated.
  if constexpr (std::is_same_v<decltype(gen(cmd, page, std::string())), Err>) {
    if (Err e = gen(cmd, page, (dir / (base + ext)).string())) return e;
  } else {
    gen(cmd, page, (dir / (base + ext)).string());
  }
  // Written whole: an interrupt leaves the old page or the new one.
  return fsutil::WriteFileAtomic(dir / (base + ext), page.str());
}

}  // namespace

// ---------------------------------------------------------------- Markdown

void GenMarkdown(Command& cmd, std::ostream& w, const MarkdownOptions& opts) {
  Prepare(cmd);
  // Without a LinkHandler, a link target is the bare page file name, such as "qox_auth.md".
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
  // A root command without available children gets no SEE ALSO section; otherwise the parent comes
  // first, then the children.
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
  // FilePrepender receives the full output path (dir joined with the page name), not the bare name
  // that LinkHandler gets.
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
    // Roff treats '.' or '\'' at the start of a line as a request, so "\&" is put before them:
    // ".x" becomes "\&.x". Backslashes become "\e" and hyphens become "\-", so "a-b" is emitted as
    // "a\-b".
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
    // Builds the bold option line, e.g. \fB\-o\fP, \fB\-\-out\fP="table"; a flag with NoOptDefVal
    // (every bool) shows it as [=true] instead of its default, and string defaults are quoted.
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
  // The month is taken in UTC and formatted as abbreviated month name plus four-digit year; it is
  // used only when the header gives no Date.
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
  // The NAME line always joins path words with "-", whereas the SEE ALSO references below use
  // opts.CommandSeparator.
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
    // Each reference is the command path joined with CommandSeparator plus the section, which
    // matches the file base name GenManTree writes for that command.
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
  // The extension is the man section, so Section "1" gives files like "qox-auth.1".
  return Tree(cmd, dir, "." + opts.Header.Section, opts.CommandSeparator,
              [&](Command& c, std::ostream& w, const std::string&) { GenMan(c, w, opts); });
}

// ---------------------------------------------------------------- YAML

namespace {

yaml::Node Str(const std::string& s) { return yaml::Node::Scalar(s); }

void YamlFlags(std::vector<yaml::Node>& doc, const char* key, FlagSet fs) {
  std::vector<yaml::Node> items;
  for (Flag* f : fs.All()) {
    if (f->Hidden) continue;
    // Mappings are built as a flat list of alternating key and value nodes; shorthand and
    // default_value pairs are left out when empty, while name and usage are always present.
    std::vector<yaml::Node> kv = {Str("name"), Str(f->Name)};
    if (!f->Shorthand.empty()) kv.insert(kv.end(), {Str("shorthand"), Str(f->Shorthand)});
    if (!f->DefValue.empty()) kv.insert(kv.end(), {Str("default_value"), Str(f->DefValue)});
    kv.insert(kv.end(), {Str("usage"), Str(f->Usage)});
    items.push_back(yaml::Node::Mapping(std::move(kv)));
  }
  // When every flag is hidden or the set is empty, the key itself is omitted rather than emitted
  // with an empty sequence.
  if (items.empty()) return;
  doc.push_back(Str(key));
  doc.push_back(yaml::Node::Sequence(std::move(items)));
}

}  // namespace

Err GenYaml(Command& cmd, std::ostream& w) {
  Prepare(cmd);
  // Key order in the emitted page follows insertion order here: name, synopsis, description,
  // usage, options, inherited_options, example, see_also.
  std::vector<yaml::Node> doc = {Str("name"), Str(cmd.CommandPath()), Str("synopsis"), Str(cmd.Short)};
  if (!cmd.Long.empty()) doc.insert(doc.end(), {Str("description"), Str(cmd.Long)});
  if (cmd.Runnable()) doc.insert(doc.end(), {Str("usage"), Str(cmd.UseLine())});
  YamlFlags(doc, "options", cmd.LocalFlags());
  YamlFlags(doc, "inherited_options", cmd.InheritedFlags());
  if (!cmd.Example.empty()) doc.insert(doc.end(), {Str("example"), Str(cmd.Example)});
  auto children = AvailableChildren(cmd);
  if (cmd.HasParent() || !children.empty()) {
    std::vector<yaml::Node> see;
    if (Command* p = cmd.Parent()) see.push_back(Str(p->CommandPath() + " - " + p->Short));
    for (Command* c : children) see.push_back(Str(c->CommandPath() + " - " + c->Short));
    doc.insert(doc.end(), {Str("see_also"), yaml::Node::Sequence(std::move(see))});
  }
  // Emission can fail, and that error is returned before anything is written to w; a null Err
  // signals success.
  auto text = yaml::Emit({yaml::Node::Mapping(std::move(doc))}, {.Indent = 4});
  if (!text) return text.error();
  w << *text;
  return nullptr;
}

Err GenYamlTree(Command& cmd, const fs::path& dir) {
  // This lambda returns Err, so Tree takes its error-propagating branch and a failing YAML emit
  // stops the walk.
  return Tree(cmd, dir, ".yaml", "_", [](Command& c, std::ostream& w, const std::string&) { return GenYaml(c, w); });
}

}  // namespace qox::cli
