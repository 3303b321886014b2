// The parts of the Hub's identity that every part needs, in one place: the
// shell's generated identity (shell/app_identity.h) takes them from here.
#pragma once

#include <string_view>

namespace hub::identity {

// The platform this build reports, scans, downloads for and takes its updates for.
inline constexpr std::string_view platform = "macos-universal";
// The program's file name.
inline constexpr std::string_view program_name = "zelvanor-hub";

}  // namespace hub::identity
