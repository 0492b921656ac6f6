/*
 * Prints the deployment log, or with --build the image build log, of one connector build. runLogs
 * parses the id, asks the control plane for the build's creation time as the default start, and
 * resolves --since with parseTime. It then loops: fetchLogs gets one page from the start to the
 * current time, and the page is reversed and printed through parseAndPrintLogEntries. A page token
 * leads to the next page of the same round, and a round ends on the first page without one. With
 * --follow, the start then moves one microsecond past the last printed line, and a new round
 * begins after FollowPause.
 */
#include "commands/connector/build/logs.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/common/common.h"
#include "commands/common/flags.h"
#include "pkg/context/execution_context.h"
#include "pkg/error/error.h"
#include "pkg/gql/codec.h"
#include "pkg/gql/generated/generated.h"
#include "pkg/gql/maybe.h"
#include "pkg/messages/messages.h"
#include "pkg/strutil/strutil.h"

namespace qox::commands::connector::build {

using interror::E;

namespace {

using Entries = std::vector<gql::Maybe<gql::JSONObject>>;

// One page of a log query: its entries as received and the token that asks for the next page.
struct Page {
  Entries entries;
  std::string token;  // "" on the last page
};

// Nanoseconds of a duration: decimal numbers, each with a unit among ns,
// us, ms, s, m and h ("1h30m", "1.5h"); none for anything else.
std::optional<int64_t> ParseDuration(std::string_view s) {
  // Nanoseconds per unit. A unit must match one of these exactly, so "1" with no unit, or "1H",
  // fails.
  static constexpr std::pair<std::string_view, int64_t> kUnits[] = {
      {"ns", 1},           {"us", 1000}, {"ms", 1000000}, {"s", 1000000000}, {"m", 60 * int64_t{1000000000}},
      {"h", 3600 * int64_t{1000000000}},
  };
  // Sums are kept in __int128 so that a product such as whole * 3600e9 can be compared with the
  // int64 maximum before it is narrowed. "-5m" fails at once, since a sign is neither a digit nor
  // a dot.
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  if (s.empty()) return std::nullopt;
  __int128 total = 0;
  size_t i = 0;
  while (i < s.size()) {
    __int128 whole = 0, frac = 0, scale = 1;
    bool any = false;
    // any becomes true on the first digit before or after the dot, so ".h" or "h" is refused at
    // the check below.
    for (; digit(i); ++i, any = true) {
      whole = whole * 10 + (s[i] - '0');
      // Stopping once whole passes the int64 maximum keeps a long run of digits from overflowing
      // __int128.
      if (whole > kMax) return std::nullopt;
    }
    if (i < s.size() && s[i] == '.') {
      for (++i; digit(i); ++i, any = true) {
        // Capping scale keeps frac below scale, so frac * unit further down stays inside __int128.
        if (scale > kMax) continue;  // digits beyond any unit's precision
        frac = frac * 10 + (s[i] - '0');
        scale *= 10;
      }
    }
    if (!any) return std::nullopt;
    // The unit is the run of characters up to the next digit or dot. So "1h30m" splits into "1h"
    // and "30m", and each segment is added to total.
    size_t start = i;
    while (i < s.size() && s[i] != '.' && !digit(i)) ++i;
    const std::string_view unit = s.substr(start, i - start);
    const auto* u = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const auto& e) { return e.first == unit; });
    if (u == std::end(kUnits)) return std::nullopt;
    // The fraction is truncated toward zero. For "1.5h", whole is 1, frac is 5 and scale is 10,
    // giving 3600e9 + 5 * 3600e9 / 10 = 5400e9 ns.
    total += whole * u->second + frac * u->second / scale;
    // Checked after every segment, so the final narrowing to int64 never loses range.
    if (total > kMax) return std::nullopt;
  }
  return static_cast<int64_t>(total);
}

int64_t UnixNanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Every time sent to the control plane passes through this, so all of them share one UTC RFC 3339
// form.
std::string Format(const gql::Timestamp& t) { return t.UTC().RFC3339(); }

// The text of a member, or "" when it is missing or not text.
std::string TextMember(const gql::JSONObject& o, std::string_view key) {
  // Find gives null for a missing key, and AsString gives null for a value that is not text; both
  // end as an empty string.
  const types::Value* v = o.Find(key);
  const std::string* text = v ? v->AsString() : nullptr;
  return text ? *text : "";
}

