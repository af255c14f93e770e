/*
 * Drives a cutter object through its COM-style interface and inspects files and folders from
 * outside it. A test opens a file, sets the cuts, starts a save and then polls for the end; Md5,
 * Listing and the ffprobe helpers judge what is on disk before and after.
 */
#include "reliability.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "interval_provider.h"
#include "media_fixtures.h"

namespace kerf::test {

HeldCutter::HeldCutter() : object_(new CKerfmark) { object_->AddRef(); }

HeldCutter::~HeldCutter() {
    object_->Close();
    object_->Release();
}

void HeldCutter::SetCuts(const std::vector<kerfcut::Interval>& deleted) {
    // The provider is built with the duration the cutter reports at this moment, so the input must
    // be open before the cuts are set.
    double duration = 0.0;
    object_->get_Duration(&duration);
    auto* host = new kerfcut::IntervalProvider(kerfcut::CutList::FromDeleted(deleted), duration);
    object_->SetDeleteIntervalInterface(host);
    // Drops the reference held here; from now on the host lives by those the cutter took.
    host->Release();
}

LONG HeldCutter::Progress() {
    LONG value = 0;
    object_->get_Progress(&value);
    return value;
}

// Samples about once a millisecond, so values repeat and short-lived ones can be missed. The
// closing -1 is recorded as well.
void HeldCutter::WaitForEnd(std::vector<LONG>* seen) {
    for (;;) {
        const LONG value = Progress();
        if (seen) seen->push_back(value);
        if (value == -1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string Md5(const std::string& path) {
    int status = 0;
    const std::string line = RunCommand("md5sum " + ShellQuote(path) + " 2>/dev/null", &status);
    // The digest is the first 32 characters of md5sum's line. The text for a failure equals no
    // digest, so a file that vanished compares as changed.
    return status == 0 ? line.substr(0, 32) : "(unreadable)";
}

std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    // With an error_code, a folder that cannot be opened gives an empty set instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

std::string FreshFolder(const std::string& name) {
    const std::string folder = TempDir() + "/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

bool ProbeReads(const std::string& path) {
    int status = 0;
    const std::string streams = RunCommand(
        "ffprobe -v error -show_entries stream=index -of csv=p=0 " + ShellQuote(path), &status);
    // The exit status alone is not enough: a container can be read without error and still hold no
    // stream.
    return status == 0 && !streams.empty();
}

int VideoFrameCount(const std::string& path) {
    const std::string count = RunCommand(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
        "-of csv=p=0 " + ShellQuote(path));
    // No output, as for a file without video, gives -1, which keeps it apart from a count of zero.
    return count.empty() ? -1 : std::atoi(count.c_str());
}

}  // namespace kerf::test
