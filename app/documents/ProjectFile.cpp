#include "documents/ProjectFile.h"

#include "LeftoverFiles.h"
#include "MemoryGuard.h"
#include "ProjectParams.h"
#include "lv_xisf.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <span>

namespace lvproj {

namespace {

const char kMagic[] = "LVPROJ01";
constexpr qint64 kMagicSize = 8;

const std::array<const char*, 3> kLayoutGroups = {"flyby", "histogram", "depthedit"};
const std::array<const char*, 3> kLayoutSubs = {"open", "x", "y"};

QString decimal(qint64 v) {
    return QString::number(v);
}

// A 32-bit decimal read the way the header is read: surrounding blanks allowed, 0 when not a number.
int32_t headerInt(const QMap<QString, QString>& header, const QString& key) {
    bool ok = false;
    const int v = header.value(key).trimmed().toInt(&ok);
    return ok ? v : 0;
}

QString overLimitMessage(const QString& what, qint64 bytes) {
    return QStringLiteral("%1 is %2 GB, past the 4 GB limit for one image in a project file. Save the "
                          "layers at a smaller size, or store the depth map at the image's own resolution.")
        .arg(what)
        .arg(double(bytes) / 1073741824.0, 0, 'f', 2);
}

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

// Writes into the save file, clearing ok on the first short write; nothing more is written after.
struct BlobWriter {
    QSaveFile& file;
    bool ok = true;

