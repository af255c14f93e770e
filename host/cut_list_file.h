// Cut lists written by other tools, recognised by their content:
// - comskip's frame list: a header "FILE PROCESSING COMPLETE <n> FRAMES AT
//   <rate x 100>", a line of dashes, then "start end" in frames numbered
//   from 1, both ends deleted;
// - EDL, as MPlayer and Kodi write it: "start end [type]" with seconds,
//   [HH:]MM:SS[.frac] or frame numbers "#123", deleting [start, end);
//   types 0 (cut) and 3 (commercial break) delete, 1 (mute) and 2 (scene
//   marker) are not acted on; '#' not followed by a digit starts a comment;
// - VDR's marks: one "h:mm:ss[.ff]" mark a line (ff: the frame within the
//   second, counted from 0), optionally followed by a comment; the marks
//   toggle, and the first one starts a kept part;
// - comskip's marks: VDR marks in pairs commented "start" and "end", each
//   pair a break deleted from its start mark to its end mark, both frames
//   included;
// - a two-column CSV of deleted intervals "start,end" in seconds, with an
//   optional header line.
#pragma once

#include <string>
#include <vector>

#include "cut_list.h"

namespace kerfcut {

struct ListedInterval {
    Interval interval;
    std::string source;  // "FILE:LINE", for messages
};

struct CutListFile {
    std::string format;  // "comskip", "EDL", "VDR marks", "comskip marks" or "CSV"
    std::vector<ListedInterval> deleted;
    std::vector<std::string> warnings;  // lines read but not acted on
};

// Reads `path`. Frame numbers of EDL and VDR lists are frames of `grid`
// (the input's video); comskip names its own frame rate. On failure
// `error` names the file and the line.
bool ReadCutList(const std::string& path, const FrameGrid& grid, CutListFile& list,
                 std::string& error);

}  // namespace kerfcut
