/*
 * Implements the updater facility's four commands: each validates its JSON arguments on the main
 * thread, does network or install work through run_on_worker_, then hops back with run_on_main_ to
 * touch the resource table and reply. check stores a found offer as a resource; download looks
 * that offer up, streams numbered events to the page's channel and either keeps the bytes as
 * another resource or installs them at once; install consumes that bytes resource. Exceptions from
 * the update functions become failure replies.
 */
#include "shell/updater_facility.h"

#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

namespace hub {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Bytes of an update archive downloaded for the page, not yet installed.
struct DownloadedArchive {
  std::string bytes;
};

// Null both when args is not a JSON object and when key is absent.
const json* member(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Accepts any non-negative integer: 5 passes, while -1 and 2.0 are refused, since a float is not
// number_integer.
bool is_id(const json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Reads a resource id argument; on failure sets `error` to the host's refusal.
std::optional<std::uint64_t> read_rid(std::string_view command, const json& args, std::string_view key,
                                      std::string& error) {
  const json* value = member(args, key);
  if (!value) {
    error = invalid_argument_message(command, key, "missing required key `" + std::string(key) + "`");
    return std::nullopt;
  }
  if (!is_id(*value)) {
    error = invalid_argument_message(command, key, "invalid type: " + value->dump() + ", expected a resource id");
    return std::nullopt;
  }
  return value->get<std::uint64_t>();
}

// The optional `timeout` in milliseconds; null and absent mean the default.
bool read_timeout(std::string_view command, const json& args, std::optional<milliseconds>& out, std::string& error) {
  const json* value = member(args, "timeout");
  if (!value || value->is_null()) return true;
  if (!value->is_number() || value->get<double>() < 0 || value->get<double>() > 86400000.0) {
    error = invalid_argument_message(command, "timeout",
                                     "invalid value: " + value->dump() + ", expected milliseconds from 0 to 86400000");
    return false;
  }
  out = milliseconds(static_cast<std::int64_t>(value->get<double>()));
  return true;
}

// The page's channel: its serialised form "__CHANNEL__:<id>".
std::optional<std::uint64_t> read_channel(std::string_view command, const json& args, std::string& error) {
  const json* value = member(args, "onEvent");
  if (!value) {
    error = invalid_argument_message(command, "onEvent", "missing required key `onEvent`");
    return std::nullopt;
  }
  // read_channel_id decides what counts as a channel; anything it refuses is reported with the
  // value's JSON text.
  if (auto id = read_channel_id(*value)) return id;
  error = invalid_argument_message(command, "onEvent", "invalid value: " + value->dump() + ", expected a channel");
  return std::nullopt;
}

std::string offer_record(std::uint64_t rid, const UpdateOffer& offer) {
  // An absent date or notes is sent as JSON null, not omitted.
  json record = {{"rid", rid},
                 {"currentVersion", offer.current_version},
                 {"version", offer.version},
                 {"date", offer.date ? json(*offer.date) : json()},
                 {"body", offer.notes ? json(*offer.notes) : json()},
                 {"rawJson", offer.raw_json}};
  // Compact output without ASCII escaping; the replace handler substitutes invalid UTF-8 in offer
  // strings instead of throwing.
  return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string not_valid(std::uint64_t rid) { return "resource id " + std::to_string(rid) + " is not valid"; }

}  // namespace

std::string download_event_json(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::started:
      return json{{"event", "Started"},
                  {"data", {{"contentLength", event.content_length ? json(*event.content_length) : json()}}}}
          .dump();
    case DownloadEvent::Kind::progress:
      return json{{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}}.dump();
    case DownloadEvent::Kind::finished:
      return json{{"event", "Finished"}}.dump();
  }
  return "null";
}

UpdaterFacility::UpdaterFacility(UpdaterConfig config, ResourceTable& resources,
                                 std::function<void(Task)> run_on_worker, std::function<void(Task)> run_on_main)
    : config_(std::move(config)),
      resources_(resources),
      run_on_worker_(std::move(run_on_worker)),
      run_on_main_(std::move(run_on_main)) {}

void UpdaterFacility::call(std::string_view command, const json& args, ReplyFn reply, ChannelSend send) {
  if (command == "plugin:updater|check") return check(args, std::move(reply));
  if (command == "plugin:updater|download") return download(command, args, std::move(reply), std::move(send), false);
  if (command == "plugin:updater|download_and_install")
    return download(command, args, std::move(reply), std::move(send), true);
  if (command == "plugin:updater|install") return install(args, std::move(reply));
  // Commands outside the four still get their one reply, as a failure.
  reply(Reply::failure(unknown_command_message(command)));
}

void UpdaterFacility::check(const json& args, ReplyFn reply) {
  std::string error;
  std::optional<milliseconds> timeout;
  // The timeout is checked before any work is queued, so a bad argument is answered at once on the
  // calling thread.
  if (!read_timeout("plugin:updater|check", args, timeout, error)) return reply(Reply::failure(error));
  run_on_worker_([this, timeout, reply = std::move(reply)]() mutable {
    Outcome<std::optional<UpdateOffer>> result;
    try {
      // Runs on the worker; the result is moved into a main-thread task, since the resource table
      // may only be touched there.
      result = check_for_update(config_, timeout);
    } catch (const std::exception& e) {
      result = Outcome<std::optional<UpdateOffer>>::fail(e.what());
    }
    run_on_main_([this, result = std::move(result), reply = std::move(reply)] {
      if (!result) return reply(Reply::failure(result.error));
      // No update available: the reply is JSON null and nothing is stored.
      if (!*result.value) return reply(Reply::success("null"));
      auto offer = std::make_shared<const UpdateOffer>(std::move(**result.value));
      const std::uint64_t rid = resources_.add(offer);
      reply(Reply::success(offer_record(rid, *offer)));
    });
  });
}

void UpdaterFacility::download(std::string_view command, const json& args, ReplyFn reply, ChannelSend send,
                               bool then_install) {
  std::string error;
  std::optional<milliseconds> timeout;
  // Arguments are read in order onEvent, rid, timeout, and only the first failure is reported.
  auto channel = read_channel(command, args, error);
  if (!channel) return reply(Reply::failure(error));
  auto rid = read_rid(command, args, "rid", error);
  if (!rid) return reply(Reply::failure(error));
  if (!read_timeout(command, args, timeout, error)) return reply(Reply::failure(error));
  // Fetched now, on the main thread; the worker keeps its own shared reference, so closing rid
  // meanwhile does not free the offer.
  auto offer = resources_.get<const UpdateOffer>(*rid);
  if (!offer) return reply(Reply::failure(not_valid(*rid)));

  run_on_worker_([this, offer, timeout, then_install, channel = *channel, send = std::move(send),
                  reply = std::move(reply)]() mutable {
    // Events keep their order: each is numbered here and delivered in turn on the main thread.
    auto sent = std::make_shared<std::uint64_t>(0);
    // Each event takes the next sequence number on the worker, Started as 0 and the first Progress
    // as 1, before its send is queued for the main thread.
    auto emit = [&](const DownloadEvent& event) {
      const std::string message = channel_message((*sent)++, download_event_json(event));
      run_on_main_([send, channel, message] { send(channel, message); });
    };
    Outcome<std::string> bytes;
    std::optional<std::string> install_error;
    try {
      bytes = download_update(config_, *offer, timeout, emit);
      // Installing follows only a successful download, and only for download_and_install.
      if (bytes && then_install) install_error = install_verified_update(config_, *offer, *bytes.value);
    } catch (const std::exception& e) {
      // An exception from either step lands in bytes, so even an install exception is reported by
      // the bytes check below.
      bytes = Outcome<std::string>::fail(e.what());
    }
    // Built from the final count, after every event has been numbered.
    const std::string end = channel_end(*sent);
    run_on_main_([this, send, channel, end, then_install, bytes = std::move(bytes),
                  install_error = std::move(install_error), reply = std::move(reply)]() mutable {
      // The end message goes out before the reply on every outcome, success or failure.
      send(channel, end);
      if (!bytes) return reply(Reply::failure(bytes.error));
      if (install_error) return reply(Reply::failure(*install_error));
      // download_and_install replies null and keeps no archive.
      if (then_install) return reply(Reply::success("null"));
      auto archive = std::make_shared<const DownloadedArchive>(DownloadedArchive{std::move(*bytes.value)});
      // A plain download replies with the bare resource id of the archive, the bytesRid that
      // install later expects.
      reply(Reply::success(std::to_string(resources_.add(archive))));
    });
  });
}

void UpdaterFacility::install(const json& args, ReplyFn reply) {
  constexpr std::string_view command = "plugin:updater|install";
  std::string error;
  // updateRid is read and checked before bytesRid; the first bad one is reported.
  auto update_rid = read_rid(command, args, "updateRid", error);
  if (!update_rid) return reply(Reply::failure(error));
  auto bytes_rid = read_rid(command, args, "bytesRid", error);
  if (!bytes_rid) return reply(Reply::failure(error));
  auto offer = resources_.get<const UpdateOffer>(*update_rid);
  if (!offer) return reply(Reply::failure(not_valid(*update_rid)));
  auto archive = resources_.get<const DownloadedArchive>(*bytes_rid);
  if (!archive) return reply(Reply::failure(not_valid(*bytes_rid)));
  // The bytes are the page's no longer: installed or refused, they are gone.
  resources_.close(*bytes_rid);
  // Closing just above means a second install with the same bytesRid fails as not valid; the
  // shared_ptr captured here keeps the bytes alive for this install.
  run_on_worker_([this, offer, archive, reply = std::move(reply)]() mutable {
    std::optional<std::string> failure;
    try {
      // nullopt means success; any text, returned or from an exception, becomes the failure reply.
      failure = install_verified_update(config_, *offer, archive->bytes);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    run_on_main_([failure = std::move(failure), reply = std::move(reply)] {
      reply(failure ? Reply::failure(*failure) : Reply::success("null"));
    });
  });
}

}  // namespace hub
