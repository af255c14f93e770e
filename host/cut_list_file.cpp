#include "cut_list_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace kerfcut {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Line {
    int number;
    std::string text;
};

// The file's lines with their numbers; a byte-order mark and the carriage
// returns of lists written on Windows are dropped, blank lines skipped.
std::vector<Line> ReadLines(std::istream& in) {
    std::vector<Line> lines;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        if (number == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.find_first_not_of(" \t") != std::string::npos) lines.push_back({number, text});
    }
    return lines;
}

std::vector<std::string> Fields(const std::string& text, char separator = 0) {
    std::vector<std::string> fields;
    std::istringstream stream(text);
    for (std::string field; separator ? bool(std::getline(stream, field, separator))
                                      : bool(stream >> field);) {
        if (separator) {
            const size_t first = field.find_first_not_of(" \t");
            const size_t last = field.find_last_not_of(" \t");
            field = first == std::string::npos ? "" : field.substr(first, last - first + 1);
        }
        fields.push_back(field);
    }
    return fields;
}

bool IsWholeNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// An EDL comment starts at a '#' that is not a frame number's mark.
std::string WithoutEdlComment(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '#' && !(i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))))
            return text.substr(0, i);
    return text;
}

// "h:mm:ss" with an optional ".ff", as VDR writes its marks.
bool IsVdrMark(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !IsWholeNumber(text.substr(0, colon)))
        return false;
    const std::string rest = text.substr(colon + 1);
    if (rest.size() < 5 || rest[2] != ':' || !IsWholeNumber(rest.substr(0, 2)) ||
        !IsWholeNumber(rest.substr(3, 2)))
        return false;
    return rest.size() == 5 || (rest[5] == '.' && IsWholeNumber(rest.substr(6)));
}

class Reader {
public:
    Reader(const std::string& path, const FrameGrid& grid, CutListFile& list, std::string& error)
        : path_(path), grid_(grid), list_(list), error_(error) {}

    bool Read(const std::vector<Line>& lines) {
        if (lines.empty()) return true;
        const std::string& first = lines.front().text;
        if (first.find("FILE PROCESSING COMPLETE") != std::string::npos) return ReadComskip(lines);
        if (WithoutEdlComment(first).find(',') != std::string::npos) return ReadCsv(lines);
        const auto fields = Fields(WithoutEdlComment(first));
        if (!fields.empty() && IsVdrMark(fields[0]) && (fields.size() == 1 || !EdlTime(fields[1], 0)))
            return ReadVdrMarks(lines);
        return ReadEdl(lines);
    }

private:
    std::string Where(int line) const { return path_ + ":" + std::to_string(line); }

    bool Fail(int line, const std::string& message) {
        error_ = Where(line) + ": " + message;
        return false;
    }

    void Delete(double start, double end, int line) {
        list_.deleted.push_back({{start, end}, Where(line)});
    }

    // "#123" is a frame of the input's video; anything else a time.
    std::optional<double> EdlTime(const std::string& text, int line) {
        if (text.size() > 1 && text[0] == '#' && IsWholeNumber(text.substr(1))) {
            if (!grid_.Valid()) {
                if (line) Fail(line, "frame number " + text + " needs a video stream's frame rate");
                return std::nullopt;
            }
            return grid_.FrameTime(std::stod(text.substr(1)));
        }
        return ParseTime(text);
    }

    bool ReadEdl(const std::vector<Line>& lines) {
        list_.format = "EDL";
        for (const Line& line : lines) {
            const auto fields = Fields(WithoutEdlComment(line.text));
            if (fields.empty()) continue;
            if (fields.size() < 2 || fields.size() > 3 || (fields.size() == 3 && !IsWholeNumber(fields[2])))
                return Fail(line.number, "expected 'start end [type]'");
            const auto start = EdlTime(fields[0], line.number);
            if (!error_.empty()) return false;
            const auto end = EdlTime(fields[1], line.number);
            if (!error_.empty()) return false;
            if (!start || !end) return Fail(line.number, "expected 'start end [type]'");
            if (*end < *start) return Fail(line.number, "the end lies before the start");
            const int type = fields.size() == 3 ? std::stoi(fields[2]) : 0;
            if (type == 0 || type == 3) {
                Delete(*start, *end, line.number);
            } else {
                const char* meaning = type == 1 ? " (mute)" : type == 2 ? " (scene marker)" : "";
                list_.warnings.push_back(Where(line.number) + ": type " + std::to_string(type) +
                                         meaning + " is not acted on; nothing is deleted there");
            }
        }
        return true;
    }

