// A fresh temporary folder for one test, removed with everything in it when
// the object goes. Header-only, standard library only (engine tests).
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace lvtest {

class TempDir {
public:
    TempDir() {
        static std::atomic<int> serial{0};
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            m_path = base / ("lvtest_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
            std::error_code ec;
            if (std::filesystem::create_directory(m_path, ec)) break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Path of `name` inside the folder, as text.
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

} // namespace lvtest
