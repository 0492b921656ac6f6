/*
 * Reads, edits and writes a project's context document at projectDir/.trelvo/context.yaml.
 * ProjectContext holds the parsed document, the name of the context it acts on, a
 * working-directory callback and, when opened for update, a shared document lock. Get, Set and
 * Unset work on the selected context's entry in memory, and only Write serializes the whole
 * document back. Path-valued keys are stored relative to the context file's directory and returned
 * joined to it. Update callers go through GetProjectContextForUpdate, which takes the project
 * lock, then the document lock, then reads.
 */
#include "pkg/projectdir/context.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/getwd.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/fsutil/staged.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/projectdir/projectdir.h"
#include "pkg/strutil/strutil.h"
#include "pkg/types/yaml.h"
#include "pkg/utf8/utf8.h"

namespace qox::projectdir {

namespace ctxdoc = types::context;

namespace {

// The context file's location is these two parts joined under the project directory.
constexpr const char* kContextDir = ".trelvo";
constexpr const char* kContextFile = "context.yaml";

// Serializes the whole document and hands it to fsutil::WriteOrStage with mode 0644. Each failure
// is wrapped with the step that failed, and nullptr means success.
Err WriteContext(const std::string& path, const ctxdoc::ProjectContext& doc) {
  auto text = types::MarshalYAML(doc, 2);
  if (!text) return Errorf("unable to marshal context: %w", text.error());
  if (Err err = fsutil::WriteOrStage(path, *text, 0644)) return Errorf("unable to write context: %w", err);
  return nullptr;
}

// The member of a context that holds a text key, or nullptr.
types::Opt<std::string> ctxdoc::ContextV2Config::*TextMember(std::string_view key) {
  using C = ctxdoc::ContextV2Config;
  // The boolean self-hosted key has no text member and gets nullptr here, so callers check for it
  // before using this lookup.
  if (key == kKeyProject) return &C::Project;
  if (key == kKeySupergraph) return &C::Supergraph;
  if (key == kKeySubgraph) return &C::Subgraph;
  if (key == kKeyLocalEnvFile) return &C::LocalEnvFile;
  if (key == kKeyCloudEnvFile) return &C::CloudEnvFile;
  return nullptr;
}

// Names and values written into the document are text: bytes that are not
// UTF-8 would be read back as other characters.
Err CheckName(const std::string& name) {
  // An empty name is refused before any document change.
  if (name.empty()) return NewError("name cannot be empty");
  if (!utf8::Valid(name)) return Errorf("name %q is not valid UTF-8", name);
  return nullptr;
}

std::string Slashes(std::string p) {
  // Stored relative paths always use '/', whatever separator the path calculation produced.
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

bool PlainShellWord(const std::string& s) {
  // An empty string is not plain, so it gets quoted as '' and still survives as an argument.
  if (s.empty()) return false;
  for (char c : s) {
    // Only letters, digits and . _ - / + pass unquoted; anything else, including spaces, forces
    // quoting.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '/' || c == '+';
    if (!ok) return false;
  }
  return true;
}

std::string QuotePosix(const std::string& s) {
  if (PlainShellWord(s)) return s;
  std::string out = "'";
  for (char c : s) {
    // Inside POSIX single quotes nothing can be escaped, so each quote closes the string, adds an
    // escaped quote and reopens it: a'b becomes 'a'\''b'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string QuotePowershell(const std::string& s) {
  if (PlainShellWord(s)) return s;
  std::string out = "'";
  for (char c : s) {
    // PowerShell single-quoted strings escape a quote by doubling it: a'b becomes 'a''b'.
    if (c == '\'') out += "''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

Getwd ProcessGetwd() {
  // The working directory is looked up on each call, not captured when the callback is made.
  return []() { return fsutil::Getwd(); };
}

// Maps each allowed key to whether its value is a path. The transparent comparator lets
// string_view keys be looked up without building a std::string.
const std::map<std::string, bool, std::less<>>& ContextKeyTable() {
  static const std::map<std::string, bool, std::less<>> table = {
      {kKeyProject, false},      {kKeySupergraph, true},   {kKeySubgraph, true},
      {kKeyLocalEnvFile, true},  {kKeyCloudEnvFile, true}, {kKeySelfHostedDataPlane, false},
  };
  return table;
}

std::vector<std::string> AllowedContextKeys() {
  std::vector<std::string> keys;
  // Keys come out in the map's sorted order.
  for (const auto& [k, _] : ContextKeyTable()) keys.push_back(k);
  return keys;
}

std::string ContextPath(const std::string& projectDir) {
  return fsutil::JoinClean(fsutil::JoinClean(projectDir, kContextDir), kContextFile);
}

ScriptLines DockerStartScript(const std::string& composeFile) {
  // In bash the PAT is a prefix assignment that only reaches docker compose's environment. In
  // PowerShell it is set in the session's environment before the command runs.
  return ScriptLines{
      .Bash = Sprintf("TRELVO_QOX_PAT=$(qox auth print-pat) docker compose -f %s --env-file .env up --build --pull always -d",
                      QuotePosix(composeFile)),
      .Powershell = Sprintf(
          "$Env:TRELVO_QOX_PAT = qox auth print-pat; docker compose -f %s --env-file .env up --build --pull always -d",
          QuotePowershell(composeFile)),
  };
}

ProjectContext::ProjectContext(std::string projectDir, Getwd getwd, ctxdoc::ProjectContext data)
    : projectDir_(std::move(projectDir)), getwd_(std::move(getwd)), data_(std::move(data)) {
  const auto& current = data_.Definition.Val.Current;
  // When the document has no current context, currentContext_ stays empty and Selected finds
  // nothing until OverrideCurrentContext picks one.
  if (current && current->Val) currentContext_ = *current->Val;
  path_ = ContextPath(projectDir_);
}

Result<ProjectContext> GetProjectContext(const std::string& projectDir, Getwd getwd) {
  std::string path = ContextPath(projectDir);
  auto text = fsutil::ReadDocument(path);
  if (!text) return Fail(Errorf("error reading file %q: %w", path, text.error()));
  ctxdoc::ProjectContext doc;
  if (Err err = types::UnmarshalYAML(*text, doc)) return Fail(Errorf("error parsing file %q: %w", path, err));
  const std::string& version = doc.Version.Val;
  if (doc.Kind.Val != ctxdoc::kKind && version != ctxdoc::kVersionV2 && version != ctxdoc::kVersion)
    return Fail(NewError("context version is unsupported"));
  const auto& current = doc.Definition.Val.Current;
  // A document without a current context is refused, so every ProjectContext this returns has a
  // name to select.
  if (!current || !current->Val) return Fail(NewError("current context not set"));
  return ProjectContext(projectDir, std::move(getwd), std::move(doc));
}

// Performs no reading, checks or locking; InitProjectContext uses it for a document that does not
// exist on disk yet.
ProjectContext NewProjectContext(const std::string& projectDir, Getwd getwd, ctxdoc::ProjectContext data) {
  return ProjectContext(projectDir, std::move(getwd), std::move(data));
}

Result<ProjectContext> GetProjectContextForUpdate(const std::string& projectDir, Getwd getwd) {
  std::string path = ContextPath(projectDir);
  // The project's lock first: another run changing the project fails this
  // one at once, before anything is read.
  if (Err err = fsutil::HoldProjectLock(projectDir)) {
    // Reading first lets a missing or unparsable context file be reported instead of the lock
    // error.
    auto store = GetProjectContext(projectDir, getwd);
    if (!store) return store;
    return Fail(err);
  }
  auto lock = fsutil::LockDocument(path);
  if (!lock) {
    // A project without a context file (or its directory) reports that.
    auto store = GetProjectContext(projectDir, std::move(getwd));
    if (!store) return store;
    return Fail(Errorf("error locking file %q: %w", path, lock.error()));
  }
  // Kept in a shared_ptr, so the returned store and any copies of it share one lock object, which
  // lives as long as any of them.
  auto held = std::make_shared<fsutil::DocumentLock>(std::move(*lock));
  auto store = GetProjectContext(projectDir, std::move(getwd));
  // When the read fails, the lock is released as held goes out of scope.
  if (store) store->lock_ = std::move(held);
  return store;
}

const ProjectContext::ContextMap* ProjectContext::Contexts() const {
  const auto& c = data_.Definition.Val.Contexts;
  if (!c || !c->Val) return nullptr;
  return c->Val.get();
}

const ctxdoc::ContextV2Config* ProjectContext::Selected() const {
  const ContextMap* m = Contexts();
  // Returns null both when there are no contexts and when the current name is not among them.
  return m ? m->Find(currentContext_) : nullptr;
}

bool ProjectContext::IsValidKey(std::string_view key) const { return ContextKeyTable().contains(key); }

bool ProjectContext::IsPath(std::string_view key) const {
  auto it = ContextKeyTable().find(key);
  return it != ContextKeyTable().end() && it->second;
}

std::optional<std::string> ProjectContext::Get(std::string_view key) const {
  const ctxdoc::ContextV2Config* c = Selected();
  if (!c) return std::nullopt;
  if (key == kKeySelfHostedDataPlane) {
    if (!c->SelfHostedDataPlane || !c->SelfHostedDataPlane->Val) return std::nullopt;
    // The boolean is returned as the text "true" or "false".
    return *c->SelfHostedDataPlane->Val ? "true" : "false";
  }
  auto member = TextMember(key);
  if (!member) return std::nullopt;
  const auto& field = c->*member;
  if (!field || !field->Val) return std::nullopt;
  // For example, with the file at /p/.trelvo/context.yaml, a stored "../supergraph.yaml" is
  // returned as "/p/supergraph.yaml".
  if (IsPath(key)) return fsutil::JoinClean(Dir(path_), *field->Val);
  return *field->Val;
}

Err ProjectContext::Set(std::string_view key, const types::Value& value) {
  const std::string* text = value.AsString();
  if (key != kKeySelfHostedDataPlane && !text) return Errorf("Key %q expects value of type string", key);
  if (text && !utf8::Valid(*text)) return Errorf("value %q for key %q is not valid UTF-8", *text, key);
  // Every Set needs the working directory, even for keys that are not paths, so a missing or
  // failing callback fails all of them.
  auto wd = getwd_ ? getwd_() : Result<std::string>(Fail(NewError("no working directory")));
  if (!wd) return Errorf("unable to get current working directory: %w", wd.error());

  std::string stored = text ? *text : std::string();
  if (IsPath(key)) {
    // A value starting with '/' is absolute; any other value is resolved against the working
    // directory.
    std::string abs = (!stored.empty() && stored[0] == '/') ? fsutil::CleanPath(stored) : fsutil::JoinClean(*wd, stored);
    std::string base = Dir(path_);
    // The context file's directory is made absolute too, since projectDir may be relative.
    // Example: wd /p/sub, value x.yaml and base /p/.trelvo give ../sub/x.yaml.
    if (base.empty() || base[0] != '/') base = fsutil::JoinClean(*wd, base);
    auto rel = fsutil::RelPath(base, abs);
    if (!rel) return Errorf("unable to calculate relative path: %w", rel.error());
    stored = Slashes(*rel);
  }

  ctxdoc::ContextV2Config entry;
  // Starting from a copy of the existing entry keeps its other keys; with no entry for the current
  // name, a fresh one is built.
  if (const auto* existing = Selected()) entry = *existing;
  if (key == kKeySelfHostedDataPlane) {
    bool flag = false;
    if (text) {
      // The text is parsed as a boolean, and on failure the error quotes the rejected text.
      auto parsed = strutil::ParseBool(*text);
      if (!parsed)
        return Errorf("error parsing value for key %q: %w", key,
                      NewError(Sprintf("strconv.ParseBool: parsing %q: invalid syntax", *text)));
      flag = *parsed;
    } else if (const bool* b = value.AsBool()) {
      flag = *b;
    } else {
      return Errorf("Key %q expects a value of type boolean", key);
    }
    entry.SelfHostedDataPlane = types::SrcInfoPtr(flag);
  } else if (auto member = TextMember(key)) {
    entry.*member = types::SrcInfoPtr(stored);
  } else {
    // data_ is untouched up to here, so a refused key leaves the document as it was.
    return NewError("invalid key");
  }

  auto& contexts = data_.Definition.Val.Contexts;
  // A document without a contexts map gets an empty one before the entry is stored.
  if (!contexts || !contexts->Val) contexts = types::SrcInfoPtr(ContextMap{});
  // The entry is always stored under currentContext_, including any name chosen by
  // OverrideCurrentContext.
  contexts->Val->Set(currentContext_, std::move(entry));
  return nullptr;
}

Err ProjectContext::Unset(std::string_view key) {
  auto& contexts = data_.Definition.Val.Contexts;
  // Unset returns nullptr in every case: a missing map, a missing entry and an unknown key are all
  // silent no-ops.
  if (!contexts || !contexts->Val) return nullptr;
  ctxdoc::ContextV2Config* c = contexts->Val->Find(currentContext_);
  if (!c) return nullptr;
  if (key == kKeySelfHostedDataPlane) c->SelfHostedDataPlane.reset();
  else if (auto member = TextMember(key)) (c->*member).reset();
  return nullptr;
}

Err ProjectContext::CreateContext(const std::string& name) {
  // A context that could not become the current one is refused here, before
  // the caller writes anything.
  if (Err err = CheckName(name)) return err;
  const ContextMap* existing = Contexts();
  // A duplicate name is refused rather than resetting the existing context's values.
  if (existing && existing->Find(name)) return Errorf("Context %q already exists", name);
  // A copy of the map gets the new empty entry, then replaces the document's map as a whole.
  ContextMap m = existing ? *existing : ContextMap{};
  m.Set(name, ctxdoc::ContextV2Config{});
  data_.Definition.Val.Contexts = types::SrcInfoPtr(std::move(m));
  return nullptr;
}

std::vector<std::string> ProjectContext::ListContexts() const {
  std::vector<std::string> names;
  if (const ContextMap* m = Contexts())
    for (const auto& [name, _] : *m) names.push_back(name);
  return names;
}

Result<CurrentContext> ProjectContext::GetCurrentContext() const {
  if (!Contexts()) return Fail(NewError("no contexts available"));
  if (!Selected()) return Fail(Errorf("current context is set as %q but it is not defined", currentContext_));
  CurrentContext out{.Name = currentContext_, .Values = {}};
  for (const auto& [key, _] : ContextKeyTable())
    if (auto v = Get(key)) out.Values[key] = *v;
  return out;
}

Err ProjectContext::OverrideCurrentContext(const std::string& name) {
  // An empty name keeps the document's current context.
  if (name.empty()) return nullptr;
  auto names = ListContexts();
  if (std::find(names.begin(), names.end(), name) == names.end()) return Errorf("context %q not found", name);
  // Only the in-memory selection changes: the document's current field is left as is, so Write
  // keeps the file's current context.
  currentContext_ = name;
  return nullptr;
}

Err ProjectContext::SetCurrentContext(const std::string& name) {
  if (Err err = CheckName(name)) return err;
  // Only the document's current field changes. Get and Set keep acting on currentContext_ until
  // the file is read again.
  data_.Definition.Val.Current = types::SrcInfoPtr(name);
  return nullptr;
}

void ProjectContext::CreateOrAddScript(const std::string& name, const std::string& bash,
                                       const std::string& powershell) {
  auto& scripts = data_.Definition.Val.Scripts;
  if (!scripts || !scripts->Val) scripts = types::SrcInfoPtr(types::Map<ctxdoc::ScriptConfig>{});
  ctxdoc::ScriptConfig s;
  s.Bash = types::SrcInfoVal(bash);
  s.Powershell = types::SrcInfoVal(powershell);
  // A script with the same name is replaced.
  scripts->Val->Set(name, std::move(s));
}

std::string ProjectContext::RelPathForMessages(const std::string& path) const {
  // Falls back to the given path when there is no working directory or no relative path can be
  // formed.
  if (!getwd_) return path;
  auto wd = getwd_();
  if (!wd) return path;
  auto rel = fsutil::RelPath(*wd, path);
  return rel ? *rel : path;
}

Result<std::string> ProjectContext::GetScript(const std::string& name) const {
  const auto& scripts = data_.Definition.Val.Scripts;
  const ctxdoc::ScriptConfig* s = (scripts && scripts->Val) ? scripts->Val->Find(name) : nullptr;
  // The error names the context file relative to the working directory, when that can be computed.
  if (!s) return Fail(Errorf("Script %q not found in context config file %q", name, RelPathForMessages(path_)));
  // This platform runs a script's command line with /bin/sh: the bash line.
  if (s->Bash.Val.empty())
    return Fail(Errorf("Missing %s command for script %q in context config file %q", "bash", name,
                       RelPathForMessages(path_)));
  return s->Bash.Val;
}

// Writes the whole document, not only the changed keys.
Err ProjectContext::Write() const { return WriteContext(path_, data_); }

Err InitProjectContext(const std::string& projectDir, const std::string& contextName,
                       const std::map<std::string, std::string>& values, const log::Logger& logger) {
  std::string path = ContextPath(projectDir);
  // The name is checked for UTF-8 here, not through CheckName.
  if (!utf8::Valid(contextName)) return Errorf("context name %q is not valid UTF-8", contextName);
  if (Err err = fsutil::MkdirAll(Dir(path), 0755)) return Errorf("unable to create directory for %q: %w", path, err);
  // Whether the file existed is recorded before the write, so the "created" message appears only
  // for a new file.
  auto exists = PathExists(path);
  if (!exists) return Errorf("unable to read file %q: %w", path, exists.error());

  ctxdoc::ProjectContext doc;
  doc.Kind = types::SrcInfoVal(ctxdoc::Kind(ctxdoc::kKind));
  doc.Version = types::SrcInfoVal(ctxdoc::ProjectContextVersion(ctxdoc::kVersion));
  doc.Definition.Val.Current = types::SrcInfoPtr(contextName);
  // Built in memory and written once: a failure below leaves an existing
  // file untouched.
  ProjectContext store(projectDir, ProcessGetwd(), std::move(doc));
  for (const auto& [key, value] : values)
    if (Err err = store.Set(key, types::Value(value))) return Errorf("unable to set %q in new context: %w", key, err);
  ScriptLines lines = DockerStartScript(kDefaultComposeFile);
  // Every new context document gets the default docker start script.
  store.CreateOrAddScript(kDockerStartScript, lines.Bash, lines.Powershell);
  // The new document is written to the path whether or not a file was already there.
  if (Err err = store.Write()) return Errorf("unable to write default values: %w", err);
  if (!*exists) logger.Info().Msg(messages::FileCreatedMsg(path));
  return nullptr;
}

Result<ProjectContext> GetProjectContextForKey(const std::string& projectDir, const std::string& contextName,
                                               std::string_view key, Getwd getwd, bool forUpdate) {
  // With forUpdate the store also holds the project and document locks for as long as it lives.
  auto store = forUpdate ? GetProjectContextForUpdate(projectDir, std::move(getwd))
                         : GetProjectContext(projectDir, std::move(getwd));
  if (!store) return Fail(Errorf("Unable to read context: %w", store.error()));
  // The context name is applied before the key check, so an unknown context is reported even for
  // an invalid key.
  if (Err err = store->OverrideCurrentContext(contextName)) {
    return Fail(Errorf("Unable to use context %q: %w", contextName, err));
  }
  if (!store->IsValidKey(key)) return Fail(Errorf("Key %q is invalid", key));
  return store;
}

Err SetInProjectContext(const std::string& projectDir, const std::string& contextName, std::string_view key,
                        Getwd getwd, const types::Value& value) {
  // The store, and with it the lock, lives until this function returns, so Set and Write run under
  // the lock.
  auto store = GetProjectContextForKey(projectDir, contextName, key, std::move(getwd), /*forUpdate=*/true);
  if (!store) return store.error();
  if (Err err = store->Set(key, value)) return Errorf("Failed to set context: %w", err);
  if (Err err = store->Write()) return Errorf("Failed to write context: %w", err);
  return nullptr;
}

}  // namespace qox::projectdir