    bool ReadComskip(const std::vector<Line>& lines) {
        list_.format = "comskip";
        const std::string& header = lines.front().text;
        const size_t at = header.find("FRAMES AT");
        const auto rate = at == std::string::npos ? std::vector<std::string>{}
                                                  : Fields(header.substr(at + 9));
        if (rate.empty() || !IsWholeNumber(rate[0]) || std::stod(rate[0]) <= 0)
            return Fail(lines.front().number, "expected 'FRAMES AT <frame rate x 100>'");
        const double period = 100.0 / std::stod(rate[0]);
        for (size_t i = 1; i < lines.size(); ++i) {
            const Line& line = lines[i];
            if (line.text.find_first_not_of("- \t") == std::string::npos) continue;
            const auto fields = Fields(line.text);
            if (fields.size() != 2 || !IsWholeNumber(fields[0]) || !IsWholeNumber(fields[1]))
                return Fail(line.number, "expected 'start end' in frames");
            const double start = std::stod(fields[0]), end = std::stod(fields[1]);
            if (end < start) return Fail(line.number, "the end lies before the start");
            // Frames are numbered from 1 (frame 1 is shown at 0) and both
            // ends are deleted: frames start-1 ... end-1 counted from 0.
            Delete(grid_.first + std::max(0.0, start - 1) * period, grid_.first + end * period,
                   line.number);
        }
        return true;
    }

    struct Mark {
        std::string text;     // "h:mm:ss.ff"
        std::string comment;  // what follows it on the line
        int line;
    };

    bool ReadVdrMarks(const std::vector<Line>& lines) {
        list_.format = "VDR marks";
        std::vector<Mark> marks;
        for (const Line& line : lines) {
            const auto fields = Fields(line.text);
            if (!IsVdrMark(fields[0])) return Fail(line.number, "expected a mark 'h:mm:ss.ff'");
            const size_t comment = line.text.find_first_not_of(" \t", line.text.find(fields[0]) + fields[0].size());
            marks.push_back({fields[0], comment == std::string::npos ? "" : line.text.substr(comment),
                             line.number});
        }
        if (IsComskipBreakList(marks)) return ReadComskipMarks(marks);
        std::vector<std::pair<double, int>> times;  // time, line
        for (const Mark& mark : marks) {
            const auto time = VdrMarkTime(mark);
            if (!time) return false;
            times.push_back({*time, mark.line});
        }
        std::sort(times.begin(), times.end());
        // Kept parts run from an odd mark to the next one: everything else goes.
        double kept_until = 0.0;
        int line_of_end = times.front().second;
        for (size_t i = 0; i < times.size(); i += 2) {
            if (times[i].first > kept_until) Delete(kept_until, times[i].first, times[i].second);
            if (i + 1 == times.size()) return true;  // the last kept part runs to the end
            kept_until = times[i + 1].first;
            line_of_end = times[i + 1].second;
        }
        Delete(kept_until, kInfinity, line_of_end);
        return true;
    }

    // comskip writes its breaks as VDR marks in pairs, "start" where a
    // break begins and "end" at its last frame; VDR's own marks carry no
    // such comments.
    static bool IsComskipBreakList(const std::vector<Mark>& marks) {
        if (marks.size() % 2 != 0) return false;
        for (size_t i = 0; i < marks.size(); ++i)
            if (marks[i].comment != (i % 2 == 0 ? "start" : "end")) return false;
        return true;
    }

    bool ReadComskipMarks(const std::vector<Mark>& marks) {
        list_.format = "comskip marks";
        for (size_t i = 0; i < marks.size(); i += 2) {
            const auto first = ComskipMarkFrame(marks[i]);
            if (!first) return false;
            const auto last = ComskipMarkFrame(marks[i + 1]);
            if (!last) return false;
            if (*last < *first) return Fail(marks[i + 1].line, "the end lies before the start");
            Delete(FrameSeconds(*first), FrameSeconds(*last + 1), marks[i].line);
        }
        return true;
    }

    double FrameSeconds(long frame) const { return grid_.first + frame * grid_.period; }

    // A mark's time: by VDR's count, the whole seconds in frames plus the
    // frame within the second, counted from 0 ("0:00:01.01" is frame 26 at
    // 25 fps); a mark without a frame part is a time in seconds.
    std::optional<double> VdrMarkTime(const Mark& mark) {
        if (mark.text.find('.') != std::string::npos) {
            const auto frame = VdrMarkFrame(mark);
            return frame ? std::optional<double>(FrameSeconds(*frame)) : std::nullopt;
        }
        const auto seconds = ParseTime(mark.text);
        if (!seconds) Fail(mark.line, "expected a mark 'h:mm:ss.ff'");
        return seconds;
    }

