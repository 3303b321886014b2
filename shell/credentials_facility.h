// The credential facility the page keeps its session with:
// "plugin:credentials|get" {entry} -> the stored text or null,
// "plugin:credentials|set" {entry, secret} -> null,
// "plugin:credentials|delete" {entry} -> null.
// Only the session's entry may be named, so a page cannot read or overwrite
// any other secret of the user. Platform-free: the store is passed in.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "shell/credential_store.h"
#include "shell/dispatcher.h"

namespace hub {

// The one entry the facility serves: the JSON text of the signed-in session.
inline constexpr std::string_view session_entry = "zv-software-center-session";

// Handles the facility's commands. Store operations run on the worker, one at
// a time in the order the calls arrived (a sign-out right after a sign-in must
// not be overtaken by it); replies come back through `run_on_main`. `report`
// receives why a read found nothing (the reason, never the secret).
FacilityHandler make_credentials_facility(std::shared_ptr<CredentialStore> store, DispatchSeams seams,
                                          std::function<void(std::string_view line)> report);

// The facility's refusal texts, shared with tests.
std::string entry_not_allowed_message(std::string_view entry);

}  // namespace hub
