// The kerfcut command: exit statuses, messages in words, --info, and cuts
// judged by ffprobe.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "clock_jumps.h"
#include "foreign_fixtures.h"
#include "media_check.h"
#include "media_fixtures.h"

#ifdef KERFCUT_PATH

namespace kerf::test {
namespace {

// Runs the kerfcut program as a child process and judges it from outside: by its exit status, by
// fragments of what it prints, and by probing and decoding the files it writes. Tests build their
// input with the fixture helpers, hand shell-quoted paths to Kerfcut() and read the Result. Where
// a test asks whether a file exists, its path comes from Output(), called before the run, so that
// a leftover cannot be taken for a fresh result. Several tests share one fixture under the same
// name, so the recipe behind a name has to stay the same in each place. All of it is compiled only
// when KERFCUT_PATH is defined.
struct Result {
    int status;
    std::string output;  // stdout and stderr
};

// `arguments` goes to a shell as it stands, so callers quote each path with ShellQuote. Since
// stderr is captured along with stdout, it is no terminal during the run, and checks for empty
// output cover both streams.
Result Kerfcut(const std::string& arguments) {
    Result r;
    r.output = RunCommand(std::string(KERFCUT_PATH) + " " + arguments + " 2>&1", &r.status);
    return r;
}

// 100 frames at 25 fps with a group of 12 frames, 0.48 s, so most cut times used here fall inside
// a group and not on its first picture.
std::string Sample() {
    return Fixture("kerfcut_sample.mpg", VideoSource(4) + " " + AudioSource(4) +
                                             " -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob");
}

// Status 2 stands for a command line or cut list that cannot be used; status 1, tested further
// down, for a well-formed command whose work fails.
TEST(Kerfcut, UsageErrorsExitWithTwo) {
    const std::string in = ShellQuote(Sample()), out = ShellQuote(TempDir() + "/kerfcut_x.mpg");
    // In the fourth case --cut takes the input path as its interval, so the complaint is about a
    // bad interval and not about a missing operand.
    const struct {
        std::string arguments;
        const char* message;
    } cases[] = {
        {"", "expected INPUT and OUTPUT"},
        {in, "expected INPUT and OUTPUT"},
        {"--cut 5-2 " + in + " " + out, "bad interval '5-2': its end lies before its start"},
        {"--cut " + in + " " + out, "bad interval"},
        {"--keep 1-2 --cut 2-3 " + in + " " + out, "--keep cannot be combined"},
        {"--frobnicate " + in + " " + out, "unknown option --frobnicate"},
        {"--list-cuts", "--list-cuts takes INPUT"},
    };
    for (const auto& c : cases) {
        const Result r = Kerfcut(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find("usage:"), std::string::npos) << c.arguments;
    }
    // A cut list that cannot be read is named, without the usage text.
    const Result list = Kerfcut("--edl " + ShellQuote(TempDir() + "/no.edl") + " " + in + " " + out);
    EXPECT_EQ(list.status, 2);
    // The whole output is compared, not a fragment, so one extra line of any kind fails here.
    EXPECT_EQ(list.output, "kerfcut: cannot read cut list '" + TempDir() + "/no.edl'\n");
    const Result help = Kerfcut("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--edl FILE"), std::string::npos);
}

// Each of these command lines is well formed, so the run gets as far as the files and exits with
// 1. The message has to carry the path or the reason, not just a general failure.
TEST(Kerfcut, FailuresNameTheFileAndTheReason) {
    const std::string missing = TempDir() + "/kerfcut_missing.mpg";
    Result r = Kerfcut(ShellQuote(missing) + " " + ShellQuote(TempDir() + "/kerfcut_y.mpg"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot open '" + missing + "': No such file or directory"),
              std::string::npos)
        << r.output;

    // The temporary folder itself serves as the input: it exists, so a "no such file" message
    // would be wrong for it.
    r = Kerfcut(ShellQuote(TempDir()) + " " + ShellQuote(TempDir() + "/kerfcut_y.mpg"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("it is a directory"), std::string::npos) << r.output;

    // The input is good here and only the output's parent folders are missing, so the failure must
    // be blamed on the output path.
    const std::string nowhere = TempDir() + "/no/such/folder/out.mpg";
    r = Kerfcut(ShellQuote(Sample()) + " " + ShellQuote(nowhere));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot write '" + nowhere + "'"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("No such file or directory"), std::string::npos) << r.output;

    // Writing over the input would destroy the source while it is being read, and Sample() is also
    // the input of other tests.
    r = Kerfcut(ShellQuote(Sample()) + " " + ShellQuote(Sample()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("it is the input file"), std::string::npos) << r.output;
}

TEST(Kerfcut, InfoDescribesTheStreams) {
    const Result r = Kerfcut("--info " + ShellQuote(Sample()));
    EXPECT_EQ(r.status, 0) << r.output;
    // "mpeg" is FFmpeg's name for a program stream on reading, though the fixture was written with
    // the vob muxer.
    EXPECT_NE(r.output.find("container: mpeg"), std::string::npos) << r.output;
    // 100 frames at 25 fps; the program stream's duration estimate lies
    // within a frame of 4 s.
    EXPECT_TRUE(r.output.find("duration:  4.0") != std::string::npos ||
                r.output.find("duration:  3.9") != std::string::npos)
        << r.output;
    // The column spacing is part of the compared text, so a change to the layout of the stream
    // table has to be made here too.
    EXPECT_NE(r.output.find("video    mpeg2video   re-encoded from each cut-in"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("audio    mp2          copied"), std::string::npos) << r.output;
}

// A DVD VOB's navigation packs are a data stream, which the vob muxer
// cannot write: the cut goes on without them, and --info and the run's
// warning say so.
TEST(Kerfcut, AStreamTheOutputCannotCarryIsLeftOutAndNamed) {
    const std::string vob = MjpegtoolsVob(true);
    // Stops at once when the fixture could not be made; with an empty path the checks below would
    // fail for a misleading reason.
    ASSERT_FALSE(vob.empty());
    const Result info = Kerfcut("--info " + ShellQuote(vob));
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("stream 0: data     dvd_nav_packet left out (the vob container "
                               "cannot carry data streams)"),
              std::string::npos)
        << info.output;
    const std::string out = TempDir() + "/kerfcut_nav_packs_out.vob";
    const Result cut = Kerfcut("--quiet --cut 1.3-2.1 " + ShellQuote(vob) + " " + ShellQuote(out));
    EXPECT_EQ(cut.status, 0) << cut.output;
    // The run has --quiet, so this also holds the rule that --quiet does not silence warnings.
    EXPECT_NE(cut.output.find("kerfcut: warning: stream 0 (dvd_nav_packet) is left out: the vob "
                              "container cannot carry data streams"),
              std::string::npos)
        << cut.output;
    // The navigation packs were stream 0 of the input; with them gone the video moves up to index
    // 0 and the audio to index 1.
    EXPECT_EQ(ProbeStream(out, "0", "codec_name"), "mpeg2video");
    EXPECT_EQ(ProbeStream(out, "1", "codec_name"), "ac3");
    // The specifier "d" selects data streams, and an empty answer means that the output has none.
    EXPECT_EQ(ProbeStream(out, "d", "codec_name"), "");
}

TEST(Kerfcut, CutsKeepsAndEdlGiveTheKeptLength) {
    const std::string edl = TempDir() + "/kerfcut.edl";
    std::ofstream(edl) << "# one commercial\n1.5 2.5 0\n";
    // The overlapping case tells merging from adding: 1-2 and 1.5-2.5 merge to 1-2.5, which takes
    // 1.5 s from 4 s and leaves 2.5 s. Added up separately they would take 2 s and leave 2.0 s.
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
        const std::string out = TempDir() + "/kerfcut_cut" + std::to_string(n++) + ".mpg";
        const Result r = Kerfcut(c.options + " " + ShellQuote(Sample()) + " " + ShellQuote(out));
        ASSERT_EQ(r.status, 0) << c.options << "\n" << r.output;
        EXPECT_EQ(r.output, "") << "no progress bar when stderr is not a terminal";
        // The entry name carries the ffprobe option -count_frames with it, so the frames are
        // counted by decoding them and not read from a header.
        const double frames = std::stod(ProbeStream(out, "v:0", "nb_read_frames -count_frames"));
        // One frame of tolerance: 3.0 s kept means 75 frames, and 74 to 76 pass. The exact count
        // is held by CutsCountWholeFramesAndStayOnTheGrid.
        EXPECT_NEAR(frames, c.kept_seconds * 25, 1.0) << c.options;
        EXPECT_EQ(DecodeErrors(out), "") << c.options;
    }
}

// Every failure of stat counts as absence, including a path that cannot be reached.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Must be called before the run that writes the file, since it deletes what is there. The result
// of the removal is ignored because the file is often absent. Loops that reuse one name call it
// again for each case.
std::string Output(const std::string& name) {
    const std::string path = TempDir() + "/" + name;
    std::remove(path.c_str());
    return path;
}

// Frames off the grid of `fps`, counted from the first frame; also counts
// two frames in one slot, and frames without a time. A program stream gives
// a picture that starts inside a pack after another one no timestamp, and
// a reader takes it from the packet after; the last picture has none after
// it (the source's own last picture too): `untimed_last` lets it pass.
int FramesOffTheGrid(std::vector<double> times, double fps, bool untimed_last) {
    // `times` is a copy, so the caller's count of frames stays whole. Only one untimed frame at
    // the very end is let pass; one anywhere else is still counted.
    if (untimed_last && times.size() > 1 && std::isnan(times.back())) times.pop_back();
    int off = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        // The distance from the first frame in frame periods: at 25 fps a frame 1.16 s after the
        // first gives 29. If the first frame itself has no time, every slot becomes NaN and every
        // frame is counted.
        const double slot = (times[i] - times.front()) * fps;
        // More than half a period, 0.02 s at 25 fps, must lie between neighbours, which catches
        // repeated and backward times. A comparison with NaN is false, so the frame after an
        // untimed one is counted as well.
        const bool later = i == 0 || times[i] > times[i - 1] + 0.5 / fps;
        // A hundredth of a period, 0.4 ms at 25 fps, is allowed for rounding. The NaN test is
        // needed because NaN > 0.01 is false and would let an untimed frame through.
        if (std::isnan(slot) || std::abs(slot - std::round(slot)) > 0.01 || !later) ++off;
    }
    // An empty list also gives 0, so callers have to check the number of frames separately.
    return off;
}

// `rate` is text so that FFmpeg gets "30000/1001" as an exact fraction. `codecs` may also name the
// muxer; without -f FFmpeg chooses it by the extension of `name`.
std::string GridFixture(const std::string& name, const std::string& rate, const std::string& codecs) {
    return Fixture(name, "-f lavfi -i testsrc2=size=320x240:rate=" + rate + ":duration=4 " +
                             AudioSource(4) + " " + codecs);
}

TEST(Kerfcut, CutsCountWholeFramesAndStayOnTheGrid) {
    const std::string ts = GridFixture("kerfcut_grid.ts", "25", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts");
    const std::string ntsc =
        GridFixture("kerfcut_grid_ntsc.ts", "30000/1001", "-c:v mpeg2video -g 15 -bf 2 -c:a mp2 -f mpegts");
    // Matroska keeps milliseconds: frame times carry rounding noise.
    const std::string mkv = GridFixture("kerfcut_grid.mkv", "25", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2");
    const std::string mov = GridFixture("kerfcut_grid.mov", "25", "-c:v mpeg4 -g 12 -bf 0 -c:a mp2");
    const std::string avi = GridFixture("kerfcut_grid.avi", "25", "-c:v mpeg4 -g 12 -bf 0 -c:a libmp3lame");
    // A cut deletes the frames from the first at or after its start up to, but not including, the
    // first at or after its end. At 25 fps 1.13-2.31 runs from frame 29 (1.16 s) to frame 58 (2.32
    // s), so 29 go. At 30000/1001 fps the bounds are 33.9 and 69.2 periods, so frames 34 to 69 go,
    // 36 in all. The two cuts of the second case take frames 13-23 and 52-66.
    const struct {
        std::string input, extension, cuts;
        double fps;
        size_t deleted_frames;  // the frames whose time lies in the cuts
    } cases[] = {
        {Sample(), "mpg", "--cut 1.13-2.31", 25, 29},  // 29.5 frame periods long
        {Sample(), "mpg", "--cut 0.51-0.93 --cut 2.05-2.66", 25, 11 + 15},
        {ts, "ts", "--cut 1.13-2.31", 25, 29},
        {ntsc, "ts", "--cut 1.13-2.31", 30000.0 / 1001, 36},
        {mkv, "mkv", "--cut 1.13-2.31", 25, 29},
        {mov, "mov", "--cut 1.13-2.31", 25, 29},
        {avi, "avi", "--cut 1.13-2.31", 25, 29},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = Output("kerfcut_grid" + std::to_string(n++) + "." + c.extension);
        const Result r = Kerfcut("--quiet " + c.cuts + " " + ShellQuote(c.input) + " " + ShellQuote(out));
        ASSERT_EQ(r.status, 0) << c.input << " " << c.cuts << "\n" << r.output;
        const std::vector<double> times = VideoFrameTimes(out);
        // Measured against the input's own frame count, so the check is exact and does not depend
        // on how many frames the fixture's recipe gave.
        EXPECT_EQ(times.size(), VideoFrameTimes(c.input).size() - c.deleted_frames) << out;
        // Only the program stream may end in a picture without a time; in the other containers
        // such a picture counts as off the grid.
        const bool program_stream = c.extension == "mpg";
        EXPECT_EQ(FramesOffTheGrid(times, c.fps, program_stream), 0) << out;
        EXPECT_EQ(DecodeErrors(out), "") << out;
    }
}

TEST(Kerfcut, NothingKeptExitsOneAndWritesNoFile) {
    // Without video there are no pictures to align to, so here the audio frames decide whether
    // anything is kept.
    const std::string audio = Fixture("kerfcut_audio.mp2", AudioSource(4) + " -c:a mp2");
    // At 25 fps frame 25 is shown at 1.00 s and frame 26 at 1.04 s, so 1.01-1.03 is a valid
    // interval that still holds no frame.
    const struct {
        std::string input, options;
    } cases[] = {
        {Sample(), "--cut 0-"},
        {Sample(), "--keep 20-30"},      // outside the input
        {Sample(), "--keep 1.01-1.03"},  // between two frames
        {audio, "--keep 1-1.001"},       // between two audio frames
    };
    for (const auto& c : cases) {
        const std::string out = Output("kerfcut_empty.out");
        const Result r = Kerfcut(c.options + " " + ShellQuote(c.input) + " " + ShellQuote(out));
        EXPECT_EQ(r.status, 1) << c.options;
        EXPECT_NE(r.output.find("nothing would be kept"), std::string::npos) << c.options << "\n" << r.output;
        // The refusal has to come before the output is put in place: an empty or header-only file
        // would look like a result.
        EXPECT_FALSE(Exists(out)) << c.options;
    }
}

TEST(Kerfcut, StopSignalClosesTheCutAndSaysHowLongItIs) {
    // Long enough to be stopped: one group of 60 s, re-encoded from the
    // cut-in at 0.2 s on.
    const std::string input = Fixture("kerfcut_long.mpg", VideoSource(60, "640x480") + " " +
                                                              AudioSource(60) +
                                                              " -c:v mpeg2video -g 1500 -bf 2 -c:a mp2 -f vob");
    // The shell's convention of 128 plus the signal's number: SIGINT is 2 and gives 130, SIGTERM
    // is 15 and gives 143.
    const struct {
        const char* signal;
        int status;
    } cases[] = {{"INT", 130}, {"TERM", 143}};
    for (const auto& c : cases) {
        const std::string out = Output("kerfcut_stopped.mpg");
        // A background job of a script ignores SIGINT until kerfcut catches it.
        // The run writes beside the output, under a temporary name, until
        // it is put in place.
        const std::string written = "find " + ShellQuote(TempDir()) +
                                    " -maxdepth 1 -name '.kerfcut_stopped.mpg.kerfcut-*' -size +0";
        // Starts kerfcut in the background and polls until its temporary file has content, at most
        // 2000 times with 10 ms between, so a run that never writes cannot hang the test. After
        // another 0.1 s it sends the signal, and `wait` hands on kerfcut's own exit status, which
        // is echoed for the check below.
        const std::string script = std::string(KERFCUT_PATH) + " --cut 0.1-0.2 " + ShellQuote(input) +
                                   " " + ShellQuote(out) + " 2>&1 & pid=$!; i=0; while [ -z \"$(" +
                                   written + ")\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done;"
                                   " sleep 0.1; kill -" +
                                   c.signal + " $pid; wait $pid; echo status=$?";
        // The paths inside the script are quoted already; the script is quoted once more because
        // it passes through a second shell.
        const std::string said = RunCommand("sh -c " + ShellQuote(script));
        EXPECT_NE(said.find("status=" + std::to_string(c.status)), std::string::npos) << said;
        EXPECT_NE(said.find(std::string("interrupted by SIG") + c.signal), std::string::npos) << said;
        EXPECT_NE(said.find("' closed; it plays "), std::string::npos) << said;
        EXPECT_EQ(DecodeErrors(out), "") << c.signal;
        const double length = std::stod(ProbeFormat(out, "duration"));
        EXPECT_GT(length, 0.0) << c.signal;
        // A finished cut would last about 59.9 s, so a length under 59 s shows that the signal
        // really ended the run early.
        EXPECT_LT(length, 59.0) << c.signal;
    }
}

// A run killed outright leaves its temporary file, never a truncated one
// under the output's name.
TEST(Kerfcut, KilledRunLeavesNothingUnderTheOutputName) {
    const std::string input = Fixture("kerfcut_long.mpg", VideoSource(60, "640x480") + " " +
                                                              AudioSource(60) +
                                                              " -c:v mpeg2video -g 1500 -bf 2 -c:a mp2 -f vob");
    const std::string out = Output("kerfcut_killed.mpg");
    // Prints the temporary file's path once it has content and nothing before that, so the script
    // can test for a non-empty string. The same command with -delete added clears the file away at
    // the end.
    const std::string written = "find " + ShellQuote(TempDir()) +
                                " -maxdepth 1 -name '.kerfcut_killed.mpg.kerfcut-*' -size +0";
    // SIGKILL cannot be caught, so kerfcut has no chance to close or remove anything. The script
    // removes the temporary file itself after `wait`, when nothing writes to it any more.
    const std::string script = std::string(KERFCUT_PATH) + " --cut 0.1-0.2 " + ShellQuote(input) + " " +
                               ShellQuote(out) + " 2>&1 & pid=$!; i=0; while [ -z \"$(" + written +
                               ")\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done;"
                               " kill -KILL $pid; wait $pid; echo status=$?; " +
                               written + " -delete";
    const std::string said = RunCommand("sh -c " + ShellQuote(script));
    // 128 plus 9 for SIGKILL. A run that had finished before the signal would give another status
    // and fail here, so the check below cannot pass or fail by a lucky race.
    EXPECT_NE(said.find("status=137"), std::string::npos) << said;
    EXPECT_FALSE(Exists(out));
}

TEST(Kerfcut, WarningsNameWhatIsNotDone) {
    const std::string ts = GridFixture("kerfcut_grid.ts", "25", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts");
    // The option stands after both paths here, so this also covers options that follow the
    // operands.
    Result r = Kerfcut(ShellQuote(ts) + " " + ShellQuote(Output("kerfcut_named.mkv")) + " --cut 1-2");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("warning: '" + TempDir() + "/kerfcut_named.mkv' will be written as MPEG-TS"),
              std::string::npos)
        << r.output;
    // Confirms that the warning is true: the file holds MPEG-TS, like the input, whatever its name
    // says.
    EXPECT_EQ(ProbeFormat(TempDir() + "/kerfcut_named.mkv", "format_name"), "mpegts");
    r = Kerfcut(ShellQuote(ts) + " " + ShellQuote(Output("kerfcut_named.m2ts")) + " --cut 1-2");
    // .m2ts is a usual extension for MPEG-TS, so the same cut under this name must give no
    // warning.
    EXPECT_EQ(r.output, "");

    const std::string edl = TempDir() + "/kerfcut_warnings.edl";
    // One line for each outcome in a 4 s input: a mute and a scene marker that cut nothing, a
    // deletion that is carried out, and a deletion that starts at 8 s, past the end.
    std::ofstream(edl) << "1 1.5 1\n2 2 2\n3 3.5 0\n8 9 0\n";
    r = Kerfcut("--edl " + ShellQuote(edl) + " " + ShellQuote(Sample()) + " " +
                ShellQuote(Output("kerfcut_warned.mpg")));
    EXPECT_EQ(r.status, 0) << r.output;
    for (const std::string line : {":1: type 1 (mute) is not acted on", ":2: type 2 (scene marker)",
                                   ":4 lies past the end of the input"})
        EXPECT_NE(r.output.find("warning: " + edl + line), std::string::npos) << line << "\n" << r.output;
    EXPECT_EQ(r.output.find(":3"), std::string::npos) << r.output;
}

TEST(Kerfcut, ListCutsPrintsTheAlignedIntervalsAndWritesNothing) {
    const std::string comskip = TempDir() + "/kerfcut_comskip.txt";
    // These numbers count from 1 and include both ends: 76 to 100 are frames 75 to 99 counted from
    // 0, which is 3.000 s up to 4.000 s.
    std::ofstream(comskip) << "FILE PROCESSING COMPLETE 100 FRAMES AT 2500\n------\n76 100\n";
    const std::string out = Output("kerfcut_listed.mpg");
    // An output path is given although listing needs none, to show that it is left alone. The cuts
    // from --cut and --edl appear in one list.
    const Result r = Kerfcut("--list-cuts --cut 1.13-2.31 --edl " + ShellQuote(comskip) + " " +
                             ShellQuote(Sample()) + " " + ShellQuote(out));
    EXPECT_FALSE(Exists(out));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("whole frames of 25 fps"), std::string::npos) << r.output;
    // The second frame number is the first one kept again: 58 - 29 = 29 frames.
    EXPECT_NE(r.output.find("1.160 - 2.320      s   frames 29 - 58 (29 frames)"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("3.000 - 4.000      s   frames 75 - 100 (25 frames)"), std::string::npos)
        << r.output;
    // 100 - 29 - 25 = 46 frames of 0.04 s.
    EXPECT_NE(r.output.find("kept: 1.840 s"), std::string::npos) << r.output;
}

TEST(Kerfcut, LibraryLinesStayOffTheTerminal) {
    // The HEVC encoder prints its banner to stderr itself, whatever the
    // library's log level.
    const std::string hevc = Fixture("kerfcut_hevc.mkv", VideoSource(1) +
                                                            " -c:v libx265 -x265-params "
                                                            "pools=1:frame-threads=1:log-level=error -f matroska");
    const Result info = Kerfcut("--info " + ShellQuote(hevc));
    const Result quiet = Kerfcut("--quiet --cut 0.2-0.4 " + ShellQuote(hevc) + " " +
                                 ShellQuote(Output("kerfcut_hevc_out.mkv")));
    // The search covers the printed paths too, so neither the fixture nor the output may have
    // "x265" in its name.
    for (const Result* r : {&info, &quiet}) EXPECT_EQ(r->output.find("x265"), std::string::npos) << r->output;
}

// A 4 s recording whose clock starts at `clock_start` seconds.
std::string Recording(int clock_start) {
    // The clock start is part of the name, so each offset gets its own fixture. The recipe is
    // otherwise the same, so the recordings differ in their clock and not in their pictures.
    return Fixture("kerfcut_clock_" + std::to_string(clock_start) + ".ts",
                   VideoSource(4) + " " + AudioSource(4) +
                       " -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts -output_ts_offset " +
                       std::to_string(clock_start));
}

// Recordings joined byte for byte, their clocks started at `clock_starts`:
// where each but the first begins, the clock jumps by its start less the
// previous one's start and 4 s.
std::string JoinedRecordings(const std::vector<int>& clock_starts) {
    // All starts go into the name in their order, since {5000, 100} and {100, 5000} are different
    // files with opposite jumps.
    std::string name = "kerfcut_joined";
    std::vector<std::string> parts;
    for (const int start : clock_starts) {
        name += "_" + std::to_string(start);
        parts.push_back(Recording(start));
    }
    return JoinedFixture(name + ".ts", parts);
}

TEST(Kerfcut, AJumpOfTheClockIsNamedBeforeAnythingIsDone) {
    const std::string joined = JoinedRecordings({5000, 100});
    ASSERT_FALSE(joined.empty());
    // The second recording's clock lies 4900 s before the first's: the
    // 33-bit clock is taken to have wrapped, and the file's clock reads
    // 2^33 / 90000 s - 4904 s + 4 s at its first picture.
    const std::string warning = "kerfcut: warning: '" + joined +
                                "': the clock jumps by -4904.000 s after 3.960 s of the file's time";
    const std::string reckoned = "cut times after it are reckoned on the file's clock, which reads 90543.718 s";
    const std::string out = Output("kerfcut_joined_out.ts");
    // Begins 1 s after the clock reading at the jump, 90543.718 s, and lasts 1 s, so it takes 25
    // frames out of the second recording.
    const std::string after_the_jump = "--cut 90544.718-90545.718 ";
    const std::string in = ShellQuote(joined);
    for (const std::string& arguments :
         {"--info " + in, "--list-cuts " + after_the_jump + in, "--quiet " + after_the_jump + in + " " + ShellQuote(out)}) {
        const Result r = Kerfcut(arguments);
        EXPECT_EQ(r.status, 0) << arguments << "\n" << r.output;
        const size_t at = r.output.find(warning);
        EXPECT_NE(at, std::string::npos) << arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(reckoned), std::string::npos) << arguments << "\n" << r.output;
        // Searching again from just behind the first hit finds nothing when the warning was
        // printed once.
        EXPECT_EQ(r.output.find(warning, at + 1), std::string::npos) << "one warning: " << r.output;
    }
    // A second after the jump, counted on the file's clock, is deleted.
    EXPECT_EQ(std::stod(ProbeStream(out, "v:0", "nb_read_frames -count_frames")), 200 - 25);
}

TEST(KerfcutClockJumps, SamplingFindsWhatReadingEveryPacketFinds) {
    // `by` is the next start less the previous start and its 4 s: 100 - 5000 - 4 = -4904 and 5000
    // - 100 - 4 = 4896. Three equal clocks give two jumps of the same size, which only their
    // positions tell apart. A single recording must give none.
    const struct {
        std::vector<int> clock_starts;
        std::vector<double> by;
    } cases[] = {
        {{5000, 100}, {-4904}},
        {{100, 5000}, {4896}},
        {{100, 100, 100}, {-4, -4}},  // two jumps alike
        {{100}, {}},
    };
    for (const auto& c : cases) {
        const std::string joined = JoinedRecordings(c.clock_starts);
        ASSERT_FALSE(joined.empty());
        struct stat part;
        // The first part's size serves for finding every join. That holds because the case with
        // more than one join repeats the same recording.
        ASSERT_EQ(stat(Recording(c.clock_starts[0]).c_str(), &part), 0);
        const std::vector<kerfcut::ClockJump> whole = kerfcut::FindClockJumps(joined);
        ASSERT_EQ(whole.size(), c.by.size()) << joined;
        // The second argument of 0 makes this the sampled search, to be compared with the reading
        // above.
        const std::vector<kerfcut::ClockJump> sampled = kerfcut::FindClockJumps(joined, 0);
        // Both sizes are asserted, not just expected, because the loop indexes all three lists
        // with the same i.
        ASSERT_EQ(sampled.size(), c.by.size()) << joined;
        for (size_t i = 0; i < c.by.size(); ++i) {
            EXPECT_NEAR(whole[i].before, 3.96, 1e-6) << joined << " " << i;  // each part's last picture
            EXPECT_NEAR(whole[i].by, c.by[i], 1e-6) << joined << " " << i;
            // The first packet after a jump is the next part's first picture.
            const int64_t part_start = part.st_size * int64_t(i + 1);
            // Multiplied by i + 1 because jump i lies at the start of part i + 1: the first jump
            // is one part's size into the file.
            EXPECT_GE(whole[i].byte, part_start) << joined << " " << i;
            // The packet need not stand right at the join, since a transport stream opens with its
            // tables; 4096 bytes leave room for about 21 packets of 188 bytes.
            EXPECT_LT(whole[i].byte, part_start + 4096) << joined << " " << i;
            // Both searches must settle on the very same packet, so the byte is compared exactly
            // and the times almost so, without the 1e-6 allowed against the worked values above.
            EXPECT_EQ(sampled[i].byte, whole[i].byte) << joined << " " << i;
            EXPECT_DOUBLE_EQ(sampled[i].after, whole[i].after) << joined << " " << i;
            EXPECT_DOUBLE_EQ(sampled[i].by, whole[i].by) << joined << " " << i;
        }
    }
}

}  // namespace
}  // namespace kerf::test

#endif  // KERFCUT_PATH
