// A staged update for LumivistaUpdater in a temporary folder: an install
// folder holding a copy of the updater, a staging folder with the signed
// manifest, the staged files and "apply-plan.txt", and a way to run the
// updater and compare the install tree before and after.
#pragma once

#include "test_signing.h"

#include "applier_sha256.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace updfix {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& p, const std::string& bytes, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(p.c_str(), mode);
}

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below root: type, mode, content (its digest past 200 bytes) or
// link target.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        std::string v = std::to_string(st.st_mode) + ":";
        if (S_ISLNK(st.st_mode))
            v += fs::read_symlink(e.path()).string();
        else if (S_ISREG(st.st_mode)) {
            const std::string bytes = readFile(e.path());
            v += bytes.size() <= 200 ? bytes : "sha256 " + sha256Hex(bytes);
        }
        out[fs::relative(e.path(), root).string()] = v;
    }
    return out;
}

struct File {
    std::string path;
    std::string action = "replace"; // "replace" or "delete"
    std::string content;            // staged content of a replace
    mode_t mode = 0644;             // of the staged file
    bool executable = false;        // the manifest's "executable" key
};

// Runs argv (argv[0] a path) with extra environment entries; its exit status,
// or -1 when it did not exit normally.
inline int run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Update {
    fs::path root;    // the temporary folder
    fs::path install; // root/install, holds the updater copy
    fs::path staging; // root/staging
    std::string version = "2.0.0";
    std::vector<File> files;
    std::string manifest; // filled by stage()

    explicit Update(const fs::path& r) : root(r), install(r / "install"), staging(r / "staging") {
        fs::create_directories(install);
        fs::create_directories(staging);
        fs::copy_file(LV_UPDATER_TEST_BIN, install / "LumivistaUpdater");
        ::chmod((install / "LumivistaUpdater").c_str(), 0755);
    }

    static std::string arch() {
#if defined(__aarch64__)
        return "arm64";
#else
        return "x64";
#endif
    }

    // Writes the manifest (signed), the staged files and the plan lines.
    std::string stage() {
        manifest = "{\"product\":\"LumivistaStudio\",\"os\":\"linux\",\"arch\":\"" + arch() +
                   "\",\"channel\":\"stable\",\"version\":\"" + version + "\",\"files\":[";
        std::string plan = "version\t" + version + "\ninstall\t" + install.string() + "\nstaging\t" +
                           staging.string() + "\n";
        std::string deletes;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const File& f = files[i];
            const std::string digest = f.action == "delete" ? "" : sha256Hex(f.content);
            manifest += std::string(i ? "," : "") + "{\"path\":\"" + f.path + "\",\"action\":\"" + f.action +
                        "\",\"sha256\":\"" + digest + "\",\"size\":" + std::to_string(f.content.size()) +
                        (f.executable ? ",\"executable\":true}" : "}");
            if (f.action == "delete") {
                deletes += "delete\t" + f.path + "\n";
            } else {
                writeFile(staging / f.path, f.content, f.mode);
                plan += "replace\t" + f.path + "\t" + f.path + "\t" + digest + "\n";
            }
        }
        manifest += "]}\n";
        writeFile(staging / "manifest.json", manifest);
        writeFile(staging / "manifest.json.sig", testsig::signBase64(manifest) + "\n");
        return plan + deletes;
    }

    fs::path planPath() const {
        return staging / "apply-plan.txt";
    }
    void writePlan(const std::string& text) const {
        writeFile(planPath(), text);
    }
    std::string log() const {
        return readFile(staging / "apply-log.txt");
    }

    // "--recover": what the program's start runs when it finds a journal.
    int recover(const std::vector<std::string>& env = {}) const {
        return run({(install / "LumivistaUpdater").string(), "--recover"}, env);
    }

    int apply(std::vector<std::string> extraArgs = {}, const std::vector<std::string>& prefix = {},
              const std::vector<std::string>& env = {}) const {
        std::vector<std::string> argv = prefix;
        argv.push_back((install / "LumivistaUpdater").string());
        argv.push_back(planPath().string());
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        return run(argv, env);
    }
};

} // namespace updfix
