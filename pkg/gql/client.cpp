/*
 * Sends GraphQL operations to the control plane over HTTP and turns each answer into decoded data
 * or one error. EncodeRequest builds the JSON body. MakeRequest and MakeStreamedRequest both end
 * in Send, which sets the content type, sends with the client's method through the shared HTTP
 * client, and sorts the answer in a fixed order: a broken error body, a status other than 200
 * (StatusError), a body that is not JSON or not an object, then "data" through the caller's
 * decoder and "errors" through DecodeErrors into an ErrorList. FileOf and Middle feed both the raw
 * and the redacted text of each GraphQLError. RawErrorText reaches back into these errors for the
 * unredacted text.
 */
#include "pkg/gql/client.h"

#include "pkg/httpclient/answer.h"
#include "pkg/redact/redact.h"
#include "pkg/printf/printf.h"

namespace qox::gql {

namespace {

// The file of an entry: extensions' "file", or "input".
std::string FileOf(const GraphQLError& e) {
  // Extensions may be null or any JSON value. Only an object with a non-empty string "file" names
  // the file. A number, or "", falls back to "input".
  if (e.Extensions.is_object()) {
    auto it = e.Extensions.find("file");
    if (it != e.Extensions.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return "input";
}

// ":<line>: [<path> ]": the text of our own between the file and the
// message, made of numbers and the path's names.
std::string Middle(const GraphQLError& e) {
  std::string out;
  // Only the first location's line is shown; its column and any later locations are dropped. For
  // example, locations [{3,5},{9}] give ":3".
  if (!e.Locations.empty()) out += ":" + std::to_string(e.Locations.front().first);
  // The ": " comes even without a location, so an entry with only a message reads "input: first".
  out += ": ";
  std::string path;
  // Names are joined with dots and indexes are bracketed without a dot: ["a",0,"b",12] gives
  // "a[0].b[12]".
  for (const auto& p : e.Path) {
    if (const auto* name = std::get_if<std::string>(&p)) {
      if (!path.empty()) path += ".";
      path += *name;
    } else {
      path += Sprintf("[%d]", std::get<int64_t>(p));
    }
  }
  // The space that parts the path from the message is added only when there is a path.
  if (!path.empty()) out += path + " ";
  return out;
}

}  // namespace

std::string GraphQLError::String() const { return FileOf(*this) + Middle(*this) + Message; }

redact::Redacted GraphQLError::Redacted() const {
  return redact::RedactRaw(FileOf(*this)) + redact::RedactRaw(Middle(*this)) + redact::RedactRaw(Message);
}

std::string ErrorList::Message() const {
  std::string out;
  // Every entry ends with "\n", the last one too: two entries give "input: first\ninput:
  // second\n".
  for (const auto& e : errors_) out += e.String() + "\n";
  return out;
}

redact::Redacted ErrorList::RedactedMessage() const {
  redact::Redacted out;
  for (const auto& e : errors_) out += e.Redacted() + redact::Literal("\n");
  return out;
}

Result<std::string> EncodeRequest(const Request& req) {
  json::Dom body = json::Dom::object();
  body["query"] = req.Query;
  // An empty optional leaves the key out. The tests expect the keys in the order query, variables,
  // operationName, which is the order they are set here.
  if (req.Variables) body["variables"] = *req.Variables;
  body["operationName"] = req.OpName;
  return json::Write(body);
}

namespace {

// Reads the "errors" member of an answer.
Err DecodeErrors(const json::Dom& d, std::vector<GraphQLError>& out) {
  // An absent or null "errors" means no errors.
  if (d.is_null()) return nullptr;
  if (!d.is_array()) return Errorf("json: cannot unmarshal %s into the error list", json::KindName(d));
  for (const auto& e : d) {
    // Null entries are skipped rather than failing the list.
    if (e.is_null()) continue;
    if (!e.is_object()) return Errorf("json: cannot unmarshal %s into a GraphQL error", json::KindName(e));
    GraphQLError g;
    // A missing or null message leaves Message empty. Any other non-string value fails the whole
    // list.
    if (auto m = e.find("message"); m != e.end() && !m->is_null()) {
      if (!m->is_string()) return Errorf("json: cannot unmarshal %s into the error message", json::KindName(*m));
      g.Message = m->get<std::string>();
    }
    // A "path" that is not an array is ignored. A step that is neither a string nor an integer
    // fails the list.
    if (auto p = e.find("path"); p != e.end() && p->is_array()) {
      for (const auto& step : *p) {
        if (step.is_string()) g.Path.emplace_back(step.get<std::string>());
        else if (step.is_number_integer()) g.Path.emplace_back(step.get<int64_t>());
        else return Errorf("json: cannot unmarshal %s into a path step", json::KindName(step));
      }
    }
    if (auto l = e.find("locations"); l != e.end() && l->is_array()) {
      for (const auto& loc : *l) {
        // Entries that are not objects are skipped. A missing or non-integer line or column
        // becomes 0.
        if (!loc.is_object()) continue;
        int64_t line = loc.contains("line") && loc["line"].is_number_integer() ? loc["line"].get<int64_t>() : 0;
        int64_t col = loc.contains("column") && loc["column"].is_number_integer() ? loc["column"].get<int64_t>() : 0;
        g.Locations.emplace_back(line, col);
      }
    }
    // Extensions that are not an object are left at their default.
    if (auto x = e.find("extensions"); x != e.end() && x->is_object()) g.Extensions = *x;
    out.push_back(std::move(g));
  }
  return nullptr;
}

}  // namespace

Err Client::MakeRequest(const runctx::Context& ctx, const Request& req,
                        const std::function<Err(const json::Dom&)>& decodeData) const {
  auto body = EncodeRequest(req);
  // A body that cannot be encoded fails before anything is sent.
  if (!body) return body.error();
  return Send(ctx, req.OpName, httpclient::Request{.method = method_, .url = endpoint_, .body = std::move(*body)},
              decodeData);
}

Err Client::MakeStreamedRequest(const runctx::Context& ctx, const std::string& opName, httpclient::BodySource body,
                                const std::function<Err(const json::Dom&)>& decodeData) const {
  // No EncodeRequest here: the body source must produce the whole JSON body itself.
  return Send(ctx, opName, httpclient::Request{.method = method_, .url = endpoint_, .bodySource = std::move(body)},
              decodeData);
}

// The message is built once, from the status and the quoted body. The raw body is kept apart for
// Body.
StatusError::StatusError(int status, std::string_view statusText, std::string_view body)
    : status_(status),
      message_(Sprintf("returned error %v: %s", httpclient::StatusText(status, statusText), httpclient::QuotedBody(body))),
      body_(body) {}

std::string RawErrorText(const Err& err) {
  // Gives the entries' bare messages, one per line, without the file, line or path that String
  // adds.
  if (const auto* list = As<ErrorList>(err)) {
    std::string out;
    for (const auto& e : list->Errors()) out += e.Message + "\n";
    return out;
  }
  if (const auto* status = As<StatusError>(err)) return status->Body();
  return err.Message();
}

Err Client::Send(const runctx::Context& ctx, const std::string& opName, httpclient::Request r,
                 const std::function<Err(const json::Dom&)>& decodeData) const {
  // Both plain and streamed requests get the JSON content type here.
  httpclient::SetHeader(r.headers, "Content-Type", "application/json");
  auto resp = http_->Do(std::move(r), ctx);
  if (!resp) {
    // An error answer whose body broke off is still reported as one.
    const auto* broken = As<httpclient::BodyError>(resp.error());
    // A status-200 answer whose body broke off falls through to the transport error as it is. The
    // tests show it as "POST <url>: transfer closed with 95 bytes remaining to read".
    if (broken && broken->Partial().status != 200) {
      return Errorf("returned error %v: <unreadable: %w>",
                    httpclient::StatusText(broken->Partial().status, broken->Partial().statusText),
                    broken->ReadError());
    }
    return resp.error();
  }
  // Any other status becomes a StatusError with the full body, even when that body holds a GraphQL
  // error list.
  if (resp->status != 200) return Err(std::make_shared<StatusError>(resp->status, resp->statusText, resp->body));
  auto dom = json::Parse(resp->body);
  if (!dom) {
    // A page of a proxy or an empty answer: said as what came back, not as
    // the reader's complaint about its first byte.
    if (httpclient::IsJSON(resp->body)) return dom.error();
    return Errorf("unexpected answer to %s from the control plane: not JSON (%s)", opName,
                  httpclient::DescribeBody(*resp));
  }
  // For example, a body of "[]" gives "a JSON array, not an object".
  if (!dom->is_object()) {
    return Errorf("unexpected answer to %s from the control plane: a JSON %s, not an object", opName,
                  json::KindName(*dom));
  }
  // "data" is decoded before "errors" is read. A decoding error returns at once and hides any
  // error list. On success, the decoded record stays in the caller's hands even when an error list
  // follows.
  if (auto data = dom->find("data"); data != dom->end() && !data->is_null()) {
    if (Err e = decodeData(*data)) return e;
  }
  std::vector<GraphQLError> errors;
  if (auto e = dom->find("errors"); e != dom->end()) {
    // A malformed "errors" member fails the call even after "data" decoded.
    if (Err err = DecodeErrors(*e, errors)) return err;
  }
  // An "errors" array that is empty, or holds only nulls, counts as success.
  if (!errors.empty()) return Err(std::make_shared<ErrorList>(std::move(errors)));
  return nullptr;
}

}  // namespace qox::gql
