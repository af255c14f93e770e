/*
 * Runs ffmpeg and ffprobe as commands and turns what they print into pictures, hashes, sample
 * counts, times and stream values. Both picture readers go through DecodeRaw, which splits one raw
 * byte stream by picture size. LowestPsnr builds on the rest: it probes the input's size, decodes
 * matching pictures from both files and keeps the worst score.
 */
#include "media_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "media_fixtures.h"

namespace kerf::test {

namespace {

std::vector<std::vector<uint8_t>> DecodeRaw(const std::string& path, int width, int height,
                                            const std::string& filter) {
    const std::string raw = RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) +
                                       " -map 0:v:0 " + filter +
                                       " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
    // A yuv420p picture is a full luma plane and two quarter-size chroma planes, so 320x240 takes
    // 115200 bytes. The size must be the stream's real one, or every later picture starts at the
    // wrong byte. An incomplete picture at the end is dropped.
    const size_t size = size_t(width) * height * 3 / 2;
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t at = 0; at + size <= raw.size(); at += size)
        pictures.emplace_back(raw.begin() + long(at), raw.begin() + long(at + size));
    return pictures;
}

}  // namespace

std::vector<std::vector<uint8_t>> DecodePictures(const std::string& path, int width, int height) {
    return DecodeRaw(path, width, height, "");
}

std::vector<std::vector<uint8_t>> DecodePicturesAt(const std::string& path, int width, int height,
                                                   const std::vector<size_t>& indexes) {
    // No indexes would leave the select expression empty, so ffmpeg is not run.
    if (indexes.empty()) return {};
    // Runs of consecutive pictures as one term each: ffmpeg's expression
    // parser fails on a few hundred terms (a twelve-cut file).
    std::string chosen;
    // Indexes 3, 4, 5, 9 become between(n,3,5)+between(n,9,9); the sum is non-zero exactly for the
    // wanted pictures.
    for (size_t k = 0; k < indexes.size();) {
        size_t last = k;
        while (last + 1 < indexes.size() && indexes[last + 1] == indexes[last] + 1) ++last;
        // The backslashes keep ffmpeg's filter parser from taking the commas as separators between
        // filters.
        chosen += std::string(chosen.empty() ? "" : "+") + "between(n\\," + std::to_string(indexes[k]) +
                  "\\," + std::to_string(indexes[last]) + ")";
        k = last + 1;
    }
    return DecodeRaw(path, width, height, "-vf " + ShellQuote("select=" + chosen));
}

std::vector<std::string> PictureHashes(const std::string& path, int video_index) {
    std::istringstream lines(RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) +
                                        " -map 0:v:" + std::to_string(video_index) +
                                        " -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -"));
    // Lines starting with # are framemd5's header; on the others the hash is the last column,
    // after the final space.
    std::vector<std::string> hashes;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(' ') + 1));
    return hashes;
}

int64_t DecodedAudioSamples(const std::string& path, int sample_rate) {
    const std::string raw =
        RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -map 0:a:0 -ac 1 -ar " +
            std::to_string(sample_rate) + " -f s16le -");
    // Mono 16-bit output has two bytes a sample, so a stereo source counts each instant once.
    return int64_t(raw.size() / 2);
}

std::string DecodeErrors(const std::string& path) {
    // Decodes to the null muxer and folds stderr into the captured output, so an empty string
    // means nothing was reported.
    return RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -f null - 2>&1");
}

std::string ProbeStream(const std::string& path, const std::string& stream,
                        const std::string& entry) {
    // The nw and nk options drop the section wrapper and the key, leaving the bare value and a
    // line end to trim.
    std::string value = RunCommand("ffprobe -v error -select_streams " + stream + " -show_entries stream=" +
                            entry + " -of default=nw=1:nk=1 " + ShellQuote(path));
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

std::string ProbeFormat(const std::string& path, const std::string& entry) {
    std::string value = RunCommand("ffprobe -v error -show_entries format=" + entry +
                            " -of default=nw=1:nk=1 " + ShellQuote(path));
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Pictures that cannot be compared score 0 dB, so they fall below a positive threshold.
    if (a.size() != b.size() || a.empty()) return 0.0;
    double squared = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        squared += d * d;
    }
    // Identical pictures would otherwise divide by zero.
    if (squared == 0.0) return std::numeric_limits<double>::infinity();
    // This is 255 squared over the mean squared error, in decibels; a difference of 1 in every
    // byte gives about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / squared);
}

std::vector<double> VideoFrameTimes(const std::string& path) {
    std::istringstream lines(RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                        "frame=best_effort_timestamp_time -of default=nw=1:nk=1 " +
                                        ShellQuote(path)));
    std::vector<double> times;
    // An unknown time becomes NaN and is not skipped, so entry i still belongs to picture i;
    // std::stod would throw on "N/A".
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(line == "N/A" ? NAN : std::stod(line));
    return times;
}

double LowestPsnr(const std::string& input, const std::string& output,
                  const std::vector<size_t>& kept, const std::vector<size_t>& changed) {
    std::vector<size_t> source_indexes;
    // Translates output positions to input positions: with kept 0, 1, 5, 6, changed picture 2 is
    // compared with source picture 5. Every entry of changed must be below kept.size(), and both
    // lists must ascend, because ffmpeg returns the selected pictures in stream order.
    for (size_t j : changed) source_indexes.push_back(kept[j]);
    const int width = std::stoi(ProbeStream(input, "v:0", "width"));
    const int height = std::stoi(ProbeStream(input, "v:0", "height"));
    const auto source = DecodePicturesAt(input, width, height, source_indexes);
    const auto cut = DecodePicturesAt(output, width, height, changed);
    double lowest = INFINITY;
    for (size_t i = 0; i < std::min(source.size(), cut.size()); ++i)
        lowest = std::min(lowest, Psnr(cut[i], source[i]));
    return lowest;
}

}  // namespace kerf::test
