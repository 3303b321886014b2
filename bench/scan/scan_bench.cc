// Builds a machine of plug-in bundles in a folder and times the
// installed-product scan over it.
//
//   scan_bench generate DIR   writes the bundles and DIR/catalogue.json
//   scan_bench scan DIR       scans once (for timing from outside)
//   scan_bench measure DIR N  scans N times and prints the median
//   scan_bench folders DIR    prints the six searched folders
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan/records.h"
#include "scan/scan.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Total bundles generate writes, catalogue products included.
constexpr int bundle_count = 2000;
constexpr int product_count = 50;
// Filler bundles are spread over Vendor0 to Vendor7, each with Category0 to Category4.
constexpr int vendor_count = 8;
constexpr int category_count = 5;

// The order matters: generate writes explicit paths into entry 0, points AU paths at entry 1, and
// puts renamed bundles in entry 5.
std::vector<std::string> search_folders(const std::string& dir) {
  return {dir + "/opt/Zelvanor/VST3",
          dir + "/opt/Zelvanor/Components",
          dir + "/sys/Library/Audio/Plug-Ins/VST3",
          dir + "/sys/Library/Audio/Plug-Ins/Components",
          dir + "/home/Library/Audio/Plug-Ins/VST3",
          dir + "/home/Library/Audio/Plug-Ins/Components"};
}

