#include "pkg/supergraph/local_build.h"

#include <openssl/evp.h>

#include "pkg/gofmt/gofmt.h"
#include "pkg/gql/client.h"
#include "pkg/gql/codec.h"
#include "pkg/jsontext/jsontext.h"
#include "pkg/utils/atomicfile.h"
#include "pkg/utils/files.h"
#include "pkg/utils/messages.h"

namespace qox::supergraph {

const Err ErrNameAlreadyExists = NewError("name already exists");
const Err ErrEnvVarsAlreadyExist = NewError("environment variable(s) already exist");
const Err ErrDirNotEmpty = NewError("not empty");

namespace {

constexpr const char* kOperation = "GenerateMetadataArtifacts";

// Appends text to out as the inside of a JSON string (no quotes around).
void AppendEscaped(std::string& out, std::string_view text) {
  size_t at = out.size();
  jsontext::AppendQuoted(out, text);
  out.pop_back();
  out.erase(at, 1);
}

// Appends the build document's JSON text as one JSON string, written piece
// by piece (one subgraph at a time) so that the whole text never exists
// unescaped beside the body.
Err AppendBuildJSONString(std::string& out, const metadata::V2Metadata& md) {
  if (!md.Subgraphs || !md.Subgraphs->Val || !md.Subgraphs->Val->IsSet()) {
    auto whole = metadata::WriteBuildJSON(md);
    if (!whole) return whole.error();
    jsontext::AppendQuoted(out, *whole);
    return nullptr;
  }
  std::string piece = "{\"version\":";
  if (Err e = types::AppendJSONValue(md.Version, piece)) return e;
  piece += ",\"subgraphs\":[";
  out += '"';
  AppendEscaped(out, piece);
  bool first = true;
  for (const auto& sg : *md.Subgraphs->Val) {
    piece.clear();
    if (!first) piece += ',';
    first = false;
    if (Err e = types::AppendJSONValue(sg, piece)) return e;
    AppendEscaped(out, piece);
  }
  out += "]}\"";
  return nullptr;
}

Err AppendEnvVars(std::string& out, const qox::utils::Maybe<gql::EnvironmentVariablesV3>& envVars) {
  auto [env, ok] = envVars.Unwrap();
  if (!ok) {
    out += "null";
    return nullptr;
  }
  out += "{\"subgraph_environment_variables\":";
  if (env.Subgraph_environment_variables.empty()) {
    out += "null";
  } else {
    out += '[';
    bool first = true;
    for (const auto& m : env.Subgraph_environment_variables) {
      if (!first) out += ',';
      first = false;
      auto [sg, present] = m.Unwrap();
      if (!present) {
        out += "null";
        continue;
      }
      out += "{\"environment_variables\":";
      if (Err e = types::AppendJSONValue(sg.Environment_variables, out)) return e;
      out += ",\"subgraph\":";
      jsontext::AppendQuoted(out, sg.Subgraph);
      out += '}';
    }
    out += ']';
  }
  out += ",\"supergraph_environment_variables\":";
  if (Err e = types::AppendJSONValue(env.Supergraph_environment_variables, out)) return e;
  out += '}';
  return nullptr;
}

// Checks text the way a strict decoder of standard base64 with padding reads
// it; returns the offending byte's offset, or -1. Line breaks are skipped.
int64_t FirstBadBase64Byte(std::string_view text) {
  auto inAlphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  size_t n = 0;          // characters seen, line breaks not counted
  size_t quantum = 0;    // offset where the current group of four began
  int padding = 0;       // '=' seen so far
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (n % 4 == 0) quantum = i;
    if (padding > 0) {
      // Only the second '=' of a two-character padding may follow one.
      if (c == '=' && padding == 1 && n % 4 == 3) {
        ++padding;
        ++n;
        continue;
      }
      return static_cast<int64_t>(i);
    }
    if (c == '=') {
      if (n % 4 < 2) return static_cast<int64_t>(i);
      padding = 1;
      ++n;
      continue;
    }
    if (!inAlphabet(c)) return static_cast<int64_t>(i);
    ++n;
  }
  if (n % 4 != 0) return static_cast<int64_t>(padding > 0 ? text.size() : quantum);
  return -1;
}

}  // namespace

