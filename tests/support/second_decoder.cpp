#include "second_decoder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "media_fixtures.h"

namespace kerf::test {
namespace {

struct Layout {
    std::string demuxer;  // GStreamer's, for the container
    long picture_bytes = 0;
};

// The container and the first video stream's picture size, in one call of
// ffprobe (its key=value lines).
Layout LayoutOf(const std::string& path) {
    std::istringstream lines(RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                        "stream=width,height:format=format_name -of default=nw=1 " +
                                        ShellQuote(path)));
    std::string format;
    long width = 0, height = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "format_name") format = value;
        if (key == "width") width = std::stol(value);
        if (key == "height") height = std::stol(value);
    }
    Layout layout{"decodebin", width * height * 3 / 2};
    if (format == "mpegts") layout.demuxer = "tsdemux";
    if (format == "mpeg" || format == "vob") layout.demuxer = "mpegpsdemux";
    if (format.rfind("matroska", 0) == 0) layout.demuxer = "matroskademux";
    if (format == "avi") layout.demuxer = "avidemux";
    return layout;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first video stream of `path` as an Annex B elementary stream in a
// file of its own (the caller removes it); "" when ffmpeg cannot copy it.
std::string ElementaryStream(const std::string& path, const std::string& codec) {
    const std::string stream = TempDir() + "/.elementary-" + std::to_string(getpid()) + "." + codec;
    int status = 0;
    RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(path) + " -map 0:v:0 -c copy -bsf:v " +
                   codec + "_mp4toannexb -f " + codec + " " + ShellQuote(stream) + " 2>&1",
               &status);
    return status == 0 ? stream : "";
}

// The number after `key` in `text`; 0 when it is not there.
long NumberAfter(const std::string& text, const std::string& key) {
    const size_t at = text.rfind(key);
    return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

// Runs `program` on the elementary stream of `path`; its standard output
// and error both go to `*printed`.
SecondDecoding RunOnElementaryStream(const std::string& path, const std::string& codec,
                                     const std::string& program, std::string* printed) {
    SecondDecoding result;
    const std::string stream = ElementaryStream(path, codec);
    if (stream.empty()) {
        result.exit_status = -1;
        result.messages = "ffmpeg could not copy the " + codec + " stream of " + path;
        return result;
    }
    *printed = RunCommand(program + " " + ShellQuote(stream) + " 2>&1", &result.exit_status);
    std::remove(stream.c_str());
    return result;
}

}  // namespace

SecondDecoding DecodeWithOpenH264(const std::string& path) {
    std::string printed;
    SecondDecoding result = RunOnElementaryStream(path, "h264", KERF_OPENH264_COUNT_PATH, &printed);
    result.pictures = NumberAfter(printed, "pictures ");
    if (result.exit_status != 0) result.messages += printed;
    return result;
}

SecondDecoding DecodeWithLibde265(const std::string& path) {
    std::string printed;
    SecondDecoding result = RunOnElementaryStream(path, "hevc", "libde265-dec265 -q", &printed);
    result.pictures = NumberAfter(printed, "Frames decoded: ");
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("WARNING:", 0) != 0 && line.find("Frames decoded:") == std::string::npos)
            result.messages += line + "\n";
    return result;
}

SecondDecoding DecodeWithLibmpeg2(const std::string& path) {
    SecondDecoding result;
    const Layout layout = LayoutOf(path);
    const std::string log = TempDir() + "/.libmpeg2-" + std::to_string(getpid()) + ".log";
    const std::string pipeline = "gst-launch-1.0 -q filesrc location=" + ShellQuote(path) + " ! " +
                                 layout.demuxer +
                                 " ! mpegvideoparse ! mpeg2dec ! videoconvert ! "
                                 "video/x-raw,format=I420 ! fdsink fd=1";
    // pipefail: the status is gst-launch's, not wc's; bash's own notice of
    // an abort is not the decoder's.
    const std::string bytes =
        RunCommand("bash -c " + ShellQuote("set -o pipefail; " + pipeline + " 2>" + ShellQuote(log) +
                                           " | wc -c") + " 2>/dev/null",
                   &result.exit_status);
    result.messages = ReadWhole(log);
    std::remove(log.c_str());
    if (layout.picture_bytes > 0) result.pictures = std::stol("0" + bytes) / layout.picture_bytes;
    return result;
}

}  // namespace kerf::test
