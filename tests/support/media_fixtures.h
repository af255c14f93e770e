// Media fixtures made at test time with the ffmpeg command, and helpers to
// judge outputs with ffprobe/ffmpeg.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kerf::test {

// Folder for test files, created on first use (one per build tree).
std::string TempDir();

// Makes (once per build tree) TempDir()/name by running
// `ffmpeg -nostdin -v error -y <ffmpeg_args> <path>`, and returns the path.
// Arguments that name no `-threads` get `-threads 1` for the first input and
// the encoders, so the file is the same on every machine.
// Safe when several test processes ask for the same fixture at once.
// Fails the calling test (ADD_FAILURE) and returns "" when ffmpeg fails.
std::string Fixture(const std::string& name, const std::string& ffmpeg_args);

// Writes a fixture to the path it is given; returns false, with what went
// wrong in *log, when it could not.
using FixtureMaker = std::function<bool(const std::string& path, std::string* log)>;

// Makes (once per build tree) TempDir()/name with `make`, as Fixture does
// with ffmpeg; `maker` names the tool in the failure message.
std::string MadeFixture(const std::string& name, const std::string& maker, const FixtureMaker& make);

// Makes (once per build tree) TempDir()/name from files joined byte for
// byte, as `cat` joins them, and returns the path ("" when a part is
// missing or the join fails).
std::string JoinedFixture(const std::string& name, const std::vector<std::string>& parts);

// Runs a shell command; returns its standard output. *status gets the exit code.
std::string RunCommand(const std::string& command, int* status = nullptr);

// Quotes a string for the shell.
std::string ShellQuote(const std::string& s);

// Common lavfi inputs: a test picture and a tone, `seconds` long.
std::string VideoSource(double seconds, const std::string& size = "320x240", int rate = 25);
std::string AudioSource(double seconds, int sample_rate = 48000);

}  // namespace kerf::test
