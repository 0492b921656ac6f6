// How an error text shows an answer that qox cannot use: a non-JSON body is
// described (its content type and size), never quoted or handed to the
// reader's own message, and a body that is quoted is cut to a length that
// fits an error line.
//
//   Errorf("unexpected answer to %s from the control plane: not JSON (%s)", op, DescribeBody(resp));
//   Errorf("returned error %v: %s", StatusText(resp.status), QuotedBody(resp.body));
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/httpclient/httpclient.h"

namespace qox::httpclient {

// The most bytes of a body that an error text quotes.
inline constexpr size_t kMaxQuotedBody = 1024;

// The body redacted (redact::Redact, before it is joined or cut) on one line
// (blanks that hold a line break made one blank), whole when that is at most
// kMaxQuotedBody bytes; else its start, cut before a character that would
// not fit, and " ... [cut: N bytes in all]" with the body's size.
std::string QuotedBody(std::string_view body);

// "text/html, 1234 bytes": the media type of the answer's Content-Type (no
// parameters; "no content type" when it has none) and the body's size
// ("empty body" when there is none).
std::string DescribeBody(const Response& resp);

// Whether text is JSON: what a reader of answers checks before decoding.
bool IsJSON(std::string_view text);

}  // namespace qox::httpclient