    void write(const char* data, qint64 size) {
        if (!ok) return;
        if (file.write(data, size) != size) ok = false;
    }
    void writeCount(quint32 count) {
        uchar bytes[4];
        qToLittleEndian<quint32>(count, bytes);
        write(reinterpret_cast<const char*>(bytes), 4);
    }
    void writeBlob(const QByteArray& bytes) {
        writeCount(quint32(bytes.size()));
        write(bytes.constData(), bytes.size());
    }
};

} // namespace

QString valueNotes(const Project& project) {
    return lvproj::valueNotes(project.clampedKeys.size(), project.refusedKeys.size(),
                              QStringLiteral("were reset"));
}

QString depthModelWarning(const Project& project) {
    if (!project.depthModelDamaged) return {};
    return QStringLiteral("The depth model stored in this project is damaged (%1 bytes) and was not loaded. "
                          "Its bytes are kept and saved back unchanged until a new depth model replaces it.")
        .arg(project.damagedDepthModel.size());
}

const Image* Project::imageForRole(const QString& role) const {
    const QString id = roles.value(role);
    if (id.isEmpty()) return nullptr;
    for (const Image& image : images)
        if (image.id == id) return &image;
    return nullptr;
}

QString headerText(const Project& project) {
    QStringList lines;
    QSet<QString> handled;
    const auto put = [&](const QString& key, const QString& value) {
        lines << key + QLatin1Char('=') + value;
        handled.insert(key);
    };
    put(QStringLiteral("format"), QStringLiteral("1"));
    put(QStringLiteral("sourceMode"), decimal(project.params.starInputMode));
    const QString synthetic = QStringLiteral("stars.synthetic");
    if (project.header.contains(synthetic)) put(synthetic, project.header.value(synthetic));
    handled.insert(synthetic);
    for (const char* role : kRoleOrder) {
        const QString key = QStringLiteral("role.") + QLatin1String(role);
        const QString id = project.roles.value(QLatin1String(role));
        if (!id.isEmpty()) put(key, id);
        handled.insert(key);
    }
    put(QStringLiteral("image.count"), decimal(project.images.size()));
    for (qsizetype n = 0; n < project.images.size(); ++n) {
        const Image& image = project.images[n];
        const QString base = QStringLiteral("image.") + decimal(n) + QLatin1Char('.');
        put(base + QStringLiteral("id"), image.id);
        put(base + QStringLiteral("w"), decimal(image.w));
        put(base + QStringLiteral("h"), decimal(image.h));
        put(base + QStringLiteral("wcs"), image.wcs ? QStringLiteral("1") : QStringLiteral("0"));
    }
    for (const char* group : kLayoutGroups) {
        for (const char* sub : kLayoutSubs) {
            const QString key =
                QStringLiteral("layout.") + QLatin1String(group) + QLatin1Char('.') + QLatin1String(sub);
            if (project.header.contains(key)) put(key, project.header.value(key));
            handled.insert(key);
        }
    }
    put(QStringLiteral("preview.view"), decimal(project.previewView));
    put(QStringLiteral("preview.synStars"), QStringLiteral("0"));
    if (!project.depthModel.isEmpty() || project.depthModelDamaged)
        put(QStringLiteral("depthModel.present"), QStringLiteral("1"));
    handled.insert(QStringLiteral("depthModel.present"));
    handled.insert(QStringLiteral("preview.depthMap"));
    for (auto it = project.header.cbegin(); it != project.header.cend(); ++it) {
        const QString& key = it.key();
        if (handled.contains(key) || key.startsWith(QStringLiteral("role.")) ||
            key.startsWith(QStringLiteral("image.")))
            continue;
        lines << key + QLatin1Char('=') + it.value();
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool save(const QString& path, const Project& project, QString* error, const SaveProgress& progress) {
    // Limits first: an image or depth model a file cannot hold leaves the destination untouched.
    for (const Image& image : project.images) {
        if (qint64(image.data.size()) > kMaxBlobBytes) {
            setError(error, overLimitMessage(QStringLiteral("Image '") + image.id + QLatin1Char('\''),
                                             image.data.size()));
            return false;
        }
    }
    if (qint64(project.depthModel.size()) > kMaxBlobBytes) {
        setError(error, overLimitMessage(QStringLiteral("The depth model"), project.depthModel.size()));
        return false;
    }

    const QByteArray header = headerText(project).toUtf8();
    const QByteArray paramText =
        paramsToText(project.params, project.outputMode, project.roles, project.extraParamLines).toUtf8();
    const QByteArray script = project.flybyScript.toUtf8();

    // Written beside the destination and renamed over it on success only. A copy a killed save left
    // beside it (between the save file's link and its rename) goes first.
    leftovers::TargetGuard guard(path, {leftovers::Pattern::SaveCopy});
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("Cannot write: ") + path);
        return false;
    }
    guard.hold(file.handle());
    const auto report = [&](double f) {
        if (progress) progress(f);
    };

    qint64 total = 0;
    for (const Image& image : project.images) total += image.data.size();
    total += project.depthModel.isEmpty() ? project.damagedDepthModel.size() : project.depthModel.size();
    total = std::max<qint64>(total, 1);
    qint64 done = 0;

    BlobWriter out{file};
    out.write(kMagic, kMagicSize);
    out.writeBlob(header);
    out.writeBlob(paramText);
    out.writeBlob(script);
    out.writeCount(quint32(project.images.size()));
    report(0.02);

    const auto writeChunked = [&](const QByteArray& bytes) {
        out.writeCount(quint32(bytes.size()));
        qint64 at = 0;
        while (out.ok && at < bytes.size()) {
            const qint64 n = std::min<qint64>(kSaveChunkBytes, bytes.size() - at);
            out.write(bytes.constData() + at, n);
            at += n;
            done += n;
            report(double(done) * 0.96 / double(total) + 0.02);
        }
    };
    for (const Image& image : project.images) writeChunked(image.data);
    if (!project.depthModel.isEmpty()) {
        writeChunked(project.depthModel);
    } else if (project.depthModelDamaged) {
        // The damaged bytes go back as they were stored, without a count of their own.
        out.write(project.damagedDepthModel.constData(), project.damagedDepthModel.size());
        done += project.damagedDepthModel.size();
    }

    if (!out.ok) {
        file.cancelWriting();
        setError(error, QStringLiteral("Write failed (disk full?): ") + path);
        return false;
    }
    if (!file.commit()) {
        setError(error, QStringLiteral("Write failed (disk full?): ") + path);
        return false;
    }
    report(1.0);
    return true;
}

namespace {

// The most image blobs a file may claim: a project stores one per role and a few more.
constexpr quint32 kMaxImages = 1024;

QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

QString gigabytes(quint64 bytes) {
    return QString::number(double(bytes) / 1e9, 'f', 1);
}

// The parts of a file in the order they are stored, as far as their counts go. Only counts are read
// here: nothing is allocated at a size the file names before every size has been weighed.
struct Layout {
    qint64 textStart[3] = {};  // where the bytes of the header, parameter and script blobs begin
    quint32 textCount[3] = {}; // their counts
    bool textWhole[3] = {};    // the count is there and the file holds all of its bytes
    bool textCounted[3] = {};  // the count is there
    bool haveImageCount = false;
    quint32 imageCount = 0;
    qint64 dataStart = 0; // just after the image count
};

bool readU32At(QFile& file, qint64 at, quint32& value) {
    if (at + 4 > file.size() || !file.seek(at)) return false;
    uchar bytes[4];
    if (file.read(reinterpret_cast<char*>(bytes), 4) != 4) return false;
    value = qFromLittleEndian<quint32>(bytes);
    return true;
}

Layout measure(QFile& file) {
    Layout l;
    qint64 at = kMagicSize;
    for (int i = 0; i < 3; ++i) {
        if (!readU32At(file, at, l.textCount[i])) return l;
        l.textCounted[i] = true;
        l.textStart[i] = at + 4;
        if (qint64(l.textCount[i]) > file.size() - l.textStart[i]) return l;
        l.textWhole[i] = true;
        at = l.textStart[i] + l.textCount[i];
    }
    if (!readU32At(file, at, l.imageCount)) return l;
    l.haveImageCount = true;
    l.dataStart = at + 4;
    return l;
}

const char* const kTextNames[3] = {"header", "parameter text", "flyby script"};

// The first text blob whose count is over its limit, as a message; empty when none is.
QString textOverLimit(const Layout& l, const LoadLimits& limits) {
    const qint64 limit[3] = {limits.headerBytes, limits.paramBytes, limits.scriptBytes};
    for (int i = 0; i < 3; ++i) {
        if (l.textCounted[i] && qint64(l.textCount[i]) > limit[i])
            return QStringLiteral("Damaged project: its %1 claims %2 MB, more than a project file holds.")
                .arg(QLatin1String(kTextNames[i]), megabytes(l.textCount[i]));
    }
    return {};
}

QByteArray readAt(QFile& file, qint64 at, qint64 count) {
    if (count <= 0 || !file.seek(at)) return {};
    QByteArray data(qsizetype(count), Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < count) {
        const qint64 got = file.read(data.data() + filled, count - filled);
        if (got <= 0) return {};
        filled += got;
    }
    return data;
}

// The size an image blob (a whole XISF file) declares in its header, read from the file without
// reading the blob; 0 when its header cannot be read (decoding it later names why).
quint64 declaredImageBytes(QFile& file, qint64 at, quint32 count) {
    const auto view = [](const QByteArray& b) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()));
    };
    QByteArray head = readAt(file, at, std::min<qint64>(16, count));
    const quint64 headBytes = std::min<quint64>(lve::xisfHeadBytes(view(head)), count);
    if (headBytes > quint64(head.size())) head = readAt(file, at, qint64(headBytes));
    lve::XisfDeclared declared;
    return lve::readXisfDeclared(view(head), declared) ? declared.fileBytes : 0;
}

