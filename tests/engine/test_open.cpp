// Open, the properties of the opened input and the interval provider: which
// inputs are accepted, which container and stream modes they get, and that
// every failure leaves the object Empty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cutter_com.h"
#include "kerf_com_ptr.h"
#include "media_fixtures.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

using kerf::test::AudioSource;
using kerf::test::Fixture;
using kerf::test::RunCommand;
using kerf::test::ShellQuote;
using kerf::test::TempDir;
using kerf::test::VideoSource;

using kerf::Bstr;

// Keeps the low byte of each character, which is enough for the ASCII format names compared here.
// The length comes from SysStringLen, which is 0 for a null BSTR, so null gives an empty string.
std::string Narrow(BSTR wide) {
    std::string out;
    for (UINT i = 0; i < SysStringLen(wide); ++i) out += char(wide[i]);
    return out;
}

// A cutter object as a host holds it: created with one reference, closed
// and released at the end.
class Cutter {
public:
    // This AddRef takes the one reference that the destructor's Release gives back.
    Cutter() : object(new kerf::CKerfmark) { object->AddRef(); }
    // A copy would share the pointer without a reference of its own, and the second destructor
    // would then release an object that may already be gone.
    Cutter(const Cutter&) = delete;
    Cutter& operator=(const Cutter&) = delete;
    ~Cutter() {
        // Close runs while the held reference still keeps the object alive; after Release the
        // pointer must not be used.
        object->Close();
        object->Release();
    }
    kerf::CKerfmark* operator->() const { return object; }
    kerf::CKerfmark& operator*() const { return *object; }

    // The temporary Bstr lives until the end of the full expression, so the name is valid for the
    // whole call but not after it.
    HRESULT Open(const std::string& file) { return object->Open(Bstr::FromMultiByte(file)); }
    double Duration() const {
        // Starting at -1 tells a getter that returned S_OK without writing apart from one that
        // wrote 0, the value expected when nothing is open.
        double seconds = -1;
        EXPECT_EQ(object->get_Duration(&seconds), S_OK);
        return seconds;
    }
    std::string Format() const {
        BSTR name = nullptr;
        EXPECT_EQ(object->get_Format(&name), S_OK);
        EXPECT_NE(name, nullptr) << "Format must give a string, never a null BSTR";
        const std::string narrow = Narrow(name);
        // The getter hands over ownership of the string, so it is freed here once its characters
        // are copied. SysFreeString accepts null, so this also holds after the check above has
        // failed.
        SysFreeString(name);
        return narrow;
    }

private:
    kerf::CKerfmark* object;
};

// Covers the contexts and the stream map but not the stream indexes, which may outlive a failed
// Open or a close: the refused VP9 row still expects 0 and 1.
void ExpectEmpty(const kerf::CKerfmark& cutter) {
    EXPECT_EQ(cutter.engine.Input(), nullptr);
    EXPECT_EQ(cutter.engine.Output(), nullptr);
    EXPECT_EQ(cutter.engine.StreamCount(), 0u);
}

// ---- Opening inputs: one row per kind of input ----

struct OpenCase {
    const char* label;
    const char* fixture;  // file name under TempDir()
    std::string ffmpeg_args;
    bool opens;
    const char* input_format;
    // Null in rows that are refused; the test returns before reading it there.
    const char* output_format;   // when it opens
    // 1 is kModeReencode and -1 marks a copied stream. The length doubles as the expected number
    // of streams in both input and output.
    std::vector<LONG> modes;     // one per stream, when it opens
    // Checked for refused inputs too, so rows that do not open must also give the right indexes.
    // -1 means there is no such stream.
    LONG video_index;
    LONG audio_index;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.label; }

// A subtitle file for the fixtures, written once; test processes running
// at the same time never see it half-written.
std::string SubtitleFile() {
    const std::string path = TempDir() + "/open_caption.srt";
    struct stat st;
    // An empty file does not count as written and is made again.
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
    // The process id keeps partial files of concurrent test processes apart. The partial lies in
    // the same folder as the target, so the rename can replace the target in one step.
    const std::string partial = path + "." + std::to_string(getpid());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is renamed.
    std::ofstream(partial) << "1\n00:00:00,000 --> 00:00:00,800\nA caption\n";
    std::rename(partial.c_str(), path.c_str());
    return path;
}

