/*
 * Checks the preset format from the scope table up to signatures and writes its findings to a
 * report file. Default or prepared parameter records are written to text, read back and compared
 * as key maps, so a change outside the declared scopes shows up by key. Steps on bundles share one
 * source record and one bundle text, and the signature steps share one signed fixture. A failed
 * step is recorded and the run goes on, so one report can hold several failures.
 */
#include "selftest/PresetModes.h"

#include "ProjectParams.h"
#include "documents/Presets.h"
#include "selftest/SelftestReport.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <cmath>

namespace {

using lvpreset::Scope;

// Turns a record into the project text form, which serves as its comparable image. The other
// arguments are the same in every call, so two texts differ only where the records do.
QString textOf(const lve::LVParams& p) {
    return lvproj::paramsToText(p, 0, {}, {});
}

// Splits at the first equals sign, so "a=b=c" gives key a with value b=c. Lines without a key are
// dropped, and a repeated key keeps its last value.
QMap<QString, QString> mapOf(const QString& text) {
    QMap<QString, QString> m;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) m.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return m;
}

// Compares in double with a tolerance, since 1.7 has no exact float form. NaN is near nothing,
// because the comparison is false for it.
bool near(float a, double b, double tol) {
    return std::fabs(double(a) - b) <= tol;
}

QString name(Scope s) {
    return QString::fromLatin1(lvpreset::scopeName(s));
}

// The file is opened without text translation, so line ends reach the disk as written. A short
// write counts as failure.
bool writeText(const QString& path, const QString& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray bytes = text.toUtf8();
    return f.write(bytes) == bytes.size();
}

// One field from each of the seven scopes is set to a recognisable value. A value that survives a
// read, or is replaced by it, therefore shows which scopes the read touched.
lve::LVParams preparedRecord() {
    lve::LVParams p;
    p.postGamma = 2.5f;
    p.starPlane = 0.75f;
    p.parallaxAmount = 33.0f;
    p.colorDepthWeight = 0.33f;
    p.smoothness = 9.0f;
    p.narrowbandWeight = 0.11f;
    p.starFwhm = 4.2f;
    return p;
}

} // namespace

// The signature covers this text, so changing a value here calls for a new signature from
// LV_PRESET_FIXTURE_SIG. The ten post values are the complete look scope.
QString presetSignedFixture() {
    return QStringLiteral(
               "preset.format=1\npreset.scope=look\npreset.name=Signed Fixture\n"
               "preset.author=Halvorn Imaging\npreset.appVersion=1.1.1\npostBlack=0\npostWhite=1\n"
               "postGamma=1.25\npostBrightness=0\npostContrast=0.3\npostTemperature=0.1\npostTint=0\n"
               "postSaturation=0.45\npostVibrance=0\npostHue=0\npreset.signature=") +
           QStringLiteral(LV_PRESET_FIXTURE_SIG) + QLatin1Char('\n');
}

