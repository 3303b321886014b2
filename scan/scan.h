// The installed-product scan: for each catalogue product, whether, where, in
// which format and at which version it is installed on this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/identity.h"
#include "scan/discovery.h"
#include "scan/file_system.h"
#include "scan/records.h"

namespace hub {

// Folder levels listed by each plug-in folder search: the folder and three
// levels below it.
inline constexpr unsigned discovery_depth = 4;

// Further name stems under which a product's bundle may be installed.
struct ProductNameAliases {
  std::string_view product_id;
  std::string_view stems[4];
};
inline constexpr ProductNameAliases product_name_aliases[] = {
    {"ostrel", {"Ostrel", "OstrelNative", "OstrelWebview", "OstrelWebView"}},
    {"quivet", {"Quivet", "QuivetNative", "QuivetWebview", "QuivetWebView"}},
    {"dunmere", {"Dunmere", "DunmereNative", "DunmereWebview", "DunmereWebView"}},
    {"halvern", {"Halvern", "HalvernNative", "HalvernWebview", "HalvernWebView"}},
};

// Where the scan looks: the system plug-in folders lie under `system_root`
// ("/" on a real machine) as Library/Audio/Plug-Ins/VST3 and .../Components,
// the user's under `home`; without a home only the system folders are searched.
struct ScanRoots {
  std::string system_root = "/";
  std::optional<std::string> home;
};

// "/" and the user's home folder.
ScanRoots default_scan_roots();

// The steps of the scan, each usable on its own. The fixed candidates are the
// explicit paths and the bundle name in the system VST3 folder (left out when
// the name is blank).
std::vector<std::string> fixed_candidate_paths(const ProductInstallTarget& target, const ScanRoots& roots);
WantedNames wanted_bundle_names(std::string_view product_id, const ProductInstallTarget& target);
std::vector<std::string> search_folders(const ProductInstallTarget& target, const ScanRoots& roots);

// The version a bundle's moduleinfo.json text gives: "Version" of the top
// object read as JSON, else as JSON5, trimmed; none when empty or absent.
std::optional<std::string> module_info_version(std::string_view text);
// The version an Info.plist text gives: the first string element after the
// CFBundleShortVersionString key, trimmed (possibly empty); plain text search.
std::optional<std::string> info_plist_version(std::string_view text);
// The installed version of the bundle at `bundle_path`, from its
// Contents/Resources/moduleinfo.json, else its Contents/Info.plist (each read
// only when it is a UTF-8 regular file).
std::optional<std::string> read_installed_version(const std::string& bundle_path,
                                                  const FileSystem& fs = system_file_system());
// "AU", "Standalone" or "VST3" for an installed path (as text).
std::string reported_format(std::string_view path_text, const ProductInstallTarget& target);

// Scans one product's install targets for `platform`. Never fails: what
// cannot be read counts as not there.
InstalledProduct scan_product(const Product& product, std::string_view platform);
InstalledProduct scan_product(const Product& product, std::string_view platform, const ScanRoots& roots,
                              const FileSystem& fs = system_file_system());

// One answer per product, in the order given, for this build's platform
// (identity::platform).
// Each folder is listed at most once per call; nothing is kept between calls.
std::vector<InstalledProduct> scan_installed_products(const std::vector<Product>& products);
std::vector<InstalledProduct> scan_installed_products(const std::vector<Product>& products,
                                                      const ScanRoots& roots,
                                                      const FileSystem& fs = system_file_system());

}  // namespace hub
