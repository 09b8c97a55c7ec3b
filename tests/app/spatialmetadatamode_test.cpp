// The Apple spatial-video self-test writes two new files beside a base path;
// files that already carry either name are the user's and stay as they were.
#include "selftest/SpatialMetadataMode.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Runs the self-test on a base path in a new temporary folder for each case, with neither, one or
// both outputs already present, and checks the returned status and the bytes on disk. writeAll
// plants the earlier files and readAll fetches them afterwards, both in binary so that the
// comparison is byte for byte.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(AppleSpatialMode, ExistingOutputsAreRefusedUntouched) {
    struct Case {
        const char* name;
        bool videoExists;
        bool reportExists;
        int status;
    } const kCases[] = {
        {"fresh base", false, false, 0},
        {"video exists", true, false, 2},
        {"report exists", false, true, 2},
        {"both exist", true, true, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::TempDir dir;
        const std::string base = dir.file("spatial");
        const std::string kVideo = "the user's video";
        const std::string kText = "the user's notes";
        // One occupied name is enough to refuse the whole run with status 2, even if the other is
        // free.
        if (c.videoExists) writeAll(base + ".mp4", kVideo);
        if (c.reportExists) writeAll(base + ".txt", kText);
        EXPECT_EQ(runAppleSpatialSelfTest(QString::fromStdString(base)), c.status);
        if (c.videoExists) {
            EXPECT_EQ(readAll(base + ".mp4"), kVideo);
        }
        if (c.reportExists) {
            EXPECT_EQ(readAll(base + ".txt"), kText);
        }
        if (c.status == 0) {
            // readAll gives an empty string for a file that cannot be opened, so a missing report
            // fails here too.
            EXPECT_NE(readAll(base + ".txt").find("ALL PASS"), std::string::npos);
        }
    }
}

} // namespace
