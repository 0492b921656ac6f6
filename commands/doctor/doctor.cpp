/*
 * Checks docker and Docker Compose and prints what it found. check runs three docker commands in
 * turn (version as JSON, compose version, context list), fills a doctorOut and adds each outcome
 * to the run's telemetry event. PrintOutput then writes the doctorOut as JSON, YAML or a colored
 * table. A missing or failing tool becomes a finding; check returns an error before printing only
 * when the executable path cannot be read or a docker command cannot be built.
 */
#include "commands/doctor/doctor.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <sstream>
#include <tuple>
#include <vector>

#include "commands/common/flags.h"
#include "pkg/cmdprompter/cmdprompter.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/exec/exec.h"
#include "pkg/json/json.h"
#include "pkg/settings/settings.h"
#include "pkg/strutil/strutil.h"
#include "pkg/table/table.h"
#include "pkg/table/tables.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/yaml/node.h"

namespace qox::commands::doctor {

using interror::E;

namespace {

// What doctor found; optional members are unknown until a check tells.
struct doctorOut {
  std::string InstallPath;
  std::string Version;
  bool DockerAvailable = false;
  std::optional<bool> DockerEngineRunning;
  std::optional<bool> IsDockerDesktop;
  bool DcAvailable = false;
  std::string DcVersion;
  std::optional<bool> DcVersionOK;
};

// (key, JSON value) in field order, leaving out what is empty or unknown.
std::vector<std::pair<std::string, json::Dom>> Fields(const doctorOut& o) {
  // JSON and YAML both build from this list, so they keep the same keys in the same order, and the
  // two availability flags are always present.
  std::vector<std::pair<std::string, json::Dom>> f;
  if (!o.InstallPath.empty()) f.emplace_back("install_path", o.InstallPath);
  if (!o.Version.empty()) f.emplace_back("version", o.Version);
  f.emplace_back("docker_available", o.DockerAvailable);
  if (o.DockerEngineRunning) f.emplace_back("docker_engine_running", *o.DockerEngineRunning);
  if (o.IsDockerDesktop) f.emplace_back("is_docker_desktop", *o.IsDockerDesktop);
  f.emplace_back("docker_compose_available", o.DcAvailable);
  if (!o.DcVersion.empty()) f.emplace_back("docker_compose_version", o.DcVersion);
  if (o.DcVersionOK) f.emplace_back("docker_compose_version_ok", *o.DcVersionOK);
  return f;
}

Result<std::string> ExecutablePath() {
  // readlink adds no terminator and cuts the target to fit the buffer without saying so, so a
  // result that fills the buffer is treated as possibly cut.
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Fail(NewError(Sprintf("readlink /proc/self/exe: %s", std::strerror(errno))));
    // A count below the buffer size means the whole target fit; otherwise the buffer doubles and
    // the link is read again.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

// The output of `docker version --format json` read as {Client, Server}:
// none when it does not decode; otherwise whether a server is named.
std::optional<bool> DecodeDockerVersion(const std::string& out) {
  auto dom = json::Parse(out);
  if (!dom) return std::nullopt;
  // A JSON null decodes as "no server", while any other value that is not an object fails to
  // decode.
  if (dom->is_null()) return false;
  if (!dom->is_object()) return std::nullopt;
  bool server = false;
  for (const char* key : {"Client", "Server"}) {
    // Keys match exactly, else without regard to case.
    const json::Dom* v = nullptr;
    for (auto it = dom->begin(); it != dom->end(); ++it) {
      if (it.key() == key) {
        v = &it.value();
        break;
      }
      // A case-insensitive match is kept only when no earlier key matched, and a later exact match
      // still replaces it and stops the search.
      if (!v && strcasecmp(it.key().c_str(), key) == 0) v = &it.value();
    }
    if (!v || v->is_null()) continue;
    // A Client or Server that is present and neither null nor an object makes the whole text
    // undecodable. For example, {"Client":{},"Server":null} gives false and
    // {"Client":{},"Server":{}} gives true.
    if (!v->is_object()) return std::nullopt;
    if (std::string_view(key) == "Server") server = true;
  }
  return server;
}

std::optional<uint64_t> DecimalNumber(std::string_view s) {
  // Only ASCII digits count, with no sign or space. The 18-digit cap keeps n*10+d below the
  // uint64_t limit, since 18 nines is under 2^64.
  if (s.empty() || s.size() > 18) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

std::string DockerDocs(std::string_view page) {
  // The DOCKER_DOCS_URL setting can replace the base of the link, and page is appended unchanged.
  return settings::Setting("DOCKER_DOCS_URL", settings::kDockerDocsURL) + std::string(page);
}

void PrintTable(std::ostream& w, const doctorOut& o) {
  w << cmdprompter::Plain("QOX CLI location: \"" + o.InstallPath + "\"") << "\n";
  w << Sprintf("QOX CLI version: %q", o.Version) << "\n";
  auto t = table::NewTableWriter(w);
  table::Colors bold = table::GetHeaderColor();
  t->Rich({"Criteria", "Result", "Fix"}, {bold, bold, bold});
  auto row = [&](const std::string& criterion, bool ok, const std::string& fix) {
    table::Colors result = ok ? table::Colors{table::Bold, table::FgGreenColor}
                              : table::Colors{table::Bold, table::FgRedColor};
    // A passing row leaves Fix empty, so only failing rows show what to do.
    t->Rich({criterion, ok ? "YES" : "NO", ok ? "" : fix}, {table::GetRowColor(), result, table::GetRowColor()});
  };
  row("Docker available", o.DockerAvailable, "Install Docker - " + DockerDocs("/engine/install/"));
  // The engine row appears only when the version check decoded an answer; with docker missing the
  // row is left out.
  if (o.DockerEngineRunning) {
    std::string fix = "Start the docker engine";
    // When no current context was found, the fix has no link.
    if (o.IsDockerDesktop) {
      // Docker Desktop on Linux starts from its own page.
      fix += " - " + DockerDocs(*o.IsDockerDesktop ? "/desktop/install/linux/#start-docker-desktop"
                                                   : "/engine/daemon/start/");
    }
    row("Docker Engine running", *o.DockerEngineRunning, fix);
  }
  row("Docker Compose available", o.DcAvailable, "Install compose - " + DockerDocs("/compose/install/"));
  if (o.DcVersionOK) {
    row("Docker Compose version valid", *o.DcVersionOK, Sprintf("Update Docker compose to >=%s", kMinDockerComposeVersion));
  }
  t->Render();
}

Err PrintOutput(const DoctorOptions& opts, const doctorOut& o) {
  std::ostream& w = *opts.Run.Out;
  // The check against the kinds goes through AnyCase(), so "JSON" from the flag selects JSON; any
  // value that is neither JSON nor YAML gives the table.
  const output::Kind format = opts.Run.OutFormat.AnyCase();
  if (format == output::Kind::Json) {
    json::Dom dom = json::Dom::object();
    for (auto& [k, v] : Fields(o)) dom[k] = std::move(v);
    auto text = json::Write(dom, {.Indent = "  "});
    if (!text) return NewError("Unable to print doctor output");
    w << *text << "\n";
  } else if (format == output::Kind::Yaml) {
    std::vector<yaml::Node> kv;
    for (auto& [k, v] : Fields(o)) {
      kv.push_back(yaml::Node::Scalar(k));
      // Booleans get the !!bool tag so they come out as true or false; every other value is
      // written as a string.
      if (v.is_boolean()) kv.push_back(yaml::Node::Scalar(v.get<bool>() ? "true" : "false", "!!bool"));
      else kv.push_back(yaml::Node::Scalar(v.get<std::string>()));
    }
    auto text = yaml::Emit({yaml::Node::Mapping(std::move(kv))}, {.Indent = 2});
    if (!text) return NewError("Unable to print doctor output");
    w << *text << "\n";
  } else {
    PrintTable(w, o);
  }
  w.flush();
  // A failed write or flush leaves the stream in a failed state. The state is cleared so later
  // writes to the shared stream are not lost, and the failure is returned as an error.
  if (!w) {
    w.clear();
    return NewError("Unable to print doctor output");
  }
  return {};
}

Err check(const DoctorOptions& opts) {
  const std::string& op = opts.Run.Op;
  doctorOut out;
  telemetry::CliEvent& ev = *opts.Run.Event;

  auto path = ExecutablePath();
  if (!path) return E(op, Errorf("failed to determine QOX CLI path: %w", path.error()));
  out.InstallPath = *path;
  out.Version = opts.Version;

  // 1. docker and its engine
  {
    auto cmd = exec::Command(*opts.Run.Context, "docker", {"version", "--format", "json"}, {exec::WithLogEvent(opts.Run.Logger->Debug())});
    if (!cmd) return E(op, Errorf("failed to determine Docker installation status: %w", cmd.error()));
    std::ostringstream so, se;
    cmd->Stdout = exec::Output::ToStream(so);
    cmd->Stderr = exec::Output::ToStream(se);
    // A zero exit means docker answered for both client and server, so both docker flags are set.
    if (Err err = cmd->Run(); !err) {
      ev.AddPayload("docker_check_successful", true);
      out.DockerAvailable = true;
      out.DockerEngineRunning = true;
    } else {
      opts.Run.Logger->Debug().Err(err).Msg("docker version failed");
      // When docker exits non-zero it may still print the client part. Decoding that output tells
      // "installed, engine stopped" apart from "not usable", and empty output is not decoded.
      std::optional<bool> server = so.str().empty() ? std::nullopt : DecodeDockerVersion(so.str());
      // Here "successful" means the output could be read, not that docker exited zero.
      ev.AddPayload("docker_check_successful", server.has_value());
      if (server) {
        out.DockerAvailable = true;
        ev.AddPayload("docker_engine_running", *server);
        out.DockerEngineRunning = *server;
      }
    }
    // Output and error text are recorded on both paths.
    ev.AddPayload("docker_check_output", so.str());
    ev.AddPayload("docker_check_error", se.str());
  }

  // 2. Docker Compose and its version
  {
    auto cmd = exec::Command(*opts.Run.Context, "docker", {"compose", "version", "--short"}, {exec::WithLogEvent(opts.Run.Logger->Debug())});
    if (!cmd) return E(op, Errorf("failed to determine Docker Compose installation status: %w", cmd.error()));
    auto text = cmd->Output();
    // Any failure of Output, including docker missing from PATH, counts as compose not available
    // and leaves DcVersion empty.
    if (!text) {
      ev.AddPayload("docker_compose_check_successful", false);
    } else {
      ev.AddPayload("docker_compose_check_successful", true);
      out.DcAvailable = true;
      // Trimming removes the trailing newline, which would otherwise fail the version check.
      out.DcVersion = strutil::TrimSpace(*text);
      ev.AddPayload("docker_compose_version", out.DcVersion);
    }
  }
  // Checked only when a version came back; otherwise DcVersionOK stays unknown and its row and key
  // are left out.
  if (!out.DcVersion.empty()) out.DcVersionOK = IsDockerComposeVersionValid(out.DcVersion);

  // 3. the current docker context (Docker Desktop or not)
  {
    auto cmd = exec::Command(*opts.Run.Context, "docker", {"context", "ls", "--format", "json"}, {exec::WithLogEvent(opts.Run.Logger->Debug())});
    if (!cmd) return E(op, Errorf("failed to determine Docker context: %w", cmd.error()));
    auto text = cmd->Output();
    if (!text) {
      ev.AddPayload("docker_backend_check_successful", false);
    } else {
      std::istringstream lines(*text);
      // Each output line is one context object, searched as plain compact JSON text rather than
      // parsed.
      for (std::string line; std::getline(lines, line);) {
        if (line.find("\"Current\":true") == std::string::npos) continue;
        // If no line is current, neither payload key is added here and IsDockerDesktop stays
        // unknown.
        ev.AddPayload("docker_backend_check_successful", true);
        bool desktop = line.find("\"Name\":\"desktop-linux\"") != std::string::npos;
        out.IsDockerDesktop = desktop;
        ev.AddPayload("is_docker_desktop", desktop);
      }
    }
  }

  return PrintOutput(opts, out);
}

}  // namespace

bool IsDockerComposeVersionValid(std::string_view version) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = version.find('.', start);
    // Splits at every dot, so "2.29.1-desktop.1" gives "2", "29", "1-desktop" and "1"; parts after
    // the third are not read.
    parts.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3) return false;
  std::string_view patchText = parts[2];
  // Only the "-desktop" suffix is removed, so "1-rc1" still fails as a number.
  if (patchText.ends_with("-desktop")) patchText.remove_suffix(std::string_view("-desktop").size());
  auto major = DecimalNumber(parts[0]), minor = DecimalNumber(parts[1]), patch = DecimalNumber(patchText);
  if (!major || !minor || !patch) return false;
  // The tuple compares major, then minor, then patch as numbers, so 2.100.0 passes and 2.26.9
  // fails. The bound is written here as numbers and is not read from kMinDockerComposeVersion.
  return std::tuple(*major, *minor, *patch) >= std::tuple(uint64_t{2}, uint64_t{27}, uint64_t{1});
}

std::unique_ptr<cli::Command> NewCmdDoctor(qox::context::ExecutionContext& ec,
                                           std::function<Err(const DoctorOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "doctor";
  cmd->GroupID = "other";
  cmd->Short = "Check if the dependencies of QOX CLI are present";
  cmd->Long =
      "Check if the dependencies (Docker and Docker Compose) of QOX CLI are installed, are of the required version "
      "and if they are running.";
  // ec is captured by reference and must outlive the command. The options are built on each run,
  // so they carry that run's format flag, streams and logger.
  cmd->RunE = [&ec, runF](cli::Command& c, const cli::Args&) -> Err {
    DoctorOptions opts{.Version = ec.Version.CLI, .Run = MakeRunParts(ec, c)};
    return runF ? runF(opts) : runDoctor(opts);
  };
  return cmd;
}

Err runDoctor(const DoctorOptions& opts) {
  opts.Run.Logger->Info().Msg("Evaluating the dependencies of QOX CLI...");
  // The spinner scope lasts through all three checks and the printing, and ends when runDoctor
  // returns.
  SpinnerScope spin(opts.Run);
  return check(opts);
}

}  // namespace qox::commands::doctor
