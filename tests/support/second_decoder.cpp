#include "second_decoder.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "media_check.h"
#include "media_fixtures.h"

namespace kerf::test {
namespace {

// GStreamer's demuxer for the container ffprobe names.
std::string DemuxerFor(const std::string& path) {
    const std::string format = ProbeFormat(path, "format_name");
    if (format == "mpegts") return "tsdemux";
    if (format == "mpeg" || format == "vob") return "mpegpsdemux";
    if (format.rfind("matroska", 0) == 0) return "matroskademux";
    if (format == "avi") return "avidemux";
    return "decodebin";
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

SecondDecoding DecodeWithLibmpeg2(const std::string& path) {
    SecondDecoding result;
    const long width = std::stol("0" + ProbeStream(path, "v:0", "width"));
    const long height = std::stol("0" + ProbeStream(path, "v:0", "height"));
    const long picture_bytes = width * height * 3 / 2;
    const std::string log = TempDir() + "/.libmpeg2-" + std::to_string(getpid()) + ".log";
    const std::string pipeline = "gst-launch-1.0 -q filesrc location=" + ShellQuote(path) + " ! " +
                                 DemuxerFor(path) +
                                 " ! mpegvideoparse ! mpeg2dec ! videoconvert ! "
                                 "video/x-raw,format=I420 ! fdsink fd=1";
    // pipefail: the status is gst-launch's, not wc's.
    const std::string bytes =
        RunCommand("bash -c " + ShellQuote("set -o pipefail; " + pipeline + " 2>" + ShellQuote(log) +
                                           " | wc -c"),
                   &result.exit_status);
    result.messages = ReadWhole(log);
    std::remove(log.c_str());
    if (picture_bytes > 0) result.pictures = std::stol("0" + bytes) / picture_bytes;
    return result;
}

}  // namespace kerf::test
