#!/usr/bin/env python3
"""Speed and memory of kerfcut against a plain copy (cp), ffmpeg's stream-copy
cut of the same kept segments and dvbcut (MPEG-2 inputs only), all in one run.

Every figure is a ratio to cp from the same round: each round runs every
contender once, in a rotating order, on a warm page cache, and the table
shows the median of the per-round ratios with their min and max. With
--baseline DIR the kerfcut of another build folder runs as one more
contender ("before"), and kerfcut's figures are also given against it.

    python3 bench/cut_benchmark.py [--build DIR] [--baseline DIR] [--minutes M]
                                   [--rounds N] [--inputs sd-ts,sd-ps,hd-ts,avi]
                                   [--cuts 3,20] [--perf]

bench/cut_benchmark.sh installs the tools this needs and runs it.
"""
import argparse
import bisect
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

FPS = 25
DELETED_SHARE = 1 / 3

SINE_AUDIO = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration={seconds}"]
# 720x576 MPEG-2 + MP2 at about 6 Mbit/s, GOP 12, 2 B-frames; scene-change
# detection off so that every GOP is 12 pictures long.
SD_MPEG2 = ["-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-sc_threshold", "1000000000",
            "-b:v", "5.8M", "-maxrate", "8M", "-bufsize", "1835k", "-c:a", "mp2", "-b:a", "192k"]
HD_MPEG2 = ["-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1", "-g", "12", "-bf", "2",
            "-sc_threshold", "1000000000", "-b:v", "14.5M", "-maxrate", "20M", "-bufsize", "9781k",
            "-c:a", "ac3", "-ac", "2", "-b:a", "384k"]
ASP_LONG_GOP = ["-c:v", "mpeg4", "-vtag", "XVID", "-g", "250", "-bf", "2",
                "-sc_threshold", "1000000000", "-b:v", "5M", "-c:a", "libmp3lame", "-b:a", "128k"]


@dataclass
class InputSpec:
    name: str
    minutes: float
    size: str
    encode: list
    muxer: str
    ext: str
    dvbcut_args: list = None  # None: dvbcut does not take this input


INPUTS = [
    InputSpec("sd-ts", 30, "720x576", SD_MPEG2, "mpegts", "ts", ["-format", "3"]),
    InputSpec("sd-ps", 30, "720x576", SD_MPEG2, "vob", "mpg", []),
    InputSpec("hd-ts", 10, "1920x1080", HD_MPEG2, "mpegts", "ts", ["-format", "3"]),
    InputSpec("avi", 10, "720x576", ASP_LONG_GOP, "avi", "avi"),
]


def run_quiet(cmd, **kwargs):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs).stdout


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    path = Path(base) / "kerfmarker-bench"
    path.mkdir(parents=True, exist_ok=True)
    return path


def encode_command(spec, seconds, output):
    """The ffmpeg command that makes the input; every encoder has an explicit
    thread count, so the same command gives the same file on every machine."""
    video = ["-f", "lavfi", "-i", f"testsrc2=size={spec.size}:rate={FPS}:duration={seconds}"]
    audio = [a.format(seconds=seconds) for a in SINE_AUDIO]
    return (["ffmpeg", "-nostdin", "-v", "error", "-y"] + video + audio +
            ["-threads", "4"] + spec.encode + ["-f", spec.muxer, output])


def make_input(spec, seconds):
    """Makes the input once and keeps it in the cache, named by a hash of the
    command that makes it (and of the ffmpeg that ran it)."""
    version = run_quiet(["ffmpeg", "-version"]).splitlines()[0]
    key_text = version + "\n" + " ".join(encode_command(spec, seconds, "OUT"))
    key = hashlib.sha256(key_text.encode()).hexdigest()[:12]
    path = cache_dir() / f"{spec.name}-{seconds}s-{key}.{spec.ext}"
    if not path.exists():
        print(f"making {path.name} (once)...", file=sys.stderr, flush=True)
        partial = path.with_name(path.name + ".partial")
        subprocess.run(encode_command(spec, seconds, str(partial)), check=True)
        path.with_name(path.name + ".cmd").write_text(key_text + "\n")
        partial.rename(path)
    return path


