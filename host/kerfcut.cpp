// kerfcut: removes intervals from a media file with the Kerfmarker
// component. It reaches the component only as any host does: it loads the
// module, asks its class object for a cutter, and drives it through
// IKerfmark, with its own IDeleteInterval deciding what survives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "clock_jumps.h"
#include "component_loader.h"
#include "cut_list.h"
#include "cut_list_file.h"
#include "interval_provider.h"
#include "kerf_com_ptr.h"
#include "kerfcut_main.h"
#include "kerfmark_interfaces.h"
#include "media_file_name.h"
#include "media_probe.h"
#include "preview_sheet.h"
#include "progress_bar.h"
#include "refusal_reason.h"
#include "stream_report.h"
#include "version_report.h"

extern "C" {
#include <libavutil/log.h>
}

namespace kerfcut {
namespace {

const char kUsage[] =
    "usage: kerfcut [--cut A-B]... [--keep A-B]... [--edl FILE] [--quiet] INPUT OUTPUT\n"
    "       kerfcut --list-cuts [--cut A-B]... [--keep A-B]... [--edl FILE] INPUT\n"
    "       kerfcut --info INPUT\n"
    "       kerfcut --preview SHEET.png [--cut A-B]... [--keep A-B]... [--edl FILE] INPUT\n"
    "       kerfcut --version | --help\n"
    "\n"
    "Removes intervals from INPUT and writes what remains to OUTPUT, in the\n"
    "container family of INPUT. Deletions count in whole frames of the video:\n"
    "a frame goes when its time lies in [A, B).\n"
    "  --cut A-B    delete [A, B); may be repeated\n"
    "  --keep A-B   keep only the given intervals; may be repeated\n"
    "  --edl FILE   delete what a cut list deletes: an MPlayer or Kodi EDL,\n"
    "               comskip's frame list, VDR's marks or a CSV 'start,end'\n"
    "  --list-cuts  print the intervals that would be deleted, in seconds and\n"
    "               frames, and write nothing\n"
    "  --quiet      no progress bar, nothing from the media libraries\n"
    "  --info       print the container, duration and streams of INPUT, and\n"
    "               what each stream would get\n"
    "  --preview SHEET.png\n"
    "               write a PNG contact sheet with a row per deleted interval:\n"
    "               the pictures on both sides of each seam, and write no cut\n"
    "  --version    print the version, the media libraries in use and the\n"
    "               codecs that can be re-encoded\n"
    "  --help       print this text\n"
    "Times are seconds (12.5) or [HH:]MM:SS[.frac] from the start of INPUT;\n"
    "an open end (A-) reaches to the end of INPUT.\n"
    "Exit status: 0 done, 1 failed or nothing would be kept, 2 usage error,\n"
    "130/143 interrupted by SIGINT/SIGTERM (the output is closed and playable).\n";

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kGoOn = -1;

struct Options {
    std::vector<ListedInterval> cuts, keeps;
    std::string edl, input, output, preview;
    bool quiet = false, info = false, list_cuts = false;
};

// ---- Messages: kerfcut's own words reach the terminal, the libraries' do not ----

FILE* messages = stderr;

FILE* Messages() { return messages; }

#ifdef _WIN32
const char kNullDevice[] = "NUL";
// The component carries its own copy of the media library there, which
// kerfcut's log level does not reach: its notices go off the terminal on
// every run.
constexpr bool kComponentLogsApart = true;
#else
const char kNullDevice[] = "/dev/null";
constexpr bool kComponentLogsApart = false;
#endif

// The media library and the encoders it loads may write to stderr
// directly, past any log level. From here on stderr leads nowhere and
// kerfcut writes its messages to a copy of the original.
void KeepLibraryOutputOffTerminal() {
    const int copy = dup(STDERR_FILENO);
    const int null = open(kNullDevice, O_WRONLY);
    FILE* own = copy >= 0 ? fdopen(copy, "w") : nullptr;
    if (!own || null < 0) {
        if (own) std::fclose(own);
        if (null >= 0) close(null);
        return;
    }
    std::setvbuf(own, nullptr, _IONBF, 0);
    std::fflush(stderr);
    dup2(null, STDERR_FILENO);
    close(null);
    messages = own;
}

void Warn(const std::string& message) {
    std::fprintf(Messages(), "kerfcut: warning: %s\n", message.c_str());
}

int Failure(const std::string& message) {
    std::fprintf(Messages(), "kerfcut: %s\n", message.c_str());
    return kExitFailed;
}

int UsageError(const std::string& message) {
    std::fprintf(Messages(), "kerfcut: %s\n\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Parses the command line; returns kGoOn, or an exit status.
int ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takes_value = arg == "--cut" || arg == "--keep" || arg == "--edl" || arg == "--preview";
        if (takes_value && i + 1 >= argc) return UsageError(arg + " needs a value");
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::fputs(VersionReport(KERFCUT_VERSION).c_str(), stdout);
            return kExitOk;
        } else if (arg == "--preview") {
            options.preview = argv[++i];
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (arg == "--info") {
            options.info = true;
        } else if (arg == "--list-cuts") {
            options.list_cuts = true;
        } else if (arg == "--edl") {
            options.edl = argv[++i];
        } else if (takes_value) {
            const std::string value = argv[++i];
            const auto range = ParseRange(value);
            if (!range) return UsageError("bad interval '" + value + "': " + RangeProblem(value));
            (arg == "--cut" ? options.cuts : options.keeps).push_back({*range, arg + " " + value});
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
        return kGoOn;
    }
    if (!options.preview.empty()) {
        if (files.size() != 1) return UsageError("--preview takes exactly one INPUT");
    } else if (options.list_cuts ? files.empty() || files.size() > 2 : files.size() != 2) {
        return UsageError(options.list_cuts ? "--list-cuts takes INPUT" : "expected INPUT and OUTPUT");
    }
    if (!options.keeps.empty() && (!options.cuts.empty() || !options.edl.empty()))
        return UsageError("--keep cannot be combined with --cut or --edl");
    options.input = files[0];
    if (!options.list_cuts && options.preview.empty()) options.output = files[1];
    return kGoOn;
}

// Wide strings at the interface.
using kerf::Bstr;

// ---- Diagnosis: what the file system says, then the component's reason ----

// What the file system says about the name comes first (a directory, a
// pipe, a missing file); else the component's own reason (its codec, say),
// its sentence without the name.
std::string DescribeInputProblem(const std::string& name, const std::string& component) {
    if (name.empty()) return "empty file name";
    const kerf::MediaFileName read = kerf::ReadMediaFileName(name);
    if (!read.IsLocalFile())
        return "it is not a local file name (it names the protocol '" + read.protocol + "')";
    const std::string reason = RefusalReason(read.path);
    if (!reason.empty()) return reason;
    const std::string prefix = "cannot open the input '" + name + "': ";
    if (component.compare(0, prefix.size(), prefix) == 0) return component.substr(prefix.size());
    return "the component cannot prepare it for cutting";
}

// ---- What the component reports beyond its result ----

// The description of the error information the component left on this
// thread with a failed call; empty when it left none.
std::string ComponentError() { return kerf::ErrorDescription(); }

// What the last run noticed without failing, one sentence each, through
// the object's run report (an interface beside IKerfmark).
std::vector<std::string> RunWarnings(IKerfmark* cutter) {
    kerf::ComPtr<IKerfmarkRunReport> report;
    std::vector<std::string> warnings;
    if (FAILED(cutter->QueryInterface(IID_IKerfmarkRunReport, report.ReceiveVoid())) || !report)
        return warnings;
    Bstr text;
    if (SUCCEEDED(report->GetWarnings(text.Receive()))) {
        const std::string all = text.ToMultiByte();
        for (size_t start = 0, end; start < all.size(); start = end + 1) {
            end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            if (end > start) warnings.push_back(all.substr(start, end - start));
        }
    }
    return warnings;
}

// ---- Where a run writes ----

// A run writes to a temporary file beside the output and renames it into
// place only when the run succeeded: neither a failure nor a kill leaves a
// truncated file under the output's name. An existing device (/dev/null)
// is written in place.
struct OutputTarget {
    std::string path;       // the file the output name opens
    std::string temporary;  // empty when written in place
    std::string saved_as;   // the name handed to Save
};

OutputTarget PlanOutput(const std::string& output) {
    namespace fs = std::filesystem;
    OutputTarget target;
    target.path = kerf::ReadMediaFileName(output).path;
    if (IsExistingSpecialFile(output)) {
        target.saved_as = output;
        return target;
    }
    // Through a symbolic link the file it names is replaced, as writing
    // through the link would.
    std::error_code error;
    if (fs::is_symlink(target.path, error)) {
        const fs::path resolved = fs::canonical(target.path, error);
        if (!error) target.path = resolved.string();
    }
    // Hidden, and within the 255 bytes a name may have.
    const fs::path final_path(target.path);
    const std::string name = final_path.filename().string().substr(0, 200);
    target.temporary =
        (final_path.parent_path() / ("." + name + ".kerfcut-" + std::to_string(getpid()))).string();
    // "file:" keeps any character of the name from reading as a protocol.
    target.saved_as = "file:" + target.temporary;
    return target;
}

void Discard(const OutputTarget& target) {
    if (!target.temporary.empty()) std::remove(target.temporary.c_str());
}

// Renames `from` to `to`, replacing a file already there (which Windows's
// rename refuses to do); false with the reason when it cannot.
bool ReplaceWith(const std::string& from, const std::string& to, std::string& error) {
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    error = "the system refused to rename it (error " + std::to_string(GetLastError()) + ")";
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = std::strerror(errno);
#endif
    return false;
}

// Renames the finished temporary file into place, with the mode of the
// file it replaces; false with the reason when it cannot.
bool PutInPlace(const OutputTarget& target, std::string& error) {
    if (target.temporary.empty()) return true;
    struct stat st;
    if (stat(target.path.c_str(), &st) == 0) chmod(target.temporary.c_str(), st.st_mode & 07777);
    if (ReplaceWith(target.temporary, target.path, error)) return true;
    Discard(target);
    return false;
}

// The component names the file it was given; the user knows the output by
// its own name.
std::string WithoutSavedName(const std::string& sentence, const OutputTarget& target) {
    const std::string prefix = "cannot write the output '" + target.saved_as + "': ";
    if (sentence.compare(0, prefix.size(), prefix) == 0) return sentence.substr(prefix.size());
    return sentence.empty() ? "the output file or its header could not be written" : sentence;
}

// ---- Stop signals: the first one closes the cut, as Close does ----

volatile std::sig_atomic_t stop_signal = 0;

void OnStopSignal(int signal) { stop_signal = signal; }

// A second signal of the same kind ends kerfcut at once.
void CatchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESETHAND | SA_RESTART;  // the worker's file I/O goes on
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// ---- The jobs ----

int ReportOpenFailure(const Options& options) {
    const std::string component = ComponentError();
    return Failure("cannot open '" + options.input + "': " + DescribeInputProblem(options.input, component));
}

int PrintInfo(IKerfmark* cutter, const Options& options) {
    if (cutter->Open(Bstr::FromMultiByte(options.input)) != S_OK) return ReportOpenFailure(options);
    Bstr format;
    double duration = 0.0;
    cutter->get_Format(format.Receive());
    cutter->get_Duration(&duration);
    std::printf("input:     %s\ncontainer: %s\nduration:  %.3f s\n", options.input.c_str(),
                format.ToMultiByte().c_str(), duration);
    std::fputs(DescribeStreams(options.input).c_str(), stdout);
    for (const std::string& warning : ClockJumpWarnings(options.input)) Warn(warning);
    cutter->Close();
    return kExitOk;
}

// What a run is about to do: the input's frame grid and length, and the
// cut list aligned to the grid.
struct Plan {
    FrameGrid grid;
    double duration = 0.0;
    std::string format;  // the input's, which the output is written in
    CutList cuts;
    double frame_period = 0.0;  // of the video, else of the audio; 0 when unknown
};

void WarnAboutIntervalsPastTheEnd(const std::vector<ListedInterval>& intervals, double duration) {
    if (!(duration > 0.0)) return;
    char end[32];
    std::snprintf(end, sizeof end, "%.3f s", duration);
    for (const ListedInterval& i : intervals)
        if (i.interval.start >= duration)
            Warn(i.source + " lies past the end of the input (" + end + "); it changes nothing");
}

CutList BuildCutList(const Options& options, const std::vector<ListedInterval>& listed) {
    std::vector<Interval> intervals;
    if (!options.keeps.empty()) {
        for (const ListedInterval& k : options.keeps) intervals.push_back(k.interval);
        return CutList::FromKept(std::move(intervals));
    }
    for (const std::vector<ListedInterval>* group : {&options.cuts, &listed})
        for (const ListedInterval& c : *group) intervals.push_back(c.interval);
    return CutList::FromDeleted(std::move(intervals));
}

// Opens the input and works out the cut list; kGoOn, or an exit status.
int Prepare(IKerfmark* cutter, const Options& options, Plan& plan) {
    if (cutter->Open(Bstr::FromMultiByte(options.input)) != S_OK) return ReportOpenFailure(options);
    cutter->get_Duration(&plan.duration);
    Bstr format;
    cutter->get_Format(format.Receive());
    plan.format = format.ToMultiByte();
    plan.grid = ReadFrameGrid(options.input);
    CutListFile list;
    std::string error;
    if (!options.edl.empty() && !ReadCutList(options.edl, plan.grid, list, error)) {
        Failure(error);
        return kExitUsage;
    }
    for (const std::string& warning : list.warnings) Warn(warning);
    for (const std::string& warning : ClockJumpWarnings(options.input)) Warn(warning);
    WarnAboutIntervalsPastTheEnd(options.cuts, plan.duration);
    WarnAboutIntervalsPastTheEnd(options.keeps, plan.duration);
    WarnAboutIntervalsPastTheEnd(list.deleted, plan.duration);
    plan.cuts = BuildCutList(options, list.deleted).AlignedTo(plan.grid);
    // Without video, audio frames are the smallest thing kept. The last
    // frame starts a frame period before the end.
    const FrameGrid frames =
        plan.grid.Valid() ? plan.grid : ReadFrameGrid(options.input, AVMEDIA_TYPE_AUDIO);
    plan.frame_period = frames.period;
    if (plan.duration > 0.0 && !plan.cuts.KeepsAFrameBefore(frames, plan.duration - frames.period / 2))
        return Failure("nothing would be kept: the cut list deletes every frame");
    return kGoOn;
}

std::string Seconds(double t) {
    if (!std::isfinite(t)) return "end";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", t);
    return text;
}

long FrameIndex(const FrameGrid& grid, double t) {
    return long(std::max(0.0, std::round((t - grid.first) / grid.period)));
}

int ListCuts(const Plan& plan) {
    const std::vector<Interval> deleted = plan.cuts.Deleted();
    if (plan.grid.Valid())
        std::printf("deleted intervals, in whole frames of %.5g fps:\n", 1.0 / plan.grid.period);
    else
        std::printf("deleted intervals (no video: not aligned to frames):\n");
    for (const Interval& d : deleted) {
        const double start = std::max(d.start, 0.0);
        std::printf("  %10s - %-10s s", Seconds(start).c_str(), Seconds(d.end).c_str());
        const long first = plan.grid.Valid() ? FrameIndex(plan.grid, start) : 0;
        if (plan.grid.Valid() && std::isfinite(d.end)) {
            const long end = FrameIndex(plan.grid, d.end);
            std::printf("   frames %ld - %ld (%ld frames)", first, end, end - first);
        } else if (plan.grid.Valid()) {
            std::printf("   frames %ld - end", first);
        }
        std::printf("\n");
    }
    if (deleted.empty()) std::printf("  none\n");
    std::printf("kept: %.3f s of %.3f s\n", plan.cuts.KeptLength(plan.duration), plan.duration);
    return kExitOk;
}

// Closes the cut after a stop signal and says what the output holds. An
// output with nothing playable in it is removed, unless it is a device.
int Interrupted(IKerfmark* cutter, const Options& options, const OutputTarget& target, int signal) {
    const std::string name = std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM");
    if (FAILED(cutter->Close())) {
        const std::string failure = ComponentError();
        Discard(target);
        Failure(name + " after the cut failed: " + failure);
        return 128 + signal;
    }
    const double written =
        MediaSeconds(target.temporary.empty() ? target.path : target.temporary);
    std::string error;
    if (written < 0.0 && !target.temporary.empty()) {
        Discard(target);
        Failure(name + " before anything playable was written; '" + options.output +
                "' was not written");
    } else if (!PutInPlace(target, error)) {
        Failure(name + "; '" + options.output + "' could not be put in place: " + error);
    } else if (written < 0.0) {
        Failure(name + ": the cut was stopped and '" + options.output + "' closed");
    } else {
        char length[32];
        std::snprintf(length, sizeof length, "%.2f s", written);
        Failure(name + ": the cut was stopped and '" + options.output + "' closed; it plays " +
                length + ", up to where it stopped");
    }
    return 128 + signal;
}

// A written length that differs from the kept length by more than a frame
// means something was lost or added on the way.
void CheckWrittenLength(const Options& options, const OutputTarget& target, const Plan& plan) {
    if (!(plan.duration > 0.0) || !(plan.frame_period > 0.0)) return;
    const double written = MediaSeconds(target.path);
    const double kept = plan.cuts.KeptLength(plan.duration);
    if (written < 0.0 || std::fabs(written - kept) <= plan.frame_period) return;
    char text[96];
    std::snprintf(text, sizeof text, "plays %.2f s, but the cut keeps %.2f s", written, kept);
    Warn("'" + options.output + "' " + text);
}

int RunCut(IKerfmark* cutter, const Options& options) {
    CatchStopSignals();
    Plan plan;
    if (const int status = Prepare(cutter, options, plan); status != kGoOn) return status;
    if (options.list_cuts) {
        cutter->Close();
        return ListCuts(plan);
    }
    if (!options.preview.empty()) {
        cutter->Close();
        std::string error;
        if (!WritePreviewSheet(options.input, plan.grid, plan.cuts, options.preview, error))
            return Failure("cannot write the preview '" + options.preview + "': " + error);
        return kExitOk;
    }
    if (const std::string reason = OutputRefusalReason(options.input, options.output); !reason.empty()) {
        cutter->Close();
        return Failure("cannot write '" + options.output + "': " + reason);
    }
    // A device's name says nothing about the container.
    if (const std::string mismatch = ContainerMismatch(plan.format, options.output);
        !mismatch.empty() && !IsExistingSpecialFile(options.output))
        Warn(mismatch);
    if (stop_signal) {
        cutter->Close();
        Failure("interrupted before anything was written");
        return 128 + stop_signal;
    }
    auto* provider = new IntervalProvider(plan.cuts, plan.duration);
    cutter->SetDeleteIntervalInterface(provider);
    provider->Release();  // the cutter holds its own reference now
    const OutputTarget target = PlanOutput(options.output);
    if (cutter->Save(Bstr::FromMultiByte(target.saved_as)) != S_OK) {
        const std::string reason = WithoutSavedName(ComponentError(), target);
        cutter->Close();
        Discard(target);
        return Failure("cannot write '" + options.output + "': " + reason);
    }
    const bool show = ShowsProgress(options.quiet, fileno(Messages()));
    ProgressBar bar(Messages(), plan.cuts, plan.duration);
    for (LONG percent = 0;;) {
        if (stop_signal) {
            if (show) bar.Break();
            return Interrupted(cutter, options, target, stop_signal);
        }
        cutter->get_Progress(&percent);
        if (percent < 0) break;
        if (show) bar.Draw(percent);
        std::this_thread::sleep_for(std::chrono::milliseconds(show ? 100 : 20));
    }
    if (FAILED(cutter->Close())) {
        if (show) bar.Break();
        const std::string failure = ComponentError();
        Discard(target);
        return Failure((failure.empty() ? "the cut failed" : failure) +
                       (target.temporary.empty() ? "" : "; '" + options.output + "' was not written"));
    }
    std::string error;
    if (!PutInPlace(target, error))
        return Failure("cannot put the output in place as '" + options.output + "': " + error);
    if (show) bar.Finish();
    for (const std::string& warning : RunWarnings(cutter)) Warn(warning);
    CheckWrittenLength(options, target, plan);
    return kExitOk;
}

}  // namespace
}  // namespace kerfcut

int kerfcut::Main(int argc, char** argv) {
    // The media library's own notices would garble the progress bar; kerfcut
    // reports failures itself, in words.
    av_log_set_level(AV_LOG_QUIET);
    Options options;
    const int parsed = ParseOptions(argc, argv, options);
    if (parsed != kGoOn) return parsed;
    if (options.quiet || options.info || options.list_cuts || !options.preview.empty() ||
        kComponentLogsApart)
        KeepLibraryOutputOffTerminal();
    IKerfmark* cutter = nullptr;
    std::string error;
    if (FAILED(CreateCutter(&cutter, error))) {
        return Failure("cannot load the component: " + error);
    }
    const int status = options.info ? PrintInfo(cutter, options) : RunCut(cutter, options);
    cutter->Release();
    return status;
}
