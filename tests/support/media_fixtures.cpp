/*
 * Runs ffmpeg and other commands through the shell and keeps their results as files in one test
 * folder, so a costly file is made once and then found again by name. Fixture and JoinedFixture
 * each wrap their command in a maker and pass it to MadeFixture, which alone looks for an existing
 * file, hands out a private path and renames the finished file. RunCommand starts the commands and
 * ShellQuote makes paths fit to go into them.
 */
#include "media_fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

namespace kerf::test {

std::string TempDir() {
    // A static local is initialised once even when threads race to it, so later calls only copy
    // the string.
    static const std::string dir = [] {
        std::filesystem::create_directories(KERF_TEST_TMP);
        return std::string(KERF_TEST_TMP);
    }();
    return dir;
}

std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // No escape works inside single quotes, so the quote is closed, an escaped quote added and
        // the quoting reopened: a'b becomes 'a'\''b'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Captures standard output alone; a command whose errors are wanted too must end in 2>&1.
std::string RunCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return output;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    // pclose waits for the command to end, so it comes after the loop has read up to end of file.
    // A shell ended by a signal has no exit code and is given as -1, like a failed popen.
    const int rc = pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

namespace {

// ffmpeg's encoders choose their thread count from the cores they see, and
// the count changes the file (slice layout, length). A fixture that names no
// thread count is made single-threaded, so it is the same on every machine.
std::string WithThreadCount(const std::string& ffmpeg_args) {
    if (ffmpeg_args.find("-threads ") != std::string::npos) return ffmpeg_args;
    // ffmpeg applies an option to the next file named after it: the leading one reaches the first
    // input, the trailing one the output path that Fixture appends.
    return "-threads 1 " + ffmpeg_args + " -threads 1";
}

}  // namespace

std::string MadeFixture(const std::string& name, const std::string& maker, const FixtureMaker& make) {
    const std::string path = TempDir() + "/" + name;
    struct stat st;
    // The name is the whole key: other arguments under the same name still return the file already
    // there. An empty file counts as absent and is made again.
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
    // Build under a private name, then rename: concurrent makers never see
    // a half-written file.
    const std::string extension = std::filesystem::path(name).extension().string();
    // ffmpeg picks the container from the extension, so the private name ends in that of the final
    // one. The process id keeps parallel test processes apart.
    const std::string partial =
        TempDir() + "/.partial-" + std::to_string(getpid()) + "-" + name + extension;
    std::string log;
    if (!make(partial, &log)) {
        ADD_FAILURE() << maker << " could not make fixture " << name << ": " << log;
        std::remove(partial.c_str());
        return "";
    }
    std::rename(partial.c_str(), path.c_str());
    return path;
}

std::string Fixture(const std::string& name, const std::string& ffmpeg_args) {
    return MadeFixture(name, "ffmpeg", [&](const std::string& partial, std::string* log) {
        int status = 0;
        *log = RunCommand("ffmpeg -nostdin -v error -y " + WithThreadCount(ffmpeg_args) + " " +
                              ShellQuote(partial) + " 2>&1",
                          &status);
        return status == 0;
    });
}

std::string JoinedFixture(const std::string& name, const std::vector<std::string>& parts) {
    // An empty part comes from a fixture that has already failed the test, so no second failure is
    // added here.
    for (const std::string& part : parts)
        if (part.empty()) return "";
    return MadeFixture(name, "cat", [&](const std::string& partial, std::string* log) {
        std::string command = "cat";
        for (const std::string& part : parts) command += " " + ShellQuote(part);
        int status = 0;
        *log = RunCommand(command + " > " + ShellQuote(partial) + " 2>&1", &status);
        return status == 0;
    });
}

std::string VideoSource(double seconds, const std::string& size, int rate) {
    return "-f lavfi -i testsrc2=size=" + size + ":rate=" + std::to_string(rate) +
           ":duration=" + std::to_string(seconds);
}

std::string AudioSource(double seconds, int sample_rate) {
    return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(sample_rate) +
           ":duration=" + std::to_string(seconds);
}

}  // namespace kerf::test
