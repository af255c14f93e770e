// Whether a key frame that opens an open group needs its group re-encoded:
// only when a picture shown before it (a leading B picture, predicted from
// the group before) is kept.
#pragma once

#include <deque>

#include "cut_decider.h"
#include "packet.h"

namespace kerf {

// True when the host keeps a frame time after the latest picture of
// `previous_group` and before the key frame at key_time: the pictures
// there lead the key frame and are predicted from the group before. All
// times are seconds on the decider's line; origin_offset takes the video
// stream's packet times there. Without a previous group none is predicted
// from it (false); without a frame rate or a decider they count as kept.
bool KeepsLeadingPictures(CutDecider* decider, const AVFormatContext* input_ctx, int video_index,
                          const std::deque<PacketPtr>& previous_group, double key_time,
                          double origin_offset);

}  // namespace kerf
