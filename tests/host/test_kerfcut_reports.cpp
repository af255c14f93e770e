// What kerfcut tells about itself: --version (its version, the media
// libraries it runs on, what can be re-encoded) and a --help that names
// every option.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "media_fixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

#ifdef KERFCUT_PATH

namespace kerf::test {
namespace {

// Runs kerfcut through the shell with stderr folded into stdout, so the returned text holds
// reports and complaints alike. The arguments go in unquoted and the shell splits them into words.
std::string Kerfcut(const std::string& arguments, int* status) {
    return RunCommand(std::string(KERFCUT_PATH) + " " + arguments + " 2>&1", status);
}

TEST(KerfcutReports, VersionNamesTheLibrariesInUseAndTheCodecs) {
    int status = -1;
    const std::string report = Kerfcut("--version", &status);
    EXPECT_EQ(status, 0);
    // A reverse search from position 0 can match only at the very start, so 0 means the report
    // opens with this line and a match further down does not count.
    EXPECT_EQ(report.rfind(std::string("kerfcut ") + KERFCUT_VERSION + "\n", 0), 0u) << report;
    // The library loaded in this process, which kerfcut loads too.
    const unsigned v = avformat_version();
    const std::string avformat = "libavformat    " + std::to_string(AV_VERSION_MAJOR(v)) + "." +
                                 std::to_string(AV_VERSION_MINOR(v)) + "." + std::to_string(AV_VERSION_MICRO(v));
    // The newline ends the match, so a micro version of 10 is not found inside 100.
    EXPECT_NE(report.find(avformat + "\n"), std::string::npos) << report;
    // The spaces demanded after the name keep a longer codec name from matching, and since a dot
    // does not match a newline, the yes has to stand on the codec's own line.
    for (const char* codec : {"mpeg1video", "mpeg2video", "mpeg4", "h264", "hevc"})
        EXPECT_TRUE(std::regex_search(report, std::regex(std::string("\n  ") + codec + " +video.* yes\n")))
            << codec << "\n" << report;
    EXPECT_TRUE(std::regex_search(report, std::regex("\n  mp2 +audio.* yes\n"))) << report;
    EXPECT_EQ(report.find("\n  vp9 "), std::string::npos) << "VP9 is refused, not re-encoded";
}

TEST(KerfcutReports, HelpNamesEveryOptionAndOnlyThoseKerfcutTakes) {
    int status = -1;
    const std::string help = Kerfcut("--help", &status);
    EXPECT_EQ(status, 0);
    std::set<std::string> named;
    // Hyphens are allowed after the first letter, so --list-cuts is taken whole; the set merges
    // repeated mentions.
    const std::regex option("--[a-z][a-z-]*");
    for (auto i = std::sregex_iterator(help.begin(), help.end(), option); i != std::sregex_iterator(); ++i)
        named.insert(i->str());
    for (const char* expected : {"--cut", "--keep", "--edl", "--list-cuts", "--quiet", "--info",
                                 "--preview", "--version", "--help"})
        EXPECT_EQ(named.count(expected), 1u) << expected << " is missing from --help";
    // Three dummy words follow each option. The run may well fail on them, so the status is left
    // unchecked and only the complaint about an unknown option counts.
    for (const std::string& name : named) {
        const std::string said = Kerfcut(name + " x y z", &status);
        EXPECT_EQ(said.find("unknown option"), std::string::npos) << name << ": " << said;
    }
}

}  // namespace
}  // namespace kerf::test

#endif  // KERFCUT_PATH