// Video is ffmpeg's input 0 and audio its input 1; the -map options in the table count on that
// order.
const std::string kAv = VideoSource(1) + " " + AudioSource(1);

std::vector<OpenCase> OpenCases() {
    const std::string srt = ShellQuote(SubtitleFile());
    // Where a row has two audio streams, the later one is the expected audio index: 2 in the
    // transport stream, 1 in the two-audio Matroska file. The output muxer can also depend on the
    // codec: one demuxer, mpeg, leads to vob for MPEG-2 video but to mpeg for MPEG-1.
    return {
        {"Mpeg2Mp2ProgramStream", "open_mpeg2_mp2.mpg",
         kAv + " -c:v mpeg2video -c:a mp2 -f mpeg", true, "mpeg", "vob", {1, -1}, 0, 1},
        {"Mpeg1Mp2ProgramStream", "open_mpeg1_mp2.mpg",
         kAv + " -c:v mpeg1video -c:a mp2 -f mpeg", true, "mpeg", "mpeg", {1, -1}, 0, 1},
        {"Mpeg2Mp2Ac3TransportStream", "open_mpeg2_mp2_ac3.ts",
         kAv + " -map 0:v -map 1:a -map 1:a -c:v mpeg2video -c:a:0 mp2 -c:a:1 ac3", true,
         "mpegts", "mpegts", {1, -1, -1}, 0, 2},
        {"Mpeg4Mp2Mov", "open_mpeg4_mp2.mov", kAv + " -c:v mpeg4 -c:a mp2", true,
         "mov,mp4,m4a,3gp,3g2,mj2", "mov", {1, 1}, 0, 1},
        // MPEG audio in .mp4 is reported as MP3, so it is copied.
        {"Mpeg4Mp2Mp4", "open_mpeg4_mp2.mp4", kAv + " -c:v mpeg4 -c:a mp2", true,
         "mov,mp4,m4a,3gp,3g2,mj2", "mp4", {1, -1}, 0, 1},
        {"AacM4a", "open_aac.m4a", AudioSource(1) + " -c:a aac", true,
         "mov,mp4,m4a,3gp,3g2,mj2", "ipod", {-1}, -1, 0},
        {"Mpeg4Mp3Avi", "open_mpeg4_mp3.avi", kAv + " -c:v mpeg4 -c:a libmp3lame", true, "avi",
         "avi", {1, -1}, 0, 1},
        // Cover art is copied and is not the video that cuts are made in.
        {"CoverArtBesideVideo", "open_cover_art.mp4",
         kAv + " -f lavfi -i testsrc2=size=64x64:rate=1:duration=1 -map 0 -map 1 -map 2"
               " -c:v:0 mpeg4 -c:a aac -c:v:1 mjpeg -disposition:v:1 attached_pic",
         true, "mov,mp4,m4a,3gp,3g2,mj2", "mp4", {1, -1, -1}, 0, 1},
        {"CoverArtBesideAudio", "open_cover_art.mp3",
         AudioSource(1) + " -f lavfi -i testsrc2=size=64x64:rate=1:duration=1 -map 0 -map 1"
                          " -c:a libmp3lame -c:v png -disposition:v attached_pic",
         true, "mp3", "mp3", {-1, -1}, -1, 0},
        {"Vp9Mp4IsRefused", "open_vp9.mp4", kAv + " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a aac", false,
         "mov,mp4,m4a,3gp,3g2,mj2", nullptr, {}, 0, 1},
        {"AudioOnlyMp2", "open_audio.mp2", AudioSource(1) + " -c:a mp2", true, "mp3", "mp2",
         {-1}, -1, 0},
        {"TwoAudioNoVideo", "open_two_audio.mka",
         AudioSource(1) + " -map 0:a -map 0:a -c:a mp2", true, "matroska,webm", "matroska",
         {-1, -1}, -1, 1},
        {"SubtitleBesideAudioAndVideo", "open_subtitled.mkv",
         kAv + " -i " + srt + " -map 0 -map 1 -map 2 -c:v mpeg4 -c:a mp2 -c:s ass", true,
         "matroska,webm", "matroska", {1, -1, -1}, 0, 1},
        // A raw elementary stream: no muxer is named like the demuxer, so
        // the extension decides, and ".vid" belongs to no muxer.
        {"RawMpeg2ByExtension", "open_raw.m2v", VideoSource(1) + " -c:v mpeg2video -f mpeg2video",
         true, "mpegvideo", "mpeg2video", {1}, 0, -1},
        {"RawMpeg2WithUnknownExtension", "open_raw.vid",
         VideoSource(1) + " -c:v mpeg2video -f mpeg2video", false, "mpegvideo", nullptr, {}, 0, -1},
        {"OnlySubtitles", "open_subtitle_only.mkv", "-i " + srt + " -c:s ass", false,
         "matroska,webm", nullptr, {}, -1, -1},
        {"NoStreams", "open_no_streams.ffmeta", AudioSource(1) + " -f ffmetadata", false,
         "ffmetadata", nullptr, {}, -1, -1},
    };
}

