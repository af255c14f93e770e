// kerfcut's entry point on Windows. The arguments arrive as wide strings,
// so any file name survives whatever the ANSI code page; kerfcut works in
// UTF-8, the names the media library opens through the wide file API. The
// console shows kerfcut's UTF-8 text for the run, and the component lives
// in this thread's COM apartment.
#include <string>
#include <vector>

#include "kerf_platform.h"
#include "kerfcut_main.h"

namespace {

std::string Utf8(const wchar_t* wide) {
    const int length = int(wcslen(wide));
    if (length == 0) return {};
    std::string utf8(size_t(WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr,
                                                nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), int(utf8.size()), nullptr, nullptr);
    return utf8;
}

// UTF-8 output for as long as kerfcut runs; the console's own code page
// afterwards, as the shell that started it expects.
class Utf8Console {
public:
    Utf8Console() : code_page_(GetConsoleOutputCP()), err_(GetStdHandle(STD_ERROR_HANDLE)) {
        if (code_page_ != 0) SetConsoleOutputCP(CP_UTF8);
        // Escape sequences (erasing the rest of a line) work where the
        // console knows them; older consoles show the bar without them.
        if (GetConsoleMode(err_, &mode_))
            SetConsoleMode(err_, mode_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        else
            err_ = nullptr;
    }
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;
    ~Utf8Console() {
        if (code_page_ != 0) SetConsoleOutputCP(code_page_);
        if (err_) SetConsoleMode(err_, mode_);
    }

private:
    const UINT code_page_;  // 0 without a console
    HANDLE err_;            // null when stderr is no console
    DWORD mode_ = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    const Utf8Console console;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int status = kerfcut::Main(argc, pointers.data());
    if (SUCCEEDED(com)) CoUninitialize();
    return status;
}
