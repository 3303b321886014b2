// The program's start-up: build the context, open the main window, run.
#pragma once

namespace hub {

// Runs the Hub; answers the process exit code (0 after the window closed,
// 101 when start-up failed).
int run_hub(char** argv);

}  // namespace hub