// The prepared output is complete enough for its muxer to write a header.
void ExpectMuxerAcceptsHeader(AVFormatContext* output, const std::string& name) {
    const std::string path = TempDir() + "/open_header_" + name;
    // A failed ASSERT returns from this helper but not from the test that called it, so nothing
    // that relies on the header should follow the call.
    ASSERT_GE(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    // Success may be 0 or a positive value, depending on when the muxer initialised its streams,
    // so the check is for a non-negative result.
    EXPECT_GE(avformat_write_header(output, nullptr), 0);
}

class OpenInput : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenInput, PreparesEveryStream) {
    const OpenCase& c = GetParam();
    const std::string path = Fixture(c.fixture, c.ffmpeg_args);
    // An empty path also makes Open fail, so without this check a refusal row could pass although
    // its fixture was never made.
    ASSERT_FALSE(path.empty());
    Cutter cutter;
    const HRESULT hr = cutter.Open(path);
    // The indexes are compared before the branch because they are expected for refused inputs as
    // well.
    EXPECT_EQ(cutter->engine.VideoStream(), c.video_index);
    EXPECT_EQ(cutter->engine.AudioStream(), c.audio_index);
    if (!c.opens) {
        EXPECT_EQ(hr, kerf::kCutterFailure);
        ExpectEmpty(*cutter);
        return;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(cutter.Format(), c.input_format);
    ASSERT_NE(cutter->engine.Output(), nullptr);
    EXPECT_STREQ(cutter->engine.Output()->oformat->name, c.output_format);
    // The three counts are asserted before the loop, which indexes all of these arrays by the
    // length of c.modes.
    ASSERT_EQ(cutter->engine.Input()->nb_streams, c.modes.size());
    ASSERT_EQ(cutter->engine.Output()->nb_streams, c.modes.size());
    ASSERT_EQ(cutter->engine.StreamCount(), c.modes.size());
    for (size_t i = 0; i < c.modes.size(); ++i) {
        const kerf::StreamMapEntry& entry = *cutter->engine.Stream(i);
        SCOPED_TRACE("stream " + std::to_string(i));
        EXPECT_EQ(entry.mode, c.modes[i]);
        EXPECT_EQ(entry.output_index, LONG(i));
        EXPECT_EQ(cutter->engine.Output()->streams[i]->codecpar->codec_type,
                  cutter->engine.Input()->streams[i]->codecpar->codec_type);
        // Re-encodable streams have both codecs open; copied ones neither.
        const bool reencoded = entry.mode == kerf::kModeReencode;
        EXPECT_EQ(avcodec_is_open(entry.out_codec.get()) != 0, reencoded);
        EXPECT_EQ(avcodec_is_open(entry.in_codec.get()) != 0, reencoded);
        // Copied streams have an encoder context too, just not an open one, so the type can be
        // read from it in either mode.
        const bool audio = entry.out_codec->codec_type == AVMEDIA_TYPE_AUDIO;
        // In the .mov row both streams are re-encoded, but only stream 1 is audio and gets an
        // audio part. In the .mp4 row the audio is copied, so neither stream has one.
        EXPECT_EQ(cutter->engine.AudioPart(i) != nullptr, reencoded && audio);
    }
    // Comes last because writing the header lets the muxer change the output, time bases included,
    // which would disturb the checks above. The label makes the file name differ from case to
    // case.
    ExpectMuxerAcceptsHeader(cutter->engine.Output(), std::string(c.label) + ".out");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OpenInput, testing::ValuesIn(OpenCases()),
                         [](const testing::TestParamInfo<OpenCase>& info) {
                             // The label becomes part of the test's name, so it must be unique in
                             // the table and made of letters, digits and underscores.
                             return std::string(info.param.label);
                         });

// ---- Names that must fail like a missing file ----

std::string FixturePath(const char* name) {
    // Looks the arguments up in the table, so a test that needs this file gets it built exactly as
    // the table row does.
    for (const OpenCase& c : OpenCases())
        if (std::string(c.fixture) == name) return Fixture(c.fixture, c.ffmpeg_args);
    // An unknown name gives an empty path, which Open refuses, so a misspelt fixture name shows up
    // as a failure in the calling test.
    return "";
}

TEST(OpenFailure, NamesThatAreNotLocalMediaFilesLeaveTheObjectEmpty) {
    const std::string media = FixturePath("open_mpeg2_mp2.mpg");
    ASSERT_FALSE(media.empty());
    const std::string text = TempDir() + "/open_not_media.dat";
    std::ofstream(text) << "these bytes are no media file\n";
    struct stat st;
    const long size = stat(media.c_str(), &st) == 0 ? long(st.st_size) : 0;
    // The concat and subfile names wrap a file that opens by its plain name, with subfile spanning
    // its full size. Their failure therefore comes from the form of the name, not from unreadable
    // media.
    const std::vector<std::string> names = {
        "",
        TempDir() + "/open_missing.mpg",
        TempDir(),  // a directory
        text,
        "concat:" + media + "|" + media,
        "subfile,,start,0,end," + std::to_string(size) + ",,:" + media,
        "pipe:0",
        "http://127.0.0.1:9/open.mpg",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Cutter cutter;
        // A good input goes first so that the failing Open has something to clear. On a fresh
        // object the checks below would hold even if a failure left old state behind.
        EXPECT_EQ(cutter.Open(media), S_OK);
        EXPECT_EQ(cutter.Open(name), kerf::kCutterFailure);
        ExpectEmpty(*cutter);
        EXPECT_EQ(cutter.Duration(), 0.0);
        EXPECT_EQ(cutter.Format(), "");
    }
}

TEST(OpenFailure, NullNameFails) {
    Cutter cutter;
    EXPECT_EQ(cutter->Open(nullptr), kerf::kCutterFailure);
    ExpectEmpty(*cutter);
    // Nothing was opened before, so both indexes still say "no stream". After a file that was read
    // and then refused they may hold real indexes.
    EXPECT_EQ(cutter->engine.VideoStream(), -1);
    EXPECT_EQ(cutter->engine.AudioStream(), -1);
}

// ---- What a prepared output holds ----

TEST(OpenOutput, ProgramStreamMuxingValues) {
    Cutter cutter;
    ASSERT_EQ(cutter.Open(FixturePath("open_mpeg2_mp2.mpg")), S_OK);
    int64_t preload = 0;
    // Asserted because a lookup that fails would leave preload at 0 and hide the reason. The value
    // is in microseconds, so 500000 is half a second.
    ASSERT_GE(av_opt_get_int(cutter->engine.Output()->priv_data, "preload", 0, &preload), 0);
    EXPECT_EQ(preload, 500000);
    // The product 0.7f * 1000000 is about 699999.988 in double and truncates to 699999. Rounded to
    // float it would be 700000, so the type used for the calculation matters.
    EXPECT_EQ(cutter->engine.Output()->max_delay, 699999);  // 0.7f is 0.69999998...
}

TEST(OpenOutput, CopiesFileMetadata) {
    const std::string path =
        Fixture("open_tagged.mkv", kAv + " -c:v mpeg4 -c:a mp2 -metadata title=Harbour "
                                         "-metadata artist=Someone -metadata genre=News "
                                         "-metadata date=2007 -metadata description=unlisted");
    Cutter cutter;
    ASSERT_EQ(cutter.Open(path), S_OK);
    const AVDictionary* metadata = cutter->engine.Output()->metadata;
    // Gives missing keys a visible text, so a failed comparison prints something readable and
    // absence can be tested like any other value.
    const auto value = [&](const char* key) {
        const AVDictionaryEntry* e = av_dict_get(metadata, key, nullptr, 0);
        return e ? std::string(e->value) : std::string("(none)");
    };
    EXPECT_EQ(value("title"), "Harbour");
    EXPECT_EQ(value("artist"), "Someone");
    EXPECT_EQ(value("genre"), "News");
    EXPECT_EQ(value("date"), "2007");
    // The input was given this tag as well; it is expected to be dropped because it is not among
    // the keys that are carried over.
    EXPECT_EQ(value("description"), "(none)");
}

// The output streams carry parameters of their own: the muxer reads them
// when the header is written.
TEST(OpenOutput, OutputStreamsOwnTheirParameters) {
    Cutter cutter;
    ASSERT_EQ(cutter.Open(FixturePath("open_subtitled.mkv")), S_OK);
    for (unsigned i = 0; i < cutter->engine.Output()->nb_streams; ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        const AVCodecParameters* in = cutter->engine.Input()->streams[i]->codecpar;
        const AVCodecParameters* out = cutter->engine.Output()->streams[i]->codecpar;
        EXPECT_EQ(out->codec_id, in->codec_id);
        // Equal sizes are required before the memcmp below, which reads that many bytes from both
        // buffers.
        ASSERT_EQ(out->extradata_size, in->extradata_size);
        if (in->extradata_size > 0) {
            // The buffers must be distinct: each context frees its own parameters, so a shared one
            // would be freed twice.
            EXPECT_NE(out->extradata, in->extradata);
            EXPECT_EQ(std::memcmp(out->extradata, in->extradata, size_t(in->extradata_size)), 0);
        }
    }
    const AVStream* video = cutter->engine.Output()->streams[0];
    EXPECT_EQ(video->codecpar->width, 320);
    EXPECT_EQ(video->codecpar->height, 240);
    // The stream clock of 1/1000 is no frame rate an encoder can use.
    EXPECT_EQ(av_cmp_q(video->time_base, AVRational{1, 25}), 0);
    // global_quality is counted in lambda units, so quantiser 8 is stored as 8 * 118 = 944.
    EXPECT_EQ(cutter->engine.Stream(0)->out_codec->global_quality, 8 * FF_QP2LAMBDA);
    const AVStream* audio = cutter->engine.Output()->streams[1];
    EXPECT_EQ(audio->codecpar->sample_rate, 48000);
    EXPECT_EQ(audio->codecpar->ch_layout.nb_channels, 1);
}

TEST(OpenOutput, Mp2InMovIsPreparedAsMp3) {
    Cutter cutter;
    ASSERT_EQ(cutter.Open(FixturePath("open_mpeg4_mp2.mov")), S_OK);
    const kerf::StreamMapEntry& audio = *cutter->engine.Stream(1);
    ASSERT_EQ(audio.mode, kerf::kModeReencode);
    EXPECT_EQ(audio.out_codec->codec_id, AV_CODEC_ID_MP3);
    // The decoder keeps the input's codec while the encoder and the output stream have the new
    // one, so packets change from MP2 to MP3 between the two contexts.
    EXPECT_EQ(audio.in_codec->codec_id, AV_CODEC_ID_MP2);
    EXPECT_EQ(cutter->engine.Output()->streams[1]->codecpar->codec_id, AV_CODEC_ID_MP3);
    ASSERT_NE(cutter->engine.AudioPart(1), nullptr);
    EXPECT_EQ(cutter->engine.AudioPart(1)->FifoCapacity(), 0x40000);
    // One tick is one sample at 48 kHz, so audio timestamps in this stream count samples.
    EXPECT_EQ(av_cmp_q(cutter->engine.Output()->streams[1]->time_base, AVRational{1, 48000}), 0);
}

// ---- Open called again ----

// A host's decision object that keeps every packet where it is.
class KeepAll : public CDeleteIntervalBase {
public:
    HRESULT STDMETHODCALLTYPE MapTime(double time, double* new_time) override {
        *new_time = time;
        return S_OK;
    }
};

// An object that offers IUnknown only.
class PlainUnknown : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        // The result is already null at this point, so a refused query leaves no stale pointer
        // with the caller.
        if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Counts down without deleting, because the test keeps this object on the stack.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Starts with the test's own reference; a count of 1 later means that whatever the cutter took
    // was given back.
    ULONG refs = 1;
};