// "timestamp:\tpayload" for each present entry with a payload: an object or
// any other non-text value as compact JSON, text as it is. Each entry stays
// on its line, its control characters shown as escapes.
Err parseAndPrintLogEntries(const Entries& entries, std::ostream& out) {
  for (const auto& entry : entries) {
    // Unwrap yields the object and whether it is present; absent entries print nothing.
    auto [object, present] = entry.Unwrap();
    if (!present) continue;
    const types::Value* payload = object.Find("payload");
    // A missing or null payload skips the whole entry, its timestamp included.
    if (!payload || payload->IsNull()) continue;
    std::string text;
    if (const std::string* s = payload->AsString()) {
      text = *s;
    } else {
      // A value that cannot be written as JSON ends the whole call, and lines already written for
      // earlier entries stay in out.
      auto json = types::WriteJSON(*payload);
      if (!json) return Errorf("unable to parse log to json :%w", json.error());
      text = *json;
    }
    // Both parts pass through PrintableLine, so a payload with newlines stays on one output line.
    // An entry without a text timestamp starts with a bare colon and tab.
    out << Sprintf("%s:\t%v", strutil::PrintableLine(TextMember(object, "timestamp")), strutil::PrintableLine(text))
        << "\n";
  }
  // Flushed per page, so the lines appear before the next request or the --follow pause.
  out.flush();
  return nullptr;
}

// The build's creation time in UTC.
Result<std::string> getBuildCreatedTimestamp(const RunParts& run, const uuid::UUID& id) {
  auto [resp, err] = gql::GetConnectorBuildDetailsByBuildId(*run.Context, *run.Client, id);
  if (err) return Fail(messages::SanitizeApiErr(err, ""));
  // An empty lookup result means the id names no deployment.
  auto [build, found] = resp.GetConnector_deployment_by_pk().Unwrap();
  if (!found) return Fail(NewError("no connector deployed with given build id"));
  return Format(build.GetCreated_at());
}

// One page from start to now: the build log with --build, else the
// deployment's.
Result<Page> fetchLogs(const LogsOptions& o, const uuid::UUID& id, const std::string& start, const std::string& token) {
  // The end is recomputed from o.Now() on every call, so each page, even within one round, asks up
  // to a fresh current time.
  const std::string end = Format(gql::Timestamp::FromUnix(0, UnixNanos(o.Now())));
  const auto& ctx = *o.Run.Context;
  const auto& client = *o.Run.Client;
  // Works for both response kinds, since each carries Entries and Page_token.
  auto page = [](const auto& logs) { return Page{logs.Entries, logs.Page_token}; };
  std::pair<Page, Err> got;
  if (o.ShowBuildLogs) {
    auto [resp, err] = gql::GetBuildLogs(ctx, client, id, start, end, token);
    got = {page(resp.Connector_buildLogs), err};
  } else {
    auto [resp, err] = gql::GetDeployLogs(ctx, client, id, start, end, token);
    got = {page(resp.Connector_deployLogs), err};
  }
  if (got.second) return Fail(messages::SanitizeApiErr(got.second, ""));
  return got.first;
}

}  // namespace

// Tried in order: empty text, then an RFC 3339 time, then a duration. With now at T, "10m" gives d
// = 600e9, so the result is T less ten minutes; a bare "5" matches neither and fails.
Result<std::string> parseTime(const std::string& text, const std::string& createdAt,
                              std::chrono::system_clock::time_point now) {
  if (text.empty()) return createdAt;
  if (auto t = gql::Timestamp::Parse(text)) return Format(*t);
  if (auto d = ParseDuration(text)) return Format(gql::Timestamp::FromUnix(0, UnixNanos(now) - *d));
  return Fail(Errorf("invalid input format: %s", text));
}

std::string getParseStartTimeForFollowLogs(const std::string& timestamp) {
  auto t = gql::Timestamp::Parse(timestamp);
  // Text that does not parse is returned as it is, so the next round starts from the same string.
  if (!t) return timestamp;
  // Adding 1000 ns to the nanosecond field moves the start one microsecond past the last printed
  // line, so the next round does not print that line again; a field of 500 becomes 1500.
  return Format(gql::Timestamp::FromUnix(t->Unix(), int64_t{t->Nanosecond()} + 1000));
}