@dataclass
class VideoLayout:
    frames: int
    key_frames: list  # display-order indices of key frames
    first: float      # start of the video from the start of the file, seconds


def probe_layout(path):
    """Frame count and key frames in display order, cached beside the input."""
    sidecar = path.with_name(path.name + ".layout.json")
    if sidecar.exists():
        return VideoLayout(**json.loads(sidecar.read_text()))
    starts = json.loads(run_quiet(["ffprobe", "-v", "error", "-select_streams", "v:0",
                                   "-show_entries", "format=start_time:stream=start_time",
                                   "-of", "json", str(path)]))
    video_start = float(starts["streams"][0]["start_time"])
    file_start = float(starts["format"]["start_time"])
    # Decoded pictures come in display order; the packets of a program stream
    # do not all carry a time.
    listing = run_quiet(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "frame=key_frame", "-of", "csv=p=0", str(path)])
    pictures = re.findall(r"^[01]", listing, re.M)
    layout = VideoLayout(frames=len(pictures),
                         key_frames=[i for i, key in enumerate(pictures) if key == "1"],
                         first=video_start - file_start)
    sidecar.write_text(json.dumps(layout.__dict__))
    return layout


def between_key_frames(layout, frame):
    """The picture halfway between the key frames around `frame`."""
    keys = layout.key_frames
    i = max(bisect.bisect_right(keys, frame) - 1, 0)
    following = keys[i + 1] if i + 1 < len(keys) else layout.frames
    return (keys[i] + following) // 2


def deleted_frames(layout, count):
    """`count` deletions [first, end) spread evenly, together about a third of
    the pictures, each starting and ending halfway between key frames.
    Deletions that collapse on a short input are left out."""
    period = layout.frames / count
    half = period * DELETED_SHARE / 2
    cuts = []
    for i in range(count):
        centre = (i + 0.5) * period
        first = between_key_frames(layout, centre - half)
        end = between_key_frames(layout, centre + half)
        if first < end and first > (cuts[-1][1] if cuts else 0):
            cuts.append((first, end))
    return cuts


def frame_time(frame):
    """Half a frame before the picture, from the start of the video: safely
    inside the gap before it."""
    return (frame - 0.5) / FPS


@dataclass
class Case:
    spec: InputSpec
    path: Path
    layout: VideoLayout
    cuts: list
    work: Path

    def cut_seconds(self, since_file_start=False):
        offset = self.layout.first if since_file_start else 0.0
        return [(offset + frame_time(a), offset + frame_time(b)) for a, b in self.cuts]

    def kept_frames(self):
        return self.layout.frames - sum(b - a for a, b in self.cuts)

    def output(self, contender):
        return self.work / f"{self.spec.name}-{len(self.cuts)}-{contender}.{self.spec.ext}"


def kerfcut_cuts(case):
    return [arg for a, b in case.cut_seconds() for arg in ("--cut", f"{a:.4f}-{b:.4f}")]


def kerfcut_command(kerfcut, case, name="kerfcut"):
    return [str(kerfcut), "--quiet"] + kerfcut_cuts(case) + [str(case.path), str(case.output(name))]


def dvbcut_command(case):
    # START,STOP,... in display-order frames; the trailing START runs to the end.
    marks = [0] + [frame for cut in case.cuts for frame in cut]
    return (["dvbcut", "-batch", "-cut", ",".join(map(str, marks))] + case.spec.dvbcut_args +
            ["-exp", str(case.output("dvbcut")), str(case.path)])


def dvbcut_index(case):
    """dvbcut builds this index beside its input and reuses it when it is there."""
    return Path(str(case.path) + ".idx")