// Reads the count without changing it: AddRef raises it by one and Release returns the value after
// lowering it again. The caller must hold a reference, or this Release would destroy the object.
ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

TEST(OpenAgain, ReplacesTheFirstInputAndDropsTheProvider) {
    Cutter cutter;
    ASSERT_EQ(cutter.Open(FixturePath("open_mpeg2_mp2_ac3.ts")), S_OK);
    KeepAll* provider = new KeepAll;
    EXPECT_EQ(cutter->SetDeleteIntervalInterface(provider), S_OK);
    // One reference is the test's and one the cutter's.
    EXPECT_EQ(References(provider), 2u);
    ASSERT_EQ(cutter.Open(FixturePath("open_mpeg4_mp3.avi")), S_OK);
    EXPECT_EQ(cutter->interval_provider, nullptr);
    // Back to the test's own reference, so the second Open released the provider and did not
    // merely clear its pointer.
    EXPECT_EQ(References(provider), 1u);
    provider->Release();
    EXPECT_EQ(cutter.Format(), "avi");
    EXPECT_STREQ(cutter->engine.Output()->oformat->name, "avi");
    EXPECT_EQ(cutter->engine.Output()->nb_streams, 2u);
    EXPECT_EQ(cutter->engine.StreamCount(), 2u);
    // The transport stream opened first has audio index 2, so 1 shows that the index was found
    // anew for the second input.
    EXPECT_EQ(cutter->engine.AudioStream(), 1);
}

