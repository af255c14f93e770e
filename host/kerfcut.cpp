// kerfcut: removes intervals from a media file with the Kerfmarker
// component. It reaches the component only as any host does: it loads the
// module, asks its class object for a cutter, and drives it through
// IKerfmark, with its own IDeleteInterval deciding what survives.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "component_loader.h"
#include "cut_list.h"
#include "interval_provider.h"
#include "kerfmark_interfaces.h"
#include "refusal_reason.h"
#include "stream_report.h"

extern "C" {
#include <libavutil/log.h>
}

namespace kerfcut {
namespace {

const char kUsage[] =
    "usage: kerfcut [--cut A-B]... [--keep A-B]... [--edl FILE] [--quiet] INPUT OUTPUT\n"
    "       kerfcut --info INPUT\n"
    "\n"
    "Removes intervals from INPUT and writes what remains to OUTPUT, in the\n"
    "container family of INPUT.\n"
    "  --cut A-B    delete [A, B); may be repeated\n"
    "  --keep A-B   keep only the given intervals; may be repeated\n"
    "  --edl FILE   delete the intervals of an EDL file (types 0 and 3)\n"
    "  --quiet      no progress bar\n"
    "  --info       print the container, duration and streams of INPUT, and\n"
    "               what each stream would get\n"
    "Times are seconds (12.5) or [HH:]MM:SS[.frac] from the start of INPUT;\n"
    "an open end (A-) reaches to the end of INPUT.\n";

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::vector<Interval> cuts, keeps;
    std::string edl, input, output;
    bool quiet = false, info = false;
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "kerfcut: %s\n\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Parses the command line; returns -1 to go on, or an exit status.
int ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takes_value = arg == "--cut" || arg == "--keep" || arg == "--edl";
        if (takes_value && i + 1 >= argc) return UsageError(arg + " needs a value");
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (arg == "--info") {
            options.info = true;
        } else if (arg == "--edl") {
            options.edl = argv[++i];
        } else if (takes_value) {
            const std::string value = argv[++i];
            const auto range = ParseRange(value);
            if (!range) return UsageError("bad interval '" + value + "' (expected A-B or A-)");
            (arg == "--cut" ? options.cuts : options.keeps).push_back(*range);
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            return UsageError("unknown option " + arg);
        } else {
            if (arg == "--" && i + 1 < argc) {
                for (++i; i < argc; ++i) files.push_back(argv[i]);
                break;
            }
            files.push_back(arg);
        }
    }
    if (options.info) {
        if (files.size() != 1) return UsageError("--info takes exactly one INPUT");
        options.input = files[0];
        return -1;
    }
    if (files.size() != 2) return UsageError("expected INPUT and OUTPUT");
    if (!options.keeps.empty() && (!options.cuts.empty() || !options.edl.empty()))
        return UsageError("--keep cannot be combined with --cut or --edl");
    options.input = files[0];
    options.output = files[1];
    return -1;
}

// ---- Wide strings at the interface ----

class Bstr {
public:
    explicit Bstr(const std::string& narrow) {
        const int needed = MultiByteToWideChar(CP_THREAD_ACP, 0, narrow.data(), int(narrow.size()),
                                               nullptr, 0);
        value_ = SysAllocStringLen(nullptr, UINT(needed > 0 ? needed : 0));
        if (value_ && needed > 0)
            MultiByteToWideChar(CP_THREAD_ACP, 0, narrow.data(), int(narrow.size()), value_,
                                needed);
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }
    BSTR get() const { return value_; }

private:
    BSTR value_ = nullptr;
};

std::string Narrow(BSTR wide) {
    const int length = int(SysStringLen(wide));
    if (length == 0) return {};
    std::string out(size_t(WideCharToMultiByte(CP_THREAD_ACP, 0, wide, length, nullptr, 0,
                                               nullptr, nullptr)),
                    '\0');
    WideCharToMultiByte(CP_THREAD_ACP, 0, wide, length, out.data(), int(out.size()), nullptr,
                        nullptr);
    return out;
}

// ---- Diagnosis: the component reports one failure code, the user wants words ----

std::string DescribeInputProblem(const std::string& path) {
    struct stat st;
    if (path.empty()) return "empty file name";
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
    const std::string reason = RefusalReason(path);
    return reason.empty() ? "the component cannot prepare it for cutting" : reason;
}

