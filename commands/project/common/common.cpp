#include "commands/project/common/common.h"

#include "pkg/table/tables.h"
#include "pkg/urls/urls.h"

namespace qox::commands::project {

bool IsCancelled(const Err& err) { return err && err.Message().find("Operation cancelled") != std::string::npos; }

Err PrintSelfHostedEngineURL(const RunParts& run, const std::string& url, const std::string& project) {
  return table::SimpleTable(
      {
          {"graphql_url", url + "/graphql"},
          {"console_url", urls::GetConsoleURL(run.ConsoleHost, project)},
          {"project_name", project},
      },
      *run.Out, run.OutFormat);
}

}  // namespace qox::commands::project
