// Damaged recordings lose only their damage. Each row injects one fault
// into a small transport or program stream (a zeroed block, a PES header
// whose timestamp goes astray, a dropout) and cuts it: the output keeps
// every picture the same cut keeps of the undamaged file, less a stated
// allowance for the pictures the damage itself destroys, on the same time
// line, decodes with no more complaints than the damaged input does, and the
// muxer refuses nothing. The reader reads the whole damaged file without a
// read error and says where the damage lay. Judged with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cut_driver.h"
#include "media_check.h"
#include "media_fixtures.h"
#include "packet_scheduler.h"
#include "picture_times.h"
#include "video_timeline.h"

namespace kerf::test {
namespace {

namespace fs = std::filesystem;
using kerfcut::Interval;

constexpr double kSecondsPerFrame = 1.0 / 25;
constexpr double kSeconds = 12.0;

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

// ---- Faults ----

// A 33-bit PES timestamp field with its 4-bit prefix and marker bits.
void WritePesTimestamp(uint8_t* field, int64_t ticks, int prefix) {
    field[0] = uint8_t(prefix << 4 | ((ticks >> 30) & 7) << 1 | 1);
    field[1] = uint8_t(ticks >> 22);
    field[2] = uint8_t(((ticks >> 15) & 0x7f) << 1 | 1);
    field[3] = uint8_t(ticks >> 7);
    field[4] = uint8_t((ticks & 0x7f) << 1 | 1);
}

int64_t ReadPesTimestamp(const uint8_t* field) {
    return int64_t((field[0] >> 1) & 7) << 30 | int64_t(field[1]) << 22 |
           int64_t(field[2] >> 1) << 15 | int64_t(field[3]) << 7 | int64_t(field[4] >> 1);
}

// The first video PES header of a transport stream whose PTS lies `after`
// seconds past the first one, and whose header carries a DTS or not, gets
// the PTS `bogus_seconds`. Returns the byte offset, or -1.
int64_t CorruptVideoPts(std::vector<uint8_t>& ts, double after, bool with_dts, double bogus_seconds) {
    int64_t first_pts = -1;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        uint8_t* p = &ts[at];
        if (p[0] != 0x47 || !(p[1] & 0x40) || !((p[3] >> 4) & 1)) continue;
        const size_t payload = 4 + (((p[3] >> 4) & 2) ? 1 + size_t(p[4]) : 0);
        if (payload + 14 > 188) continue;
        uint8_t* pes = p + payload;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] != 0xe0 || !(pes[7] & 0x80)) continue;
        const int64_t pts = ReadPesTimestamp(pes + 9);
        if (first_pts < 0) first_pts = pts;
        if (double(pts - first_pts) / 90000 < after || bool(pes[7] & 0x40) != with_dts) continue;
        WritePesTimestamp(pes + 9, int64_t(bogus_seconds * 90000), with_dts ? 3 : 2);
        return int64_t(at);
    }
    return -1;
}

enum class Fault { kZeroedBlock, kDropout, kStrayPts, kStrayPtsOfBPicture };

struct DamageCase {
    const char* name;
    const char* extension;  // .ts or .mpg
    Fault fault;
    size_t bytes = 0;          // zeroed or removed, at 40 % of the file
    std::vector<Interval> cut;
    // Pictures the damage may destroy, beyond those the undamaged input
    // keeps for the same cut: the damaged seconds, and the rest of the
    // group of pictures whose references it takes.
    size_t allowance = 0;
    // True when the reader must name a damaged place (a dropout leaves the
    // demuxer nothing unreadable to report).
    bool reader_sees_it = true;
};

std::ostream& operator<<(std::ostream& os, const DamageCase& c) { return os << c.name; }

std::string Source(const std::string& extension) {
    // 2 Mbit/s: 256 KiB is about a second, well past the transport stream
    // reader's 64 KiB search for its next sync byte.
    return Fixture("damage_source" + extension,
                   VideoSource(kSeconds) + " " + AudioSource(kSeconds) +
                       " -c:v mpeg2video -g 12 -bf 2 -b:v 2M -maxrate 2M -bufsize 1M -c:a mp2" +
                       (extension == ".ts" ? " -f mpegts" : " -f vob"));
}

// The time (seconds from the input's start) of the last packet that
// begins before byte `offset`, by ffprobe.
double TimeAtByte(const std::string& path, int64_t offset) {
    std::istringstream lines(RunCommand(
        "ffprobe -v error -show_entries packet=pos,dts_time,pts_time -of csv=p=0 " + ShellQuote(path)));
    const double start = std::stod(ProbeFormat(path, "start_time"));
    double time = 0.0;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string pts, dts, pos;
        std::getline(fields, pts, ',');
        std::getline(fields, dts, ',');
        std::getline(fields, pos, ',');
        if (pos.empty() || pos == "N/A" || std::stoll(pos) >= offset) continue;
        const std::string& t = dts != "N/A" ? dts : pts;
        if (t != "N/A") time = std::stod(t) - start;
    }
    return time;
}

