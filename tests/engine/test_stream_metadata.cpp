// What a player offers the tracks by survives a cut: every stream's
// language, title and disposition, a transport stream's service name and
// provider, and an attachment's name and type. Read back with ffprobe.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cut_driver.h"
#include "media_check.h"
#include "media_fixtures.h"
#include "subtitle_fixture.h"

namespace kerf::test {
namespace {

// ffprobe's flat lines for the entries a player reads.
std::set<std::string> TrackEntries(const std::string& path) {
    const std::string text = RunCommand(
        "ffprobe -v error -show_entries "
        "stream=index,codec_type:stream_tags=language,title,filename,mimetype:"
        "stream_disposition=default,forced,hearing_impaired,visual_impaired,comment:"
        "program=program_id:program_tags=service_name,service_provider "
        "-of flat " + ShellQuote(path));
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        // Stream entries appear once under their program as well.
        if (line.rfind("programs.", 0) != 0 || line.find(".streams.") == std::string::npos)
            lines.insert(line);
    return lines;
}

struct MetadataCase {
    const char* label;
    std::string (*make_fixture)();  // called in the test, not while tests are listed
    std::vector<std::string> expected;  // flat lines the input and the output both hold
};

void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.label; }

std::string TransportStream() {
    const std::string subtitles = DvbSubtitleFixture("metadata_dvbsub.mkv", 4);
    if (subtitles.empty()) return "";
    return Fixture(
        "metadata.ts",
        VideoSource(4) + " " + AudioSource(4) + " -i " + ShellQuote(subtitles) +
            " -map 0:v -map 1:a -map 1:a -map 2:s -c:v mpeg2video -c:a mp2 -c:s copy"
            " -metadata:s:a:0 language=deu -metadata:s:a:1 language=eng"
            " -disposition:a:1 hearing_impaired"
            " -metadata:s:s:0 language=deu -disposition:s:0 hearing_impaired"
            " -metadata service_name='Kerf Eins' -metadata service_provider='Kerf Tests'"
            " -f mpegts");
}

// With a font attached, as files with styled subtitles carry them.
std::string Matroska() {
    const std::string font = TempDir() + "/metadata_font.ttf";
    std::ofstream(font) << "not really a font";
    return Fixture(
        "metadata_tracks.mkv",
        VideoSource(4) + " " + AudioSource(4) + " -f lavfi -i anullsrc=r=48000:d=4" +
            " -map 0:v -map 1:a -map 2:a -c:v mpeg4 -c:a mp2 -attach " + ShellQuote(font) +
            " -metadata:s:t mimetype=application/x-truetype-font"
            " -metadata:s:a:0 language=deu -metadata:s:a:0 title=Deutsch"
            " -metadata:s:a:1 language=eng -metadata:s:a:1 title='Audio description'"
            " -disposition:a:0 0 -disposition:a:1 default+visual_impaired+forced");
}

class StreamMetadata : public testing::TestWithParam<MetadataCase> {};

TEST_P(StreamMetadata, SurvivesACut) {
    const MetadataCase& c = GetParam();
    const std::string in = c.make_fixture();
    ASSERT_FALSE(in.empty());
    const std::string out = TempDir() + "/metadata_cut_" + c.label + in.substr(in.rfind('.'));
    ASSERT_EQ(CutFile(in, out, {{1.5, 2.5}}), S_OK);
    EXPECT_EQ(DecodeErrors(out), "");
    const std::set<std::string> input = TrackEntries(in), output = TrackEntries(out);
    for (const std::string& line : c.expected) {
        EXPECT_TRUE(input.count(line)) << "the fixture lacks " << line;
        EXPECT_TRUE(output.count(line)) << "the cut lost " << line;
    }
    EXPECT_EQ(output, input);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, StreamMetadata,
    testing::Values(
        MetadataCase{"TransportStream",
                     TransportStream,
                     {
                         R"(streams.stream.1.tags.language="deu")",
                         R"(streams.stream.1.disposition.hearing_impaired=0)",
                         R"(streams.stream.2.tags.language="eng")",
                         R"(streams.stream.2.disposition.hearing_impaired=1)",
                         R"(streams.stream.3.codec_type="subtitle")",
                         R"(streams.stream.3.tags.language="deu")",
                         R"(streams.stream.3.disposition.hearing_impaired=1)",
                         R"(programs.program.0.tags.service_name="Kerf Eins")",
                         R"(programs.program.0.tags.service_provider="Kerf Tests")",
                     }},
        MetadataCase{"Matroska",
                     Matroska,
                     {
                         R"(streams.stream.1.tags.language="deu")",
                         R"(streams.stream.1.tags.title="Deutsch")",
                         R"(streams.stream.1.disposition.default=0)",
                         R"(streams.stream.2.tags.language="eng")",
                         R"(streams.stream.2.tags.title="Audio description")",
                         R"(streams.stream.2.disposition.default=1)",
                         R"(streams.stream.2.disposition.forced=1)",
                         R"(streams.stream.2.disposition.visual_impaired=1)",
                         R"(streams.stream.3.codec_type="attachment")",
                         R"(streams.stream.3.tags.filename="metadata_font.ttf")",
                         R"(streams.stream.3.tags.mimetype="application/x-truetype-font")",
                     }}),
    [](const testing::TestParamInfo<MetadataCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kerf::test