std::string DescribeOutputProblem(const std::string& input, const std::string& output) {
    struct stat in_st, out_st;
    if (output.empty()) return "empty file name";
    if (stat(input.c_str(), &in_st) == 0 && stat(output.c_str(), &out_st) == 0 &&
        in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino)
        return "it is the input file";
    if (output.size() > 1023) return "file name too long";
    std::string dir = output.substr(0, output.find_last_of('/') + 1);
    if (dir.empty()) dir = ".";
    if (stat(dir.c_str(), &out_st) != 0) return "folder " + dir + ": " + std::strerror(errno);
    if (access(dir.c_str(), W_OK) != 0) return "folder " + dir + ": " + std::strerror(errno);
    return "the output file or its header could not be written";
}

// ---- Progress on a terminal ----

std::string Clock(double seconds) {
    const long s = long(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld", s / 60, s % 60);
    return text;
}

void DrawProgress(LONG percent, double elapsed) {
    constexpr int kWidth = 30;
    const int filled = int(percent) * kWidth / 100;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kWidth - filled), '.');
    std::string left = "--:--";
    if (percent > 0) left = Clock(elapsed * (100 - percent) / percent);
    std::fprintf(stderr, "\r[%s] %3d%%  %s elapsed  %s left ", bar.c_str(), int(percent),
                 Clock(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
}

// ---- The jobs ----

int PrintInfo(IKerfmark* cutter, const Options& options) {
    Bstr input(options.input);
    if (cutter->Open(input.get()) != S_OK) {
        std::fprintf(stderr, "kerfcut: cannot open '%s': %s\n", options.input.c_str(),
                     DescribeInputProblem(options.input).c_str());
        return kExitFailed;
    }
    BSTR format = nullptr;
    double duration = 0.0;
    cutter->get_Format(&format);
    cutter->get_Duration(&duration);
    std::printf("input:     %s\ncontainer: %s\nduration:  %.3f s\n", options.input.c_str(),
                Narrow(format).c_str(), duration);
    SysFreeString(format);
    std::fputs(DescribeStreams(options.input).c_str(), stdout);
    cutter->Close();
    return kExitOk;
}

CutList BuildCutList(const Options& options, std::vector<Interval> edl_cuts) {
    if (!options.keeps.empty()) return CutList::FromKept(options.keeps);
    std::vector<Interval> cuts = options.cuts;
    cuts.insert(cuts.end(), edl_cuts.begin(), edl_cuts.end());
    return CutList::FromDeleted(std::move(cuts));
}

int RunCut(IKerfmark* cutter, const Options& options) {
    std::vector<Interval> edl_cuts;
    std::string error;
    if (!options.edl.empty() && !ReadEdl(options.edl, edl_cuts, error))
        return UsageError(error);
    Bstr input(options.input), output(options.output);
    if (cutter->Open(input.get()) != S_OK) {
        std::fprintf(stderr, "kerfcut: cannot open '%s': %s\n", options.input.c_str(),
                     DescribeInputProblem(options.input).c_str());
        return kExitFailed;
    }
    double duration = 0.0;
    cutter->get_Duration(&duration);
    auto* provider = new IntervalProvider(BuildCutList(options, std::move(edl_cuts)), duration);
    cutter->SetDeleteIntervalInterface(provider);
    provider->Release();  // the cutter holds its own reference now
    if (cutter->Save(output.get()) != S_OK) {
        std::fprintf(stderr, "kerfcut: cannot write '%s': %s\n", options.output.c_str(),
                     DescribeOutputProblem(options.input, options.output).c_str());
        cutter->Close();
        return kExitFailed;
    }
    const bool show = !options.quiet && isatty(STDERR_FILENO);
    const auto started = std::chrono::steady_clock::now();
    for (LONG percent = 0;;) {
        cutter->get_Progress(&percent);
        if (percent < 0) break;
        if (show) {
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
            DrawProgress(percent, elapsed.count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(show ? 100 : 20));
    }
    cutter->Close();
    if (show) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        DrawProgress(100, elapsed.count());
        std::fputc('\n', stderr);
    }
    return kExitOk;
}

}  // namespace
}  // namespace kerfcut

int main(int argc, char** argv) {
    using namespace kerfcut;
    // The media library's own notices would garble the progress bar; kerfcut
    // reports failures itself, in words.
    av_log_set_level(AV_LOG_QUIET);
    Options options;
    const int parsed = ParseOptions(argc, argv, options);
    if (parsed >= 0) return parsed;
    IKerfmark* cutter = nullptr;
    std::string error;
    if (FAILED(CreateCutter(&cutter, error))) {
        std::fprintf(stderr, "kerfcut: cannot load the component: %s\n", error.c_str());
        return kExitFailed;
    }
    const int status = options.info ? PrintInfo(cutter, options) : RunCut(cutter, options);
    cutter->Release();
    return status;
}
