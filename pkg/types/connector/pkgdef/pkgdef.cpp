/*
 * Reads, writes and runs package-definition values that take one of several forms, each form held
 * in its own optional member. A Command is a plain string line, a dockerized command or a shell
 * script, picked by its "type" key. A CliPluginDefinition is binary (type absent or binary) or
 * docker. Each reader first resets the object and then sets one member. Each writer emits the
 * first member that is set. DockerRunCmd turns a dockerized command into a docker run argument
 * vector, using getEnvVars to collect the env the exec options would set and findEnv to find the
 * context path in it.
 */
#include "pkg/types/connector/pkgdef/pkgdef.h"

#include <set>

#include "pkg/json/json.h"
#include "pkg/settings/settings.h"
#include "pkg/strutil/strutil.h"

namespace qox::pkgdef {

namespace {

// The value node of key in a mapping node, or null.
const yaml::Node* Lookup(const yaml::Node& map, std::string_view key) {
  // Content alternates key and value nodes. The i + 1 bound skips an unpaired trailing key, and
  // the first matching key wins.
  for (size_t i = 0; i + 1 < map.Content.size(); i += 2) {
    const yaml::Node& k = map.Content[i].Deref();
    if (k.Kind == yaml::NodeKind::Scalar && k.Value == key) return &map.Content[i + 1].Deref();
  }
  return nullptr;
}

// A node's value as messages show it: a scalar's text; a collection has none.
std::string ValueText(const yaml::Node& n) { return n.Kind == yaml::NodeKind::Scalar ? n.Value : ""; }

// The name part of a "NAME=value" entry.
std::string_view EntryName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Case-insensitive, by lowering both sides.
bool EqualFold(std::string_view a, std::string_view b) { return strutil::Lower(a) == strutil::Lower(b); }

}  // namespace

// ---- Command

void Command::ReadYAML(const yaml::Node& node, types::YAMLReader& r) {
  const yaml::Node& n = node.Deref();
  *this = Command{};
  // Only a scalar that resolves to a string becomes Line; a number or bool scalar is recorded as a
  // mismatch.
  if (n.Kind == yaml::NodeKind::Scalar) {
    if (n.Resolve() == yaml::ScalarType::String) {
      Line = n.Value;
    } else {
      r.Mismatch(n, Sprintf("unmarshaling Command: %v is not a string command", n.Value));
    }
    return;
  }
  // The node is first read as a generic map with a scratch reader, so a node that is not a mapping
  // is reported once, with the scratch error text, and r gets no mismatches of its own from this
  // probe.
  types::Map<types::Value> generic;
  types::YAMLReader scratch;
  types::ReadYAMLValue(n, generic, scratch);
  if (Err err = scratch.Result()) {
    r.Mismatch(n, Sprintf("unmarshaling Command: %v is not a docker or shell command: %s", ValueText(n), err.Message()));
    return;
  }
  const yaml::Node* type = Lookup(n, "type");
  // A type key whose value is null counts as missing.
  if (!type || type->IsNull()) {
    r.Mismatch(n, Sprintf("unmarshaling Command: %v does not have a type", ValueText(n)));
    return;
  }
  bool text = type->Kind == yaml::NodeKind::Scalar && type->Resolve() == yaml::ScalarType::String;
  if (text && type->Value == DockerizedCommandType) {
    // The whole node, type key included, is read into the chosen record; its errors go to r.
    types::ReadYAMLValue(n, DockerizedCommand.emplace(), r);
  } else if (text && type->Value == ShellScriptCommandType) {
    types::ReadYAMLValue(n, ShellScriptCommand.emplace(), r);
  } else {
    r.Mismatch(n, Sprintf("unmarshaling Command: %v is not a docker or shell command", ValueText(*type)));
  }
}

Err Command::WriteYAML(yaml::Node& out) const {
  // Checked in the order line, docker, shell: if more than one member were set, only the first is
  // written.
  if (Line) return types::WriteYAMLValue(*Line, out);
  if (DockerizedCommand) return types::WriteYAMLValue(*DockerizedCommand, out);
  if (ShellScriptCommand) return types::WriteYAMLValue(*ShellScriptCommand, out);
  return NewError("marshaling Command: no field found to marshal");
}

Err Command::ReadJSON(const json::Dom& d, types::JSONReader& r) {
  *this = Command{};
  // Unlike ReadYAML, failures here are returned rather than recorded on the reader.
  if (d.is_string()) {
    Line = d.get<std::string>();
    return nullptr;
  }
  if (!d.is_object()) return Errorf("unmarshaling Command: %s is not a string command", json::KindName(d));
  auto type = d.find("type");
  if (type == d.end() || type->is_null()) return NewError("unmarshaling Command:  does not have a type");
  if (type->is_string() && type->get<std::string>() == DockerizedCommandType) {
    return types::ReadJSONValue(d, DockerizedCommand.emplace(), r);
  }
  if (type->is_string() && type->get<std::string>() == ShellScriptCommandType) {
    return types::ReadJSONValue(d, ShellScriptCommand.emplace(), r);
  }
  // A non-string type is shown as its JSON text, or as nothing if writing it fails.
  auto shown = json::Write(*type);
  return Errorf("unmarshaling Command: %v is not a docker or shell command",
                type->is_string() ? type->get<std::string>() : shown ? *shown : "");
}

Err Command::WriteJSON(json::Dom& out) const {
  if (Line) return types::WriteJSONValue(*Line, out);
  if (DockerizedCommand) return types::WriteJSONValue(*DockerizedCommand, out);
  if (ShellScriptCommand) return types::WriteJSONValue(*ShellScriptCommand, out);
  return NewError("marshaling Command: no field found to marshal");
}

bool Command::operator==(const Command& o) const {
  return types::Equal(Line, o.Line) && types::Equal(DockerizedCommand, o.DockerizedCommand) &&
         types::Equal(ShellScriptCommand, o.ShellScriptCommand);
}

Result<exec::Cmd> Command::RunnableCmd(const runctx::Context& ctx, const std::vector<exec::Option>& options) const {
  // A line runs through exec's shell command, a shell script through bash -c, and a dockerized
  // command as docker run.
  if (Line) return exec::ShellCommand(ctx, *Line, options);
  if (ShellScriptCommand) return exec::Command(ctx, "bash", {"-c", ShellScriptCommand->Bash}, options);
  if (DockerizedCommand) return DockerRunCmd(ctx, *DockerizedCommand, options);
  return Fail(NewError("Command has no valid runnable"));
}

Result<exec::Cmd> DockerRunCmd(const runctx::Context& ctx, const pkgdef::DockerizedCommand& cmd,
                               const std::vector<exec::Option>& options) {
  // The image comes from a package: one that docker would read as an option
  // ("--privileged", "-v=/:/host") never reaches its argument vector.
  if (cmd.DockerImage.empty() || cmd.DockerImage.starts_with("-")) {
    return Fail(Errorf("%q is not a docker image reference", cmd.DockerImage));
  }
  // The env entries are those the options would put on a command.
  auto entries = getEnvVars(options);
  if (!entries) return Fail(entries.error());
  // findEnv reports found only for a non-empty value, so an empty context path also fails here.
  auto [contextPath, found] = findEnv(*entries, kConnectorContextPathEnv);
  if (!found) return Fail(Errorf("%q env var must be set", kConnectorContextPathEnv));

  std::vector<std::string> args = {"run", "--rm"};
  std::set<std::string, std::less<>> passed;
  // For example, entries {"A=1", "PATH=/x", "A=2", "<context var>=/p"} give -e A once, no PATH,
  // and the context variable set to kContainerContextPath. The set skips repeated names because
  // each -e takes only the name, not a value.
  for (const std::string& entry : *entries) {
    std::string name(EntryName(entry));
    // The PATH entries come from putting the plugin store on our PATH: they
    // are for docker itself, not for the container.
    if (name.empty() || name == "PATH" || !passed.insert(name).second) continue;
    args.push_back("-e");
    if (name == kConnectorContextPathEnv) {
      args.push_back(name + "=" + kContainerContextPath);
    } else {
      args.push_back(name);  // docker takes the value from its own environment
    }
  }
  args.push_back("-v");
  // Mounts the host context at the container path, the same path the context variable was just
  // rewritten to.
  args.push_back(contextPath + ":" + kContainerContextPath);
  args.push_back("--add-host");
  // Maps the local dev host name to the docker host gateway inside the container.
  args.push_back(settings::LocalDevHost() + "=host-gateway");
  args.push_back(cmd.DockerImage);
  // The arguments after the image become the container's command.
  for (const auto& a : cmd.CommandArgs) args.push_back(a.Val);
  return exec::Command(ctx, "docker", args, options);
}

// ---- CliPluginDefinition

namespace {

// What a cliPlugin mapping may hold, before its type is known.
struct CliPluginFields {
  // Every field is optional, so the mapping can be read before its type decides which fields are
  // required.
  std::optional<std::string> Type, Name, Version, DockerImage;

