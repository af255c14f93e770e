// What `kerfcut --version` prints: kerfcut's own version, the media
// libraries it runs on (as loaded, not as compiled against), and what a cut
// can do with each video codec those libraries know.
#pragma once

#include <string>

namespace kerfcut {

std::string VersionReport(const std::string& version);

}  // namespace kerfcut
