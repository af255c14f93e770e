// The engine's own operations report what failed as a value: the step, the
// media library's error and the detail, which the shell turns into its
// error information.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cutter_com.h"
#include "media_fixtures.h"

extern "C" {
#include <libavutil/error.h>
}

namespace kerf::test {
namespace {

// One row of the table: the path given to OpenCut and the error it must report. averror stays 0
// where the name itself is turned down, since no media library call has failed by then.
struct OpenErrorCase {
    const char* label;
    std::string path;
    CutStage stage;
    int averror;
    const char* reason;
};

// The file has to exist, so that opening it fails on its content and not with ENOENT. The
// temporary stream closes at the end of its statement, so the bytes are written before the path is
// returned.
std::string TextFile() {
    const std::string path = TempDir() + "/cut_errors_text.dat";
    std::ofstream(path) << "these bytes are no media file\n";
    return path;
}

TEST(CutErrors, OpenNamesTheStepAndTheMediaLibrarysError) {
    const OpenErrorCase cases[] = {
        {"empty name", "", CutStage::kCheckingName, 0, "the file name is empty"},
        {"other protocol", "http://example.invalid/a.ts", CutStage::kCheckingName, 0,
         "it is not a local file name (it names the protocol 'http')"},
        {"missing file", TempDir() + "/cut_errors_missing.ts", CutStage::kOpeningInput,
         AVERROR(ENOENT), "No such file or directory"},
        {"not media", TextFile(), CutStage::kOpeningInput, AVERROR_INVALIDDATA,
         "its format is not recognised"},
    };
    // A fresh Cutter for each row keeps one row's LastError from satisfying the next; the EXPECT
    // checks let the remaining rows run after a mismatch.
    for (const OpenErrorCase& c : cases) {
        Cutter cutter;
        const CutError error = cutter.OpenCut(c.path, true);
        EXPECT_EQ(error.stage, c.stage) << c.label;
        EXPECT_EQ(error.averror, c.averror) << c.label;
        EXPECT_EQ(error.Reason(), c.reason) << c.label;
        EXPECT_EQ(cutter.LastError().Reason(), c.reason) << c.label;
        EXPECT_EQ(cutter.Duration(), 0.0) << c.label;  // nothing stays open
    }
}

TEST(CutErrors, NameThatCouldNotBeReadIsOutOfMemory) {
    Cutter cutter;
    // With false as the second argument the failure is reported as kOutOfMemory, not as a fault of
    // the name.
    const CutError error = cutter.OpenCut("", false);
    EXPECT_EQ(error.stage, CutStage::kOutOfMemory);
    EXPECT_EQ(error.Reason(), "there was not enough memory");
}

TEST(CutErrors, SaveRefusesTheInputAsOutputAndStaysUnprepared) {
    // The -f mpeg muxer determines the format name checked below.
    const std::string in = Fixture("cut_errors_in.mpg", VideoSource(1) + " -c:v mpeg2video -f mpeg");
    ASSERT_FALSE(in.empty());
    Cutter cutter;
    ASSERT_FALSE(cutter.OpenCut(in, true).Failed());
    EXPECT_EQ(cutter.FormatName(), "mpeg");
    ASSERT_TRUE(cutter.ReadyToSave());
    const CutError error = cutter.StartCut(in, true);
    EXPECT_EQ(error.stage, CutStage::kCheckingName);
    EXPECT_EQ(error.Reason(), "it is the input file");
    // A failed Save gives back what Open built.
    EXPECT_FALSE(cutter.ReadyToSave());
    // The two closing steps nest: what StopWorker returns is handed to FinishClose, here after a
    // StartCut that was refused.
    EXPECT_EQ(cutter.FinishClose(cutter.StopWorker()), "");
}

}  // namespace
}  // namespace kerf::test
