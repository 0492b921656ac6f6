// A command line's words as a log line or the usage event shows them: each
// word redacted raw (Redact), then read as a command line reads it, so that
// an option's value given as the next word is hidden as a joined one is.
//
//   ev.Str("Command", redact::RedactCommandLine(cmd.Path, args));
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/redact/redact.h"

namespace qox::redact {

// Each word redacted once, raw (Redact), and then, read as a command line:
// - the value of an option with a secret name ("--password", "--api-key",
//   "-token": IsSecretName of the name without its dashes) is hidden whole,
//   joined ("--password=X") or as the next word, unless that word is a long
//   option itself ("--password-stdin --verbose"); a switch takes none, as
//   in free text ("--no-password host", "--password-stdin");
// - a password option of the program (`program`, or a later word that names
//   one: "sudo mysql -pX") hides its password: "docker login -p X",
//   "mysql -pX", "sshpass -p X", "sqlcmd -P X", "redis-cli -a X", openssl's
//   "pass:X"; and so do Redis's "AUTH [user] X" and "requirepass X"
//   (commands.h). qox's own "-p" is "--project", and stays;
// - the word after "-H" or "--header", and what follows "--header=", is a
//   header line: under a secret name ("Authorization", "X-Api-Key",
//   "Cookie") its value is hidden whole, a credential's scheme kept
//   ("Authorization: Bearer [REDACTED]");
// - the word after "-e" or "--env", and what follows "--env=", is an
//   environment entry: NAME=value shows the name and hides the value.
// Every other word is shown as Redact shows it alone.
std::vector<std::string> RedactArgs(std::span<const std::string> words, std::string_view program = {});

// The program and its arguments on one line, joined by blanks: the program
// redacted, the arguments as RedactArgs shows them, each then quoted (after
// it is redacted, before it is joined) by one of the redactor's encoders.
Redacted RedactCommandLine(std::string_view program, std::span<const std::string> args,
                           Quoting quote = Quoting::None);

}  // namespace qox::redact
