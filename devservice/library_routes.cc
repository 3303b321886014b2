/*
 * Serves the library part of the account API: the release manifest, the products on the signed-in
 * account, and short-lived download links. manifest picks one of the four prebuilt manifest texts,
 * from a drill named in the request or else from the drill board. products and start_download
 * first resolve the bearer token to an account and return at once when there is none.
 * start_download checks the body, the product, ownership and the release before it takes the
 * mutex, then applies the per-account download limit and stores the link under a hash of its
 * token.
 */
#include "service_impl.h"

namespace devservice {

using json = nlohmann::json;

void DevService::Impl::manifest(const httplib::Request& req, httplib::Response& res) {
  ManifestDrill drill;
  // A drill named in the request takes precedence over the board, and an unknown name is refused
  // with 400 rather than falling back to the signed manifest.
  if (std::string name = requested_drill(req); !name.empty()) {
    auto parsed = parse_manifest_drill(name);
    if (!parsed) return send_error(res, 400, "Unknown manifest drill '" + name + "'");
    drill = *parsed;
  } else {
    drill = drills.take_manifest();
  }
  // none and local_source both serve the signed text; they differ only in the source header set
  // below.
  const std::string* text = &manifest_signed;
  switch (drill) {
    case ManifestDrill::tampered: text = &manifest_tampered; break;
    case ManifestDrill::unsigned_manifest: text = &manifest_unsigned; break;
    case ManifestDrill::wrong_key_id: text = &manifest_wrong_key; break;
    case ManifestDrill::none:
    case ManifestDrill::local_source: break;
  }
  // Only local_source leaves the source header off, so every other case is marked "remote".
  if (drill != ManifestDrill::local_source) res.set_header(source_header, "remote");
  res.set_content(*text, "application/json");
}

void DevService::Impl::products(const httplib::Request& req, httplib::Response& res) {
  const Account* account = bearer_account(req, res);
  if (!account) return;
  json list = json::array();
  // The list follows catalogue order, not the account's, and holds only owned products; an account
  // with none still gets 200 with an empty array.
  for (const auto& product : catalogue.products)
    if (std::find(account->products.begin(), account->products.end(), product.at("id")) != account->products.end())
      list.push_back(product);
  send_json(res, 200, {{"products", std::move(list)}});
}

void DevService::Impl::start_download(const httplib::Request& req, httplib::Response& res) {
  const Account* account = bearer_account(req, res);
  if (!account) return;
  auto body = object_body(req, res);
  if (!body) return;
  auto product_id = text_member(*body, "productId");
  auto platform = text_member(*body, "platform");
  auto channel = text_member(*body, "channel");
  auto version = text_member(*body, "version");
  if (!product_id || !platform || !channel || !version)
    return send_error(res, 400, "The download request must name productId, platform, channel and version");
  const json* product = catalogue.product(*product_id);
  if (!product) return send_error(res, 404, "There is no product \"" + *product_id + "\"");
  const std::string& name = product->at("name").get_ref<const std::string&>();
  // Existence is checked before ownership, so an unknown id gives 404 and a known but unowned one
  // gives 403.
  if (std::find(account->products.begin(), account->products.end(), *product_id) == account->products.end())
    return send_error(res, 403, name + " is not on your account");
  const ReleaseFile* release = catalogue.find_release(*product_id, *platform, *channel, *version);
  if (!release)
    return send_error(res, 404,
                      "There is no " + name + " " + *version + " for " + *platform + " on the " + *channel + " channel");

  // Everything below touches the shared maps, and sweep must be called with the mutex held, before
  // the history is counted.
  std::lock_guard lock(mutex);
  time_point t = now();
  sweep(t);
  auto& history = download_history[account->email];
  // With the default limit of 30, a 31st request finds 30 entries and gets 429; nothing is pushed,
  // so refused requests do not lengthen the wait.
  if (history.size() >= static_cast<size_t>(options.download_limit)) {
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(options.download_window).count();
    // A 60-minute window reads "hour"; 90 minutes reads "90 minutes".
    std::string window = minutes == 60 ? "hour" : std::to_string(minutes) + " minutes";
    return send_error(res, 429, "Too many downloads from this account in the last " + window + ". Try again later.");
  }
  history.push_back(t);
  std::string token = random_token(32);
  DownloadLink link{release->file_name, t + options.download_link_lifetime};
  // Only the returned URL carries the raw token; the map keeps its SHA-256, and the link expires
  // at t plus download_link_lifetime.
  links[sha256_hex(token)] = link;
  send_json(res, 200,
            {{"downloadUrl", files_url() + "/d/" + token + "/" + release->file_name},
             {"expiresAt", iso_time(link.expires)}});
}

}  // namespace devservice