// Runs the numbered steps in order and returns 0 when the report ends without failures, 1
// otherwise. Steps 3, 14 and 15 rely on what step 1 establishes: no key belongs to two scopes.
int runPresetsSelfTest(const QString& reportPath) {
    SelfTestReport rep(reportPath);
    const QList<Scope> all = {lvpreset::Look,   lvpreset::Depth,      lvpreset::Narrowband, lvpreset::Stars,
                              lvpreset::Stereo, lvpreset::SynthStars, lvpreset::ColorDepth};

    // 1. Scope table.
    int total = 0;
    // Collects the keys of all scopes seen so far, so that a key claimed twice is found whichever
    // scope comes first.
    QMap<QString, Scope> owner;
    for (Scope s : all) {
        const int n = lvpreset::scopeKeyCount(s);
        rep.info(QStringLiteral("scope"), name(s) + QLatin1Char('\t') + QString::number(n));
        total += n;
        if (n < 1) rep.fail(QStringLiteral("scope %1 is empty").arg(name(s)));
        QStringList seen;
        for (int i = 0; i < n; ++i) {
            const QString key = QString::fromLatin1(lvpreset::scopeKeys(s)[i]);
            // The scope's own list is asked first. Its keys are in the shared map as well, so in
            // the other order a duplicate within one scope would be reported as a clash between
            // two.
            if (seen.contains(key))
                rep.fail(QStringLiteral("%1: duplicate key %2").arg(name(s), key));
            else if (owner.contains(key))
                rep.fail(QStringLiteral("%1: key %2 also appears in another scope").arg(name(s), key));
            seen << key;
            owner.insert(key, s);
            lve::LVParams p;
            int mode = 0;
            QStringList carried;
            // The key is fed alone to the project parser. Lines the parser does not know are
            // handed back in carried, so a non-empty list means that the preset table names a key
            // the project format lacks.
            lvproj::paramsFromText(key + QStringLiteral("=0"), p, mode, carried);
            if (!carried.isEmpty())
                rep.fail(QStringLiteral("%1: key %2 is not parsed by paramsFromText").arg(name(s), key));
        }
    }
    rep.info(QStringLiteral("keys"), QString::number(total));

    // 2. What write emits.
    lvpreset::Header named;
    // This header is used again in step 13.
    named.name = QStringLiteral("t");
    for (Scope s : all) {
        const QMap<QString, QString> m = mapOf(lvpreset::write(lve::LVParams(), s, named));
        int emitted = 0;
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            // Header lines share the text with the parameters and are not part of the count.
            if (it.key().startsWith(QLatin1String("preset."))) continue;
            ++emitted;
            if (!lvpreset::scopeHasKey(s, it.key()))
                rep.fail(QStringLiteral("write(%1) emitted out-of-scope key %2").arg(name(s), it.key()));
        }
        // Map keys are unique, so an equal count together with the membership test above means
        // that every key of the scope was written and nothing else.
        if (emitted != lvpreset::scopeKeyCount(s))
            rep.fail(QStringLiteral("write(%1) emitted %2 keys, scope has %3")
                         .arg(name(s))
                         .arg(emitted)
                         .arg(lvpreset::scopeKeyCount(s)));
    }

    // 3. What read changes.
    for (Scope s : all) {
        lve::LVParams p;
        const QMap<QString, QString> before = mapOf(textOf(p));
        // Default values with one foreign line at the end. Look gets a stereo key, the others get
        // a look key, so the spliced key is outside the scope in each case.
        const QString text = lvpreset::write(lve::LVParams(), s, lvpreset::Header()) +
                             (s == lvpreset::Look ? QStringLiteral("parallaxAmount=77\n")
                                                  : QStringLiteral("postGamma=1.234\n"));
        const lvpreset::LoadResult r = lvpreset::read(text, p);
        if (!r.ok) {
            rep.fail(QStringLiteral("read(%1): %2").arg(name(s), r.error));
            // A refused read has changed nothing worth comparing, so the remaining tests for this
            // scope are left out.
            continue;
        }
        if (r.outOfScope.isEmpty())
            rep.fail(QStringLiteral("%1: a spliced out-of-scope key was not rejected").arg(name(s)));
        // The whole record is compared, not just the spliced key, so a side effect on an unrelated
        // parameter is found as well.
        const QMap<QString, QString> after = mapOf(textOf(p));
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            if (!lvpreset::scopeHasKey(s, it.key()) && before.value(it.key()) != it.value())
                rep.fail(QStringLiteral("applying %1 changed out-of-scope key %2 (%3 -> %4)")
                             .arg(name(s), it.key(), before.value(it.key()), it.value()));
    }

    // 4. Look round trip.
    {
        lve::LVParams src;
        src.postGamma = 1.7f;
        src.postSaturation = 0.4f;
        lve::LVParams p;
        const lvpreset::LoadResult r =
            lvpreset::read(lvpreset::write(src, lvpreset::Look, lvpreset::Header()), p);
        if (!r.ok) rep.fail(QStringLiteral("look round trip did not load: ") + r.error);
        if (!near(p.postGamma, 1.7, 1e-4))
            rep.fail(QStringLiteral("postGamma did not survive the round trip"));
        if (!near(p.postSaturation, 0.4, 1e-4))
            rep.fail(QStringLiteral("postSaturation did not survive the round trip"));
        // The count covers keys that were applied, not values that changed: the look values left
        // at their defaults are included.
        if (r.applied != lvpreset::scopeKeyCount(lvpreset::Look))
            rep.fail(QStringLiteral("look applied %1 keys, scope has %2")
                         .arg(r.applied)
                         .arg(lvpreset::scopeKeyCount(lvpreset::Look)));
        if (!r.absent.isEmpty())
            rep.fail(QStringLiteral("a freshly written preset reported missing keys: ") +
                     r.absent.join(QLatin1Char(',')));
    }

    // 5. One stray key.
    {
        lve::LVParams p;
        // The default is taken from the record and not written as a number, so the test keeps
        // working when the default changes.
        const float plane = p.starPlane;
        const lvpreset::LoadResult r = lvpreset::read(
            QStringLiteral("preset.format=1\npreset.scope=look\npostGamma=1.5\nstarPlane=0.25\n"), p);
        if (!r.ok) rep.fail(QStringLiteral("a preset with one stray key was refused entirely"));
        if (!r.outOfScope.contains(QStringLiteral("starPlane")))
            rep.fail(QStringLiteral("out-of-scope starPlane was not reported as rejected"));
        if (!near(p.starPlane, plane, 1e-6))
            rep.fail(QStringLiteral("out-of-scope starPlane was applied anyway"));
        if (!near(p.postGamma, 1.5, 1e-4)) rep.fail(QStringLiteral("the in-scope key was not applied"));
    }

    // 6. Clamping.
    {
        lve::LVParams p;
        const lvpreset::LoadResult r =
            lvpreset::read(QStringLiteral("preset.format=1\npreset.scope=look\npostGamma=999\n"), p);
        // The table may have no entry for this key. Then there is no bound to test, and the line
        // in the report says so.
        const lve::ParamRange* range = lve::findParamRange("postGamma");
        rep.info(QStringLiteral("postGammaInRangeTable"),
                 range ? QStringLiteral("yes") : QStringLiteral("no"));
        if (range) {
            if (!r.clamped.contains(QStringLiteral("postGamma")))
                rep.fail(QStringLiteral("postGamma=999 was not reported as clamped"));
            // The limit is 999 brought into the table's range: with an upper end of 5 it would be
            // 5, and a postGamma of 5 passes. If the range held 999 itself, the bound would stay
            // 999.
            const double bound = 999 > range->hi ? range->hi : 999 < range->lo ? range->lo : 999;
            if (double(p.postGamma) > bound + 1e-6)
                rep.fail(QStringLiteral("postGamma was not actually bounded"));
        }
    }

    // 7. Refusals.
    {
        lve::LVParams p;
        // One record goes through all three refusals, so a change made by any of them is still
        // visible in the comparison at the end.
        const float gamma = p.postGamma;
        if (lvpreset::read(QStringLiteral("postGamma=1.5\n"), p).ok)
            rep.fail(QStringLiteral("a file with no preset.format was accepted"));
        if (lvpreset::read(QStringLiteral("preset.format=1\npreset.scope=nope\npostGamma=1.5\n"), p).ok)
            rep.fail(QStringLiteral("an unknown scope was accepted"));
        if (lvpreset::read(QStringLiteral("preset.format=99\npreset.scope=look\npostGamma=1.5\n"), p).ok)
            rep.fail(QStringLiteral("an unsupported format was accepted"));
        if (!near(p.postGamma, gamma, 1e-6))
            rep.fail(QStringLiteral("a refused preset still changed a parameter"));
    }

    // 8. Partial preset.
    {
        lve::LVParams p;
        const lvpreset::LoadResult r = lvpreset::read(
            QStringLiteral("preset.format=1\npreset.scope=colordepth\ncolorDepthWeight=0.5\n"), p);
        if (!r.ok) rep.fail(QStringLiteral("a partial preset was refused: ") + r.error);
        // The text gives one key of the scope, so all the others must be listed as missing. The
        // expectation is derived from the table and follows it when keys are added.
        const int expected = lvpreset::scopeKeyCount(lvpreset::ColorDepth) - 1;
        if (r.absent.size() != expected)
            rep.fail(
                QStringLiteral("drift: reported %1 missing, expected %2").arg(r.absent.size()).arg(expected));
    }

    // 9. Limits.
    {
        const QString head = QStringLiteral("preset.format=1\npreset.scope=look\n");
        lve::LVParams p;
        // Both texts start with a valid header and pass a limit only slightly, so the size or the
        // line count is the reason left for a refusal.
        if (lvpreset::read(head + QString(lvpreset::maxFileBytes() + 16, QLatin1Char('x')), p).ok)
            rep.fail(QStringLiteral("an oversized preset was accepted"));
        if (lvpreset::read(head + QStringLiteral("# filler\n").repeated(lvpreset::maxLines() + 8), p).ok)
            rep.fail(QStringLiteral("a preset with too many lines was accepted"));
    }

    // 10. Feature switches.
    {
        struct Switch {
            Scope scope;
            // A pointer to member lets one loop clear, enable and test a different switch per row.
            bool lve::LVParams::*flag;
            const char* message;
        } const kSwitches[] = {
            {lvpreset::Look, &lve::LVParams::postEnabled, "applying a look preset left the Post section off"},
            {lvpreset::ColorDepth, &lve::LVParams::colorDepthEnabled,
             "applying a colordepth preset left the section off"},
            {lvpreset::Narrowband, &lve::LVParams::narrowbandEnabled,
             "applying a narrowband preset left the section off"},
            {lvpreset::Depth, &lve::LVParams::luminanceEnabled,
             "applying a depth preset left Image depth off"},
            {lvpreset::SynthStars, &lve::LVParams::syntheticStarsEnabled,
             "applying a synthstars preset left synthetic stars off"},
        };
        for (const Switch& sw : kSwitches) {
            lve::LVParams p;
            // Cleared first, because a switch that is on by default would pass without
            // enableForScope doing anything.
            p.*sw.flag = false;
            lvpreset::enableForScope(p, sw.scope);
            if (!(p.*sw.flag)) rep.fail(QString::fromLatin1(sw.message));
        }
    }

    // 11. Folders and header peeking, in a folder of the test's own.
    rep.info(QStringLiteral("userDir"), lvpreset::userDir());
    rep.info(QStringLiteral("bundledDir"), lvpreset::bundledDir());
    QTemporaryDir scratch;
    // Remembered for step 19, which uses the same folder. The folder and what is left in it go
    // away with the object at the end of the run.
    const bool haveScratch = scratch.isValid();
    {
        lvpreset::Header h;
        h.name = QStringLiteral("Probe Look");
        h.author = QStringLiteral("selftest");
        const QString probe = scratch.filePath(QStringLiteral("lvs_preset_probe.lvp"));
        // The order matters: without a valid folder the write is not attempted, and both cases end
        // in the same failure.
        if (!haveScratch || !writeText(probe, lvpreset::write(lve::LVParams(), lvpreset::Narrowband, h))) {
            rep.fail(QStringLiteral("could not write a probe preset"));
        } else {
            lvpreset::Header got;
            QString error;
            // The probe is declared as narrowband, so a reader that fell back to the first scope
            // in the list would be noticed.
            if (!lvpreset::peekHeader(probe, got, &error, nullptr)) {
                rep.fail(QStringLiteral("peekHeader refused a preset we just wrote: ") + error);
            } else {
                if (got.scopes != QList<Scope>{lvpreset::Narrowband})
                    rep.fail(QStringLiteral("peekHeader read scope '%1', wrote narrowband")
                                 .arg(lvpreset::scopeListText(got.scopes)));
                if (got.scopes.size() > 1)
                    rep.fail(QStringLiteral("peekHeader called a one-scope preset a bundle"));
                if (got.name != h.name) rep.fail(QStringLiteral("peekHeader lost the preset name"));
                if (got.author != h.author) rep.fail(QStringLiteral("peekHeader lost the author"));
            }
            QFile::remove(probe);
            const QString junk = scratch.filePath(QStringLiteral("lvs_preset_junk.lvp"));
            // If this file cannot be written, the test is passed over without a failure.
            if (writeText(junk, QStringLiteral("hello=world\n"))) {
                lvpreset::Header ignored;
                if (lvpreset::peekHeader(junk, ignored, nullptr, nullptr))
                    rep.fail(QStringLiteral("peekHeader accepted a file with no preset header"));
                QFile::remove(junk);
            }
        }
    }

    // 12. Scope lists.
    {
        // The names are given in reverse, so the expected order can only come from sorting:
        // "stars,look" must give look, then stars.
        QList<Scope> out;
        if (!lvpreset::parseScopeList(QStringLiteral("stars,look"), out, nullptr))
            rep.fail(QStringLiteral("a valid two-scope list was refused"));
        else if (out != QList<Scope>{lvpreset::Look, lvpreset::Stars})
            rep.fail(QStringLiteral("a scope list was not canonicalised to enum order: ") +
                     lvpreset::scopeListText(out));
        if (lvpreset::parseScopeList(QStringLiteral("look,look"), out, nullptr))
            rep.fail(QStringLiteral("a list naming the same scope twice was accepted"));
        if (lvpreset::parseScopeList(QStringLiteral("look,nope"), out, nullptr))
            rep.fail(QStringLiteral("a list containing an unknown scope was accepted"));
        if (lvpreset::parseScopeList(QString(), out, nullptr))
            rep.fail(QStringLiteral("an empty scope list was accepted"));
    }

    // 13. One scope as a list.
    for (Scope s : all)
        if (lvpreset::write(lve::LVParams(), s, named) !=
            lvpreset::write(lve::LVParams(), QList<Scope>{s}, named))
            rep.fail(QStringLiteral("write(%1) differs between the scope and list forms").arg(name(s)));

    // 14. Bundles.
    const QList<Scope> bundleScopes = {lvpreset::Look, lvpreset::Stars, lvpreset::Stereo};
    // The source for steps 14 and 15. Its values differ from those of the prepared record, so an
    // arriving value cannot be confused with one that was already there.
    lve::LVParams src;
    src.postGamma = 1.7f;
    src.postSaturation = 0.4f;
    src.starPlane = 0.25f;
    src.starFloatation = 0.6f;
    src.parallaxAmount = 12.5f;
    // Steps 15, 16 and 19 read this same text.
    const QString bundle = lvpreset::write(src, bundleScopes, lvpreset::Header());
    {
        // The trailing newline is part of the search, so a further scope on the line would not
        // match.
        if (!bundle.contains(QStringLiteral("preset.scope=look,stars,stereo\n")))
            rep.fail(QStringLiteral("a bundle did not write a canonical comma-separated scope line"));
        lve::LVParams p = preparedRecord();
        const lvpreset::LoadResult r = lvpreset::read(bundle, p);
        if (!r.ok) rep.fail(QStringLiteral("a three-scope bundle did not load: ") + r.error);
        if (r.header.scopes != bundleScopes) rep.fail(QStringLiteral("bundle header lost its scope list"));
        if (r.header.scopes.size() < 2)
            rep.fail(QStringLiteral("a three-scope header did not report itself a bundle"));
        // 10 look, 14 stars and 11 stereo keys make 35. The numbers are written out and not taken
        // from the table, so a change in the size of one of these scopes fails here and calls for
        // new numbers.
        if (r.applied != 10 + 14 + 11)
            rep.fail(QStringLiteral("bundle applied %1 keys, its scopes hold %2")
                         .arg(r.applied)
                         .arg(10 + 14 + 11));
        if (!r.absent.isEmpty())
            rep.fail(QStringLiteral("a freshly written bundle reported missing keys: ") +
                     r.absent.join(QLatin1Char(',')));
        if (!near(p.postGamma, 1.7, 1e-4)) rep.fail(QStringLiteral("bundle: look value did not arrive"));
        if (!near(p.starPlane, 0.25, 1e-4)) rep.fail(QStringLiteral("bundle: stars value did not arrive"));
        if (!near(p.parallaxAmount, 12.5, 1e-4))
            rep.fail(QStringLiteral("bundle: stereo value did not arrive"));
        // The remaining four scopes are not declared by the bundle, so their prepared values must
        // come through untouched.
        if (!near(p.colorDepthWeight, 0.33, 1e-6))
            rep.fail(QStringLiteral("bundle changed colordepth, which it did not declare"));
        if (!near(p.smoothness, 9, 1e-6))
            rep.fail(QStringLiteral("bundle changed depth, which it did not declare"));
        if (!near(p.narrowbandWeight, 0.11, 1e-6))
            rep.fail(QStringLiteral("bundle changed narrowband, which it did not declare"));
        if (!near(p.starFwhm, 4.2, 1e-6))
            rep.fail(QStringLiteral("bundle changed synthstars, which it did not declare"));
    }

    // 15. Bundle against its parts.
    {
        // All three records start out equal, so a difference at the end comes from how the presets
        // were applied.
        lve::LVParams whole = preparedRecord(), forward = preparedRecord(), backward = preparedRecord();
        lvpreset::read(bundle, whole);
        const QString look = lvpreset::write(src, lvpreset::Look, lvpreset::Header());
        const QString stars = lvpreset::write(src, lvpreset::Stars, lvpreset::Header());
        const QString stereo = lvpreset::write(src, lvpreset::Stereo, lvpreset::Header());
        // The order of the parts must not matter, because the scopes have no key in common. The
        // reverse pass would expose a read that resets something belonging to another scope.
        for (const QString& part : {look, stars, stereo}) lvpreset::read(part, forward);
        for (const QString& part : {stereo, stars, look}) lvpreset::read(part, backward);
        if (textOf(forward) != textOf(whole))
            rep.fail(QStringLiteral("applying a bundle differs from applying its parts"));
        if (textOf(backward) != textOf(whole))
            rep.fail(QStringLiteral("applying a bundle's parts in reverse order gives a different result"));
    }

    // 16. Stray key in a bundle.
    {
        lve::LVParams p = preparedRecord();
        // The stray key comes after a complete bundle, and it belongs to colordepth, which the
        // bundle does not declare.
        const lvpreset::LoadResult r = lvpreset::read(bundle + QStringLiteral("colorDepthWeight=0.9\n"), p);
        if (!r.ok) rep.fail(QStringLiteral("a bundle with one stray key was refused entirely"));
        if (!r.outOfScope.contains(QStringLiteral("colorDepthWeight")))
            rep.fail(QStringLiteral("a key outside every declared scope was not rejected"));
        if (!near(p.colorDepthWeight, 0.33, 1e-6))
            rep.fail(QStringLiteral("a key outside every declared scope was applied anyway"));
    }

    // 17. Partial bundle.
    {
        lve::LVParams p;
        const lvpreset::LoadResult r = lvpreset::read(
            QStringLiteral("preset.format=1\npreset.scope=look,colordepth\npostGamma=1.5\n"), p);
        if (!r.ok) rep.fail(QStringLiteral("a partial bundle was refused: ") + r.error);
        // One look key is given and no colordepth key: with ten look keys that leaves nine plus
        // the whole of colordepth.
        const int expected =
            lvpreset::scopeKeyCount(lvpreset::Look) - 1 + lvpreset::scopeKeyCount(lvpreset::ColorDepth);
        if (r.absent.size() != expected)
            rep.fail(QStringLiteral("bundle drift: reported %1 missing, expected %2")
                         .arg(r.absent.size())
                         .arg(expected));
    }

    // 18. Feature switches of a list.
    {
        lve::LVParams p;
        // All three switches are turned off first, so a true value afterwards is the work of
        // enableForScopes.
        p.postEnabled = p.starSeparationEnabled = p.colorDepthEnabled = false;
        lvpreset::enableForScopes(p, {lvpreset::Look, lvpreset::Stars, lvpreset::ColorDepth});
        if (!p.postEnabled || !p.starSeparationEnabled || !p.colorDepthEnabled)
            rep.fail(QStringLiteral("enableForScopes left one of the bundle's sections off"));
    }

    // 19. Bundle header.
    if (haveScratch) {
        const QString file = scratch.filePath(QStringLiteral("lvs_preset_bundle.lvp"));
        if (writeText(file, bundle)) {
            lvpreset::Header got;
            QString error;
            if (!lvpreset::peekHeader(file, got, &error, nullptr))
                rep.fail(QStringLiteral("peekHeader refused a bundle we just wrote: ") + error);
            else if (got.scopes != bundleScopes || got.scopes.size() < 2)
                rep.fail(QStringLiteral("peekHeader misread a bundle's scope list: ") +
                         lvpreset::scopeListText(got.scopes));
            QFile::remove(file);
        }
    }
    rep.info(QStringLiteral("bundleScopes"), QStringLiteral("look,stars,stereo"));

    // 20. Signature of the fixture.
    const QString fixture = presetSignedFixture();
    // The result is kept, since the report line below states it separately from the failure.
    const bool fixtureValid = lvpreset::verify(fixture) == lvpreset::SigState::Valid;
    if (!fixtureValid)
        rep.fail(QStringLiteral(
            "a preset signed by the preset signing tool does not verify: the canonical form has "
            "drifted, or the built-in key does not match the signing key"));
    rep.info(QStringLiteral("sigFixture"), fixtureValid ? QStringLiteral("valid") : QStringLiteral("BROKEN"));
    {
        struct Variant {
            QString text;
            lvpreset::SigState want;
            const char* message;
        };
        // All trailing newlines are removed, not just one, and the fixture itself stays as it is
        // for the variants below.
        QString noFinal = fixture;
        while (noFinal.endsWith(QLatin1Char('\n'))) noFinal.chop(1);
        // Everything before the signature line, ready to stand unsigned or to take a different
        // signature.
        const QString cut = fixture.left(fixture.indexOf(QStringLiteral("preset.signature=")));
        // The rows fall into groups. Changes of layout, such as line ends and trailing blanks,
        // must keep the signature valid; changes of a value, the author or the scope list must
        // break it; a missing signature is unsigned, and one that cannot be a signature is
        // malformed. Each replacement works on a copy, so the rows do not affect one another.
        const Variant kVariants[] = {
            {QString(fixture).replace(QStringLiteral("\n"), QStringLiteral("\r\n")),
             lvpreset::SigState::Valid, "a signed preset stopped verifying after a CRLF round trip"},
            {noFinal, lvpreset::SigState::Valid,
             "a signed preset stopped verifying without its final newline"},
            {QString(fixture).replace(QStringLiteral("postHue=0"), QStringLiteral("postHue=0   ")),
             lvpreset::SigState::Valid,
             "a signed preset stopped verifying after trailing whitespace was added"},
            {QString(fixture).replace(QStringLiteral("postGamma=1.25"), QStringLiteral("postGamma=1.26")),
             lvpreset::SigState::Mismatch, "an edited value did not invalidate the signature"},
            {QString(fixture).replace(QStringLiteral("preset.author=Halvorn Imaging"),
                                      QStringLiteral("preset.author=Someone Else")),
             lvpreset::SigState::Mismatch, "an edited author did not invalidate the signature"},
            {QString(fixture).replace(QStringLiteral("preset.scope=look\n"),
                                      QStringLiteral("preset.scope=look,stereo\n")),
             lvpreset::SigState::Mismatch, "an edited scope list did not invalidate the signature"},
            {cut, lvpreset::SigState::Unsigned,
             "a preset with no signature line was not reported as unsigned"},
            {cut + QStringLiteral("preset.signature=not base64 at all!!\n"), lvpreset::SigState::Malformed,
             "a signature that is not base64 was not reported as malformed"},
            {cut + QStringLiteral("preset.signature=YWJj\n"), lvpreset::SigState::Malformed,
             "a signature of the wrong length was not reported as malformed"},
        };
        for (const Variant& v : kVariants)
            if (lvpreset::verify(v.text) != v.want) rep.fail(QString::fromLatin1(v.message));
        // 17 is the length of "preset.signature=", so the position is that of the first signature
        // character.
        const qsizetype at = fixture.indexOf(QStringLiteral("preset.signature=")) + 17;
        // Overwrites four characters of the signature and nothing else. If the signed bytes
        // changed with it, a signature would have to cover itself and could never be made to
        // match.
        const QString xxxx = fixture.left(at) + QStringLiteral("XXXX") + fixture.mid(at + 4);
        if (lvpreset::canonicalBytes(xxxx) != lvpreset::canonicalBytes(fixture))
            rep.fail(QStringLiteral("the signature line is being included in the bytes it signs"));
        if (lvpreset::canonicalBytes(fixture).contains("preset.signature"))
            rep.fail(QStringLiteral("canonicalBytes kept a preset.signature line"));
    }

    // 21. Reading signed presets.
    {
        // A valid signature must be reported and must not get in the way of the values.
        lve::LVParams p;
        const lvpreset::LoadResult r = lvpreset::read(fixture, p);
        if (!r.ok) rep.fail(QStringLiteral("a signed preset did not load: ") + r.error);
        if (r.sig != lvpreset::SigState::Valid)
            rep.fail(QStringLiteral("read() did not report a valid signature"));
        if (!near(p.postGamma, 1.25, 1e-4))
            rep.fail(QStringLiteral("a signed preset did not apply its values"));
        lve::LVParams q;
        // The same fixture with one value edited after signing. The signature informs but does not
        // decide: the preset still loads and applies 1.4, and the result carries the mismatch for
        // the caller to show.
        const lvpreset::LoadResult e = lvpreset::read(
            QString(fixture).replace(QStringLiteral("postGamma=1.25"), QStringLiteral("postGamma=1.4")), q);
        if (!e.ok)
            rep.fail(
                QStringLiteral("a preset with a bad signature was REFUSED - it should load and be reported"));
        if (e.sig != lvpreset::SigState::Mismatch)
            rep.fail(QStringLiteral("read() did not report a mismatched signature"));
        if (!near(q.postGamma, 1.4, 1e-4))
            rep.fail(
                QStringLiteral("a preset with a bad signature did not apply - signatures must not gate"));
    }

    return rep.finish() == 0 ? 0 : 1;
}

// Returns 2 when the report path is absent or not accepted, which keeps a wrong call apart from
// the 1 of a failed check. Nothing is tested in that case.
int runPresetsMode(const QStringList& args) {
    if (args.isEmpty()) return 2;
    if (!lvReportPathOk(args.at(0), "--selftest-presets")) return 2;
    return runPresetsSelfTest(args.at(0));
}
