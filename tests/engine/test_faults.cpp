// Faults of the output and of output names, one table row each, judged at
// the component (Save's and Close's results, the error information's
// description) and at kerfcut (exit status, message words, what is left
// under the output's name): full disks, a file size limit, /dev/full,
// the input named with "file:", names of other protocols, and outputs
// that are no file to write (a FIFO, a directory, a read-only file).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "media_fixtures.h"
#include "media_file_name.h"
#include "reliability.h"

namespace kerf::test {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& words) {
    return text.find(words) != std::string::npos;
}

struct KerfcutResult {
    int status = -1;
    std::string said;  // stdout and stderr
};

// Runs kerfcut through the shell: `prefix` goes before the command,
// `suffix` after its arguments (a pipe, say).
KerfcutResult Kerfcut(const std::string& arguments, const std::string& prefix = "",
                      const std::string& suffix = "") {
    KerfcutResult r;
#ifdef KERFCUT_PATH
    r.said = RunCommand("bash -c " + ShellQuote("set -o pipefail; " + prefix + ShellQuote(KERFCUT_PATH) + " --quiet " +
                                              arguments + " 2>&1" + suffix + "; echo status=$?"));
    const size_t at = r.said.rfind("status=");
    if (at != std::string::npos) {
        r.status = std::atoi(r.said.c_str() + at + 7);
        r.said.erase(at);
    }
#else
    (void)arguments, (void)prefix, (void)suffix;
#endif
    return r;
}

// A cut made through the component as a host makes it: Save's result when
// it fails, else Close's once the run has ended, with the description of
// the error information the failing call left.
struct ComponentResult {
    HRESULT hr = E_FAIL;
    std::string description;
};

ComponentResult CutThroughComponent(const std::string& input, const std::string& output) {
    ComponentResult r;
    HeldCutter cutter;
    if (cutter.Open(input) != S_OK) {
        r.description = "Open failed: " + ErrorDescription();
        return r;
    }
    cutter.SetCuts({{1.0, 2.0}});
    r.hr = cutter.Save(output);
    if (r.hr == S_OK) {
        cutter.WaitForEnd();
        r.hr = cutter->Close();
    }
    if (FAILED(r.hr)) r.description = ErrorDescription();
    return r;
}

// ---- Full disks ----

struct Container {
    const char* name;
    const char* extension;
    const char* codecs;
};

const Container kContainers[] = {
    {"Ts", "ts", "-c:v mpeg2video -g 12 -c:a mp2"},
    {"Mov", "mov", "-c:v mpeg4 -g 12 -c:a mp2"},
    {"Mkv", "mkv", "-c:v mpeg2video -g 12 -c:a mp2"},
};

// About 10 MB: more than any of the small disks below holds. Bit-exact, so
// that the rows sharing it, which may make it at the same time in a fresh
// build, all see the same bytes (Matroska otherwise writes random ids).
std::string LargeInput(const Container& c) {
    return Fixture(std::string("faults_large.") + c.extension,
                   VideoSource(6, "640x360") + " " + AudioSource(6) +
                       " -vf noise=alls=20:allf=t -q:v 3 -fflags +bitexact " + c.codecs);
}

// A 3 MB tmpfs mounted on a fresh folder for the length of a scope; root only.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& folder) : folder_(folder) {
        mounted_ = geteuid() == 0 && mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=3m") == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

// A file size limit for this process and the commands it starts, with
// SIGXFSZ ignored: writing past it fails with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit previous_;
    void (*previous_handler_)(int);
};

enum class DiskKind { kSmallTmpfs, kFileSizeLimit, kDevFull };

struct DiskFault {
    const char* name;
    DiskKind kind;
    const char* reason;  // the system's words
};

const DiskFault kDiskFaults[] = {
    {"SmallTmpfs", DiskKind::kSmallTmpfs, "No space left on device"},
    {"FileSizeLimit", DiskKind::kFileSizeLimit, "File too large"},
    {"DevFull", DiskKind::kDevFull, "No space left on device"},
};