void write_file(const fs::path& path, const std::string& text) {
  // Creates missing parent folders, so bundles can be written at any depth.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A bundle as installers leave it: a binary, an Info.plist and, for VST3,
// a module description.
void write_bundle(const fs::path& bundle, const std::string& version) {
  // The binary is 64 zero bytes named after the bundle's stem.
  write_file(bundle / "Contents" / "MacOS" / bundle.stem(), std::string(64, '\0'));
  write_file(bundle / "Contents" / "Info.plist",
             "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>" + version +
                 "</string></dict></plist>\n");
  // The module description holds a line comment and a trailing comma, which a strict JSON parser
  // would reject.
  write_file(bundle / "Contents" / "Resources" / "moduleinfo.json",
             "{\n  // generated\n  \"Name\": \"" + bundle.stem().string() + "\",\n  \"Version\": \"" + version +
                 "\",\n}\n");
}

std::string product_name(int i) {
  static const char* named[] = {"Ostrel", "Quivet", "Dunmere", "Halvern"};
  // Indices 0 to 3 get fixed names; the rest are "Product4", "Product5" and so on.
  return i < 4 ? named[i] : "Product" + std::to_string(i);
}

// Lower-cases the name, so product_id(7) is "product7".
std::string product_id(int i) {
  std::string name = product_name(i);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

int generate(const std::string& dir) {
  const std::vector<std::string> folders = search_folders(dir);
  int written = 0;
  // Bundles of catalogue products: a third at their explicit path, a third
  // under another name deep in a user folder, a third not installed.
  for (int i = 0; i < product_count; ++i) {
    const std::string name = product_name(i);
    // With 50 products, 17 have i % 3 == 0 and 17 have i % 3 == 1, so 34 catalogue bundles are
    // written and 16 products are not installed.
    if (i % 3 == 0) {
      write_bundle(fs::path(folders[0]) / (name + ".vst3"), "1." + std::to_string(i));
      ++written;
    } else if (i % 3 == 1) {
      // Below index 4, only i == 1 reaches this branch, which writes "QuivetWebView.component".
      const std::string variant = i < 4 ? name + "WebView" : name;
      write_bundle(fs::path(folders[5]) / "Zelvanor" / "Effects" / (variant + ".component"), "2." + std::to_string(i));
      ++written;
    }
  }
  // Everyone else's bundles, spread over the six folders in vendor and
  // category subfolders.
  for (int n = 0; written < bundle_count; ++n, ++written) {
    // Filler bundles continue from written == 34 until 2000, so there are 1966 of them, taking the
    // six folders in turn.
    const std::string& folder = folders[n % folders.size()];
    // Components folders always get .component. Elsewhere, every seventh n gets .app. For example,
    // n = 14 falls in folders[2] and gets .app.
    const char* suffix = folder.ends_with("Components") ? ".component" : (n % 7 == 0 ? ".app" : ".vst3");
    // n = 14 gives Vendor6/Category1/Plugin14.app.
    const fs::path bundle = fs::path(folder) / ("Vendor" + std::to_string(n % vendor_count)) /
                            ("Category" + std::to_string((n / vendor_count) % category_count)) /
                            ("Plugin" + std::to_string(n) + suffix);
    write_bundle(bundle, "3.0." + std::to_string(n));
  }

  json catalogue = json::array();
  // Every product has a windows-x64 target and a macos-universal target. The macOS paths point at
  // folders[0] and folders[1], but only the VST3 bundles of products with i % 3 == 0 are written
  // there.
  for (int i = 0; i < product_count; ++i) {
    const std::string name = product_name(i);
    catalogue.push_back({{"id", product_id(i)},
                         {"name", name},
                         {"installTargets",
                          {{{"platform", "windows-x64"}, {"bundleName", name + ".vst3"}, {"formats", {"VST3"}}},
                           {{"platform", "macos-universal"},
                            {"bundleName", name + ".vst3"},
                            {"formats", {"VST3", "AU", "Standalone"}},
                            {"macosVst3Path", folders[0] + "/" + name + ".vst3"},
                            {"macosAuPath", folders[1] + "/" + name + ".component"}}}}});
  }
  write_file(fs::path(dir) / "catalogue.json", catalogue.dump(2));
  std::cout << "generated " << written << " bundles and " << product_count << " products in " << dir << "\n";
  return 0;
}

std::vector<hub::Product> load_catalogue(const std::string& dir) {
  // A missing file leaves the text empty, and json::parse then throws.
  std::ifstream in(fs::path(dir) / "catalogue.json");
  std::stringstream text;
  text << in.rdbuf();
  hub::Outcome<std::vector<hub::Product>> products = hub::read_products(json::parse(text.str()));
  // An invalid catalogue becomes an exception, so it ends the program.
  if (!products) throw std::runtime_error(products.error);
  return *products.value;
}

// Covers the sys and home trees of search_folders; the opt tree is not passed as a root.
hub::ScanRoots roots(const std::string& dir) { return hub::ScanRoots{dir + "/sys", dir + "/home"}; }

int scan_once(const std::string& dir) {
  // Loads the catalogue on every call, so timing this from outside includes file reading and
  // parsing.
  const std::vector<hub::InstalledProduct> results = hub::scan_installed_products(load_catalogue(dir), roots(dir));
  const auto installed = std::count_if(results.begin(), results.end(), [](const auto& r) { return r.installed; });
  std::cout << installed << " of " << results.size() << " installed\n";
  return 0;
}

int measure(const std::string& dir, int runs) {
  // The catalogue is read once, outside the timed part, so only the scan itself is measured.
  const std::vector<hub::Product> products = load_catalogue(dir);
  std::vector<double> ms;
  std::size_t installed = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<hub::InstalledProduct> results = hub::scan_installed_products(products, roots(dir));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Keeps the count from the last run only.
    installed = static_cast<std::size_t>(
        std::count_if(results.begin(), results.end(), [](const auto& r) { return r.installed; }));
  }
  std::sort(ms.begin(), ms.end());
  // For an even run count this takes the upper middle value. With 4 runs it prints the
  // third-smallest time.
  std::printf("scan in process: median %.3f ms over %d runs (%zu of %d products installed)\n", ms[ms.size() / 2],
              runs, installed, product_count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Extra arguments after the ones each command needs are ignored.
  if (args.size() >= 2 && args[0] == "generate") return generate(args[1]);
  if (args.size() >= 2 && args[0] == "scan") return scan_once(args[1]);
  if (args.size() >= 3 && args[0] == "measure") return measure(args[1], std::stoi(args[2]));
  if (args.size() >= 2 && args[0] == "folders") {
    for (const std::string& folder : search_folders(args[1])) std::cout << folder << "\n";
    return 0;
  }
  // Any other command line prints usage and exits with 2.
  std::cerr << "usage: scan_bench generate|scan|folders DIR, or measure DIR RUNS\n";
  return 2;
}