TEST(OpenAgain, StopsARunningCutFirst) {
    // Five seconds of media rather than one give the worker more to do, so the run is likely to be
    // still going when the second Open arrives.
    const std::string source = Fixture(
        "open_during_run.mpg", VideoSource(5) + " " + AudioSource(5) + " -c:v mpeg2video -c:a mp2");
    Cutter cutter;
    ASSERT_EQ(cutter.Open(source), S_OK);
    ASSERT_EQ(cutter->Save(Bstr::FromMultiByte(TempDir() + "/open_during_run_out.mpg")), S_OK);
    ASSERT_EQ(cutter.Open(FixturePath("open_mpeg4_mp3.avi")), S_OK);
    // Both must be false once Open has returned: the old worker would otherwise go on using
    // contexts that Open has replaced.
    EXPECT_FALSE(cutter->engine.WorkerStarted());
    EXPECT_FALSE(cutter->engine.RunInProgress());
    EXPECT_EQ(cutter.Format(), "avi");
    EXPECT_EQ(cutter->engine.StreamCount(), 2u);
}

TEST(OpenAgain, ReleaseTwiceIsHarmless) {
    Cutter cutter;
    ASSERT_EQ(cutter.Open(FixturePath("open_mpeg4_mp3.avi")), S_OK);
    // An empty string means there was no error to report. The second call finds nothing left to
    // free and must give the same answer.
    EXPECT_EQ(cutter->engine.FinishClose(false), "");
    EXPECT_EQ(cutter->engine.FinishClose(false), "");
    ExpectEmpty(*cutter);
    EXPECT_EQ(cutter->engine.VideoStream(), 0);  // kept
    EXPECT_EQ(cutter->engine.AudioStream(), 1);
}

