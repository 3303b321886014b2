/*
 * Host checks that each page message comes from one of the app's own pages, parses it and hands it
 * to the Dispatcher, and each answer returns through a ReplyFn that evaluates a delivery script in
 * the window. Commands the dispatcher passes on reach facility(), which routes them to added
 * facilities, restart, resource closing or the updater. generation_ rises with every committed
 * page, and every reply and channel closure keeps the generation it was made under, so output for
 * a page that has gone is dropped. page_message and facility use window_ and dispatcher_, which
 * attach sets.
 */
#include "shell/host.h"

#include "shell/bridge.h"
#include "shell/downloads.h"

#include <chrono>

namespace hub {

Host::Host(const AppContext& context, CommandSet commands, WorkerPool& pool, DebugLog debug_log, bool dev_server)
    : context_(context),
      commands_(std::move(commands)),
      pool_(pool),
      debug_log_(std::move(debug_log)),
      dev_server_(dev_server) {}

void Host::attach(WebviewWindow& window) {
  window_ = &window;
  // The first seam runs work on the worker pool, the second on the window's own loop through
  // WebviewWindow::post, and the third opens a streaming channel for a call.
  DispatchSeams seams{
      [this](Task task) { pool_.post(std::move(task)); },
      [this](Task task) { window_->post(std::move(task)); },
      [this](std::uint64_t id) { return open_channel(id); },
  };
  // The last callback is where the dispatcher sends the commands it hands on, such as the
  // "plugin:" ones, to facility().
  dispatcher_ = std::make_unique<Dispatcher>(
      commands_, std::move(seams), context_.permissions,
      [this](std::string_view command, const nlohmann::json& args, ReplyFn reply) {
        facility(command, args, std::move(reply));
      });
}

void Host::enable_updater(UpdaterConfig config) {
  // The updater shares resources_ with the "plugin:resources|close" command and uses the same two
  // posting paths as the dispatcher.
  updater_ = std::make_unique<UpdaterFacility>(
      std::move(config), resources_, [this](Task task) { pool_.post(std::move(task)); },
      [this](Task task) { window_->post(std::move(task)); });
}

void Host::page_message(std::string_view text, std::string_view page_url) {
  // Only the Hub's own pages may call the host; a page the view was navigated
  // to elsewhere gets no answer at all.
  if (!is_app_page(page_url, dev_server_)) {
    if (debug_log_) debug_log_("Ignored a host call from " + std::string(page_url));
    return;
  }
  auto call = parse_page_call(text);
  if (!call) {
    if (debug_log_) debug_log_("Ignored an unreadable host call from " + std::string(page_url));
    return;
  }
  if (debug_log_) debug_log_("Host call " + call->command + " from " + std::string(page_url));
  // The reply keeps the generation at call time: a call made under generation 3 whose page commits
  // before the answer sees generation_ 4 and is dropped.
  ReplyFn reply = [this, generation = generation_, token = call->token, ok = call->callback,
                   failed = call->error](Reply r) {
    if (generation != generation_) {  // the calling page is gone
      if (debug_log_) debug_log_("Dropped the reply to a page that has gone");
      return;
    }
    // The page's callback id is used on success and its error id on failure; with callback 1 and
    // error 2, a failure is delivered to 2.
    window_->evaluate(delivery_script(token, r.ok ? ok : failed, r.json));
    if (!answered_) {
      answered_ = true;
      // The start-up benchmark measures up to this line.
      if (debug_log_)
        debug_log_("First bridge answer at " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()) +
                   " ms");
    }
  };
  // A call that parse_page_call read but refused, as the tests show for one that nests too deep,
  // is answered as a failure at once and never dispatched.
  if (call->refusal) return reply(Reply::failure(*call->refusal));
  // open_channel and the updater branch of facility read these two fields, so what they capture is
  // the page of the call most recently dispatched.
  calling_token_ = call->token;
  calling_generation_ = generation_;
  dispatcher_->dispatch(context_.window.label, call->command, call->args, std::move(reply));
}