def ffmpeg_cut_command(case):
    # ffmpeg's -ss counts from the start of the file, kerfcut from its video.
    bounds = [str(t) for cut in case.cut_seconds(since_file_start=True) for t in cut]
    return [sys.executable, os.path.abspath(__file__), "ffmpeg-cut", case.spec.muxer,
            str(case.path), str(case.output("ffmpeg")), *bounds]


def ffmpeg_cut(muxer, source, output, bounds):
    """ffmpeg's stream-copy cut: one piece per kept segment, joined by the
    concat demuxer. `bounds` are the deleted intervals' start and end times."""
    pieces = Path(output + ".pieces")
    pieces.mkdir(exist_ok=True)
    starts = ["0"] + bounds[1::2]
    ends = bounds[0::2] + [None]
    listing = []
    for i, (start, end) in enumerate(zip(starts, ends)):
        piece = pieces / f"piece{i}.{Path(output).suffix[1:]}"
        to = ["-to", end] if end else []
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", start, *to, "-i", source,
                        "-c", "copy", "-f", muxer, str(piece)], check=True)
        listing.append(f"file '{piece.resolve()}'\n")
    (pieces / "list.txt").write_text("".join(listing))
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0",
                    "-i", str(pieces / "list.txt"), "-c", "copy", "-f", muxer, output], check=True)


@dataclass
class Contender:
    name: str
    command: list
    output: Path
    env: dict = None
    before: object = None  # called before each run, outside the timing


@dataclass
class Run:
    wall: float
    cpu: float
    rss_mb: float
    status: int


def measure(contender, log):
    """Wall time, CPU time (user + system) and peak resident memory of the
    largest process of the command's tree. GNU time reports the memory: a
    child forked from this Python process would count its parent's pages."""
    remove_output(contender.output)
    if contender.before:
        contender.before()
    env = dict(os.environ, **(contender.env or {}))
    usage = Path(str(log) + ".usage")
    with open(log, "w") as err:
        start = time.monotonic()
        status = subprocess.call(["/usr/bin/time", "-q", "-f", "%U %S %M", "-o", str(usage)] +
                                 contender.command, stdout=subprocess.DEVNULL, stderr=err, env=env)
        wall = time.monotonic() - start
    user, system, rss_kb = usage.read_text().split()[-3:]
    return Run(wall, float(user) + float(system), float(rss_kb) / 1024, status)


def remove_output(path):
    path.unlink(missing_ok=True)
    shutil.rmtree(str(path) + ".pieces", ignore_errors=True)


def contenders(case, kerfcut, baseline):
    found = [Contender("cp", ["cp", str(case.path), str(case.output("cp"))], case.output("cp")),
             Contender("kerfcut", kerfcut_command(kerfcut, case), case.output("kerfcut")),
             Contender("ffmpeg", ffmpeg_cut_command(case), case.output("ffmpeg"))]
    if baseline:
        found.append(Contender("before", kerfcut_command(baseline, case, "before"), case.output("before")))
    if case.spec.dvbcut_args is not None:
        found.append(Contender("dvbcut", dvbcut_command(case), case.output("dvbcut"),
                               env={"QT_QPA_PLATFORM": "offscreen"},
                               before=lambda: dvbcut_index(case).unlink(missing_ok=True)))
    return found


@dataclass
class Result:
    case: Case
    runs: dict = field(default_factory=dict)  # contender name -> [Run]
    load: tuple = ()
    checks: list = field(default_factory=list)


def benchmark(case, kerfcut, baseline, rounds):
    result = Result(case, load=os.getloadavg())
    players = contenders(case, kerfcut, baseline)
    read_through(case.path)  # in the page cache for every contender
    for r in range(rounds + 1):  # round 0 is the warm-up
        order = players[r % len(players):] + players[:r % len(players)]
        for contender in order:
            run = measure(contender, case.work / f"{contender.name}.log")
            if run.status != 0:
                print(f"  {contender.name} failed ({run.status}): "
                      f"{tail(case.work / f'{contender.name}.log')}", file=sys.stderr)
            if r > 0:
                result.runs.setdefault(contender.name, []).append(run)
    result.checks = check_kerfcut(case, kerfcut)
    for contender in players:
        remove_output(contender.output)
    dvbcut_index(case).unlink(missing_ok=True)
    return result


