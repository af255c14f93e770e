#include "foreign_fixtures.h"

#include <unistd.h>

#include <filesystem>

#include "media_fixtures.h"

namespace kerf::test {
namespace {

// Makes TempDir()/name by running a bash script in a scratch folder of its
// own (removed afterwards), with $OUT naming the file to write; the
// script's intermediate files stay in the scratch folder.
std::string ScriptFixture(const std::string& name, const std::string& maker,
                          const std::string& script) {
    return MadeFixture(name, maker, [&](const std::string& path, std::string* log) {
        const std::string scratch = TempDir() + "/.scratch-" + std::to_string(getpid()) + "-" + name;
        std::filesystem::create_directories(scratch);
        int status = 0;
        *log = RunCommand("cd " + ShellQuote(scratch) + " && OUT=" + ShellQuote(path) +
                              " bash -euo pipefail -c " + ShellQuote(script) + " 2>&1",
                          &status);
        std::filesystem::remove_all(scratch);
        return status == 0;
    });
}

const char kFfmpeg[] = "ffmpeg -nostdin -v error -y -threads 1 ";

// ffmpeg commands writing the streams and raw sources the other tools take.
// GStreamer's parser stamps a bare MPEG-2 elementary stream's pictures in
// coded order, not display order, so the video reaches it in Matroska,
// which carries each picture's time.
std::string Mpeg2Video(const std::string& file, double seconds) {
    return kFfmpeg + VideoSource(seconds) + " -threads 1 -c:v mpeg2video -g 12 -bf 2 " + file + "\n";
}

std::string AudioFile(const std::string& file, const std::string& codec, double seconds) {
    return kFfmpeg + AudioSource(seconds) + " -threads 1 -c:a " + codec + " " + file + "\n";
}

std::string RawVideo(const std::string& file, const std::string& size, double seconds) {
    return kFfmpeg + VideoSource(seconds, size) + " -pix_fmt yuv420p -f yuv4mpegpipe " + file + "\n";
}

// GStreamer muxing the MPEG-2 video of v.mkv and one audio stream.
std::string GstMux(const std::string& muxer, const std::string& audio_file,
                   const std::string& audio_parser) {
    return "gst-launch-1.0 -q filesrc location=v.mkv ! matroskademux ! mpegvideoparse ! " + muxer +
           " name=mux ! filesink location=\"$OUT\" filesrc location=" + audio_file + " ! " +
           audio_parser + " ! mux.\n";
}

constexpr double kShort = 4.0, kLong = 10.0;

// MEncoder encoding 10 s of 640x352 and a tone (MP3) with the given video
// options.
std::string Mencoder(const std::string& name, const std::string& video_options) {
    return ScriptFixture(name, "mencoder",
                         RawVideo("v.y4m", "640x352", kLong) + kFfmpeg + AudioSource(kLong) +
                             " a.wav\n"
                             "mencoder v.y4m -really-quiet -audiofile a.wav -oac mp3lame " +
                             video_options + " -o \"$OUT\"\n");
}

}  // namespace

std::string GstTransportStream() {
    return ScriptFixture("foreign_gst_mpegtsmux.ts", "GStreamer",
                         Mpeg2Video("v.mkv", kShort) + AudioFile("a.ac3", "ac3", kShort) +
                             GstMux("mpegtsmux", "a.ac3", "ac3parse"));
}

std::string GstProgramStream() {
    return ScriptFixture("foreign_gst_mpegpsmux.mpg", "GStreamer",
                         Mpeg2Video("v.mkv", kShort) + AudioFile("a.mp2", "mp2", kShort) +
                             GstMux("mpegpsmux", "a.mp2", "mpegaudioparse"));
}

std::string MjpegtoolsVob(bool navigation_packs) {
    // Format 8 is mpeg2enc's and mplex's DVD profile; mplex's 9 is the
    // same without navigation packs. -M 0: mpeg2enc runs no threads.
    const std::string format = navigation_packs ? "8" : "9";
    return ScriptFixture(
        "foreign_mplex_f" + format + ".vob", "mjpegtools",
        kFfmpeg + VideoSource(kShort, "352x288") +
            " -pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -f 8 -M 0 -v 0 -o v.m2v\n" +
            AudioFile("a.ac3", "ac3", kShort) + "mplex -f " + format +
            " -v 0 -o \"$OUT\" v.m2v a.ac3\n");
}

std::string MjpegtoolsPulldownProgramStream() {
    return ScriptFixture("foreign_mpeg2enc_pulldown.mpg", "mjpegtools",
                         std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=352x480:rate=24000/1001:duration=2" +
                             " -pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -f 3 -b 3000 -p -M 0 -v 0 -o v.m2v\n" +
                             AudioFile("a.mp2", "mp2", 2.0) + "mplex -f 3 -v 0 -o \"$OUT\" v.m2v a.mp2\n");
}

std::string MencoderXvidAvi(bool packed) {
    return Mencoder(packed ? "foreign_mencoder_xvid_packed.avi" : "foreign_mencoder_xvid.avi",
                    std::string("-ovc xvid -xvidencopts bitrate=2000:max_bframes=2") +
                        (packed ? ":packed" : "") + ":max_key_interval=50:threads=1");
}

std::string MencoderLavcMpeg4Avi() {
    return Mencoder("foreign_mencoder_lavc_mpeg4.avi",
                    "-ovc lavc -lavcopts vcodec=mpeg4:vmax_b_frames=2:keyint=50:threads=1 "
                    "-ffourcc XVID");
}

std::string MkvmergeRemux() {
    // --deterministic: the same segment UID and no date, so the same file.
    return ScriptFixture("foreign_mkvmerge.mkv", "mkvmerge",
                         kFfmpeg + VideoSource(kShort) + " " + AudioSource(kShort) +
                             " -threads 1 -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob in.mpg\n"
                             "mkvmerge -q --deterministic 1 -o \"$OUT\" in.mpg\n");
}

std::string TwoProgrammeTransportStream() {
    return Fixture("foreign_two_programmes.ts",
                   "-threads 1 " + VideoSource(kShort) + " -threads 1 " + AudioSource(kShort) +
                       " -threads 1 -f lavfi -i testsrc=size=320x240:rate=25:duration=4"
                       " -threads 1 -f lavfi -i sine=frequency=880:sample_rate=48000:duration=4"
                       " -map 0 -map 1 -map 2 -map 3 -c:v mpeg2video -g 12 -bf 2 -c:a mp2"
                       " -threads 1 -program program_num=1:title=One:st=0:st=1"
                       " -program program_num=2:title=Two:st=2:st=3");
}

}  // namespace kerf::test
