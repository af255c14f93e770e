// Points the platform layer's registry at a fresh file for one test, and
// puts the previous setting back afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "media_fixtures.h"

namespace kerf::test {

// The constructor saves KERF_REGISTRY_FILE before overwriting it with a path in an emptied folder
// named after the test and process; the destructor restores or unsets it, then deletes the folder.
// The variable belongs to the whole process, so nested sandboxes need different names and must end
// in reverse order.
class RegistrySandbox {
public:
    explicit RegistrySandbox(const std::string& name)
        : directory_(TempDir() + "/registry-" + name + "-" + std::to_string(::getpid())) {
        if (const char* previous = std::getenv("KERF_REGISTRY_FILE")) previous_ = previous;
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
        ::setenv("KERF_REGISTRY_FILE", file().c_str(), 1);
    }
    ~RegistrySandbox() {
        if (previous_)
            ::setenv("KERF_REGISTRY_FILE", previous_->c_str(), 1);
        else
            ::unsetenv("KERF_REGISTRY_FILE");
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    const std::string& directory() const { return directory_; }
    std::string file() const { return directory_ + "/registry"; }

private:
    std::string directory_;
    // No value means the variable was unset, which is not the same as set to an empty string.
    std::optional<std::string> previous_;
};

}  // namespace kerf::test
