// Writes the sample pair project of tests/support/project_fixture.h to each path given, for the
// command-line project check.
#include "documents/ProjectFile.h"
#include "project_fixture.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: write_project_fixture <file.lvproj>...\n");
        return 2;
    }
    const lvproj::Project project = lvtest::pairProject();
    for (int i = 1; i < argc; ++i) {
        QString error;
        if (!lvproj::save(QString::fromLocal8Bit(argv[i]), project, &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