// Writes the damaged copy; returns the time of the damage in the source.
double Damage(const DamageCase& c, const std::string& source, const std::string& damaged) {
    std::vector<uint8_t> bytes = ReadBytes(source);
    int64_t at = int64_t(bytes.size() * 2 / 5);
    switch (c.fault) {
        case Fault::kZeroedBlock:
            std::fill_n(bytes.begin() + at, c.bytes, 0);
            break;
        case Fault::kDropout:
            bytes.erase(bytes.begin() + at, bytes.begin() + at + int64_t(c.bytes));
            break;
        case Fault::kStrayPts:
        case Fault::kStrayPtsOfBPicture:
            at = CorruptVideoPts(bytes, 0.4 * kSeconds, c.fault == Fault::kStrayPts, 20000.0);
            EXPECT_GE(at, 0) << "no PES header to corrupt";
            break;
    }
    WriteBytes(damaged, bytes);
    return TimeAtByte(source, at);
}

// The reader over the whole file: its read error and damaged places.
struct ReaderReport {
    int read_error = 0;
    std::vector<double> damage_times;
};

ReaderReport ReadThrough(const std::string& path) {
    AVFormatContext* raw = nullptr;
    ReaderReport report;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) != 0) {
        ADD_FAILURE() << "cannot open " << path;
        return report;
    }
    InputContextPtr ctx(raw);
    EXPECT_GE(avformat_find_stream_info(ctx.get(), nullptr), 0);
    PacketScheduler scheduler(ctx.get());
    while (scheduler.NextPacket()) {
    }
    report.read_error = scheduler.Reader().ReadError();
    report.damage_times = scheduler.Reader().DamageTimes();
    return report;
}

size_t LineCount(const std::string& text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

class DamageTable : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageTable, OnlyTheDamageIsLost) {
    const DamageCase& c = GetParam();
    const std::string source = Source(c.extension);
    ASSERT_FALSE(source.empty());
    const std::string damaged = TempDir() + "/damaged_" + c.name + c.extension;
    const double damage_time = Damage(c, source, damaged);

    const std::string clean_out = TempDir() + "/damage_clean_" + c.name + c.extension;
    const std::string damaged_out = TempDir() + "/damage_out_" + c.name + c.extension;
    ASSERT_EQ(CutFile(source, clean_out, c.cut), S_OK);
    LONG refused = -1;
    ASSERT_EQ(CutFile(damaged, damaged_out, c.cut, nullptr, &refused), S_OK);
    EXPECT_EQ(refused, 0) << "packets the muxer refused";

    const std::vector<double> clean = PictureTimes(clean_out, kSecondsPerFrame);
    const std::vector<double> kept = PictureTimes(damaged_out, kSecondsPerFrame);
    ASSERT_FALSE(clean.empty());
    ASSERT_FALSE(kept.empty());
    EXPECT_LE(kept.size(), clean.size());
    EXPECT_GE(kept.size() + c.allowance, clean.size())
        << kept.size() << " of " << clean.size() << " pictures";
    // The pictures after the damage keep their place on the line: the
    // output ends where the undamaged one does.
    EXPECT_NEAR(kept.back(), clean.back(), 2 * kSecondsPerFrame);

    EXPECT_LE(LineCount(DecodeErrors(damaged_out)), LineCount(DecodeErrors(damaged)))
        << DecodeErrors(damaged_out);