    std::optional<long> VdrMarkFrame(const Mark& mark) {
        const size_t dot = mark.text.find('.');
        const auto seconds = ParseTime(mark.text.substr(0, dot));
        if (!seconds) {
            Fail(mark.line, "expected a mark 'h:mm:ss.ff'");
            return std::nullopt;
        }
        if (!grid_.Valid()) {
            Fail(mark.line, "the frame of mark " + mark.text + " needs a video stream's frame rate");
            return std::nullopt;
        }
        const long frame_in_second = dot == std::string::npos ? 0 : std::stol(mark.text.substr(dot + 1));
        return std::lround(*seconds / grid_.period) + frame_in_second;
    }

    // comskip writes a mark's frame part from the hundredths of the frame's
    // time, cut off twice (see ComskipMarkOf), so it may name the frame
    // before the one it marked. The frame meant is the one whose time,
    // written that way, gives the mark; where two neighbours are written
    // alike, VDR's count decides between them.
    std::optional<long> ComskipMarkFrame(const Mark& mark) {
        const auto by_vdr = VdrMarkFrame(mark);
        if (!by_vdr) return std::nullopt;
        const size_t dot = mark.text.find('.');
        if (dot == std::string::npos) return by_vdr;
        const long seconds = std::lround(*ParseTime(mark.text.substr(0, dot)));
        const long frame_in_second = std::stol(mark.text.substr(dot + 1));
        std::vector<long> written_alike;
        const long first = long(std::floor(seconds / grid_.period)) - 1;
        for (long k = std::max(0L, first); k <= first + long(std::ceil(1 / grid_.period)) + 2; ++k)
            if (ComskipMarkOf(k) == std::make_pair(seconds, frame_in_second)) written_alike.push_back(k);
        if (written_alike.empty() ||
            std::find(written_alike.begin(), written_alike.end(), *by_vdr) != written_alike.end())
            return by_vdr;
        return written_alike.front();
    }

    // The whole seconds and the frame part comskip writes for frame k: the
    // hundredths of its time's fraction, cut off, times the frame rate over
    // 100, cut off. The time is taken as the double nearest to k / rate,
    // as comskip's own marks bear out, and the steps are taken in doubles
    // as comskip takes them.
    std::pair<long, long> ComskipMarkOf(long k) const {
        const FrameRate rate = RateOf(grid_.period);
        double seconds = rate.num > 0 ? double(k) * rate.den / rate.num : k * grid_.period;
        const double fps = rate.num > 0 ? double(rate.num) / rate.den : 1 / grid_.period;
        const int hours = int(seconds / 3600);
        seconds -= hours * 3600;
        const int minutes = int(seconds / 60);
        seconds -= minutes * 60;
        const int whole = int(seconds);
        const int hundredths = int((seconds - whole) * 100.0);
        return {hours * 3600L + minutes * 60L + whole, long(int(hundredths * fps / 100.0))};
    }

    struct FrameRate {
        long num = 0, den = 1;
    };

    // The frame rate as a fraction, for the common rates n and n*1000/1001;
    // none for others.
    static FrameRate RateOf(double period) {
        for (const long den : {1L, 1001L}) {
            const long num = std::lround(den / period);
            if (num > 0 && std::abs(double(den) / num - period) < 1e-9 * period) return {num, den};
        }
        return {};
    }

    bool ReadCsv(const std::vector<Line>& lines) {
        list_.format = "CSV";
        for (size_t i = 0; i < lines.size(); ++i) {
            const Line& line = lines[i];
            const auto fields = Fields(line.text, ',');
            if (fields.size() != 2) return Fail(line.number, "expected 'start,end' in seconds");
            const auto start = ParseTime(fields[0]), end = ParseTime(fields[1]);
            if (i == 0 && !start && !end) continue;  // a header line
            if (!start || !end) return Fail(line.number, "expected 'start,end' in seconds");
            if (*end < *start) return Fail(line.number, "the end lies before the start");
            Delete(*start, *end, line.number);
        }
        return true;
    }

    const std::string& path_;
    const FrameGrid grid_;
    CutListFile& list_;
    std::string& error_;
};

}  // namespace

bool ReadCutList(const std::string& path, const FrameGrid& grid, CutListFile& list,
                 std::string& error) {
    error.clear();
    list = {};
    std::ifstream file(path);
    if (!file) {
        error = "cannot read cut list '" + path + "'";
        return false;
    }
    return Reader(path, grid, list, error).Read(ReadLines(file));
}

}  // namespace kerfcut
