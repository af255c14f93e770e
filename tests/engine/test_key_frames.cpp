// Open and closed groups of pictures, told from key frames that ffmpeg's
// encoders wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "key_frames.h"
#include "media_fixtures.h"

namespace kerf::test {
namespace {

// The bytes of an elementary stream from its second group header on, as a
// packet: the first group of a stream is always closed.
bool SecondGroup(const std::string& path, uint8_t code, std::vector<uint8_t>& bytes) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), {});
    int seen = 0;
    for (size_t i = 0; i + 4 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code &&
            ++seen == 2) {
            bytes.assign(data.begin() + long(i), data.begin() + long(std::min(data.size(), i + 4096)));
            return true;
        }
    }
    return false;
}

TEST(KeyFrames, TellOpenFromClosedGroups) {
    const struct {
        const char* name;
        const char* args;
        AVCodecID codec;
        uint8_t group_code;
        bool open;
    } cases[] = {
        {"keyframes_open.m2v", "-c:v mpeg2video -g 12 -bf 2 -f mpeg2video", AV_CODEC_ID_MPEG2VIDEO, 0xB8, true},
        {"keyframes_closed.m2v", "-c:v mpeg2video -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -f mpeg2video",
         AV_CODEC_ID_MPEG2VIDEO, 0xB8, false},
        {"keyframes_open.m4v", "-c:v mpeg4 -g 12 -bf 2 -f m4v", AV_CODEC_ID_MPEG4, 0xB3, true},
        {"keyframes_closed.m4v", "-c:v mpeg4 -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -f m4v",
         AV_CODEC_ID_MPEG4, 0xB3, false},
    };
    for (const auto& c : cases) {
        const std::string path = Fixture(c.name, VideoSource(1.5) + " " + c.args);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(SecondGroup(path, c.group_code, bytes)) << c.name;
        AVPacket packet{};
        packet.data = bytes.data();
        packet.size = int(bytes.size());
        AVCodecParameters codec{};
        codec.codec_id = c.codec;
        codec.video_delay = 0;  // the header alone decides
        EXPECT_EQ(OpensAnOpenGroup(&packet, &codec), c.open) << c.name;
    }
}

TEST(KeyFrames, WithoutAGroupHeaderBPicturesDecide) {
    uint8_t intra[] = {0, 0, 1, 0, 0x12, 0x34, 0x56, 0x78, 0x9A};
    AVPacket packet{};
    packet.data = intra;
    packet.size = sizeof intra;
    AVCodecParameters codec{};
    codec.codec_id = AV_CODEC_ID_MPEG2VIDEO;
    EXPECT_FALSE(OpensAnOpenGroup(&packet, &codec));
    codec.video_delay = 1;
    EXPECT_TRUE(OpensAnOpenGroup(&packet, &codec));
    packet.size = 3;  // shorter than any header: nothing is read past the end
    EXPECT_TRUE(OpensAnOpenGroup(&packet, &codec));
}

}  // namespace
}  // namespace kerf::test
