// Decodes an H.264 Annex B stream with OpenH264, a decoder independent of
// FFmpeg's, and prints how many pictures it gave and the decoding states
// it met: "pictures N states 0xS". Exits 1 when any state other than
// "frame pending" came up (a broken bitstream, a lost reference, a missing
// parameter set, ...), 2 when the file or the decoder cannot be opened.
//
//   openh264_count STREAM.h264
#include <wels/codec_api.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Offsets of the start codes (00 00 01, with any zeros before) in `data`.
std::vector<size_t> StartCodes(const std::vector<unsigned char>& data) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            size_t start = i;
            while (start > 0 && data[start - 1] == 0 && (starts.empty() || start - 1 > starts.back()))
                --start;
            starts.push_back(start);
            i += 2;
        }
    return starts;
}

struct Tally {
    long pictures = 0;
    int states = 0;
    void Add(DECODING_STATE state, const SBufferInfo& info) {
        states |= int(state) & ~int(dsFramePending);
        pictures += info.iBufferStatus == 1;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: openh264_count STREAM.h264\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    ISVCDecoder* decoder = nullptr;
    if (!in || data.empty() || WelsCreateDecoder(&decoder) != 0 || !decoder) {
        std::fprintf(stderr, "openh264_count: cannot read %s or create the decoder\n", argv[1]);
        return 2;
    }
    SDecodingParam param{};
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    param.eEcActiveIdc = ERROR_CON_DISABLE;  // a fault shows, not hidden by concealment
    if (decoder->Initialize(&param) != 0) {
        std::fprintf(stderr, "openh264_count: the decoder does not initialise\n");
        WelsDestroyDecoder(decoder);
        return 2;
    }

    // One NAL unit at a time, as OpenH264's own console decoder feeds it.
    Tally tally;
    std::vector<size_t> starts = StartCodes(data);
    starts.push_back(data.size());
    for (size_t n = 0; n + 1 < starts.size(); ++n) {
        unsigned char* planes[3] = {};
        SBufferInfo info{};
        tally.Add(decoder->DecodeFrameNoDelay(data.data() + starts[n], int(starts[n + 1] - starts[n]),
                                              planes, &info),
                  info);
    }
    // The pictures still held for reordering.
    int end_of_stream = 1;
    decoder->SetOption(DECODER_OPTION_END_OF_STREAM, &end_of_stream);
    for (int remaining = 0;;) {
        decoder->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
        if (remaining <= 0) break;
        unsigned char* planes[3] = {};
        SBufferInfo info{};
        tally.Add(decoder->FlushFrame(planes, &info), info);
        if (info.iBufferStatus != 1) break;
    }
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    std::printf("pictures %ld states 0x%x\n", tally.pictures, unsigned(tally.states));
    return tally.states == 0 ? 0 : 1;
}