QMap<QString, QString> parseHeader(const QByteArray& bytes) {
    QMap<QString, QString> header;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 1) continue;
        // A key of blanks only is no key: kept, it would be saved as "=value", which reads as nothing.
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty()) continue;
        header.insert(key, line.mid(eq + 1));
    }
    return header;
}

// One stored data blob (an image or the depth model) as its counts say.
struct DataBlob {
    qint64 at = 0; // where its bytes begin
    quint32 count = 0;
    bool whole = false; // the count is there and the file holds all of its bytes
};

// Reads the file after its magic. lost == null: a strict load (any part cut short fails);
// otherwise what is cut short is left out and named in *lost.
bool readProject(QFile& file, Project& project, const LoadLimits& limits, QStringList* lost, QString* error) {
    const bool salvage = lost != nullptr;
    const Layout l = measure(file);
    if (const QString over = textOverLimit(l, limits); !over.isEmpty()) {
        setError(error, over);
        return false;
    }
    const bool headerWhole = l.textWhole[0];
    if (!headerWhole || (!salvage && !l.haveImageCount)) {
        setError(error, QStringLiteral("Truncated project header."));
        return false;
    }

    // The data part: every blob's count, weighed before any is read.
    const QMap<QString, QString> header = parseHeader(readAt(file, l.textStart[0], l.textCount[0]));
    QList<DataBlob> images;
    bool imagesWhole = l.haveImageCount;
    qint64 at = l.dataStart;
    // A count the rest of the file cannot hold (every blob takes at least its 4-byte count) is corrupt
    // below; one it can hold (a sparse file) must still be within reason before the counts are walked.
    if (l.haveImageCount && l.imageCount > kMaxImages &&
        qint64(l.imageCount) <= (file.size() - l.dataStart) / 4) {
        setError(error,
                 QStringLiteral("Damaged project: it claims %1 images, more than a project file holds.")
                     .arg(l.imageCount));
        return false;
    }
    if (l.haveImageCount) {
        // Every blob takes at least its 4-byte count, so a count the rest of the file cannot hold is
        // corrupt before anything is read.
        if (qint64(l.imageCount) > (file.size() - at) / 4) {
            imagesWhole = false;
            if (!salvage) {
                setError(error, QStringLiteral("Corrupt image blob."));
                return false;
            }
        } else {
            for (quint32 n = 0; n < l.imageCount; ++n) {
                DataBlob b;
                if (!readU32At(file, at, b.count)) {
                    imagesWhole = false;
                    break;
                }
                b.at = at + 4;
                b.whole = qint64(b.count) <= file.size() - b.at;
                if (!b.whole) {
                    imagesWhole = false;
                    break;
                }
                images.append(b);
                at = b.at + b.count;
            }
        }
    }
    const bool modelAnnounced = header.value(QStringLiteral("depthModel.present")) == QStringLiteral("1");
    DataBlob model;
    qint64 modelRest = 0; // the bytes after the images, which a damaged model keeps as they are
    if (modelAnnounced && imagesWhole) {
        modelRest = std::max<qint64>(0, file.size() - at);
        if (readU32At(file, at, model.count)) {
            model.at = at + 4;
            model.whole = qint64(model.count) <= file.size() - model.at;
        }
    }
    quint64 claimed = 0;
    if (limits.readImages)
        for (const DataBlob& b : images) claimed += b.count;
    claimed += quint64(model.whole ? qint64(model.count) : modelRest);
    const quint64 budget = limits.dataBytes ? limits.dataBytes : imageMemoryLimit();
    if (claimed > budget) {
        setError(error,
                 QStringLiteral("This project holds %1 GB of images and depth model, more than the %2 GB "
                                "this computer can spare.")
                     .arg(gigabytes(claimed), gigabytes(budget)));
        return false;
    }

    // Strict: every part whole from here on, or the familiar failures.
    if (!salvage && (!l.textWhole[1] || !l.textWhole[2])) {
        setError(error, QStringLiteral("Truncated project header."));
        return false;
    }

    project = Project();
    project.header = header;

    // Parameters: whole, or the complete lines of a text cut short.
    QByteArray paramBytes;
    if (l.textWhole[1]) {
        paramBytes = readAt(file, l.textStart[1], l.textCount[1]);
    } else if (l.textCounted[1]) {
        paramBytes = readAt(file, l.textStart[1], std::max<qint64>(0, file.size() - l.textStart[1]));
        const qsizetype lastLine = paramBytes.lastIndexOf('\n');
        paramBytes.truncate(lastLine < 0 ? 0 : lastLine + 1);
    }
    if (salvage && !l.textWhole[1]) *lost << QStringLiteral("some settings");
    int outputMode = project.outputMode;
    ParamReadReport report;
    paramsFromText(QString::fromUtf8(paramBytes), project.params, outputMode, project.extraParamLines,
                   &report);
    project.outputMode = outputMode;
    project.clampedKeys = report.clamped;
    project.refusedKeys = report.refused;
    if (header.contains(QStringLiteral("preview.view")))
        project.previewView = headerInt(header, QStringLiteral("preview.view"));

    if (l.textWhole[2])
        project.flybyScript = QString::fromUtf8(readAt(file, l.textStart[2], l.textCount[2]));
    else if (salvage)
        *lost << QStringLiteral("the flyby path");

    if (salvage && !l.haveImageCount) {
        // Nothing after the script can be placed.
        if (modelAnnounced) *lost << QStringLiteral("the depth model");
        return true;
    }

    if (limits.readImages) {
        for (qsizetype n = 0; n < images.size(); ++n) {
            const QString base = QStringLiteral("image.") + QString::number(n) + QLatin1Char('.');
            Image image;
            image.id = header.value(base + QStringLiteral("id"));
            image.w = headerInt(header, base + QStringLiteral("w"));
            image.h = headerInt(header, base + QStringLiteral("h"));
            image.wcs = header.value(base + QStringLiteral("wcs")) == QStringLiteral("1");
            // Weighed like an image file before its bytes are read: a blob of gigabytes around a tiny
            // image is no image the program wrote.
            const quint64 declared = declaredImageBytes(file, images[n].at, images[n].count);
            if (declared && lve::xisfFarLargerThanDeclared(images[n].count, declared)) {
                setError(error, QStringLiteral("Damaged project: its image %1 takes %2 MB, far more than the "
                                               "%3 KB its header declares.")
                                    .arg(n + 1)
                                    .arg(megabytes(images[n].count))
                                    .arg((declared + 1023) / 1024));
                return false;
            }
            image.data = readAt(file, images[n].at, images[n].count);
            if (image.data.size() != qsizetype(images[n].count)) {
                imagesWhole = false;
                break;
            }
            project.images.append(std::move(image));
        }
    }
    if (!imagesWhole) {
        if (!salvage) {
            setError(error, QStringLiteral("Corrupt image blob."));
            return false;
        }
        if (l.imageCount > 0) *lost << QStringLiteral("the images");
        if (modelAnnounced) *lost << QStringLiteral("the depth model");
    }
    for (const char* role : kRoleOrder) {
        const QString id = header.value(QStringLiteral("role.") + QLatin1String(role));
        if (!id.isEmpty()) project.roles.insert(QLatin1String(role), id);
    }
    if (modelAnnounced && imagesWhole) {
        if (model.whole && modelRest >= 4) {
            project.depthModel = readAt(file, model.at, model.count);
        } else if (salvage) {
            *lost << QStringLiteral("the depth model");
        } else {
            // Cut short: nothing is decoded from it, but the stored bytes stay with the project.
            project.depthModelDamaged = true;
            project.damagedDepthModel = readAt(file, at, modelRest);
        }
    }
    return true;
}

// Opens a project file for reading and checks its signature; the file is left just after it.
bool openProject(const QString& path, QFile& file, QString* error) {
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("Cannot open: ") + path);
        return false;
    }
    if (file.read(kMagicSize) != QByteArray(kMagic, kMagicSize)) {
        setError(error, QStringLiteral("Not a Lumivista project (bad signature)."));
        return false;
    }
    return true;
}

} // namespace

bool load(const QString& path, Project& project, QString* error, const LoadLimits& limits) {
    QFile file(path);
    if (!openProject(path, file, error)) return false;
    return readProject(file, project, limits, nullptr, error);
}

bool loadReadable(const QString& path, Project& project, QStringList* lost, QString* error,
                  const LoadLimits& limits) {
    QFile file(path);
    if (!openProject(path, file, error)) return false;
    QStringList missing;
    Project read;
    if (!readProject(file, read, limits, &missing, error)) return false;
    project = std::move(read);
    if (lost) *lost = missing;
    return true;
}

} // namespace lvproj
