#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

// A test's own folder (gone with it) and the nodes the command tests run on.
namespace brimly::test {

class TestFolder {
public:
    // Under the temporary folder, named with blanks, quotes and a backslash when `awkward`: the
    // paths a user's folders may have.
    explicit TestFolder(bool awkward = false) {
        auto base = std::filesystem::temp_directory_path() / ("brimly-command-test-" + std::to_string(::getpid()) + "-" +
                                                             std::to_string(counter()++));
        if (awkward) base += " my \"odd\" fol\\der";
        std::filesystem::create_directories(base);
        path_ = base.string();
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    std::string write(const std::string& name, const std::string& text) const {
        const auto file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::string path_;
};

// An environment variable set for as long as the object lives, then put back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Debian's node 20 and the newest node, where they are installed.
inline std::vector<std::string> test_nodes() {
    std::vector<std::string> out;
    for (const char* node : {"/usr/bin/node", "/opt/brimly-node-network/bin/node"}) {
        if (::access(node, X_OK) == 0) out.emplace_back(node);
    }
    return out;
}

}  // namespace brimly::test
