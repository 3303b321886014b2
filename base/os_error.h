// Operating-system failures as the user sees them: "<description> (os error <number>)".
#pragma once

#include <string>

namespace hub {

std::string os_error_text(int error_number);

}  // namespace hub
