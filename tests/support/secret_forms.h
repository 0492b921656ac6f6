// The ways programs write a value inside other text, each as an encoder: a
// secret a child, a trace or a control plane prints may come in any of them.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/jsontext/jsontext.h"

namespace qox::testing {

struct SecretForm {
  const char* name;
  std::string (*encode)(std::string_view);
};

namespace secret_forms {

inline std::string Hex2(unsigned char c, bool upper) {
  const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  return {d[c >> 4], d[c & 0xF]};
}
inline bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
// Each byte for which `escape` holds written by `as`, the rest as it is.
template <class Escape, class As>
std::string Each(std::string_view s, Escape escape, As as) {
  std::string out;
  for (char c : s) out += escape(c) ? as(static_cast<unsigned char>(c)) : std::string(1, c);
  return out;
}
// "&", "<", ">", '"' and "'" as HTML's named entities; the apostrophe as
// `apostrophe` ("&apos;", or "&#39;" as older writers put it).
inline std::string HtmlNamed(std::string_view s, std::string_view apostrophe) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += apostrophe; break;
      default: out += c; break;
    }
  }
  return out;
}

inline std::string JSONInside(std::string_view s) {
  const std::string q = jsontext::Quote(s, false);
  return q.substr(1, q.size() - 2);
}

}  // namespace secret_forms

// The forms, each an encoder that a program in use writes.
inline const SecretForm kSecretForms[] = {
    // .NET: upper-case \u escapes of ASCII marks
    {"\\u00XX upper-case for + ' \" / \\t",
     [](std::string_view s) {
       using namespace secret_forms;
       return Each(s, [](char c) { return std::string_view("+'\"/\t").find(c) != std::string_view::npos; },
                   [](unsigned char c) { return "\\u00" + Hex2(c, true); });
     }},
    {"every character as \\u00xx",
     [](std::string_view s) {
       using namespace secret_forms;
       return Each(s, [](char) { return true; }, [](unsigned char c) { return "\\u00" + Hex2(c, false); });
     }},
    {"JSON three levels deep",
     [](std::string_view s) { return secret_forms::JSONInside(secret_forms::JSONInside(secret_forms::JSONInside(s))); }},
    {"JSON in JSON, upper-case \\u escapes",
     [](std::string_view s) {
       using namespace secret_forms;
       return JSONInside(Each(s, [](char c) { return !Unreserved(c); },
                              [](unsigned char c) { return "\\u00" + Hex2(c, true); }));
     }},
    // Python's quote keeps "/"; encodeURIComponent keeps "'"
    {"percent-encoded but /",
     [](std::string_view s) {
       using namespace secret_forms;
       return Each(s, [](char c) { return !Unreserved(c) && c != '/'; },
                   [](unsigned char c) { return "%" + Hex2(c, true); });
     }},
    {"percent-encoded but '",
     [](std::string_view s) {
       using namespace secret_forms;
       return Each(s, [](char c) { return !Unreserved(c) && std::string_view("!'()*").find(c) == std::string_view::npos; },
                   [](unsigned char c) { return "%" + Hex2(c, false); });
     }},
    {"HTML entities by name", [](std::string_view s) { return secret_forms::HtmlNamed(s, "&apos;"); }},
    {"HTML entities by number",
     [](std::string_view s) {
       using namespace secret_forms;
       return Each(s, [](char c) { return !Unreserved(c); },
                   [](unsigned char c) { return c % 2 ? "&#" + std::to_string(c) + ";" : "&#x" + Hex2(c, false) + ";"; });
     }},
    {"quotes doubled",
     [](std::string_view s) {
       using namespace secret_forms;
       return Each(s, [](char c) { return c == '\'' || c == '"'; }, [](unsigned char c) { return std::string(2, c); });
     }},
    {"quotes backslashed",
     [](std::string_view s) {
       using namespace secret_forms;
       return Each(s, [](char c) { return c == '\'' || c == '"'; },
                   [](unsigned char c) { return "\\" + std::string(1, c); });
     }},
};

// Values qox registers: a token given to it, the stored one, and a password
// of its environment (PGPASSWORD: a tab inside, as a key's lines hold one,
// a backslash and "n", as a key's lines joined into one variable hold, and
// "%").
inline const std::string kSecretPat = "qox-pat+9/Zk'7\"w";
inline const std::string kSecretStoredPat = "st0red/Pat+'x\"q";
inline const std::string kSecretPgPassword = "pg\tpw+1/'s\\n%2\"t";

