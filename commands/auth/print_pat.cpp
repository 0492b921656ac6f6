/*
 * Builds the print-pat command and prints the stored token. The pre-run hook refuses the call when
 * nobody is logged in. The run reads the token from the global configuration and passes it to runF
 * or printPat, which write it as plain text or as JSON.
 */
#include "commands/auth/print_pat.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "commands/common/flags.h"
#include "pkg/context/execution_context.h"
#include "pkg/jsontext/jsontext.h"

namespace qox::commands::auth {

std::unique_ptr<cli::Command> NewCmdPrintPat(qox::context::ExecutionContext& ec,
                                             std::function<Err(const PrintPatOptions&)> runF) {
  auto cmd = std::make_unique<cli::Command>();
  auto opts = std::make_shared<PrintPatOptions>();
  cmd->Use = "print-pat";
  cmd->Aliases = {"pp"};
  cmd->Short = "Prints the PAT to STDOUT";
  cmd->Example = commands::GetExamples({
      {"Print the PAT as a string to STDOUT", "qox auth print-pat"},
      {"Print PAT as a JSON to STDOUT", "qox auth print-pat --out json"},
  });
  // The check runs before RunE, so a logged-out call fails with nothing written to stdout.
  cmd->PreRunE = [&ec](cli::Command&, const cli::Args&) -> Err {
    if (!ec.IsLoggedIn()) return NewError("Not logged in. Run `qox auth login` to log in to Trelvo QOX");
    return {};
  };
  cmd->RunE = [&ec, opts, runF](cli::Command& c, const cli::Args&) -> Err {
    // A missing configuration or token yields an empty string rather than an error.
    opts->PAT = ec.Settings.GlobalConfig ? ec.Settings.GlobalConfig->PAT.value_or("") : "";
    opts->Run = MakeRunParts(ec, c);
    return runF ? runF(*opts) : printPat(*opts);
  };
  return cmd;
}

Err printPat(const PrintPatOptions& opts) {
  // The format is matched in any letter case, so "JSON" and "Json" both choose JSON; any other
  // format prints the bare token.
  if (opts.Run.OutFormat.AnyCase() == output::Kind::Json) {
    *opts.Run.Out << "{\n \"pat\": " << jsontext::Quote(opts.PAT) << "\n}\n";
  } else {
    *opts.Run.Out << opts.PAT << "\n";
  }
  opts.Run.Out->flush();
  return {};
}

}  // namespace qox::commands::auth
