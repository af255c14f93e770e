// A/V sync through many cuts, judged at sync markers (a lit box on the
// first picture of every second, a beep at every whole second) read back
// with ffmpeg: at every marker the output keeps the source's offset
// between picture and sound, within half an audio packet for copied audio
// and within a millisecond for re-encoded audio, on every audio track.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "cut_driver.h"
#include "media_check.h"
#include "media_fixtures.h"
#include "sync_markers.h"
#include "timeline_judge.h"

namespace kerf::test {
namespace {

using kerfcut::Interval;

constexpr double kSeconds = 20.0;
constexpr double kLeadSeconds = 0.32;  // audio before the first picture, 8 frames at 25 fps

// Thirteen cuts whose edges are neither whole pictures nor whole audio
// packets, each kept stretch holding at least one marker; some markers lie
// 0.1-0.25 s after a seam.
const std::vector<Interval> kManyCuts = {
    {1.3, 1.77},   {2.61, 3.05},  {4.2, 4.33},   {5.5, 5.91},   {6.7, 7.063},
    {8.1, 8.47},   {9.6, 9.87},   {11.11, 11.5}, {12.3, 12.79}, {13.2, 13.61},
    {15.05, 15.4}, {16.3, 16.52}, {17.7, 18.1}};

// The same cuts on whole pictures (40 ms), for AVI, which counts time in
// whole pictures; they are still not whole audio packets.
const std::vector<Interval> kManyWholePictureCuts = {
    {1.32, 1.76},  {2.6, 3.04},   {4.2, 4.32},   {5.52, 5.92},  {6.72, 7.08},
    {8.08, 8.48},  {9.6, 9.88},   {11.12, 11.52}, {12.32, 12.8}, {13.2, 13.6},
    {15.04, 15.4}, {16.32, 16.52}, {17.72, 18.12}};

// For re-encoded audio, which is cut to the sample: some seams hug a
// beep. Beeps at 4, 7 and 16 s are kept and start 4 ms after a seam,
// inside an audio packet whose start is deleted; beeps at 5 and 11 s are
// deleted and start 5 ms after a seam, inside a packet whose start is
// kept. (MP2 packets start every 24 ms from 0 in the file without
// leading audio.)
const std::vector<Interval> kSeamHuggingCuts = {
    {1.3, 1.77},   {2.61, 3.05},  {3.5, 3.996},    {4.995, 5.4},  {5.5, 5.91},
    {6.7, 6.996},  {8.1, 8.47},   {9.6, 9.87},     {10.995, 11.5}, {12.3, 12.79},
    {13.2, 13.61}, {15.05, 15.4}, {15.6, 15.996},  {17.7, 18.1}};

struct AudioTrack {
    double packet_seconds;
    bool reencoded;  // MP2 in a mov file becomes MP3
    // Copied MP3 frames take part of their data from the frames before them
    // (the bit reservoir, up to three frames back here): the first frames
    // after a seam decode partly from deleted data, with a pre-echo the beep
    // detector can take for the beep. Markers that close to a seam are not
    // judged.
    int reservoir_frames = 0;
};

constexpr AudioTrack kMp2{1152 / 48000.0, false}, kAc3{1536 / 48000.0, false},
    kAac{1024 / 48000.0, false}, kMp3{1152 / 48000.0, false, 3},
    kMp2ToMp3{1152 / 48000.0, true};
// The audio of today's broadcasts and files, copied: E-AC-3 (1536
// samples), DTS (512), Opus (20 ms), FLAC (ffmpeg's 4608-sample blocks).
constexpr AudioTrack kEac3{1536 / 48000.0, false}, kDts{512 / 48000.0, false},
    kOpus{960 / 48000.0, false}, kFlac{4608 / 48000.0, false};

struct SyncCase {
    const char* name;
    const char* extension;
    const char* codecs;  // ffmpeg arguments after the two sources
    std::vector<AudioTrack> tracks;
    bool leading_audio = false;  // the picture starts kLeadSeconds after the sound
    const std::vector<Interval>* cuts = &kManyCuts;
    // What the cutter does wrong with this input today; the row is skipped
    // with this reason until that is mended (KERF_RUN_KNOWN_FAULTS=1 runs it).
    const char* known_fault = nullptr;
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

#define kMpeg2 "-c:v mpeg2video -g 12 -bf 2 "
#define kMpeg4 "-c:v mpeg4 -g 12 -bf 2 -q:v 3 "

const SyncCase kCases[] = {
    {"ps_mp2_ac3", "mpg", "-map 0:v -map 1:a -map 1:a " kMpeg2 "-c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -f vob",
     {kMp2, kAc3}},
    {"ts_mp2_ac3_aac_mp3", "ts",
     "-map 0:v -map 1:a -map 1:a -map 1:a -map 1:a " kMpeg2
     "-c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -c:a:2 aac -c:a:3 libmp3lame",
     {kMp2, kAc3, kAac, kMp3}},
    {"mov_mp2_to_mp3", "mov", kMpeg4 "-c:a mp2 -b:a 192k", {kMp2ToMp3}, false, &kSeamHuggingCuts},
    {"mp4_aac", "mp4", kMpeg4 "-c:a aac", {kAac}},
    {"avi_mp3", "avi", "-c:v mpeg4 -g 12 -bf 0 -q:v 3 -c:a libmp3lame", {kMp3}, false,
     &kManyWholePictureCuts},
    {"ps_mp2_leading_audio", "mpg", kMpeg2 "-c:a mp2 -b:a 192k -f vob", {kMp2}, true},
    {"ts_mp2_aac_leading_audio", "ts", "-map 0:v -map 1:a -map 1:a " kMpeg2 "-c:a:0 mp2 -c:a:1 aac",
     {kMp2, kAac}, true},
    {"mov_mp2_to_mp3_leading_audio", "mov", kMpeg4 "-c:a mp2 -b:a 192k", {kMp2ToMp3}, true,
     &kSeamHuggingCuts},
    // Every track of the audio that comes beside H.264 and HEVC, under the
    // MPEG-2 video cut today. AAC as ADTS and as LATM (DVB's) in TS, raw in
    // Matroska and MP4; DTS (and FLAC in MP4) needs ffmpeg's -strict -2.
    {"ts_aac_eac3_dts_opus", "ts",
     "-map 0:v -map 1:a -map 1:a -map 1:a -map 1:a " kMpeg2
     "-c:a:0 aac -c:a:1 eac3 -c:a:2 dca -strict -2 -c:a:3 libopus",
     {kAac, kEac3, kDts, kOpus}},
    {"ts_aac_latm", "ts", kMpeg2 "-c:a aac -mpegts_flags latm", {kAac}},
    {"mkv_aac_eac3_dts_opus_flac", "mkv",
     "-map 0:v -map 1:a -map 1:a -map 1:a -map 1:a -map 1:a " kMpeg2
     "-c:a:0 aac -c:a:1 eac3 -c:a:2 dca -strict -2 -c:a:3 libopus -c:a:4 flac -fflags +bitexact",
     {kAac, kEac3, kDts, kOpus, kFlac}},
    {"mp4_aac_eac3_opus", "mp4", "-map 0:v -map 1:a -map 1:a -map 1:a " kMpeg2
     "-c:a:0 aac -c:a:1 eac3 -c:a:2 libopus", {kAac, kEac3, kOpus}},
    {"mp4_flac", "mp4", kMpeg2 "-c:a flac -strict -2", {kFlac}, false, &kManyCuts},
    {"ts_aac_eac3_leading_audio", "ts", "-map 0:v -map 1:a -map 1:a " kMpeg2 "-c:a:0 aac -c:a:1 eac3",
     {kAac, kEac3}, true},
};

// A line of ffmpeg's log with its numbers and addresses left out.
std::string KindOf(const std::string& line) {
    static const std::regex numbers("0x[0-9a-f]+|[0-9]+");
    return std::regex_replace(line, numbers, "#");
}

// What decoding the audio of `output` prints, less the kinds of line that
// decoding the source's audio prints too. ffmpeg's program-stream reader
// gives an AC-3 frame that starts in the last bytes of a pack the next
// pack's time, so one time repeats: its own files show it, wherever their
// frames happen to fall in packs.
std::string AudioDecodeComplaintsNotIn(const std::string& output, const std::string& source) {
    const auto complaints = [](const std::string& path) {
        return RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) +
                          " -map 0:a -f null - 2>&1");
    };
    std::set<std::string> known;
    std::istringstream source_lines(complaints(source));
    for (std::string line; std::getline(source_lines, line);) known.insert(KindOf(line));
    std::string unknown;
    std::istringstream output_lines(complaints(output));
    for (std::string line; std::getline(output_lines, line);)
        if (!known.count(KindOf(line))) unknown += line + "\n";
    return unknown;
}

class AvSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(AvSync, EveryMarkerKeepsTheSourcesOffset) {
    const SyncCase& c = GetParam();
    if (c.known_fault && !RunKnownFaults()) GTEST_SKIP() << "known fault: " << c.known_fault;
    const int lead_frames = c.leading_audio ? int(std::lround(kLeadSeconds * 25)) : 0;
    const std::string sources =
        std::string(c.leading_audio ? "-itsoffset " + std::to_string(kLeadSeconds) + " " : "") +
        MarkerVideoSource(kSeconds, 25, lead_frames) + " " + MarkerAudioSource(kSeconds + 1.0);
    const std::string source =
        Fixture(std::string("avsync_") + c.name + "." + c.extension, sources + " " + c.codecs);
    ASSERT_FALSE(source.empty());
    const std::string output = TempDir() + "/avsync_out_" + c.name + "." + c.extension;
    const std::vector<Interval>& cuts = *c.cuts;
    ASSERT_EQ(CutFile(source, output, cuts), S_OK);
    EXPECT_EQ(AudioDecodeComplaintsNotIn(output, source), "") << "the audio decodes cleanly";

    for (size_t track = 0; track < c.tracks.size(); ++track) {
        const AudioTrack& audio = c.tracks[track];
        // Copied packets are whole: a marker right at a seam may lose the
        // start of its beep with the packet that holds it. Re-encoded audio
        // keeps every kept sample, also right at a seam.
        const double tolerance = audio.reencoded ? 0.001 : 0.5 * audio.packet_seconds + 0.0001;
        const double seam_margin =
            audio.reencoded ? 0.0 : 0.05 + audio.reservoir_frames * audio.packet_seconds;
        const MarkerVerdict verdict =
            ExpectMarkersKeepOffsets(source, output, cuts, int(track), tolerance, seam_margin);
        ASSERT_GE(verdict.source_markers, int(kSeconds) - 2) << "track " << track;
        if (audio.reencoded) {
            EXPECT_EQ(verdict.lone_beeps, 0) << "sound from deleted time";
        }
        EXPECT_GE(verdict.checked, 12) << "track " << track;
        std::printf("[ sync     ] %s track %zu: %d markers, worst offset change %+.2f ms\n", c.name,
                    track, verdict.checked, verdict.worst * 1000.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AvSync, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kerf::test
