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
            Delete(grid_.first + start * period, grid_.first + end * period, line.number);
        }
        return true;
    }

    bool ReadVdrMarks(const std::vector<Line>& lines) {
        list_.format = "VDR marks";
        std::vector<std::pair<double, int>> marks;  // time, line
        for (const Line& line : lines) {
            const auto fields = Fields(line.text);
            if (!IsVdrMark(fields[0])) return Fail(line.number, "expected a mark 'h:mm:ss.ff'");
            const auto mark = VdrMarkTime(fields[0], line.number);
            if (!mark) return false;
            marks.push_back({*mark, line.number});
        }
        std::sort(marks.begin(), marks.end());
        // Kept parts run from an odd mark to the next one: everything else goes.
        double kept_until = 0.0;
        int line_of_end = marks.front().second;
        for (size_t i = 0; i < marks.size(); i += 2) {
            if (marks[i].first > kept_until) Delete(kept_until, marks[i].first, marks[i].second);
            if (i + 1 == marks.size()) return true;  // the last kept part runs to the end
            kept_until = marks[i + 1].first;
            line_of_end = marks[i + 1].second;
        }
        Delete(kept_until, kInfinity, line_of_end);
        return true;
    }

    std::optional<double> VdrMarkTime(const std::string& text, int line) {
        const size_t dot = text.find('.');
        const auto seconds = ParseTime(text.substr(0, dot));
        if (!seconds) {
            Fail(line, "expected a mark 'h:mm:ss.ff'");
            return std::nullopt;
        }
        if (dot == std::string::npos) return *seconds;
        if (!grid_.Valid()) {
            Fail(line, "the frame of mark " + text + " needs a video stream's frame rate");
            return std::nullopt;
        }
        const double frame = std::stod(text.substr(dot + 1));  // counted from 1
        if (frame < 1) {
            Fail(line, "the frames of a second are counted from 1");
            return std::nullopt;
        }
        return grid_.first + *seconds + (frame - 1) * grid_.period;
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