// The figure of "after 1.8 MB" in a description; -1 when it names none.
double MegabytesNamed(const std::string& description) {
    const size_t at = description.find("after ");
    if (at == std::string::npos) return -1;
    double megabytes = -1;
    char unit[3] = {};
    if (std::sscanf(description.c_str() + at, "after %lf %2s", &megabytes, unit) != 2) return -1;
    return std::string(unit) == "kB" ? megabytes / 1000 : megabytes;
}

class FullDisk : public testing::TestWithParam<std::tuple<DiskFault, Container>> {};

TEST_P(FullDisk, CutFailsAndSaysWhy) {
    const auto& [fault, container] = GetParam();
    const std::string input = LargeInput(container);
    ASSERT_FALSE(input.empty());
    const std::string md5 = Md5(input);
    const std::string folder =
        FreshFolder(std::string("faults_disk_") + fault.name + "_" + container.name);
    SmallDisk disk(folder);
    if (fault.kind == DiskKind::kSmallTmpfs && !disk.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here; FileSizeLimit covers a full disk";
    const std::string output = fault.kind == DiskKind::kDevFull
                                   ? "/dev/full"
                                   : folder + "/out." + container.extension;
    std::unique_ptr<FileSizeLimit> limit;
    if (fault.kind == DiskKind::kFileSizeLimit) limit = std::make_unique<FileSizeLimit>(2000000);

    const ComponentResult component = CutThroughComponent(input, output);
    EXPECT_EQ(component.hr, kCutterFailure) << component.description;
    EXPECT_TRUE(Contains(component.description, fault.reason)) << component.description;
    EXPECT_TRUE(Contains(component.description, "writing the output failed") ||
                Contains(component.description, "header could not be written"))
        << component.description;
    // The bytes named are those that reached the file, not those still on
    // their way to it when the write failed.
    if (fault.kind == DiskKind::kFileSizeLimit) {
        EXPECT_LE(MegabytesNamed(component.description), 2.0) << component.description;
    }
    if (fault.kind != DiskKind::kDevFull) fs::remove(output);

    const KerfcutResult kerfcut =
        Kerfcut("--cut 1-2 " + ShellQuote(input) + " " + ShellQuote(output));
    EXPECT_EQ(kerfcut.status, 1) << kerfcut.said;
    EXPECT_TRUE(Contains(kerfcut.said, fault.reason)) << kerfcut.said;
    limit.reset();
    if (fault.kind != DiskKind::kDevFull) {
        EXPECT_TRUE(Contains(kerfcut.said, "was not written")) << kerfcut.said;
        EXPECT_EQ(Listing(folder), std::set<std::string>{})
            << "no file under the output's name, no temporary file left";
    } else {
        struct stat st;
        EXPECT_TRUE(stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) << "the device stays";
    }
    EXPECT_EQ(Md5(input), md5);
}

INSTANTIATE_TEST_SUITE_P(Table, FullDisk,
                         testing::Combine(testing::ValuesIn(kDiskFaults), testing::ValuesIn(kContainers)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

// ---- Names: the file the name opens, by the file layer's rules ----

std::string SmallInput() {
    return Fixture("faults_small.ts",
                   VideoSource(3) + " " + AudioSource(3) + " -c:v mpeg2video -g 12 -c:a mp2");
}

// Makes the input a.ts in `folder`; the names are read in that folder.
struct NameFault {
    const char* name;
    // The names handed to Open and Save (kerfcut's INPUT and OUTPUT), given
    // the folder's absolute path.
    std::function<std::pair<std::string, std::string>(const std::string& folder)> names;
    const char* open_words;  // what a failed Open says; nullptr: Open succeeds
    const char* save_words;  // what the failed Save (and kerfcut) says
    const char* not_words;   // what the description must not say, or nullptr
};

using Names = std::pair<std::string, std::string>;

const NameFault kNameFaults[] = {
    {"OutputFilePrefix", [](auto&) { return Names{"a.ts", "file:a.ts"}; }, nullptr, "it is the input file", nullptr},
    {"OutputFilePrefixDotSlash", [](auto&) { return Names{"a.ts", "file:./a.ts"}; }, nullptr,
     "it is the input file", nullptr},
    {"OutputFilePrefixAbsolute", [](auto& folder) { return Names{"a.ts", "file:" + folder + "/a.ts"}; },
     nullptr, "it is the input file", nullptr},
    {"InputFilePrefix", [](auto&) { return Names{"file:a.ts", "a.ts"}; }, nullptr, "it is the input file", nullptr},
    {"BothFilePrefix", [](auto&) { return Names{"file:a.ts", "file:./a.ts"}; }, nullptr,
     "it is the input file", nullptr},
    {"OutputPipe", [](auto&) { return Names{"a.ts", "pipe:1"}; }, nullptr, "not a local file name", nullptr},
    {"OutputHttp", [](auto&) { return Names{"a.ts", "http://127.0.0.1:9/b.ts"}; }, nullptr,
     "not a local file name", nullptr},
    {"OutputConcat", [](auto&) { return Names{"a.ts", "concat:b.ts|c.ts"}; }, nullptr,
     "not a local file name", nullptr},
    {"OutputSubfile", [](auto&) { return Names{"a.ts", "subfile,,start,0,end,0,:b.ts"}; }, nullptr,
     "not a local file name", nullptr},
    {"OutputUpperCaseFile", [](auto&) { return Names{"a.ts", "FILE:b.ts"}; }, nullptr,
     "not a local file name", nullptr},
    // A drive letter names no protocol: the name is a file name (which
    // this system's file layer cannot open).
    {"OutputDriveLetter", [](auto&) { return Names{"a.ts", "C:/no/such/b.ts"}; }, nullptr, "cannot write",
     "not a local file name"},
    {"InputPipe", [](auto&) { return Names{"pipe:0", "b.ts"}; }, "not a local file name", nullptr, nullptr},
    {"InputConcat", [](auto&) { return Names{"concat:a.ts|a.ts", "b.ts"}; }, "not a local file name", nullptr,
     nullptr},
};

void PrintTo(const NameFault& c, std::ostream* os) { *os << c.name; }

// Runs a scope in `folder` as the working folder.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

class NameFaults : public testing::TestWithParam<NameFault> {};

TEST_P(NameFaults, RefusedWithTheReasonAndTheInputIsUnchanged) {
    const NameFault& c = GetParam();
    const std::string source = SmallInput();
    const std::string folder = FreshFolder(std::string("faults_name_") + c.name);
    fs::copy_file(source, folder + "/a.ts");
    const std::string md5 = Md5(folder + "/a.ts");
    const auto [input, output] = c.names(folder);
    {
        InFolder here(folder);
        HeldCutter cutter;
        const HRESULT opened = cutter.Open(input);
        if (c.open_words) {
            EXPECT_EQ(opened, kCutterFailure);
            const std::string said = ErrorDescription();
            EXPECT_TRUE(Contains(said, c.open_words)) << said;
        } else {
            ASSERT_EQ(opened, S_OK) << ErrorDescription();
            cutter.SetCuts({{1.0, 2.0}});
            EXPECT_EQ(cutter.Save(output), kCutterFailure);
            const std::string said = ErrorDescription();
            EXPECT_TRUE(Contains(said, c.save_words)) << said;
            if (c.not_words) {
                EXPECT_FALSE(Contains(said, c.not_words)) << said;
            }
        }
    }
    EXPECT_EQ(Md5(folder + "/a.ts"), md5) << "the component left the input alone";
    EXPECT_EQ(Listing(folder), std::set<std::string>{"a.ts"});

    const KerfcutResult kerfcut =
        Kerfcut("--cut 1-2 " + ShellQuote(input) + " " + ShellQuote(output), "cd " + ShellQuote(folder) + " && ");
    EXPECT_EQ(kerfcut.status, 1) << kerfcut.said;
    EXPECT_TRUE(Contains(kerfcut.said, c.open_words ? "cannot open" : c.save_words)) << kerfcut.said;
    EXPECT_EQ(Md5(folder + "/a.ts"), md5) << "kerfcut left the input alone";
    EXPECT_EQ(Listing(folder), std::set<std::string>{"a.ts"});
}

INSTANTIATE_TEST_SUITE_P(Table, NameFaults, testing::ValuesIn(kNameFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Outputs that are no file to write: kerfcut names what they are ----

struct OutputFault {
    const char* name;
    // Makes what the case needs in `folder`; returns the output name.
    std::function<std::string(const std::string& folder)> make;
    const char* prefix;  // before the command (another user, say)
    const char* suffix;  // after it (a pipe, say)
    int status;
    const char* words;   // what kerfcut says; nullptr: nothing
};

void PrintTo(const OutputFault& c, std::ostream* os) { *os << c.name; }

// As root every file is writable: the read-only case runs as nobody.
const char* AsNobody() {
    return geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

const OutputFault kOutputFaults[] = {
    {"Fifo",
     [](const std::string& folder) {
         mkfifo((folder + "/fifo.ts").c_str(), 0600);
         return folder + "/fifo.ts";
     },
     "", "", 1, "it is a pipe, not a file"},
    {"Directory",
     [](const std::string& folder) {
         fs::create_directory(folder + "/sub.ts");
         return folder + "/sub.ts";
     },
     "", "", 1, "it is a directory"},
    {"ReadOnlyFile",
     [](const std::string& folder) {
         std::ofstream(folder + "/locked.ts") << "old";
         fs::permissions(folder + "/locked.ts", fs::perms::owner_read | fs::perms::group_read |
                                                    fs::perms::others_read);
         fs::permissions(folder, fs::perms::all);
         return folder + "/locked.ts";
     },
     nullptr, "", 1, "it is a file that cannot be written (Permission denied)"},
    {"StdoutOnAPipe", [](const std::string&) { return std::string("/dev/stdout"); }, "", " | cat", 1,
     "it is a pipe, not a file"},
    // A device is written in place, and its name says nothing about the
    // container: no warning.
    {"DevNull", [](const std::string&) { return std::string("/dev/null"); }, "", "", 0, nullptr},
};

class OutputFaults : public testing::TestWithParam<OutputFault> {};

TEST_P(OutputFaults, KerfcutNamesWhatTheOutputIs) {
    const OutputFault& c = GetParam();
    const std::string input = SmallInput();
    const std::string folder = FreshFolder(std::string("faults_output_") + c.name);
    const std::string output = c.make(folder);
    const auto before = Listing(folder);
    const KerfcutResult r = Kerfcut("--cut 1-2 " + ShellQuote(input) + " " + ShellQuote(output),
                                    c.prefix ? c.prefix : AsNobody(), c.suffix);
    EXPECT_EQ(r.status, c.status) << r.said;
    if (c.words)
        EXPECT_TRUE(Contains(r.said, "cannot write '" + output + "': " + c.words)) << r.said;
    else
        EXPECT_EQ(r.said, "");
    EXPECT_EQ(Listing(folder), before) << "nothing written beside it";
    struct stat st;
    EXPECT_TRUE(stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode)) << "the device stays";
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFaults, testing::ValuesIn(kOutputFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The component's report ----

// A script host passes EXCEPINFO: a failing member fills it from the error
// information and answers DISP_E_EXCEPTION, with the member's code.
TEST(FaultReport, InvokeHandsTheDescriptionToScriptHosts) {
    HeldCutter cutter;
    VARIANT name;
    VariantInit(&name);
    V_VT(&name) = VT_BSTR;
    V_BSTR(&name) = BstrFromNarrow((TempDir() + "/faults_missing.ts").c_str());
    DISPPARAMS params = {&name, nullptr, 1, 0};
    EXCEPINFO exception = {};
    EXPECT_EQ(cutter->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &exception, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, kCutterFailure);
    std::string description;
    for (UINT i = 0; i < SysStringLen(exception.bstrDescription); ++i)
        description += char(exception.bstrDescription[i]);
    EXPECT_EQ(description, "cannot open the input '" + TempDir() +
                               "/faults_missing.ts': No such file or directory");
    EXPECT_GT(SysStringLen(exception.bstrSource), 0u);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    // Without EXCEPINFO the member's own result stands.
    EXPECT_EQ(cutter->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              kCutterFailure);
    VariantClear(&name);
}

// Close reports a failed run once, and a successful one leaves no
// error information behind.
TEST(FaultReport, CloseReportsAFailedRunOnce) {
    const std::string input = LargeInput(kContainers[0]);
    HeldCutter cutter;
    ASSERT_EQ(cutter.Open(input), S_OK);
    ASSERT_EQ(cutter.Save("/dev/full"), S_OK);
    cutter.WaitForEnd();
    EXPECT_EQ(cutter->Close(), kCutterFailure);
    EXPECT_EQ(ErrorDescription(), "writing the output failed at its start: No space left on device");
    EXPECT_EQ(cutter->Close(), S_OK) << "the run was reported";
    EXPECT_EQ(ErrorDescription(), "");

    ASSERT_EQ(cutter.Open(input), S_OK);
    ASSERT_EQ(cutter.Save(TempDir() + "/faults_fine.ts"), S_OK);
    cutter.WaitForEnd();
    EXPECT_EQ(cutter->Close(), S_OK);
    EXPECT_EQ(ErrorDescription(), "");
}

// The run's warnings reach the host through the run report, each once.
TEST(FaultReport, WarningsReachTheRunReport) {
    HeldCutter cutter;
    cutter->engine.Status().Warn("the input had unreadable data near 25.3 s");
    cutter->engine.Status().Warn("the input had unreadable data near 25.3 s");
    cutter->engine.Status().Warn("the input had unreadable data near 40.0 s");
    IKerfmarkRunReport* report = nullptr;
    ASSERT_EQ(cutter->QueryInterface(IID_IKerfmarkRunReport, reinterpret_cast<void**>(&report)), S_OK);
    BSTR text = nullptr;
    ASSERT_EQ(report->GetWarnings(&text), S_OK);
    std::string said;
    for (UINT i = 0; i < SysStringLen(text); ++i) said += char(text[i]);
    EXPECT_EQ(said,
              "the input had unreadable data near 25.3 s\nthe input had unreadable data near 40.0 s\n");
    SysFreeString(text);
    report->Release();
}

struct StatusCase {
    const char* name;
    std::function<void(RunStatus&)> record;
    const char* sentence;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

const StatusCase kStatusCases[] = {
    {"NoFailure", [](RunStatus&) {}, ""},
    {"WriteError",
     [](RunStatus& s) { s.Fail(RunStage::kWritingOutput, AVERROR(ENOSPC), AfterBytes(20971520)); },
     "writing the output failed after 21.0 MB: No space left on device"},
    {"FirstFailureKept",
     [](RunStatus& s) {
         s.Fail(RunStage::kReadingInput, AVERROR(EIO), "near 25.3 s");
         s.Fail(RunStage::kWritingOutput, AVERROR(ENOSPC), AfterBytes(412000));
     },
     "reading the input failed near 25.3 s: Input/output error"},
    {"RefusalsCounted",
     [](RunStatus& s) {
         for (int i = 0; i < 3; ++i) s.Fail(RunStage::kMuxerRefused, AVERROR(EINVAL));
     },
     "the container refused 3 packets, which are missing from the output: Invalid argument"},
    {"RefusalsBesideAWriteError",
     [](RunStatus& s) {
         s.Fail(RunStage::kClosingOutput, AVERROR(EIO), AfterBytes(0));
         s.Fail(RunStage::kMuxerRefused, AVERROR(EINVAL));
     },
     "closing the output failed at its start: Input/output error; the container refused 1 packet, "
     "which is missing from the output"},
    {"OutOfMemory", [](RunStatus& s) { s.Fail(RunStage::kOutOfMemory, 0); }, "the cut ran out of memory"},
};

class FaultSentences : public testing::TestWithParam<StatusCase> {};

TEST_P(FaultSentences, NameTheFirstFailure) {
    RunStatus status;
    GetParam().record(status);
    EXPECT_EQ(status.Sentence(), GetParam().sentence);
    EXPECT_EQ(status.Failed(), std::string(GetParam().sentence) != "");
    status.Reset();
    EXPECT_EQ(status.Sentence(), "");
    EXPECT_FALSE(status.StopsTheRun());
}

INSTANTIATE_TEST_SUITE_P(Table, FaultSentences, testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kerf::test
