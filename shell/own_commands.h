// The six own commands as this program runs them: the scan, download, launch
// and link functions of their areas with this machine's seams.
#pragma once

#include "shell/dispatcher.h"

namespace hub {

CommandSet own_commands();

}  // namespace hub