def read_through(path):
    with open(path, "rb") as media:
        while media.read(1 << 20):
            pass


def tail(path, lines=3):
    return " | ".join(Path(path).read_text(errors="replace").splitlines()[-lines:])


def check_kerfcut(case, kerfcut):
    """kerfcut's plan and output as the judge sees them: the frames it says it
    deletes, silent decoding and the kept picture count."""
    notes = []
    listed = run_quiet([str(kerfcut), "--list-cuts"] + kerfcut_cuts(case) + [str(case.path)])
    planned = [(int(a), int(b)) for a, b in re.findall(r"frames (\d+) - (\d+)", listed)]
    if planned != case.cuts:
        notes.append(f"kerfcut plans to delete frames {planned}, the benchmark meant {case.cuts}")
    out = case.output("kerfcut")
    if not out.exists():
        return notes + ["kerfcut wrote no output"]
    judge = subprocess.run(["ffmpeg", "-nostdin", "-nostats", "-v", "error", "-progress", "pipe:1",
                            "-i", str(out), "-f", "null", "-"], capture_output=True, text=True)
    complaints = judge.stderr.strip().splitlines()
    if complaints:
        notes.append(f"decoding complains ({len(complaints)} lines): {complaints[0]}")
    counts = re.findall(r"^frame=(\d+)", judge.stdout, re.M)
    decoded = int(counts[-1]) if counts else -1
    if decoded != case.kept_frames():
        notes.append(f"{decoded} pictures decoded, {case.kept_frames()} expected")
    return notes


def median_spread(values):
    return statistics.median(values), min(values), max(values)


def paired_ratios(result, name, key=lambda run: run.wall, base=lambda run: run.wall, against="cp"):
    runs, bases = result.runs.get(name), result.runs.get(against)
    if not runs or not bases or any(run.status != 0 for run in runs + bases):
        return None
    return median_spread([key(a) / base(b) for a, b in zip(runs, bases)])


def ratio_cell(ratios):
    if ratios is None:
        return ""
    mid, low, high = ratios
    return f"{mid:.2f} ({low:.2f}–{high:.2f})"


def rss_cell(result, name):
    runs = result.runs.get(name)
    return f"{max(run.rss_mb for run in runs):.0f}" if runs else ""


def print_table(results):
    before = any("before" in result.runs for result in results)
    names = ("cp", "kerfcut", "ffmpeg", "dvbcut") + (("before",) if before else ())
    extra = " kerfcut / before | kerfcut cpu / before cpu | before / cp |" if before else ""
    print("\n| input | cuts | deleted | cp s | kerfcut / cp | kerfcut cpu / cp cpu | "
          f"ffmpeg / cp | dvbcut / cp |{extra} peak RSS MB {' / '.join(names)} | load |")
    print("|---|---|---|---|---|---|---|---|" + ("---|---|---|" if before else "") + "---|---|")
    cpu = dict(key=lambda run: run.cpu, base=lambda run: run.cpu)
    for result in results:
        case = result.case
        deleted = 1 - case.kept_frames() / case.layout.frames
        cp_wall = statistics.median(run.wall for run in result.runs["cp"])
        rss = " / ".join(rss_cell(result, n) for n in names)
        against = (f" {ratio_cell(paired_ratios(result, 'kerfcut', against='before'))} |"
                   f" {ratio_cell(paired_ratios(result, 'kerfcut', against='before', **cpu))} |"
                   f" {ratio_cell(paired_ratios(result, 'before'))} |") if before else ""
        print(f"| {case.spec.name} {case.layout.frames / FPS / 60:.0f} min | {len(case.cuts)} | "
              f"{deleted:.0%} | {cp_wall:.2f} | {ratio_cell(paired_ratios(result, 'kerfcut'))} | "
              f"{ratio_cell(paired_ratios(result, 'kerfcut', **cpu))} | "
              f"{ratio_cell(paired_ratios(result, 'ffmpeg'))} | "
              f"{ratio_cell(paired_ratios(result, 'dvbcut'))} |{against} {rss.rstrip(' /')} | "
              f"{result.load[0]:.1f} |")
    print()
    for result in results:
        label = f"{result.case.spec.name}, {len(result.case.cuts)} cuts"
        if result.checks:
            for note in result.checks:
                print(f"check {label}: {note}")
        else:
            print(f"check {label}: kerfcut's output decodes silently with the expected "
                  f"{result.case.kept_frames()} pictures")


