// A build without libswscale, which scales the sheet's pictures, has no
// preview: kerfcut says so.
#include "preview_sheet.h"

namespace kerfcut {

bool WritePreviewSheet(const std::string&, const FrameGrid&, const CutList&, const std::string&,
                       std::string& error) {
    error = "this kerfcut was built without libswscale, which the preview needs";
    return false;
}

}  // namespace kerfcut
