/*
 * Makes the doctor command as a bare group under the "other" heading and does not read ec.
 */
#include "commands/doctor.h"

#include "commands/common.h"

namespace qox::commands {

std::unique_ptr<cli::Command> NewDoctorCmd(qox::context::ExecutionContext& ec) {
  (void)ec;
  return NewGroup("doctor", "Check if the dependencies of QOX CLI are present", "other");
}

}  // namespace qox::commands
