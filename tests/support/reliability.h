// Helpers of the reliability tests (hostile inputs, concurrency, leaks): a
// cutter object held the way a host holds it, and checks that a file or a
// folder was left alone.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cut_list.h"
#include "cutter_com.h"
#include "kerf_com_ptr.h"

namespace kerf::test {

using kerf::Bstr;

// One cutter object with one reference, closed and released at the end of
// the scope, as a host does.
class HeldCutter {
public:
    HeldCutter();
    ~HeldCutter();
    HeldCutter(const HeldCutter&) = delete;
    HeldCutter& operator=(const HeldCutter&) = delete;
    CKerfmark* operator->() const { return object_; }

    HRESULT Open(const std::string& input) { return object_->Open(Bstr::FromMultiByte(input)); }
    HRESULT Save(const std::string& output) { return object_->Save(Bstr::FromMultiByte(output)); }
    // Hands over a host that deletes `deleted` (a cut list over Duration).
    void SetCuts(const std::vector<kerfcut::Interval>& deleted);
    LONG Progress();
    // Polls Progress until the run reports its end (-1); every value seen is
    // appended to *seen when given.
    void WaitForEnd(std::vector<LONG>* seen = nullptr);

private:
    CKerfmark* object_;
};

std::string Md5(const std::string& path);
// Names in a folder (not recursive).
std::set<std::string> Listing(const std::string& folder);
// A fresh, empty folder TempDir()/name.
std::string FreshFolder(const std::string& name);
// True when ffprobe reads the file's container and finds a stream.
bool ProbeReads(const std::string& path);
// Number of pictures ffprobe decodes from the first video stream.
int VideoFrameCount(const std::string& path);

}  // namespace kerf::test
