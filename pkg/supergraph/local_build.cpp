#include "pkg/supergraph/local_build.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/projectlock.h"
#include "pkg/fsutil/staged.h"
#include "pkg/fsutil/undo.h"
#include "pkg/gql/client.h"
#include "pkg/gql/codec.h"
#include "pkg/jsontext/jsontext.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"

namespace qox::supergraph {


namespace {

constexpr const char* kOperation = "GenerateMetadataArtifacts";

// Appends JSON text that our writer made to out as the inside of a JSON
// string (no quotes around). That text is valid UTF-8 with every control
// character, "<", ">", "&", U+2028 and U+2029 already escaped, so only its
// quotes and backslashes need a backslash here; the result is what quoting
// the whole text gives.
void AppendEscaped(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + text.size() / 4);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '"' && c != '\\') continue;
    out.append(text.data() + start, i - start);
    out += '\\';
    out += c;
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

Err AppendEnvVars(std::string& out, const gql::Maybe<gql::EnvironmentVariablesV3>& envVars) {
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

// The request body of GenerateMetadataArtifacts, made as it is sent: the
// build document's JSON is written one subgraph at a time and escaped
// straight into the body, so neither the whole JSON text nor the whole body
// is ever held beside the records it is made from.
class ArtifactsRequestBody {
 public:
  ArtifactsRequestBody(const metadata::V2Metadata& md, const gql::Maybe<std::string>& projectName,
                       const gql::Maybe<gql::EnvironmentVariablesV3>& envVars)
      : md_(md), projectName_(projectName), envVars_(envVars) {}

  // Fills up to n bytes of buf; 0 at the end.
  Result<size_t> Read(char* buf, size_t n) {
    while (off_ == pending_.size()) {
      if (stage_ == Stage::Done) return size_t{0};
      pending_.clear();
      off_ = 0;
      if (Err e = Next()) {
        encodingErr_ = e;
        return Fail(e);
      }
    }
    size_t k = std::min(n, pending_.size() - off_);
    std::memcpy(buf, pending_.data() + off_, k);
    off_ += k;
    return k;
  }

  // What stopped the body, when it could not be written.
  const Err& EncodingError() const { return encodingErr_; }

 private:
  enum class Stage { Head, Subgraphs, Tail, Done };

  // Puts the next part of the body into pending_.
  Err Next() {
    switch (stage_) {
      case Stage::Head: {
        pending_ = "{\"query\":";
        jsontext::AppendQuoted(pending_, gql::GenerateMetadataArtifacts_Operation);
        pending_ += ",\"variables\":{\"metadata_raw_json\":";
        if (!md_.Subgraphs || !md_.Subgraphs->Val || !md_.Subgraphs->Val->IsSet()) {
          auto whole = metadata::WriteBuildJSON(md_);
          if (!whole) return whole.error();
          jsontext::AppendQuoted(pending_, *whole);
          stage_ = Stage::Tail;
          return nullptr;
        }
        piece_ = "{\"version\":";
        if (Err e = types::AppendJSONValue(md_.Version, piece_)) return e;
        piece_ += ",\"subgraphs\":[";
        pending_ += '"';
        AppendEscaped(pending_, piece_);
        stage_ = Stage::Subgraphs;
        return nullptr;
      }
      case Stage::Subgraphs: {
        const auto& list = *md_.Subgraphs->Val;
        if (next_ == list.size()) {
          pending_ = "]}\"";
          stage_ = Stage::Tail;
          return nullptr;
        }
        piece_.clear();
        if (next_ > 0) piece_ += ',';
        if (Err e = types::AppendJSONValue(list[next_++], piece_)) return e;
        AppendEscaped(pending_, piece_);
        return nullptr;
      }
      case Stage::Tail: {
        pending_ = ",\"project_name\":";
        if (auto [name, ok] = projectName_.Unwrap(); ok) {
          jsontext::AppendQuoted(pending_, name);
        } else {
          pending_ += "null";
        }
        pending_ += ",\"env_vars\":";
        if (Err e = AppendEnvVars(pending_, envVars_)) return e;
        pending_ += "},\"operationName\":";
        jsontext::AppendQuoted(pending_, kOperation);
        pending_ += '}';
        stage_ = Stage::Done;
        return nullptr;
      }
      case Stage::Done:
        return nullptr;
    }
    return nullptr;
  }

  const metadata::V2Metadata& md_;
  const gql::Maybe<std::string>& projectName_;
  const gql::Maybe<gql::EnvironmentVariablesV3>& envVars_;
  Stage stage_ = Stage::Head;
  size_t next_ = 0;      // the next subgraph to write
  std::string piece_;    // one subgraph's JSON
  std::string pending_;  // escaped, waiting to be read
  size_t off_ = 0;
  Err encodingErr_;
};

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
  // Line breaks are dropped; text without them (the usual case) is decoded
  // as it is, without a copy.
  std::string kept;
  std::string_view clean = text;
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    kept.reserve(text.size());
    for (char c : text)
      if (c != '\r' && c != '\n') kept += c;
    clean = kept;
  }
  if (clean.empty()) return std::string();
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return Fail(Errorf("Error decoding text: %w", NewError("illegal base64 data")));
  size_t pad = clean.ends_with("==") ? 2 : clean.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

Result<EngineArtifacts> LocalBuildWithMetadata(const runctx::Context& ctx, const gql::Client& client,
                                               const metadata::V2Metadata& md,
                                               const gql::Maybe<std::string>& projectName,
                                               const gql::Maybe<gql::EnvironmentVariablesV3>& envVars) {
  auto source = std::make_shared<ArtifactsRequestBody>(md, projectName, envVars);
  gql::GenerateMetadataArtifactsResponse resp;
  Err err = client.MakeStreamedRequest(
      ctx, "GenerateMetadataArtifacts", [source](char* buf, size_t n) { return source->Read(buf, n); },
      [&](const json::Dom& data) { return types::ReadJSONDom(data, resp); });
  if (Err encoding = source->EncodingError()) return Fail(Errorf("Error parsing metadata: %w", encoding));
  if (err) return Fail(messages::SanitizeApiErr(err, ""));
  auto [out, present] = resp.QoxGenerateMetadataArtifacts.Unwrap();
  resp.QoxGenerateMetadataArtifacts.Reset();  // out is the one copy of the artifacts
  if (!present) return Fail(NewError("Internal error occurred. Invalid local build response"));

  EngineArtifacts a;
  auto kavrel = Base64Decode(out.Kavrel);
  if (!kavrel) return Fail(kavrel.error());
  out.Kavrel = std::string();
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
  // The output directory, and the parents this run makes for it, go again
  // when the set is not written (a failure, an interrupt before the pass).
  fsutil::UndoLog undo;
  if (Err err = undo.KeepDir(outputDir)) return Errorf("Error creating output directory: %w", err);
  if (Err err = fsutil::MkdirAll(outputDir, 0755)) return Errorf("Error creating output directory: %w", err);
  // The engine loads the files as one set: staged, then renamed in one pass.
  auto write = [&]() -> Err {
    fsutil::StagedWriter set;
    if (Err err = set.Stage(fsutil::JoinClean(outputDir, "kav_rel.json"), kavrel, {.NewMode = 0666})) {
      return Errorf("Error writing Kavrel metadata: %w", err);
    }
    if (Err err = set.Stage(fsutil::JoinClean(outputDir, "auth_config.json"), authConfig, {.NewMode = 0666})) {
      return Errorf("Error writing auth config: %w", err);
    }
    if (!metadata.empty()) {
      if (Err err = set.Stage(fsutil::JoinClean(outputDir, "metadata.json"), metadata, {.NewMode = 0666})) {
        return Errorf("Error writing engine metadata: %w", err);
      }
    }
    if (Err err = set.Commit()) return Errorf("Error writing engine artifacts: %w", err);
    return nullptr;
  };
  if (Err err = write()) {
    (void)undo.Undo();
    return err;
  }
  undo.Commit();
  return nullptr;
}

LocalBuildResult LocalBuild(const CreateLocalBuildParams& params) {
  LocalBuildResult r;
  if (Err err = params.Validate()) {
    r.Error = err;
    return r;
  }
  // The project the files go into is this run's from the start: another run
  // changing it fails this one before any work.
  if (Err err = fsutil::LockForChange(fsutil::JoinClean(params.OutputDir, "kav_rel.json"))) {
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
                                          gql::Some(std::move(*env)));
  if (!artifacts) {
    r.Error = artifacts.error();
    return r;
  }
  r.Warnings = std::move(artifacts->Warnings);
  if (Err werr = writeEngineArtifacts(artifacts->Kavrel, artifacts->AuthConfig, artifacts->Metadata,
                                      params.OutputDir)) {
    r.Error = werr;
    return r;
  }
  // Said once the set is written: until then a failure or an interrupt takes
  // the set back.
  params.Logger.Info().Msg("Supergraph built for local Engine successfully");
  params.Logger.Info().Msgf("Build artifacts exported to %q", fsutil::GetRelFilePath(params.OutputDir).first);
  return r;
}

}  // namespace qox::supergraph
