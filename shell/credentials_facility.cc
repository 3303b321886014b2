/*
 * Serves the three credential commands for one fixed entry. The handler checks the command name,
 * the `entry` argument and, for set, the `secret` argument on the calling thread, and refuses at
 * once when any is wrong. Otherwise it hands the store call to a `SerialTasks` shared by every
 * call, and posts the reply back through `run_on_main`. A get that fails or throws answers null
 * and gives its reason to `report`; set and delete failures become refusals.
 */
#include "shell/credentials_facility.h"

#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/serial_tasks.h"

namespace hub {
namespace {

using nlohmann::json;

constexpr std::string_view get_command = "plugin:credentials|get";
constexpr std::string_view set_command = "plugin:credentials|set";
constexpr std::string_view delete_command = "plugin:credentials|delete";

// Reads a required text argument; the refusal text when it cannot.
Outcome<std::string> text_argument(std::string_view command, const json& args, std::string_view key) {
  // `find` is only called on an object, so an array or other non-object argument gets the same
  // "missing required key" refusal as an object without the key.
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return Outcome<std::string>::fail(
        invalid_argument_message(command, key, "missing required key `" + std::string(key) + "`"));
  if (!it->is_string())
    return Outcome<std::string>::fail(invalid_argument_message(command, key, "invalid type, expected a string"));
  return Outcome<std::string>::ok(it->get<std::string>());
}

// Compact dump that replaces invalid UTF-8 instead of throwing, so odd entry text cannot abort
// building a reply or refusal.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string entry_not_allowed_message(std::string_view entry) {
  // The entry is quoted through JSON so quotes and control characters in it are escaped; for
  // "login" this gives: credential entry "login" is not available: only "…" may be used.
  return "credential entry " + json_text(json(std::string(entry))) + " is not available: only \"" +
         std::string(session_entry) + "\" may be used";
}

FacilityHandler make_credentials_facility(std::shared_ptr<CredentialStore> store, DispatchSeams seams,
                                          std::function<void(std::string_view line)> report) {
  // Created once per handler and captured by every call, so the arrival-order guarantee holds
  // across all calls to this facility, not within one call.
  auto serial = std::make_shared<SerialTasks>(seams.run_on_worker);
  return [store = std::move(store), run_on_main = std::move(seams.run_on_main), report = std::move(report),
          serial](std::string_view command, const json& args, ReplyFn reply) {
    if (command != get_command && command != set_command && command != delete_command)
      return reply(Reply::failure(unknown_command_message(command)));
    auto entry = text_argument(command, args, "entry");
    if (!entry) return reply(Reply::failure(entry.error));
    // Exact byte comparison: the session name with a trailing space is already refused.
    if (*entry.value != session_entry) return reply(Reply::failure(entry_not_allowed_message(*entry.value)));
    std::optional<std::string> secret;
    if (command == set_command) {
      auto read = text_argument(command, args, "secret");
      if (!read) return reply(Reply::failure(read.error));
      secret = std::move(read.value);
    }

    // Everything is captured by value; `command` becomes a `std::string` because the view passed
    // to the handler need not outlive the call.
    serial->submit([store, run_on_main, report, command = std::string(command), entry = std::move(*entry.value),
                    secret = std::move(secret), reply = std::move(reply)]() mutable {
      // Every path of the task calls `answer` exactly once, so the page's reply is always
      // delivered, and always on the main thread.
      auto answer = [&](Reply r) { run_on_main([reply = std::move(reply), r = std::move(r)] { reply(r); }); };
      try {
        if (command == get_command) {
          auto stored = store->read(entry);
          if (!stored) {
            // The page treats this as "signed out"; the reason is for whoever
            // looks at the program's output.
            if (report) report("No stored session: " + stored.error);
            // An unreadable store and an absent entry both answer success with null, so the page
            // sees both as signed out; only `report` gets the reason.
            return answer(Reply::success("null"));
          }
          // The stored text is sent as a JSON string, so the page receives the session text itself
          // and must parse it again to get the session object.
          return answer(Reply::success(*stored.value ? json_text(json(**stored.value)) : "null"));
        }
        if (command == set_command) {
          auto failure = store->write(entry, *secret);
          return answer(failure ? Reply::failure("The session could not be kept in the credential store: " + *failure)
                                : Reply::success("null"));
        }
        auto failure = store->remove(entry);
        answer(failure ? Reply::failure("The stored session could not be removed from the credential store: " +
                                        *failure)
                       : Reply::success("null"));
      } catch (const std::exception& e) {
        // A failing store must not end the program or leave the page waiting.
        if (command == get_command) {
          if (report) report(std::string("No stored session: ") + e.what());
          return answer(Reply::success("null"));
        }
        // Only get turns an exception into a null success; set and delete report it as a failure
        // so the page knows nothing was kept or removed.
        answer(Reply::failure(std::string("The credential store failed: ") + e.what()));
      }
    });
  };
}

}  // namespace hub