  static constexpr auto Fields() {
    using R = CliPluginFields;
    return std::tuple{
        types::Field{"type", &R::Type},
        types::Field{"name", &R::Name},
        types::Field{"version", &R::Version},
        types::Field{"dockerImage", &R::DockerImage},
    };
  }
};

}  // namespace

void CliPluginDefinition::ReadYAML(const yaml::Node& node, types::YAMLReader& r) {
  const yaml::Node& n = node.Deref();
  *this = CliPluginDefinition{};
  CliPluginFields f;
  // Comparing mismatch counts before and after the read detects problems from this read only; any
  // problem leaves the object empty.
  size_t before = r.MismatchCount();
  types::ReadYAMLValue(n, f, r);
  if (r.Stopped() || r.MismatchCount() != before) return;
  // A binary plugin needs a non-empty name and version. It keeps the type as given (nullopt when
  // absent), which WriteYAML uses to write an explicit null type.
  auto binary = [&](std::optional<std::string> type) {
    if (!f.Name || f.Name->empty() || !f.Version || f.Version->empty()) {
      r.Mismatch(n, "a binary cliPlugin needs a name and a version");
      return;
    }
    BinaryCliPluginDefinition.emplace(pkgdef::BinaryCliPluginDefinition{std::move(type), *f.Name, *f.Version});
  };
  if (!f.Type) {
    binary(std::nullopt);
  } else if (*f.Type == BinaryCliPluginType) {
    binary(f.Type);
  } else if (*f.Type == DockerCliPluginType) {
    if (!f.DockerImage || f.DockerImage->empty()) {
      r.Mismatch(n, "a Docker cliPlugin needs a dockerImage");
      return;
    }
    DockerCliPluginDefinition.emplace(pkgdef::DockerCliPluginDefinition{*f.Type, *f.DockerImage});
  } else {
    // Any other type, such as one differing only in case, is rejected.
    r.Mismatch(n, Sprintf("type %q is invalid", *f.Type));
  }
}

Err CliPluginDefinition::WriteYAML(yaml::Node& out) const {
  if (DockerCliPluginDefinition) return types::WriteYAMLValue(*DockerCliPluginDefinition, out);
  if (BinaryCliPluginDefinition) {
    if (Err err = types::WriteYAMLValue(*BinaryCliPluginDefinition, out)) return err;
    if (!BinaryCliPluginDefinition->Type) {
      // Inserts a key node and a null value node at the front, so the output reads "type: null" as
      // its first pair.
      out.Content.insert(out.Content.begin(), {yaml::Node::Scalar("type"), yaml::Node::Null()});
    }
    return nullptr;
  }
  return NewError("marshaling CliPluginDefinition: no field found to marshal");
}

Err CliPluginDefinition::ReadJSON(const json::Dom& d, types::JSONReader& r) {
  *this = CliPluginDefinition{};
  CliPluginFields f;
  if (Err err = types::ReadJSONValue(d, f, r)) return err;
  // Here no field is required: a missing name, version or dockerImage becomes an empty string.
  if (!f.Type || *f.Type == BinaryCliPluginType) {
    BinaryCliPluginDefinition.emplace(
        pkgdef::BinaryCliPluginDefinition{f.Type, f.Name.value_or(""), f.Version.value_or("")});
    return nullptr;
  }
  if (*f.Type == DockerCliPluginType) {
    DockerCliPluginDefinition.emplace(pkgdef::DockerCliPluginDefinition{*f.Type, f.DockerImage.value_or("")});
    return nullptr;
  }
  return Errorf("type %q is invalid", *f.Type);
}

Err CliPluginDefinition::WriteJSON(json::Dom& out) const {
  if (DockerCliPluginDefinition) return types::WriteJSONValue(*DockerCliPluginDefinition, out);
  if (BinaryCliPluginDefinition) {
    if (Err err = types::WriteJSONValue(*BinaryCliPluginDefinition, out)) return err;
    // Matches WriteYAML: an absent type is written as an explicit null.
    if (!BinaryCliPluginDefinition->Type) out["type"] = nullptr;
    return nullptr;
  }
  return NewError("marshaling CliPluginDefinition: no field found to marshal");
}

bool CliPluginDefinition::operator==(const CliPluginDefinition& o) const {
  return types::Equal(BinaryCliPluginDefinition, o.BinaryCliPluginDefinition) &&
         types::Equal(DockerCliPluginDefinition, o.DockerCliPluginDefinition);
}

// ---- environments of package commands

Result<std::vector<std::string>> getEnvVars(const std::vector<exec::Option>& options) {
  // Each option is applied to a scratch Cmd only to read back its Env. Null and log-event options
  // are skipped, and the first failing option's error is returned.
  exec::Cmd scratch;
  for (const exec::Option& option : options) {
    if (!option || exec::IsLogEvent(option)) continue;
    if (Err err = option(scratch)) return Fail(err);
  }
  return scratch.Env;
}

// Names are trimmed and compared case-insensitively, and the last matching entry wins. For
// example, {"Foo=1", " foo =2"} looked up as "FOO" gives ("2", true). Entries without '=' are
// ignored, and an empty value reports not found.
std::pair<std::string, bool> findEnv(const std::vector<std::string>& entries, std::string_view name) {
  std::string value;
  for (const std::string& entry : entries) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (EqualFold(strutil::TrimSpace(std::string_view(entry).substr(0, eq)), name)) value = entry.substr(eq + 1);
  }
  return {value, !value.empty()};
}

}  // namespace qox::pkgdef
