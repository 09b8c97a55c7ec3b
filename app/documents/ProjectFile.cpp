#include "documents/ProjectFile.h"

#include "ProjectParams.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QtEndian>

#include <algorithm>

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

// Reads blobs from an open file; one shared success flag, so after the first failure every further
// read returns an empty array at once.
struct BlobReader {
    QFile& file;
    bool ok = true;

    bool readCount(quint32& count) {
        uchar bytes[4];
        if (file.read(reinterpret_cast<char*>(bytes), 4) != 4) return false;
        count = qFromLittleEndian<quint32>(bytes);
        return true;
    }

    QByteArray readBlob() {
        if (!ok) return {};
        quint32 count = 0;
        if (!readCount(count)) {
            ok = false;
            return {};
        }
        // The size is checked against what the file still holds before anything is allocated.
        if (qint64(count) > file.size() - file.pos()) {
            ok = false;
            return {};
        }
        QByteArray data;
        data.resize(qsizetype(count));
        qint64 filled = 0;
        while (filled < qint64(count)) {
            const qint64 got = file.read(data.data() + filled, qint64(count) - filled);
            if (got <= 0) {
                ok = false;
                return {};
            }
            filled += got;
        }
        return data;
    }
};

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

    // Written beside the destination and renamed over it on success only.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("Cannot write: ") + path);
        return false;
    }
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

bool load(const QString& path, Project& project, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("Cannot open: ") + path);
        return false;
    }
    if (file.read(kMagicSize) != QByteArray(kMagic, kMagicSize)) {
        setError(error, QStringLiteral("Not a Lumivista project (bad signature)."));
        return false;
    }
    BlobReader in{file};
    const QByteArray headerBytes = in.readBlob();
    const QByteArray paramBytes = in.readBlob();
    const QByteArray scriptBytes = in.readBlob();
    quint32 imageCount = 0;
    if (in.ok && !in.readCount(imageCount)) in.ok = false;
    if (!in.ok) {
        setError(error, QStringLiteral("Truncated project header."));
        return false;
    }

    project = Project();

    QMap<QString, QString> header;
    for (const QString& line : QString::fromUtf8(headerBytes).split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 1) continue;
        // A key of blanks only is no key: kept, it would be saved as "=value", which reads as nothing.
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty()) continue;
        header.insert(key, line.mid(eq + 1));
    }
    project.header = header;
    project.flybyScript = QString::fromUtf8(scriptBytes);
    int outputMode = project.outputMode;
    paramsFromText(QString::fromUtf8(paramBytes), project.params, outputMode, project.extraParamLines);
    project.outputMode = outputMode;
    if (header.contains(QStringLiteral("preview.view")))
        project.previewView = headerInt(header, QStringLiteral("preview.view"));

    // Every blob takes at least its 4-byte count, so a count the rest of the file cannot hold is
    // corrupt before anything is read or appended.
    if (qint64(imageCount) > (file.size() - file.pos()) / 4) {
        setError(error, QStringLiteral("Corrupt image blob."));
        return false;
    }
    for (quint32 n = 0; n < imageCount; ++n) {
        QByteArray data = in.readBlob();
        if (!in.ok) break; // no appends past the first failed blob
        const QString base = QStringLiteral("image.") + QString::number(n) + QLatin1Char('.');
        Image image;
        image.id = header.value(base + QStringLiteral("id"));
        image.w = headerInt(header, base + QStringLiteral("w"));
        image.h = headerInt(header, base + QStringLiteral("h"));
        image.wcs = header.value(base + QStringLiteral("wcs")) == QStringLiteral("1");
        image.data = std::move(data);
        project.images.append(std::move(image));
    }
    if (!in.ok) {
        setError(error, QStringLiteral("Corrupt image blob."));
        return false;
    }
    for (const char* role : kRoleOrder) {
        const QString id = header.value(QStringLiteral("role.") + QLatin1String(role));
        if (!id.isEmpty()) project.roles.insert(QLatin1String(role), id);
    }
    if (header.value(QStringLiteral("depthModel.present")) == QStringLiteral("1")) {
        const qint64 start = file.pos();
        const QByteArray model = file.size() - start >= 4 ? in.readBlob() : QByteArray();
        if (in.ok && file.size() - start >= 4) {
            project.depthModel = model;
        } else {
            // Cut short: nothing is decoded from it, but the stored bytes stay with the project.
            project.depthModelDamaged = true;
            if (!file.seek(start)) return true;
            project.damagedDepthModel = file.readAll();
        }
    }
    return true;
}

} // namespace lvproj
