// The kerfcut command: exit statuses, messages in words, --info, and cuts
// judged by ffprobe.
#include <gtest/gtest.h>

#include <fstream>

#include "media_check.h"
#include "media_fixtures.h"

#ifdef KERFCUT_PATH

namespace kerf::test {
namespace {

// Runs the kerfcut program as a child process through a shell and judges it from outside, by exit
// status, printed text and the files it writes. The tests build an argument string, pass it to
// Kerfcut and look for fragments of the expected messages; successful cuts are then probed and
// decoded. Sample supplies the common input, and everything is compiled only when KERFCUT_PATH is
// defined.
struct Result {
    int status;
    std::string output;  // stdout and stderr
};

// The arguments reach the shell as they are, so callers must pass paths through ShellQuote.
// Merging stderr into stdout lets one string hold both messages and normal output.
Result Kerfcut(const std::string& arguments) {
    Result r;
    r.output = RunCommand(std::string(KERFCUT_PATH) + " " + arguments + " 2>&1", &r.status);
    return r;
}

// Four seconds at 25 fps give 100 pictures. Groups of up to 12 pictures with B-frames let a cut
// land inside a group, where pictures depend on others that may be deleted.
std::string Sample() {
    return Fixture("kerfcut_sample.mpg", VideoSource(4) + " " + AudioSource(4) +
                                             " -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob");
}

// In the row with a bare --cut, the option takes the input path as its interval, so the message
// cannot quote a fixed text there.
TEST(Kerfcut, UsageErrorsExitWithTwo) {
    const std::string in = ShellQuote(Sample()), out = ShellQuote(TempDir() + "/kerfcut_x.mpg");
    const struct {
        std::string arguments;
        const char* message;
    } cases[] = {
        {"", "expected INPUT and OUTPUT"},
        {in, "expected INPUT and OUTPUT"},
        {"--cut 5-2 " + in + " " + out, "bad interval '5-2'"},
        {"--cut " + in + " " + out, "bad interval"},
        {"--keep 1-2 --cut 2-3 " + in + " " + out, "--keep cannot be combined"},
        {"--frobnicate " + in + " " + out, "unknown option --frobnicate"},
        {"--edl " + ShellQuote(TempDir() + "/no.edl") + " " + in + " " + out, "cannot read EDL"},
    };
    for (const auto& c : cases) {
        const Result r = Kerfcut(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find("usage:"), std::string::npos) << c.arguments;
    }
    const Result help = Kerfcut("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--edl FILE"), std::string::npos);
}

TEST(Kerfcut, FailuresNameTheFileAndTheReason) {
    // Kept unquoted because the message is searched for the plain path; quoting is for the shell
    // alone.
    const std::string missing = TempDir() + "/kerfcut_missing.mpg";
    Result r = Kerfcut(ShellQuote(missing) + " " + ShellQuote(TempDir() + "/kerfcut_y.mpg"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot open '" + missing + "': No such file or directory"),
              std::string::npos)
        << r.output;

    // POSIX lets a directory be opened for reading, so a failed open alone would not catch this
    // case.
    r = Kerfcut(ShellQuote(TempDir()) + " " + ShellQuote(TempDir() + "/kerfcut_y.mpg"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("it is a directory"), std::string::npos) << r.output;

    const std::string nowhere = TempDir() + "/no/such/folder/out.mpg";
    r = Kerfcut(ShellQuote(Sample()) + " " + ShellQuote(nowhere));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot write '" + nowhere + "'"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("No such file or directory"), std::string::npos) << r.output;

    // Both calls name the same file; writing the output there would destroy the input while it is
    // being read.
    r = Kerfcut(ShellQuote(Sample()) + " " + ShellQuote(Sample()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("it is the input file"), std::string::npos) << r.output;
}

TEST(Kerfcut, InfoDescribesTheStreams) {
    const Result r = Kerfcut("--info " + ShellQuote(Sample()));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("container: mpeg"), std::string::npos) << r.output;
    // 100 frames at 25 fps; the program stream's duration estimate lies
    // within a frame of 4 s.
    EXPECT_TRUE(r.output.find("duration:  4.0") != std::string::npos ||
                r.output.find("duration:  3.9") != std::string::npos)
        << r.output;
    // The run of spaces is part of the match, so a change to the column widths of --info breaks
    // this test.
    EXPECT_NE(r.output.find("video    mpeg2video   re-encoded from each cut-in"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("audio    mp2          copied"), std::string::npos) << r.output;
}

TEST(Kerfcut, CutsKeepsAndEdlGiveTheKeptLength) {
    const std::string edl = TempDir() + "/kerfcut.edl";
    std::ofstream(edl) << "# one commercial\n1.5 2.5 0\n";
    // The sample lasts 4 s: cutting 1.5-2.5 leaves 3, and the overlapping cuts merge into 1-2.5
    // and leave 2.5.
    const struct {
        std::string options;
        double kept_seconds;
    } cases[] = {
        {"--cut 1.5-2.5", 3.0},
        {"--cut 00:01-00:02 --cut 1.5-2.5", 2.5},  // overlapping cuts merge
        {"--keep 1-3", 2.0},
        {"--cut 3-", 3.0},  // open end
        {"--edl " + ShellQuote(edl), 3.0},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A separate output per case, so no case can pass on a file left by the one before.
        const std::string out = TempDir() + "/kerfcut_cut" + std::to_string(n++) + ".mpg";
        const Result r = Kerfcut(c.options + " " + ShellQuote(Sample()) + " " + ShellQuote(out));
        ASSERT_EQ(r.status, 0) << c.options << "\n" << r.output;
        EXPECT_EQ(r.output, "") << "no progress bar when stderr is not a terminal";
        // The last argument also carries ffprobe's -count_frames, which makes it decode and count
        // the pictures instead of relying on the container.
        const double frames = std::stod(ProbeStream(out, "v:0", "nb_read_frames -count_frames"));
        // Cut times need not fall on a picture: 2.5 s * 25 = 62.5, which no whole count can meet,
        // hence the tolerance of one picture.
        EXPECT_NEAR(frames, c.kept_seconds * 25, 1.0) << c.options;
        EXPECT_EQ(DecodeErrors(out), "") << c.options;
    }
}

}  // namespace
}  // namespace kerf::test

#endif  // KERFCUT_PATH
