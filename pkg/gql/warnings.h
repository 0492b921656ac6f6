// The warning texts of a build operation's answer. Every build operation
// answers with a list of optional warning records, each with an optional
// Message holding an optional message text; their record types differ by
// operation, so the one rule is a template over them.
//
//   auto texts = gql::WarningTexts(out.GetWarnings());
//   for (const auto& t : texts) if (!t.empty()) logger.Warn().Msg(t);
#pragma once

#include <string>
#include <vector>

#include "pkg/gql/maybe.h"

namespace qox::gql {

// In list order: a null element, or one whose Message is null, is skipped;
// otherwise its message is taken, as "" when the message is null. Callers
// skip the empty texts when they show them.
template <class Warning>
std::vector<std::string> WarningTexts(const std::vector<qox::gql::Maybe<Warning>>& warnings) {
  std::vector<std::string> out;
  for (const auto& w : warnings) {
    auto [warning, ok] = w.Unwrap();
    if (!ok) continue;
    auto [message, hasMessage] = warning.GetMessage().Unwrap();
    if (!hasMessage) continue;
    out.push_back(message.GetMessage().OrElse(""));
  }
  return out;
}

}  // namespace qox::gql
