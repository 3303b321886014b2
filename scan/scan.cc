/*
 * Decides for each catalogue product whether it is installed, where, and in which format, and it
 * looks only through the FileSystem it is given. For each install target whose platform equals the
 * one being scanned for, candidate paths are collected in order: first the fixed ones, then
 * matches of the wanted bundle names found by searching the plug-in folders. Each path is kept
 * only once. The first candidate that exists ends the scan of that product; its version is read
 * from moduleinfo.json or Info.plist, and its format is taken from its suffix. Each public scan
 * call makes one FolderListings and passes it down, so all products scanned in one
 * scan_installed_products call share the same folder listings.
 */
#include "scan/scan.h"

#include <nlohmann/json.hpp>

#include "base/home_folder.h"
#include "base/text.h"
#include "base/utf8.h"
#include "scan/json5.h"

namespace hub {
namespace {

// These paths are relative to a root: they are joined with system_root for the system folders and
// with home for the user's folders.
constexpr const char* vst3_folder = "Library/Audio/Plug-Ins/VST3";
constexpr const char* components_folder = "Library/Audio/Plug-Ins/Components";

// The whole file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_text_file(const FileSystem& fs, const std::string& path) {
  std::optional<std::string> text = fs.read_file(path);
  // An unreadable file and a file that is not UTF-8 both give none, so the caller moves on to its
  // next source.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

bool has_format(const ProductInstallTarget& target, std::string_view format) {
  for (const std::string& entry : target.formats) {
    // ASCII case is ignored here, so a format written as "au" still asks for .component names.
    if (equal_ignoring_ascii_case(entry, format)) return true;
  }
  return false;
}

InstalledProduct not_installed(const Product& product) {
  return InstalledProduct{product.id, false, std::nullopt, std::nullopt, std::nullopt, {}};
}

InstalledProduct scan_product_with(const Product& product, std::string_view platform, const ScanRoots& roots,
                                   const FileSystem& fs, FolderListings& listings) {
  for (const ProductInstallTarget& target : product.install_targets) {
    // The platforms are compared byte for byte: "MacOS-Universal" does not match
    // "macos-universal".
    if (target.platform != platform) continue;

    std::vector<std::string> candidates;
    PathSet seen;
    // The fixed candidates go in first, so an existing one wins over any path found by search;
    // seen drops a found path that repeats a path already listed.
    for (std::string& path : fixed_candidate_paths(target, roots)) push_unique_path(candidates, seen, std::move(path));

    const WantedNames wanted = wanted_bundle_names(product.id, target);
    for (const std::string& folder : search_folders(target, roots)) {
      std::vector<std::string> found;
      // listings is shared with every other target and product of the same call, which is what
      // keeps each folder to one listing per call.
      discover_matching_plugin_paths(folder, wanted, discovery_depth, found, listings);
      for (std::string& path : found) push_unique_path(candidates, seen, std::move(path));
    }

    for (const std::string& candidate : candidates) {
      // Anything whose kind is not missing counts, a plain file just as much as a folder.
      if (fs.kind(candidate) == EntryKind::missing) continue;
      // Invalid bytes are replaced only in the reported text; the version is still read through
      // the raw candidate path.
      std::string path_text = lossy_utf8(candidate);
      std::string format = reported_format(path_text, target);
      // The first existing candidate of the first target that has one gives the answer; later
      // targets are not tried.
      return InstalledProduct{product.id, true, read_installed_version(candidate, fs), std::move(path_text),
                              std::move(format), {}};
    }
  }
  return not_installed(product);
}

}  // namespace

ScanRoots default_scan_roots() { return ScanRoots{"/", user_home_folder()}; }

std::vector<std::string> fixed_candidate_paths(const ProductInstallTarget& target, const ScanRoots& roots) {
  std::vector<std::string> paths;
  if (target.macos_vst3_path) paths.push_back(*target.macos_vst3_path);
  if (target.macos_au_path) paths.push_back(*target.macos_au_path);
  // Not trimmed: the catalogue's bundle name is taken as it stands here. A
  // blank one would name the plug-in folder itself, which is no product.
  if (!trim_white_space(target.bundle_name).empty()) {
    paths.push_back(join_path(join_path(roots.system_root, vst3_folder), target.bundle_name));
  }
  return paths;
}

// Example: for product "ostrel", bundle "Ostrel.vst3" and formats {"au"}, the base adds
// "ostrel.vst3". The stem "Ostrel" and the four aliases of "ostrel" each add a lower-case
// ".component" name, and the set folds OstrelWebview and OstrelWebView into one entry.
WantedNames wanted_bundle_names(std::string_view product_id, const ProductInstallTarget& target) {
  WantedNames wanted;
  const std::string_view base = trim_white_space(target.bundle_name);
  if (!base.empty()) wanted.insert(ascii_lower(base));

  const std::size_t dot = base.rfind('.');
  // The stem is trimmed again, so "Dunmere .vst3" gives the stem "Dunmere" and also wants
  // "dunmere.vst3" besides the base "dunmere .vst3". The name ".vst3" has an empty stem and wants
  // only itself.
  const std::string_view stem = trim_white_space(dot == std::string_view::npos ? base : base.substr(0, dot));
  if (stem.empty()) return wanted;

  std::vector<std::string_view> stems{stem};
  for (const ProductNameAliases& row : product_name_aliases) {
    // The product id is matched exactly, so a product with the id "Ostrel" gets no aliases.
    if (row.product_id == product_id) stems.insert(stems.end(), std::begin(row.stems), std::end(row.stems));
  }
  const bool vst3 = has_format(target, "VST3");
  const bool au = has_format(target, "AU");
  const bool standalone = has_format(target, "Standalone");
  for (std::string_view s : stems) {
    const std::string lower = ascii_lower(s);
    if (vst3) wanted.insert(lower + ".vst3");
    if (au) wanted.insert(lower + ".component");
    if (standalone) wanted.insert(lower + ".app");
  }
  return wanted;
}

std::vector<std::string> search_folders(const ProductInstallTarget& target, const ScanRoots& roots) {
  std::vector<std::string> folders;
  PathSet seen;
  // The parents of the explicit paths come first; when they equal the standard folders, the later
  // pushes of those folders are dropped as duplicates.
  for (const std::optional<std::string>& explicit_path : {target.macos_vst3_path, target.macos_au_path}) {
    if (!explicit_path) continue;
    if (std::optional<std::string> parent = parent_path(*explicit_path)) {
      push_unique_path(folders, seen, std::move(*parent));
    }
  }
  push_unique_path(folders, seen, join_path(roots.system_root, vst3_folder));
  push_unique_path(folders, seen, join_path(roots.system_root, components_folder));
  if (roots.home) {
    push_unique_path(folders, seen, join_path(*roots.home, vst3_folder));
    push_unique_path(folders, seen, join_path(*roots.home, components_folder));
  }
  return folders;
}

std::optional<std::string> module_info_version(std::string_view text) {
  // The JSON reader takes a NUL byte for the end of the text; JSON allows
  // none anywhere, so such a text is not JSON.
  nlohmann::json value = text.find('\0') == std::string_view::npos
                             ? nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false)
                             : nlohmann::json(nlohmann::json::value_t::discarded);
  if (value.is_discarded()) {
    std::optional<nlohmann::json> json5 = parse_json5(text);
    if (!json5) return std::nullopt;
    value = std::move(*json5);
  }
  // Only a top-level object can hold Version; a list that holds such an object does not count.
  if (!value.is_object()) return std::nullopt;
  auto version = value.find("Version");
  if (version == value.end() || !version->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_white_space(version->get_ref<const std::string&>());
  // A blank Version gives none, which makes read_installed_version try Info.plist instead.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> info_plist_version(std::string_view text) {
  // The key must appear exactly, spaces included; a binary plist holds no such tag and gives none.
  const std::size_t key = text.find("<key>CFBundleShortVersionString</key>");
  if (key == std::string_view::npos) return std::nullopt;
  // The first <string> after the key is taken, even when it belongs to a later key.
  const std::size_t open = text.find("<string>", key);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t value = open + std::string_view("<string>").size();
  const std::size_t close = text.find("</string>", value);
  if (close == std::string_view::npos) return std::nullopt;
  // An empty element gives "" and not none.
  return std::string(trim_white_space(text.substr(value, close - value)));
}

std::optional<std::string> read_installed_version(const std::string& bundle_path, const FileSystem& fs) {
  const std::string contents = join_path(bundle_path, "Contents");
  if (std::optional<std::string> module_info = read_text_file(fs, join_path(join_path(contents, "Resources"), "moduleinfo.json"))) {
    // A moduleinfo.json that gives no version falls through to Info.plist; only a found version
    // returns early.
    if (std::optional<std::string> version = module_info_version(*module_info)) return version;
  }
  std::optional<std::string> plist = read_text_file(fs, join_path(contents, "Info.plist"));
  if (!plist) return std::nullopt;
  return info_plist_version(*plist);
}

std::string reported_format(std::string_view path_text, const ProductInstallTarget& target) {
  // ASCII lower-casing decides the suffixes exactly as full Unicode
  // lower-casing would: no other character lower-cases to any letter of
  // ".component" or ".app".
  const std::string lower = ascii_lower(path_text);
  if (lower.ends_with(".component")) return "AU";
  bool standalone = false;
  // Unlike has_format, this match is case-sensitive: with the format "standalone", an .app path is
  // not reported as Standalone.
  for (const std::string& format : target.formats) standalone = standalone || format == "Standalone";
  if (standalone && lower.ends_with(".app")) return "Standalone";
  // Every other path, whether it ends in .vst3 or not, is reported as VST3.
  return "VST3";
}

InstalledProduct scan_product(const Product& product, std::string_view platform) {
  // This overload uses the declaration's default file system together with the default roots.
  return scan_product(product, platform, default_scan_roots());
}

InstalledProduct scan_product(const Product& product, std::string_view platform, const ScanRoots& roots,
                              const FileSystem& fs) {
  // A fresh set of listings is made for each call, so nothing is carried over between calls.
  FolderListings listings(fs);
  return scan_product_with(product, platform, roots, fs, listings);
}

std::vector<InstalledProduct> scan_installed_products(const std::vector<Product>& products) {
  return scan_installed_products(products, default_scan_roots());
}

std::vector<InstalledProduct> scan_installed_products(const std::vector<Product>& products, const ScanRoots& roots,
                                                      const FileSystem& fs) {
  // One set of listings serves every product of this call.
  FolderListings listings(fs);
  std::vector<InstalledProduct> results;
  results.reserve(products.size());
  // Every product is scanned for this build's platform, with one answer each in the given order,
  // repeated products included.
  for (const Product& product : products) results.push_back(scan_product_with(product, identity::platform, roots, fs, listings));
  return results;
}

}  // namespace hub