def profile(case, kerfcut):
    """perf's view of one kerfcut run on a warm cache: where the CPU time goes,
    by function itself and by function with what it calls (named ones only)."""
    data = case.work / "perf.data"
    read_through(case.path)
    subprocess.run(["perf", "record", "-q", "-F", "999", "--call-graph", "dwarf,16384",
                    "-o", str(data), "--"] + kerfcut_command(kerfcut, case),
                   check=True, stderr=subprocess.DEVNULL)
    views = [("self", ["--no-children", "--fields", "overhead,dso,sym"]),
             ("with callees", ["--children", "--fields", "overhead_children,overhead,dso,sym"])]
    for title, view in views:
        print(f"\nperf, {case.spec.name}, {len(case.cuts)} cuts, {title}:")
        report = run_quiet(["perf", "report", "-i", str(data), "--stdio", "-g", "none",
                            "--percent-limit", "1"] + view)
        named = [line.rstrip() for line in report.splitlines()
                 if line.strip() and not line.startswith("#") and "[.] 0x" not in line]
        print("\n".join(named[:30]))
    remove_output(case.output("kerfcut"))


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="build folder holding host/kerfcut")
    parser.add_argument("--baseline", help="another build folder, whose kerfcut runs as \"before\"")
    parser.add_argument("--minutes", type=float,
                        help="shorten every input to at most this many minutes (quick runs)")
    parser.add_argument("--rounds", type=int, default=5, help="measured rounds after one warm-up")
    parser.add_argument("--inputs", default=",".join(spec.name for spec in INPUTS))
    parser.add_argument("--cuts", default="3,20", help="numbers of deleted intervals")
    parser.add_argument("--perf", action="store_true",
                        help="only profile kerfcut on the first input with the first cut count")
    return parser.parse_args()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "ffmpeg-cut":
        return ffmpeg_cut(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    args = parse_arguments()
    kerfcut = Path(args.build) / "host" / "kerfcut"
    baseline = Path(args.baseline) / "host" / "kerfcut" if args.baseline else None
    for program in filter(None, (kerfcut, baseline)):
        if not os.access(program, os.X_OK):
            sys.exit(f"build kerfcut first ({program})")
    work = Path(args.build) / "bench"
    work.mkdir(parents=True, exist_ok=True)
    wanted = args.inputs.split(",")
    specs = [spec for spec in INPUTS if spec.name in wanted]
    counts = [int(n) for n in args.cuts.split(",")]
    print(f"load average at start: {' '.join(f'{x:.1f}' for x in os.getloadavg())}, "
          f"{os.cpu_count()} CPUs" + ("" if args.perf else
                                      f"; {args.rounds} rounds after one warm-up"))
    results = []
    for spec in specs:
        minutes = min(spec.minutes, args.minutes or spec.minutes)
        path = make_input(spec, round(minutes * 60))
        layout = probe_layout(path)
        for count in counts:
            case = Case(spec, path, layout, deleted_frames(layout, count), work)
            if args.perf:
                return profile(case, kerfcut)
            print(f"{spec.name}, {len(case.cuts)} cuts...", file=sys.stderr, flush=True)
            results.append(benchmark(case, kerfcut, baseline, args.rounds))
    print(f"load average at end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    print_table(results)


if __name__ == "__main__":
    main()