// ---- Properties ----

TEST(Properties, BeforeOpen) {
    Cutter cutter;
    EXPECT_EQ(cutter.Duration(), 0.0);
    EXPECT_EQ(cutter.Format(), "");
    EXPECT_EQ(cutter->get_Format(nullptr), S_OK);
}

TEST(Properties, AfterOpenAgreeWithFfprobe) {
    const std::string path = FixturePath("open_mpeg1_mp2.mpg");
    int status = 0;
    // The csv=p=0 option drops the section name, leaving a bare number that strtod can read.
    const std::string probed = RunCommand(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 " + ShellQuote(path), &status);
    ASSERT_EQ(status, 0);
    Cutter cutter;
    ASSERT_EQ(cutter.Open(path), S_OK);
    // ffprobe prints six decimals, so agreement to a microsecond is as close as its text allows.
    EXPECT_NEAR(cutter.Duration(), std::strtod(probed.c_str(), nullptr), 1e-6);
    EXPECT_EQ(cutter.Format(), "mpeg");
    EXPECT_EQ(cutter->get_Format(nullptr), S_OK);
}

// Every getter returns S_OK and writes nothing through a null pointer,
// before an Open and after one.
TEST(Properties, NullOutPointersAreLeftAlone) {
    Cutter cutter;
    // Both passes use the same cutter; the second opens an input first, so the getters are tried
    // with and without a value to give.
    for (const bool opened : {false, true}) {
        if (opened) {
            ASSERT_EQ(cutter.Open(FixturePath("open_mpeg1_mp2.mpg")), S_OK);
        }
        EXPECT_EQ(cutter->get_Progress(nullptr), S_OK) << opened;
        EXPECT_EQ(cutter->get_Duration(nullptr), S_OK) << opened;
        EXPECT_EQ(cutter->get_Format(nullptr), S_OK) << opened;
    }
}

// ---- The interval provider ----

TEST(IntervalProvider, NullAndForeignObjectsLeaveNoProvider) {
    Cutter cutter;
    EXPECT_EQ(cutter->SetDeleteIntervalInterface(nullptr), S_OK);
    EXPECT_EQ(cutter->interval_provider, nullptr);
    PlainUnknown plain;
    // The object refuses the query for the interval interface, yet the call still reports S_OK. A
    // host cannot tell from the result that no provider was set.
    EXPECT_EQ(cutter->SetDeleteIntervalInterface(&plain), S_OK);
    EXPECT_EQ(cutter->interval_provider, nullptr);
    EXPECT_EQ(plain.refs, 1u);
}

TEST(IntervalProvider, HoldsOneReferenceUntilReplaced) {
    Cutter cutter;
    KeepAll* first = new KeepAll;
    KeepAll* second = new KeepAll;
    EXPECT_EQ(cutter->SetDeleteIntervalInterface(first), S_OK);
    // The cast gives the address of the interface part of the object, which is what the cutter
    // stores.
    EXPECT_EQ(cutter->interval_provider, static_cast<IDeleteInterval*>(first));
    EXPECT_EQ(References(first), 2u);
    EXPECT_EQ(cutter->SetDeleteIntervalInterface(second), S_OK);
    EXPECT_EQ(References(first), 1u);
    EXPECT_EQ(References(second), 2u);
    // Passing null is the way to drop a provider without closing: the pointer is cleared and the
    // held reference released.
    EXPECT_EQ(cutter->SetDeleteIntervalInterface(nullptr), S_OK);
    EXPECT_EQ(cutter->interval_provider, nullptr);
    EXPECT_EQ(References(second), 1u);
    // These give up the test's own references, the last ones left, and so destroy both objects.
    first->Release();
    second->Release();
}

}  // namespace
