// The exit statuses of vandrelld, for every mode.
#pragma once

namespace vandrell {

enum ExitStatus : int {
  kExitSuccess = 0,  // done; also the daemon that finds itself replaced
  kExitFailure = 1,  // a mode failed, or the daemon could not start
  kExitUsage = 2,    // an unknown option
};

}  // namespace vandrell