Err CreateLocalBuildParams::Validate() const {
  if (OutputDir.empty()) return NewError("Local build output directory cannot be empty");
  return nullptr;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (int64_t bad = FirstBadBase64Byte(text); bad >= 0) {
    return Fail(Errorf("Error decoding text: %w", Errorf("illegal base64 data at input byte %d", bad)));
  }
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  if (clean.empty()) return std::string();
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return Fail(Errorf("Error decoding text: %w", NewError("illegal base64 data")));
  size_t pad = clean.ends_with("==") ? 2 : clean.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

Result<std::string> GenerateMetadataArtifactsBody(const metadata::V2Metadata& md,
                                                  const qox::utils::Maybe<std::string>& projectName,
                                                  const qox::utils::Maybe<gql::EnvironmentVariablesV3>& envVars) {
  std::string body = "{\"query\":";
  jsontext::AppendQuoted(body, gql::GenerateMetadataArtifacts_Operation);
  body += ",\"variables\":{\"metadata_raw_json\":";
  if (Err e = AppendBuildJSONString(body, md)) return Fail(e);
  body += ",\"project_name\":";
  if (auto [name, ok] = projectName.Unwrap(); ok) {
    jsontext::AppendQuoted(body, name);
  } else {
    body += "null";
  }
  body += ",\"env_vars\":";
  if (Err e = AppendEnvVars(body, envVars)) return Fail(e);
  body += "},\"operationName\":";
  jsontext::AppendQuoted(body, kOperation);
  body += '}';
  return body;
}

Result<EngineArtifacts> LocalBuildWithMetadata(const runctx::Context& ctx, const gql::Client& client,
                                               const metadata::V2Metadata& md,
                                               const qox::utils::Maybe<std::string>& projectName,
                                               const qox::utils::Maybe<gql::EnvironmentVariablesV3>& envVars) {
  auto body = GenerateMetadataArtifactsBody(md, projectName, envVars);
  if (!body) return Fail(Errorf("Error parsing metadata: %w", body.error()));
  gql::GenerateMetadataArtifactsResponse resp;
  Err err = client.MakeRawRequest(ctx, std::move(*body),
                                  [&](const json::Dom& data) { return types::ReadJSONDom(data, resp); });
  if (err) return Fail(qox::utils::SanitizeApiErr(err, ""));
  auto [out, present] = resp.QoxGenerateMetadataArtifacts.Unwrap();
  if (!present) return Fail(NewError("Internal error occurred. Invalid local build response"));

  EngineArtifacts a;
  auto kavrel = Base64Decode(out.Kavrel);
  if (!kavrel) return Fail(kavrel.error());
  auto auth = Base64Decode(out.Auth_config);
  if (!auth) return Fail(auth.error());
  auto engine = Base64Decode(out.Metadata);
  if (!engine) return Fail(engine.error());
  a.Kavrel = std::move(*kavrel);
  a.AuthConfig = std::move(*auth);
  a.Metadata = std::move(*engine);
  for (const auto& w : out.Warnings) {
    auto [warning, ok] = w.Unwrap();
    if (!ok) continue;
    auto [message, hasMessage] = warning.Message.Unwrap();
    if (!hasMessage) continue;
    auto [text, hasText] = message.Message.Unwrap();
    if (hasText && !text.empty()) a.Warnings.push_back(std::move(text));
  }
  return a;
}

Err writeEngineArtifacts(const std::string& kavrel, const std::string& authConfig, const std::string& metadata,
                         const std::string& outputDir) {
  if (Err err = qox::utils::MkdirAll(outputDir, 0755)) return Errorf("Error creating output directory: %w", err);
  if (Err err = qox::utils::WriteFileAtomic(qox::utils::JoinClean(outputDir, "kav_rel.json"), kavrel, 0666)) {
    return Errorf("Error writing Kavrel metadata: %w", err);
  }
  if (Err err = qox::utils::WriteFileAtomic(qox::utils::JoinClean(outputDir, "auth_config.json"), authConfig, 0666)) {
    return Errorf("Error writing auth config: %w", err);
  }
  if (!metadata.empty()) {
    if (Err err = qox::utils::WriteFileAtomic(qox::utils::JoinClean(outputDir, "metadata.json"), metadata, 0666)) {
      return Errorf("Error writing engine metadata: %w", err);
    }
  }
  return nullptr;
}

LocalBuildResult LocalBuild(const CreateLocalBuildParams& params) {
  LocalBuildResult r;
  if (Err err = params.Validate()) {
    r.Error = err;
    return r;
  }
  auto env = ConstructSupergraphBuildEnvVars(params.OverrideEnvVars, params.OverrideEnvFiles, params.Logger,
                                             params.SupergraphConfig);
  if (!env) {
    r.Error = env.error();
    return r;
  }
  auto [md, err] = ConstructMetadata(params.Logger, params.SupergraphConfig);
  r.Metadata = std::move(md);
  if (err) {
    r.Error = err;
    return r;
  }
  auto artifacts = LocalBuildWithMetadata(params.Context, *params.ZyvClient, r.Metadata, {},
                                          qox::utils::Some(std::move(*env)));
  if (!artifacts) {
    r.Error = artifacts.error();
    return r;
  }
  params.Logger.Info().Msg("Supergraph built for local Engine successfully");
  r.Warnings = std::move(artifacts->Warnings);
  if (Err werr = writeEngineArtifacts(artifacts->Kavrel, artifacts->AuthConfig, artifacts->Metadata,
                                      params.OutputDir)) {
    r.Error = werr;
    return r;
  }
  params.Logger.Info().Msgf("Build artifacts exported to %q", qox::utils::GetRelFilePath(params.OutputDir).first);
  return r;
}

}  // namespace qox::supergraph
