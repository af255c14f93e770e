#include "key_frames.h"

#include "avc_splice.h"
#include "media_rules.h"
#include "start_codes.h"

namespace kerf {

namespace {

constexpr uint8_t kMpeg12GroupStart = 0xB8;  // group_of_pictures_header
constexpr uint8_t kMpeg4GroupStart = 0xB3;   // group_of_vop_header
constexpr uint8_t kMpeg12PictureStart = 0x00;  // picture_header
constexpr uint8_t kMpeg4PictureStart = 0xB6;   // vop header

// The four bytes after the first start code 00 00 01 `code` in the
// packet; false when there is none.
bool FindStartCode(const AVPacket* packet, uint8_t code, uint8_t after[4]) {
    const uint8_t* data = packet->data;
    const size_t size = packet->size > 0 ? size_t(packet->size) : 0;
    for (size_t i = FindStartCodePrefix(data, 0, size); i + 8 <= size; i = FindStartCodePrefix(data, i + 1, size)) {
        if (data[i + 3] == code) {
            for (int k = 0; k < 4; ++k) after[k] = data[i + 4 + size_t(k)];
            return true;
        }
    }
    return false;
}

}  // namespace

bool OpensAnOpenGroup(const AVPacket* key_frame, const AVCodecParameters* codec) {
    uint8_t header[4];
    switch (StartCodesOf(codec->codec_id)) {
        case StartCodeSyntax::kMpeg12:
            // 25 bits of time code, then closed_gop and broken_link.
            if (FindStartCode(key_frame, kMpeg12GroupStart, header))
                return !(header[3] & 0x40) && !(header[3] & 0x20);
            break;
        case StartCodeSyntax::kMpeg4:
            // 18 bits of time code, then closed_gov and broken_link.
            if (FindStartCode(key_frame, kMpeg4GroupStart, header))
                return !(header[2] & 0x20) && !(header[2] & 0x10);
            break;
        case StartCodeSyntax::kH264:
        case StartCodeSyntax::kHevc:
            return AvcKeyHasLeadingPictures(key_frame, codec);
        case StartCodeSyntax::kNone:
            break;
    }
    return codec->video_delay > 0;
}

PictureKind CodedPictureKind(const AVPacket* packet, AVCodecID codec) {
    uint8_t header[4];
    switch (StartCodesOf(codec)) {
        case StartCodeSyntax::kMpeg12:
            // 10 bits of temporal reference, then 3 bits of coding type:
            // 1 intra, 2 predicted, 3 bidirectional (4 DC intra).
            if (!FindStartCode(packet, kMpeg12PictureStart, header)) break;
            switch ((header[1] >> 3) & 7) {
                case 1: case 2: case 4: return PictureKind::kReference;
                case 3: return PictureKind::kBidirectional;
                default: break;
            }
            break;
        case StartCodeSyntax::kMpeg4:
            // 2 bits of coding type: 0 intra, 1 predicted, 2 bidirectional,
            // 3 sprite.
            if (!FindStartCode(packet, kMpeg4PictureStart, header)) break;
            return (header[0] >> 6) == 2 ? PictureKind::kBidirectional : PictureKind::kReference;
        case StartCodeSyntax::kH264:
        case StartCodeSyntax::kHevc:
        case StartCodeSyntax::kNone:
            break;
    }
    return PictureKind::kUnknown;
}

}  // namespace kerf