SchemeResponse Host::scheme_request(std::string_view uri) {
  auto path = app_request_path(uri);
  // An empty SchemeResponse has found unset, which the window turns into a not-found error.
  if (!path) return {};
  auto asset = serve_asset(*context_.assets, *path, debug_log_);
  if (!asset) return {};
  return SchemeResponse{true, std::move(asset->bytes), std::move(asset->content_type)};
}

bool Host::accepts_download(std::string_view source_uri, std::string_view page_uri) {
  return is_own_download(source_uri, page_uri, dev_server_);
}

OpenedChannel Host::open_channel(std::uint64_t id) {
  // Each channel gets its own stop request, registered in running_downloads_ so a facility can
  // find it by id; close removes the entry by key and stop, holding running_downloads_ itself
  // rather than this.
  auto stop = std::make_shared<StopRequest>();
  const auto key = running_downloads_->add(id, stop);
  OpenedChannel channel;
  // Messages go to the page that made the call, while it lasts.
  channel.send = [this, token = calling_token_, generation = calling_generation_, id](const std::string& message) {
    // Messages after a page change are dropped because the captured generation no longer matches.
    if (generation == generation_) window_->evaluate(delivery_script(token, id, message));
  };
  channel.stop = stop;
  channel.close = [running = running_downloads_, key, stop] { running->remove(key, stop); };
  return channel;
}

void Host::add_facility(std::string name, FacilityHandler handler) {
  facilities_.insert_or_assign(std::move(name), std::move(handler));
}

void Host::facility(std::string_view command, const nlohmann::json& args, ReplyFn reply) {
  constexpr std::string_view prefix = "plugin:";
  // For "plugin:installers|cancel" the bar sits at index 17, so the name is the 10 characters
  // after the 7-character prefix, "installers". Added facilities are tried before the built-in
  // commands below, so one added under a built-in name takes its place.
  if (auto bar = command.find('|'); command.starts_with(prefix) && bar != std::string_view::npos) {
    auto added = facilities_.find(command.substr(prefix.size(), bar - prefix.size()));
    if (added != facilities_.end()) return added->second(command, args, std::move(reply));
  }
  if (command == "plugin:process|restart") {
    // The page's promise never settles: the program ends and starts anew.
    // Closing happens outside the page's message handler that got us here.
    restart_requested_ = true;
    window_->post([this] { window_->close(); });
    return;
  }
  if (command == "plugin:resources|close") {
    auto rid = args.is_object() ? args.find("rid") : args.end();
    if (!args.is_object() || rid == args.end())
      return reply(Reply::failure(invalid_argument_message(command, "rid", "missing required key `rid`")));
    // The id must be a non-negative integer: 7 passes this check, while -1, 1.5 or "7" are refused
    // with their JSON text in the message.
    if (!rid->is_number_unsigned() && !(rid->is_number_integer() && rid->get<std::int64_t>() >= 0))
      return reply(Reply::failure(
          invalid_argument_message(command, "rid", "invalid type: " + rid->dump() + ", expected a resource id")));
    // A well-formed id the table does not hold, such as 7 in the tests, fails with "resource id 7
    // is not valid".
    if (!resources_.close(rid->get<std::uint64_t>()))
      return reply(Reply::failure("resource id " + rid->dump() + " is not valid"));
    return reply(Reply::success("null"));
  }
  if (command.starts_with("plugin:updater|") && updater_) {
    // Channel messages go to the page that made the call, while it lasts.
    ChannelSend send = [this, token = calling_token_, generation = calling_generation_](std::uint64_t id,
                                                                                        const std::string& json_text) {
      if (generation == generation_) window_->evaluate(delivery_script(token, id, json_text));
    };
    return updater_->call(command, args, std::move(reply), std::move(send));
  }
  // Without enable_updater every updater command fails with this message instead of falling
  // through to the generic one.
  if (command.starts_with("plugin:updater|"))
    return reply(Reply::failure(std::string(command) + " is not available: this build has no self-update facility"));
  reply(Reply::failure(std::string(command) + " is not available in this build"));
}

}  // namespace hub
