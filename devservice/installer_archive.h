// The development installers: a gzip-compressed tar archive holding a
// product's plug-in bundles under the names of the plug-in folders they belong
// in, and the unpacking that the development installer runner does with it.
//
//   VST3/<Stem>.vst3/Contents/Resources/moduleinfo.json   ("Version": the release)
//   VST3/<Stem>.vst3/Contents/Info.plist
//   VST3/<Stem>.vst3/Contents/MacOS/<Stem>
//   Components/<Stem>.component/Contents/Info.plist       (CFBundleShortVersionString)
//   Components/<Stem>.component/Contents/MacOS/<Stem>
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace devservice {

struct BundleSet {
  std::string product_name;  // "Ostrel"
  std::string stem;          // bundle file name without its suffix: "Ostrel"
  std::string version;
  bool vst3 = true;
  bool au = true;
  std::string binary_seed;         // the bundles' binaries are pseudo-random bytes from this seed
  std::size_t binary_bytes = 4096;  // size of the VST3 binary (the component's is a quarter)
};

// The archive's bytes; the same set always gives the same bytes.
std::string build_installer_archive(const BundleSet& bundles);

// The bundle set of a catalogue install target: the stem from `bundleName`,
// VST3 and AU as its `formats` list them.
BundleSet bundle_set_for_target(const std::string& product_name, const std::string& bundle_name,
                                const std::vector<std::string>& formats, const std::string& version);

struct UnpackResult {
  std::vector<std::string> installed;  // "VST3/Ostrel.vst3", ... in archive order
  std::string error;                   // empty on success
};

// Unpacks an installer archive into `plugin_root` (the Plug-Ins folder that
// holds VST3 and Components). Every entry must lie inside VST3/<bundle> or
// Components/<bundle>; absolute paths, "..", links and special files refuse
// the whole archive before anything is written. Each bundle is written to a
// fresh folder beside its final place and then replaces the old bundle.
UnpackResult install_archive(std::string_view archive_bytes, const std::filesystem::path& plugin_root);

}  // namespace devservice