std::unique_ptr<cli::Command> NewCmdLogs(qox::context::ExecutionContext& ec,
                                         std::function<Err(const LogsOptions&)> runF) {
  // opts is shared by the flag bindings and both closures, so values parsed into it reach PreRunE
  // and RunE.
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<LogsOptions>();
  cmd->Use = "logs <connector-build-id>";
  cmd->Short = "Get logs of a ConnectorBuild from Trelvo QOX";
  cmd->Example = commands::GetExamples({
      {"Get running deploy logs", "qox connector build logs <connector-build-id>"},
      {"Get running deploy logs and keep following", "qox connector build logs <connector-build-id> --follow"},
      {"Get running deploy logs and keep following since a specified time duration",
       "qox connector build logs <connector-build-id> --follow --since 10m"},
      {"Get build logs of a ConnectorBuild", "qox connector build logs <connector-build-id> --build"},
  });
  cmd->Args = commands::ExactOneArg("connector-build-id");
  cmd->Flags().StringVar(&opts->StartTime, "since", "",
                         "Specifies the starting time for log retrieval. Can be in ISO format (e.g. "
                         "2024-03-26T11:05:15Z) or a duration (e.g. 5m for 5 minutes ago). (By default, prints the "
                         "entire available logs).");
  cmd->Flags().BoolVar(&opts->ShouldFollow, "follow", false,
                       "Specifies whether to continuously follow the deployment logs. (default: false)");
  cmd->Flags().BoolVar(&opts->ShowBuildLogs, "build", false,
                       "Specifies whether to show the build logs. (default: false)");
  // The login check runs first. --since with --build is refused because runLogs starts build logs
  // at the creation time and never reads StartTime for them.
  cmd->PreRunE = [opts, login = LoginCheck(ec, "PreRunE")](cli::Command& c, const cli::Args& args) -> Err {
    if (Err err = login(c, args)) return err;
    if (opts->ShowBuildLogs && !opts->StartTime.empty()) {
      return E(commands::GenOpName(c, "PreRunE"), "can not use --since with --build");
    }
    return nullptr;
  };
  // ec is captured by reference and must outlive the command. runF, when given, replaces runLogs
  // and receives the filled options.
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args& args) -> Err {
    opts->ConnectorBuildID = args[0];
    opts->Run = MakeRunParts(ec, c);
    return runF ? runF(*opts) : runLogs(*opts);
  };
  return cmd;
}

Err runLogs(const LogsOptions& opts) {
  const RunParts& run = opts.Run;
  // The spinner's scope covers every request and the whole --follow loop.
  SpinnerScope spinning(run);
  // The id is checked locally, before any request is made.
  auto id = uuid::UUID::Parse(opts.ConnectorBuildID);
  if (!id) return E(run.Op, Errorf("Invalid ConnectorBuild ID: %w", id.error()));
  auto created = getBuildCreatedTimestamp(run, *id);
  if (!created) return E(run.Op, created.error());

  // Build logs always start at the creation time. The deployment's start comes from --since,
  // falling back to the creation time when --since is empty.
  std::string start = *created;
  if (!opts.ShowBuildLogs) {
    auto since = parseTime(opts.StartTime, *created, opts.Now());
    if (!since) return E(run.Op, since.error());
    start = *since;
  }

  std::string token;
  // The page tokens of this round: one given again would page for ever.
  std::set<std::string> seen;
  for (;;) {
    auto page = fetchLogs(opts, *id, start, token);
    // An interrupted follow ends quietly; the lines so far are printed.
    if (!page) return opts.ShouldFollow && run.Context->Done() ? nullptr : E(run.Op, page.error());
    // Reversed in place, so back() below is the last line printed for this page.
    std::reverse(page->entries.begin(), page->entries.end());
    if (Err err = parseAndPrintLogEntries(page->entries, *run.Out)) return E(run.Op, err);
    // A token means more entries for the same start. A token already in seen would repeat pages:
    // tokens A, B, then A again stop with seen.size() + 1 = 3 pages.
    if (!page->token.empty()) {
      if (!seen.insert(page->token).second) {
        return E(run.Op, Errorf("the control plane gave a page token again after %d pages: stopped paging the logs, "
                                "which may be incomplete",
                                seen.size() + 1));
      }
      token = page->token;
      continue;
    }
    // seen holds one round's tokens only, so a later round may be given the same tokens again.
    seen.clear();
    if (!opts.ShouldFollow) return nullptr;
    // An empty page leaves start unchanged, so the next round asks from the same point.
    if (!page->entries.empty()) {
      // A last line without a text timestamp keeps the start time.
      auto [last, present] = page->entries.back().Unwrap();
      const types::Value* ts = present ? last.Find("timestamp") : nullptr;
      if (ts && ts->AsString()) start = getParseStartTimeForFollowLogs(*ts->AsString());
    }
    // Each round starts from the first page of its new start.
    token.clear();
    // When WaitFor returns true the run ends without error; otherwise the next round begins after
    // FollowPause.
    if (run.Context->WaitFor(opts.FollowPause)) return nullptr;
  }
}

}  // namespace qox::commands::connector::build