// Command lines with a password as programs print them, and what is shown.
struct CommandLineText {
  std::string text, shown;
};
inline const CommandLineText kCommandLineTexts[] = {
    {"+ docker login -p Pw-d0cker1 ghcr.io", "+ docker login -p [REDACTED] ghcr.io"},
    {R"(["login","--password","Pw-l0ng2","ghcr.io"])", R"(["login","--password","[REDACTED]","ghcr.io"])"},
    {"  spawnargs: [ 'login', '--password', 'Pw-n0de3' ],", "  spawnargs: [ 'login', '--password', '[REDACTED]' ],"},
    {"Command ['mysql', '-u', 'root', '-pPw-mysql4', 'app'] returned 1",
     "Command ['mysql', '-u', 'root', '-p[REDACTED]', 'app'] returned 1"},
    {"sshpass -p Pw-ssh5 ssh u@host", "sshpass -p [REDACTED] ssh u@host"},
    {"sqlcmd -S db -U sa -P Pw-sql6", "sqlcmd -S db -U sa -P [REDACTED]"},
    {"redis-cli -a Pw-redis7 ping", "redis-cli -a [REDACTED] ping"},
    {"openssl rsa -passin pass:Pw-ssl8 -in k.pem", "openssl rsa -passin pass:[REDACTED] -in k.pem"},
    {"AUTH default Pw-auth9", "AUTH [REDACTED] [REDACTED]"},
    {"CONFIG SET requirepass Pw-req10", "CONFIG SET requirepass [REDACTED]"},
    {"redis-server --requirepass Pw-req11 --port 6380", "redis-server --requirepass [REDACTED] --port 6380"},
    {"pg_dump --no-password dbhost", "pg_dump --no-password dbhost"},
    {"qox deploy -p my-project", "qox deploy -p my-project"},
};

// Lines that print token and PGPASSWORD in every form and the command
// lines above: what a redacted sink shows of them, and every secret none
// of it may show.
struct SecretLines {
  std::vector<std::string> lines;
  std::string shown;
  std::vector<std::string> secrets;
};
inline SecretLines RegisteredSecretLines(const std::string& token) {
  SecretLines s;
  s.secrets = {token, kSecretPgPassword};
  for (const SecretForm& form : kSecretForms) {
    for (const std::string& value : {token, kSecretPgPassword}) {
      s.secrets.push_back(form.encode(value));
      s.lines.push_back("saw " + s.secrets.back() + " here");
      s.shown += "saw [REDACTED] here\n";
    }
  }
  for (const CommandLineText& c : kCommandLineTexts) {
    s.lines.push_back(c.text);
    s.shown += c.shown + "\n";
    if (const size_t pw = c.text.find("Pw-"); pw != std::string::npos) s.secrets.push_back(c.text.substr(pw, 7));
  }
  return s;
}

// Every text of qox's JSON log lines and of a usage event, decoded, one a
// line (an error's record too, which the event holds as JSON text).
inline std::string DecodedTexts(const std::string& log, const nlohmann::json& event) {
  std::string sent;
  std::function<void(const nlohmann::json&)> texts = [&](const nlohmann::json& j) {
    if (j.is_string()) {
      sent += j.get<std::string>() + "\n";
      if (const auto record = nlohmann::json::parse(j.get<std::string>(), nullptr, false); record.is_object()) texts(record);
    }
    if (j.is_structured()) {
      for (const auto& item : j) texts(item);
    }
  };
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) texts(nlohmann::json::parse(line, nullptr, false));
  texts(event);
  return sent;
}

// Runs body(token) once for each token qox may have in use: the
// environment's, then the stored one (box logged in with it first), with
// PGPASSWORD set, so that each is registered as the run's own.
template <class Box, class Body>
void ForEachTokenInUse(Box& box, Body body) {
  auto login = box.Run({"auth", "login", "--pat", kSecretStoredPat});
  ASSERT_EQ(login.status, 0) << login.err;
  box.env["PGPASSWORD"] = kSecretPgPassword;
  for (const std::string& token : {kSecretPat, kSecretStoredPat}) {
    SCOPED_TRACE(token);
    if (token == kSecretPat) {
      box.env["TRELVO_QOX_PAT"] = token;
    } else {
      box.env.erase("TRELVO_QOX_PAT");
    }
    body(token);
  }
}

}  // namespace qox::testing