    const ReaderReport report = ReadThrough(damaged);
    EXPECT_EQ(report.read_error, 0);
    if (c.reader_sees_it) {
        ASSERT_FALSE(report.damage_times.empty());
        double nearest = report.damage_times.front();
        for (double t : report.damage_times)
            if (std::fabs(t - damage_time) < std::fabs(nearest - damage_time)) nearest = t;
        EXPECT_NEAR(nearest, damage_time, 1.0);
#ifdef KERFCUT_PATH
        // kerfcut tells its user, after a cut that succeeded.
        int status = -1;
        const std::string said =
            RunCommand(std::string(KERFCUT_PATH) + " --quiet --cut 2-3 " + ShellQuote(damaged) + " " +
                           ShellQuote(damaged_out) + " 2>&1",
                       &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_NE(said.find("the input had unreadable data near "), std::string::npos) << said;
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DamageTable,
    ::testing::Values(
        // 256 KiB of zeros inside the kept part: about a second lost.
        DamageCase{"TsZeroedBlock", ".ts", Fault::kZeroedBlock, 256 * 1024, {{2.0, 3.0}}, 40},
        DamageCase{"PsZeroedBlock", ".mpg", Fault::kZeroedBlock, 256 * 1024, {{2.0, 3.0}}, 40, false},
        DamageCase{"PsDropout", ".mpg", Fault::kDropout, 256 * 1024, {{2.0, 3.0}}, 40, false},
        DamageCase{"TsDropout", ".ts", Fault::kDropout, 256 * 1024, {{2.0, 3.0}}, 40, false},
        // A reference picture's PTS says 20,000 s (its DTS is right), and a
        // B picture's (its only timestamp), with a cut after it: the
        // picture keeps its place, nothing is lost.
        DamageCase{"TsStrayPts", ".ts", Fault::kStrayPts, 0, {{7.0, 8.0}}, 0},
        DamageCase{"TsStrayPtsOfBPicture", ".ts", Fault::kStrayPtsOfBPicture, 0, {{7.0, 8.0}}, 0}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// ---- The decoding timeline across damage ----

// MPEG-2 pictures in decoding order, in frames of 3600 ticks: their pts and
// their own dts as a transport stream carries them (a B picture's dts is its
// pts, a reference picture's the pts of the reference before it).
struct Picture {
    int64_t pts;
    int64_t dts;
};

std::vector<Picture> Frames(std::initializer_list<std::pair<int, int>> frames) {
    std::vector<Picture> pictures;
    for (auto [pts, dts] : frames) pictures.push_back({pts * 3600LL, dts * 3600LL});
    return pictures;
}

TEST(DamageTimeline, NoPictureIsRefusedAfterAGapOrAStrayTime) {
    struct Case {
        const char* name;
        std::vector<Picture> pictures;
        // From this picture on the line must be the stream's own dts.
        size_t own_from;
    };
    const std::vector<Case> cases = {
        {"a dropout takes frames 7 to 27",
         Frames({{0, -1}, {3, 0}, {1, 1}, {2, 2}, {6, 3}, {4, 4}, {5, 5},
                 {28, 28}, {29, 29}, {33, 30}, {31, 31}, {32, 32}, {36, 33}, {34, 34}}),
         7},
        {"a reference picture timed 20,000 s late",
         Frames({{0, -1}, {3, 0}, {1, 1}, {2, 2}, {500000, 3}, {4, 4}, {5, 5},
                 {9, 6}, {7, 7}, {8, 8}, {12, 9}, {10, 10}, {11, 11}}),
         10},
    };
    for (const Case& c : cases) {
        DecodeTimeline line(DecodeTimeline::Rule::kReorderedByOne, 3600);
        int64_t last = AV_NOPTS_VALUE;
        for (size_t i = 0; i < c.pictures.size(); ++i) {
            const Picture& p = c.pictures[i];
            const int64_t dts = line.Next(p.pts, p.dts);
            EXPECT_LE(dts, p.pts) << c.name << ", picture " << i;
            if (last != AV_NOPTS_VALUE) {
                EXPECT_GT(dts, last) << c.name << ", picture " << i;
            }
            if (i >= c.own_from) {
                EXPECT_EQ(dts, p.dts) << c.name << ", picture " << i;
            }
            last = dts;
        }
    }
}

// Two recordings joined, the clock starting again: the second one's
// pictures at times already written cannot be placed (the muxer refuses
// them, dts above pts); the line goes on once they pass the first one's.
TEST(DamageTimeline, ClockGoingBackPlacesNoPictureTwice) {
    // I P B B P B B ... up to frame `end`.
    const auto recording = [](int end) {
        std::vector<Picture> pictures = {{0, -3600}};
        for (int ref = 3; ref <= end; ref += 3) {
            pictures.push_back({ref * 3600LL, (ref - 3) * 3600LL});
            pictures.push_back({(ref - 2) * 3600LL, (ref - 2) * 3600LL});
            pictures.push_back({(ref - 1) * 3600LL, (ref - 1) * 3600LL});
        }
        return pictures;
    };
    DecodeTimeline line(DecodeTimeline::Rule::kReorderedByOne, 3600);
    int64_t last = AV_NOPTS_VALUE;
    for (const Picture& p : recording(60)) last = line.Next(p.pts, p.dts);
    const std::vector<Picture> second = recording(90);
    for (size_t i = 0; i < second.size(); ++i) {
        const Picture& p = second[i];
        const int64_t dts = line.Next(p.pts, p.dts);
        if (p.pts <= 60 * 3600) {
            EXPECT_GT(dts, p.pts) << "picture " << i << " is refused";
            continue;
        }
        EXPECT_LE(dts, p.pts) << "picture " << i;
        EXPECT_GT(dts, last) << "picture " << i;
        last = dts;
    }
}

// An input that shrinks while it is read ends early with a read error, not
// as a normal end.
TEST(DamageReader, ShrunkenInputIsAReadError) {
    const std::string source = Source(".ts");
    ASSERT_FALSE(source.empty());
    const std::string copy = TempDir() + "/damage_shrinking.ts";
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, copy.c_str(), nullptr, nullptr), 0);
    InputContextPtr ctx(raw);
    ASSERT_GE(avformat_find_stream_info(ctx.get(), nullptr), 0);
    PacketScheduler scheduler(ctx.get());
    fs::resize_file(copy, fs::file_size(copy) / 2);
    size_t packets = 0;
    while (scheduler.NextPacket()) ++packets;
    EXPECT_GT(packets, 0u);
    EXPECT_TRUE(scheduler.Reader().InputShrank());
    EXPECT_EQ(scheduler.Reader().ReadError(), AVERROR(EIO));
}

}  // namespace
}  // namespace kerf::test
