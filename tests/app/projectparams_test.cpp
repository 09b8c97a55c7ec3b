// The parameter text of the processing record: key order and number forms of
// the writer, the reader's rules for malformed values, star erasures and lines
// it does not know, independence from the user's locale, and round trips.
#include "ProjectParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QLocale>
#include <QSet>

#include <clocale>
#include <string>

namespace {

using lve::LVParams;
using lve::StarErasure;
using lvproj::kParamOrder;
using lvproj::ParamKey;
using lvproj::ParamKind;
using lvproj::paramsFromText;
using lvproj::paramsToText;

// What a default record with output mode 2, no roles and no carried lines
// renders to, line for line.
const char kDefaultText[] = "luminanceWeight=1\n"
                            "aiDepthWeight=0\n"
                            "structureWeight=0.300000012\n"
                            "structureScale=2\n"
                            "invertDepth=0\n"
                            "smoothness=2\n"
                            "edgePreservation=0.5\n"
                            "depthGamma=1\n"
                            "colorDepthSmoothness=0\n"
                            "colorDepthGaussian=0\n"
                            "colorDepthGamma=1\n"
                            "paintedSmoothness=0\n"
                            "paintedGamma=1\n"
                            "objectFit=0\n"
                            "objectThickness=1\n"
                            "manualAnchorOn=0\n"
                            "resolveDistance=0\n"
                            "manualAnchorDepth=0.5\n"
                            "anchorDistancePc=0\n"
                            "anchorDistanceUnit=1\n"
                            "floorAuto=1\n"
                            "backgroundFloor=0.0500000007\n"
                            "outputMode=2\n"
                            "parallaxAmount=20\n"
                            "convergence=0.5\n"
                            "swapEyes=0\n"
                            "autoConvergence=1\n"
                            "maxDisparity=0\n"
                            "anaglyphMode=0\n"
                            "starInputMode=0\n"
                            "starMaskId=\n"
                            "starlessId=\n"
                            "starsId=\n"
                            "starMaskPerStar=0\n"
                            "starSoftEdges=1\n"
                            "starEdgeGlow=1\n"
                            "starEdgeSoftness=1\n"
                            "starCompanionWipe=0\n"
                            "starClusterSplit=1\n"
                            "starMaxRendered=0\n"
                            "starPlane=0.899999976\n"
                            "starFloatation=1\n"
                            "starOcclusion=0\n"
                            "starDepthModel=2\n"
                            "starDepthRange=0.600000024\n"
                            "starCatalogUnmatched=0\n"
                            "starCatalogKeepBright=1\n"
                            "starCatalogKeepPick=0\n"
                            "starCatalogKeepMetric=1\n"
                            "starCatalogKeepPercent=1\n"
                            "starCatalogKeepCount=50\n"
                            "starDepthScale=0\n"
                            "starDepthExaggeration=1\n"
                            "starLimitMag=15\n"
                            "starBrightness=1\n"
                            "starFwhm=1.5\n"
                            "starAbsNearPc=3\n"
                            "starAbsFarPc=5000\n"
                            "narrowbandWeight=0\n"
                            "nearChannel=0\n"
                            "farChannel=2\n"
                            "colorDepthWeight=0\n"
                            "colorDepthEntries=\n"
                            "depthMapId=\n"
                            "depthMapBlend=0\n"
                            "depthMapMode=0\n"
                            "depthModelBlend=1\n"
                            "depthModelMode=0\n"
                            "depthEditShowSource=0\n"
                            "depthEditSourceOpacity=0.699999988\n"
                            "luminanceEnabled=1\n"
                            "narrowbandEnabled=0\n"
                            "colorDepthEnabled=0\n"
                            "depthMapEnabled=0\n"
                            "wiggleFrames=30\n"
                            "wiggleFps=20\n"
                            "wiggleAmplitude=3\n"
                            "wigglePathAngle=0\n"
                            "wiggleCircular=0\n"
                            "depthModelEnabled=1\n"
                            "starSeparationEnabled=1\n"
                            "starFaintBoost=0\n"
                            "postEnabled=1\n"
                            "postBlack=0\n"
                            "postWhite=1\n"
                            "postGamma=1\n"
                            "postBrightness=0\n"
                            "postContrast=0\n"
                            "postTemperature=0\n"
                            "postTint=0\n"
                            "postSaturation=0\n"
                            "postVibrance=0\n"
                            "postHue=0\n"
                            "flybyFrameW=0\n"
                            "flybyFrameH=0\n";

// The defaults match the record behind kDefaultText, so a test passes only what it changes. No
// carried lines means that the text holds nothing but the record, the output mode and the role
// ids.
QString textOf(const LVParams& p, int outputMode = 2, const QMap<QString, QString>& roles = {},
               const QStringList& extra = {}) {
    return paramsToText(p, outputMode, roles, extra);
}

// Empty parts are dropped, so the line counts in the tests ignore the final newline and would not
// notice a blank line in between. The writer test checks the end of the text separately for that
// reason.
QStringList linesOf(const QString& text) {
    return text.split('\n', Qt::SkipEmptyParts);
}

// The text after "key=" on the line of key, or a marker when there is none.
QString valueOf(const QString& text, const QString& key) {
    // Matching on the key together with its equals sign keeps a longer key, or one with a blank
    // before the sign, from being taken for this one. The first matching line wins.
    for (const QString& line : linesOf(text))
        if (line.startsWith(key + '=')) return line.mid(key.size() + 1);
    return QStringLiteral("<absent>");
}

struct Read {
    LVParams params;
    // The same mode as in kDefaultText, so text without an outputMode line still renders to the
    // default text when written again.
    int outputMode = 2;
    QStringList carried;
};

// The reader changes the record in place, so start lets a test fill fields beforehand and see
// which of them the text overwrites. The optional read report is not requested here.
Read readText(const QString& text, const LVParams& start = {}) {
    Read r;
    r.params = start;
    paramsFromText(text, r.params, r.outputMode, r.carried);
    return r;
}

// Sets the user's locale, both the C library's and Qt's default, for the
// lifetime of the object.
class LocaleScope {
public:
    // A null name only queries the current locale. The returned string belongs to the C library
    // and may be overwritten by the next setlocale call, so it is copied into m_saved before the
    // body changes anything.
    explicit LocaleScope(const char* name) : m_saved(std::setlocale(LC_ALL, nullptr)), m_qt(QLocale()) {
        // setlocale returns null and leaves the locale as it was when the name is not installed. A
        // test must therefore check ok() before it relies on the new locale.
        m_ok = std::setlocale(LC_ALL, name) != nullptr;
        // Qt gets the name without its encoding suffix: de_DE.UTF-8 becomes de_DE.
        QLocale::setDefault(QLocale(QString::fromLatin1(name).section('.', 0, 0)));
    }
    ~LocaleScope() {
        std::setlocale(LC_ALL, m_saved.c_str());
        QLocale::setDefault(m_qt);
    }
    bool ok() const { return m_ok; }

private:
    std::string m_saved;
    QLocale m_qt;
    bool m_ok = false;
};

TEST(ParamTextWriter, DefaultRecordGivesTheFixedText) {
    const QString text = textOf(LVParams{});
    EXPECT_EQ(text.toStdString(), kDefaultText);
    // The 90 record fields plus outputMode and the four id lines starMaskId, starlessId, starsId
    // and depthMapId give 95.
    EXPECT_EQ(linesOf(text).size(), 95);
    EXPECT_TRUE(text.endsWith('\n'));
    EXPECT_FALSE(text.endsWith("\n\n"));
    EXPECT_EQ(textOf(LVParams{}), text) << "equal inputs must give identical text";
}

TEST(ParamTextWriter, OrderTableHasEveryTunableAndNoKeyTwice) {
    QSet<QString> keys;
    int fields = 0;
    for (const ParamKey& k : kParamOrder) {
        EXPECT_FALSE(keys.contains(k.key)) << k.key;
        keys.insert(k.key);
        // The condition adds 0 or 1. Output mode, role ids and slots for carried lines have other
        // kinds, so they stay out of the count although they stand in the same table.
        fields += k.kind == ParamKind::Real || k.kind == ParamKind::Integer || k.kind == ParamKind::Flag ||
                  k.kind == ParamKind::Text;
    }
    EXPECT_EQ(fields, 90);
    for (const lve::ParamRange& r : lve::kParamRanges) EXPECT_TRUE(keys.contains(r.key)) << r.key;
    // These keys have no slot in the table. For starErasures this means that its line is written
    // among the sorted ones at the end, and only when the list is not empty.
    for (const char* noKey : {"syntheticStarsEnabled", "baseIsStarless", "starErasures"})
        EXPECT_FALSE(keys.contains(noKey)) << noKey;
}

// Reals are written with up to nine significant digits, which is enough to get the same float
// back. The float nearest to 0.3 is 0.3000000119..., so it appears as 0.300000012, while 1.5 is
// exact and stays short.
TEST(ParamTextWriter, NumberForms) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*set)(LVParams&);
        const char* key;
        const char* value;
    };
    const Case kCases[] = {
        {"whole real", [](LVParams& p) { p.parallaxAmount = 20.0f; }, "parallaxAmount", "20"},
        {"short fraction", [](LVParams& p) { p.starFwhm = 1.5f; }, "starFwhm", "1.5"},
        {"float widened", [](LVParams& p) { p.convergence = 0.3f; }, "convergence", "0.300000012"},
        {"small float", [](LVParams& p) { p.backgroundFloor = 0.05f; }, "backgroundFloor", "0.0500000007"},
        {"exponent form", [](LVParams& p) { p.postTint = 1e-5f; }, "postTint", "9.99999975e-06"},
        {"large real", [](LVParams& p) { p.starAbsFarPc = 1e20f; }, "starAbsFarPc", "1.00000002e+20"},
        {"negative real", [](LVParams& p) { p.postHue = -180.0f; }, "postHue", "-180"},
        {"negative integer", [](LVParams& p) { p.flybyFrameW = -7; }, "flybyFrameW", "-7"},
        {"largest integer", [](LVParams& p) { p.starCatalogKeepCount = 2147483647; }, "starCatalogKeepCount",
         "2147483647"},
        {"flag on", [](LVParams& p) { p.invertDepth = true; }, "invertDepth", "1"},
        {"flag off", [](LVParams& p) { p.floorAuto = false; }, "floorAuto", "0"},
        {"text as it is",
         [](LVParams& p) { p.colorDepthEntries = "1,0.5000,0.2000,0.1000,0.3000,0.9000;x y"; },
         "colorDepthEntries", "1,0.5000,0.2000,0.1000,0.3000,0.9000;x y"},
        {"erasures",
         [](LVParams& p) {
             // The fields are written in the order x, y, radius, feather, kind.
             p.starErasures = {StarErasure{120.5, 80, 3, 1.5, 1}};
         },
         "starErasures", "120.5,80,3,1.5,1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LVParams p;
        c.set(p);
        EXPECT_EQ(valueOf(textOf(p), c.key).toStdString(), c.value);
    }
}

TEST(ParamTextWriter, RoleIdsOutputModeAndTheirPlaces) {
    // Role names differ from the keys they fill: starless goes to starlessId and depthmap to
    // depthMapId.
    const QMap<QString, QString> roles{{"starless", "img-1"}, {"depthmap", "img-3"}, {"source", "img-0"}};
    const QStringList lines = linesOf(textOf(LVParams{}, -4, roles));
    // The count stays at 95 because a role without an id still writes its line, with nothing after
    // the equals sign. The positions checked below count from 0 and hold only while that is so.
    EXPECT_EQ(lines.size(), 95);
    EXPECT_EQ(lines.value(22), "outputMode=-4");
    EXPECT_EQ(lines.value(30), "starMaskId=");
    EXPECT_EQ(lines.value(31), "starlessId=img-1");
    EXPECT_EQ(lines.value(32), "starsId=");
    EXPECT_EQ(lines.value(63), "depthMapId=img-3");
    EXPECT_FALSE(lines.join('\n').contains("img-0")) << "the source role has no line";
}

TEST(ParamTextWriter, CarriedLinesTakeTheirSlotOrFollowSortedByKey) {
    LVParams p;
    p.smoothness = 4.0f;
    p.starErasures = {StarErasure{1, 2, 3, 4, 2}};
    // Of these ten lines two take a slot (objectId, starFillCatalog), two yield to the record's
    // own values (smoothness, outputMode), two have no usable key, and the first zeta gives way to
    // the second. Alpha, the smoothness key with a blank and the later zeta are left for the tail.
    const QStringList extra{"zeta=1",         "Alpha=2",        "objectId=M42",     "smoothness=9",
                            "no equals sign", "=starts with =", "starFillCatalog=", "zeta=3",
                            "smoothness =5",  "outputMode=7"};
    const QStringList lines = linesOf(textOf(p, 1, {}, extra));

    const qsizetype painted = lines.indexOf("paintedGamma=1");
    // indexOf gives -1 for a missing line, which would make the positions below count from the
    // start of the text, so the test stops here instead.
    ASSERT_GE(painted, 0);
    EXPECT_EQ(lines.value(painted + 1), "objectId=M42");
    EXPECT_EQ(lines.value(painted + 2), "objectFit=0");
    EXPECT_TRUE(lines.contains("smoothness=4")) << "the record's value replaces a carried one";
    EXPECT_FALSE(lines.contains("smoothness=9"));
    EXPECT_TRUE(lines.contains("outputMode=1"));
    EXPECT_EQ(lines.value(lines.indexOf("luminanceEnabled=1") + 1), "starFillCatalog=");
    // 95 standard lines, two carried lines in their slots, and a tail of four: three carried lines
    // and starErasures. The tail therefore starts at index 97.
    EXPECT_EQ(lines.size(), 95 + 2 + 4);
    // The tail: sorted by UTF-16 code unit, capitals first; of two zeta lines the later.
    EXPECT_EQ(lines.mid(97), (QStringList{"Alpha=2", "smoothness =5", "starErasures=1,2,3,4,2", "zeta=3"}));
    for (const char* dropped : {"no equals sign", "=starts with ="}) EXPECT_FALSE(lines.contains(dropped));
}

// Line breaks are removed from a text value, a role id and a carried line alike. What followed the
// break becomes part of the same value, so it can't be read back as a line of its own.
TEST(ParamTextWriter, NoValueCanSmuggleInALine) {
    LVParams p;
    p.colorDepthEntries = "1,0.5,0.5,0.5,0.1,0.8\nsmoothness=9";
    const QString text = textOf(p, 2, {{"stars", "a\nwiggleFrames=99"}}, {"note=first\nparallaxAmount=77"});
    // The 95 standard lines and the one carried note; a break that survived would raise this
    // count.
    EXPECT_EQ(linesOf(text).size(), 96);
    const Read r = readText(text);
    EXPECT_EQ(r.params.smoothness, 2.0f);
    EXPECT_EQ(r.params.parallaxAmount, 20.0f);
    EXPECT_EQ(r.params.wiggleFrames, 30);
    EXPECT_EQ(r.params.colorDepthEntries, "1,0.5,0.5,0.5,0.1,0.8smoothness=9");
    // The key ends at the first equals sign, so the joined line is still the unknown key note and
    // parallaxAmount is just part of its value.
    EXPECT_EQ(r.carried, QStringList{"note=firstparallaxAmount=77"});
}

// The empty role id lines count as known. Otherwise they would turn up in the carried list and be
// written a second time.
TEST(ParamTextReader, DefaultTextChangesNothingAndCarriesNothing) {
    const Read r = readText(kDefaultText);
    EXPECT_EQ(textOf(r.params, r.outputMode).toStdString(), kDefaultText);
    EXPECT_TRUE(r.carried.isEmpty());
}

// Finite numbers and unreadable text follow one path: text that does not parse counts as 0, and
// the field's bounds are applied afterwards. So wiggleFrames=30.0 is not an integer, becomes 0 and
// is raised to 2. Reals that are not finite, or overflow a float, take the field's default
// instead.
TEST(ParamTextReader, MalformedValues) {
    struct Case {
        const char* name;
        const char* text;
        const char* key;   // the key whose written value is checked
        const char* value; // its value after reading into a default record
    };
    const Case kCases[] = {
        {"fraction as integer, then its lower bound", "wiggleFrames=30.0", "wiggleFrames", "2"},
        {"text as integer", "starDepthModel=two", "starDepthModel", "0"},
        {"exponent as integer", "starMaxRendered=1e3", "starMaxRendered", "0"},
        {"integer beyond 32 bits", "starCatalogKeepCount=2147483648", "starCatalogKeepCount", "0"},
        {"negative integer", "flybyFrameH=-12", "flybyFrameH", "-12"},
        {"signed integer", "wiggleFps=+25", "wiggleFps", "25"},
        {"flag word", "autoConvergence=true", "autoConvergence", "0"},
        {"flag fraction", "invertDepth=1.0", "invertDepth", "0"},
        {"flag any non-zero", "invertDepth=2", "invertDepth", "1"},
        {"flag negative", "swapEyes=-1", "swapEyes", "1"},
        {"real word", "smoothness=abc", "smoothness", "0"},
        {"real decimal comma", "smoothness=2,5", "smoothness", "0"},
        {"real with group separator, then its lower bound", "starAbsFarPc=1,000", "starAbsFarPc",
         "0.00999999978"},
        {"real trailing text", "smoothness=3px", "smoothness", "0"},
        {"real empty", "smoothness=", "smoothness", "0"},
        {"real exponent", "postTint=1.5e-3", "postTint", "0.00150000001"},
        {"real without leading digit", "convergence=.25", "convergence", "0.25"},
        {"real not a number takes its default", "parallaxAmount=nan", "parallaxAmount", "20"},
        {"real infinite takes its default", "parallaxAmount=inf", "parallaxAmount", "20"},
        {"real beyond float range takes its default", "parallaxAmount=1e39", "parallaxAmount", "20"},
        {"blank after =", "smoothness= 7", "smoothness", "7"},
        {"blank before =", "smoothness =7", "smoothness", "2"},
        {"white space around the line", " \tsmoothness=7\r", "smoothness", "7"},
        {"last line wins", "smoothness=7\nsmoothness=8", "smoothness", "8"},
        {"output mode beyond 32 bits", "outputMode=99999999999", "outputMode", "0"},
        {"output mode", "outputMode=3", "outputMode", "3"},
        {"role id ignored", "starMaskId=abc", "starMaskId", ""},
        {"text taken as it is", "colorDepthEntries= 1,2 ;x", "colorDepthEntries", " 1,2 ;x"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The result is checked in its written form, so the expected strings carry the float's
        // rounding: 1.5e-3 comes back as 0.00150000001. The ids read from the text are not passed
        // on to the writer, which is why starMaskId is expected to be empty.
        const Read r = readText(c.text);
        EXPECT_EQ(valueOf(textOf(r.params, r.outputMode), c.key).toStdString(), c.value);
    }
}

TEST(ParamTextReader, EveryBoundedValueStaysWithinTheParameterTable) {
    // Every field with bounds, the three without a slider included, read as a file would bring it.
    EXPECT_NE(lve::findParamLimit("starAbsNearPc"), nullptr);
    EXPECT_NE(lve::findParamLimit("starAbsFarPc"), nullptr);
    EXPECT_NE(lve::findParamLimit("starMaxRendered"), nullptr);
    EXPECT_EQ(lve::findParamRange("starAbsNearPc"), nullptr) << "no slider row of its own";
    for (const lve::ParamRange& row : lve::kParamLimits) {
        SCOPED_TRACE(row.key);
        const QString key = QLatin1String(row.key);
        // The kind decides what a non-finite input should give, and the limit row doesn't hold it,
        // so it is looked up by key in the order table.
        bool isReal = false;
        for (const lvproj::ParamKey& k : lvproj::kParamOrder)
            if (key == QLatin1String(k.key)) isReal = k.kind == lvproj::ParamKind::Real;
        // The span is at least 1, so that ten spans beyond a bound are clearly outside even for a
        // narrow range. For bounds 0 and 1 the texts tried are -10 and 11.
        const double span = std::max(1.0, row.hi - row.lo);
        // Not a finite number: a real takes its default, an integer reads as 0 and keeps its bounds.
        const double notFinite = isReal ? row.def : std::clamp(0.0, row.lo, row.hi);
        struct Value {
            QString text;
            double want;
            // The two reports exclude each other. An unreadable integer that is raised from 0 to
            // its lower bound is listed as refused only, not as clamped as well.
            bool clamped;
            bool refused;
        };
        // The outside values are rounded to whole numbers because the same text has to parse for
        // integer fields too, where a fraction would be refused instead of clamped.
        const Value values[] = {
            {QString::number(qint64(std::round(row.lo - 10 * span))), row.lo, true, false},
            {QString::number(qint64(std::round(row.hi + 10 * span))), row.hi, true, false},
            {QString::number(row.def, 'g', 12), row.def, false, false},
            {QStringLiteral("nan"), notFinite, false, true},
            {QStringLiteral("-inf"), notFinite, false, true},
        };
        for (const Value& v : values) {
            SCOPED_TRACE(v.text.toStdString());
            lve::LVParams params;
            int mode = 0;
            QStringList carried;
            lvproj::ParamReadReport report;
            lvproj::paramsFromText(key + QLatin1Char('=') + v.text, params, mode, carried, &report);
            // Real fields are stored as floats while the table's values are doubles, so equality
            // would be too strict. The tolerance grows with the value: 0.005 for 5000, and 1e-6
            // for anything up to 1.
            EXPECT_NEAR(row.get(params), v.want, 1e-6 * std::max(1.0, std::fabs(v.want)));
            EXPECT_EQ(report.clamped.size(), v.clamped ? 1 : 0);
            EXPECT_EQ(report.refused.size(), v.refused ? 1 : 0);
        }
    }
}

// Record and output mode are updated in place, key by key, whereas the carried list is cleared
// first. A caller can therefore lay a partial text over a filled record, but can't gather carried
// lines over several reads.
TEST(ParamTextReader, KeysNotPresentKeepTheirValues) {
    LVParams start;
    start.smoothness = 11.0f;
    start.colorDepthEntries = "kept";
    start.starErasures = {StarErasure{1, 1, 1, 0, 0}};
    int outputMode = 5;
    QStringList carried{"stale=1"};
    paramsFromText("wiggleFps=12\n", start, outputMode, carried);
    EXPECT_EQ(start.smoothness, 11.0f);
    EXPECT_EQ(start.colorDepthEntries, "kept");
    EXPECT_EQ(start.starErasures.size(), 1u);
    EXPECT_EQ(start.wiggleFps, 12);
    EXPECT_EQ(outputMode, 5);
    EXPECT_TRUE(carried.isEmpty()) << "the carried list starts empty";
}

TEST(ParamTextReader, UnknownLinesAreCarriedAsTheyStand) {
    const Read r = readText("zeta=1\n"
                            "\n"
                            "no equals sign\n"
                            "=value only\n"
                            "  objectId=M42  \n"
                            "smoothness =9\n"
                            "starlessOnly=1\n"
                            "starFillCatalog=0\n"
                            "starsId=img\n"
                            "zeta=2\n"
                            "Smoothness=3\n"
                            "a=b=c\n");
    // Both zeta lines are carried in file order, since duplicates are only resolved by the writer.
    // Key comparison is case-sensitive and counts blanks, so Smoothness and the key with a
    // trailing blank are unknown keys. The starsId line is known and is therefore left out,
    // although its id is not used.
    EXPECT_EQ(r.carried, (QStringList{"zeta=1", "objectId=M42", "smoothness =9", "starlessOnly=1",
                                      "starFillCatalog=0", "zeta=2", "Smoothness=3", "a=b=c"}));
    EXPECT_EQ(r.params.smoothness, 2.0f);

    // Written again: the carried-only keys at their slots, the rest sorted, the
    // last zeta kept, and the blank-keyed line beside the record's own smoothness.
    const QStringList lines = linesOf(textOf(r.params, r.outputMode, {}, r.carried));
    // Three carried lines (objectId, starlessOnly, starFillCatalog) have slots, so the tail starts
    // at 95 + 3 = 98.
    EXPECT_EQ(lines.mid(98), (QStringList{"Smoothness=3", "a=b=c", "smoothness =9", "zeta=2"}));
    EXPECT_TRUE(lines.contains("smoothness=2"));
    EXPECT_EQ(lines.value(lines.indexOf("paintedGamma=1") + 1), "objectId=M42");
    // A slot without a carried line takes no space. With starlessOnly present, starFillCatalog
    // moves to the second place after luminanceEnabled; without it, it would follow directly.
    EXPECT_EQ(lines.value(lines.indexOf("luminanceEnabled=1") + 1), "starlessOnly=1");
    EXPECT_EQ(lines.value(lines.indexOf("luminanceEnabled=1") + 2), "starFillCatalog=0");
}

// An entry needs five fields and a finite radius above 0, or it is dropped. Other bad fields are
// repaired instead: a position or feather that is no finite number becomes 0, and so does a kind
// other than 1 or 2.
TEST(ParamTextReader, StarErasureRules) {
    struct Case {
        const char* name;
        const char* value;
        std::vector<StarErasure> expected;
    };
    const Case kCases[] = {
        {"short, zero-radius and odd-kind entries",
         "1,2,3,4,0;9,9;0,0,0,1,0;5,6,7,8,99",
         {{1, 2, 3, 4, 0}, {5, 6, 7, 8, 0}}},
        {"kinds 1 and 2 kept, others 0",
         "1,1,1,0,1;2,2,2,0,2;3,3,3,0,-1;4,4,4,0,x",
         {{1, 1, 1, 0, 1}, {2, 2, 2, 0, 2}, {3, 3, 3, 0, 0}, {4, 4, 4, 0, 0}}},
        {"negative radius dropped", "1,2,-3,4,1;5,6,7,8,1", {{5, 6, 7, 8, 1}}},
        {"fields after the fifth ignored", "1.5,2.25,3,0.5,2,extra,9", {{1.5, 2.25, 3, 0.5, 2}}},
        {"empty entries skipped", ";;1,2,3,4,1;;", {{1, 2, 3, 4, 1}}},
        {"position that is not a number reads 0", "abc,2,3,4,1", {{0, 2, 3, 4, 1}}},
        {"radius that is not a number drops it", "1,2,wide,4,1", {}},
        {"non-finite fields", "nan,inf,5,inf,1;1,2,inf,4,1;1,2,nan,4,1", {{0, 0, 5, 0, 1}}},
        {"empty value empties the list", "", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LVParams start;
        // This entry is in none of the expected lists, so it shows that a starErasures line
        // replaces the list and does not add to it, even when its value is empty.
        start.starErasures = {StarErasure{50, 50, 9, 1, 2}};
        const Read r = readText(QStringLiteral("starErasures=") + c.value, start);
        // The sizes must agree before the loop indexes both lists, so a mismatch ends the test
        // here.
        ASSERT_EQ(r.params.starErasures.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const StarErasure& got = r.params.starErasures[i];
            const StarErasure& want = c.expected[i];
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.radius, want.radius);
            EXPECT_EQ(got.feather, want.feather);
            EXPECT_EQ(got.kind, want.kind);
        }
        // The key has no place in the order table, so the reader must recognise it separately;
        // otherwise the line would be carried and written next to the record's own.
        EXPECT_TRUE(r.carried.isEmpty());
    }

    LVParams start;
    start.starErasures = {StarErasure{50, 50, 9, 1, 2}};
    EXPECT_EQ(readText("smoothness=1", start).params.starErasures.size(), 1u) << "no line keeps the list";
    EXPECT_EQ(valueOf(textOf(LVParams{}), "starErasures"), "<absent>") << "an empty list writes no line";
}

// A value of a bounded field inside its bounds and away from its default.
double insideBounds(const lve::ParamRange& row, int n) {
    // The first fraction varies from 0.30 to 0.49 with n, so neighbouring fields with the same
    // bounds get different values. For bounds 0 and 1, a default of 0.3 and n = 20, the first try
    // is the default itself, and 0.7 is returned.
    for (double f : {0.3 + 0.01 * (n % 20), 0.7, 0.9}) {
        const double v = row.lo + (row.hi - row.lo) * f;
        if (std::fabs(v - row.def) > 1e-3 * std::max(1.0, row.hi - row.lo)) return v;
    }
    // Reached only when the bounds lie so close together that all three tries fall within 0.001 of
    // the default.
    return row.hi;
}

// A record whose every keyed field differs from its default (inside its
// bounds), set through the order table so that no field is missed.
LVParams everyFieldChanged() {
    LVParams p;
    int n = 0;
    for (const ParamKey& k : kParamOrder) {
        ++n;
        const lve::ParamRange* row = lve::findParamLimit(k.key);
        switch (k.kind) {
        case ParamKind::Real:
            // A field without bounds gets a value that depends on its position and is rarely a
            // short decimal, which puts the nine digits to use. A default of 0 at n = 7 gives
            // 0.137 + 1 = 1.137.
            p.*k.real = row ? float(insideBounds(*row, n)) : (p.*k.real + 0.1f) * 1.37f + float(n) / 7.0f;
            break;
        case ParamKind::Integer:
            p.*k.integer = row ? int32_t(std::round(insideBounds(*row, n))) : p.*k.integer * 3 + n;
            // Rounding can lead back to the default. With bounds 0 and 1 and default 0, a value
            // near 0.4 rounds to 0, so the upper bound is taken. With bounds 0 and 2 and default
            // 1, 0.62 rounds to 1, and the lower bound is taken.
            if (row && p.*k.integer == int32_t(row->def))
                p.*k.integer = int32_t(row->def == row->lo ? row->hi : row->lo);
            break;
        case ParamKind::Flag:
            p.*k.flag = !(p.*k.flag);
            break;
        case ParamKind::Text:
            p.*k.text = "1,0.2500,0.5000,0.7500,0.1000,0.9000;0,1.0000,0.0000,0.0000,0.2000,0.1000";
            break;
        // The remaining kinds have no field in the record: the output mode and role ids are passed
        // to the writer separately, and carried slots are filled from the carried list.
        default:
            break;
        }
    }
    // The second entry has values such as 0.1 and 1e-7 that test whether the erasure fields, which
    // are doubles, survive being written as text.
    p.starErasures = {StarErasure{120.5, 80, 3, 1.5, 1}, StarErasure{0.1, 1e-7, 1e6, 0, 2}};
    return p;
}

TEST(ParamTextRoundTrip, NonDefaultRecordWritesReadsAndWritesTheSame) {
    const LVParams p = everyFieldChanged();
    const QMap<QString, QString> roles{{"starmask", "m"}, {"stars", "s"}};
    const QStringList extra{"futureKey=some value", "objectId=NGC 7000"};
    const QString first = textOf(p, 3, roles, extra);

    const Read r = readText(first);
    EXPECT_EQ(r.outputMode, 3);
    // The order differs from extra because the reader follows the text, where objectId stands in
    // its slot and futureKey comes in the tail.
    EXPECT_EQ(r.carried, (QStringList{"objectId=NGC 7000", "futureKey=some value"}));
    const LVParams defaults;
    for (const ParamKey& k : kParamOrder) {
        SCOPED_TRACE(k.key);
        switch (k.kind) {
        case ParamKind::Real:
            // Without this check a field that the writer or reader skipped could pass unnoticed,
            // as both records would hold the default.
            EXPECT_NE(p.*k.real, defaults.*k.real);
            EXPECT_EQ(r.params.*k.real, p.*k.real);
            break;
        case ParamKind::Integer:
            EXPECT_NE(p.*k.integer, defaults.*k.integer);
            EXPECT_EQ(r.params.*k.integer, p.*k.integer);
            break;
        case ParamKind::Flag:
            EXPECT_NE(p.*k.flag, defaults.*k.flag);
            EXPECT_EQ(r.params.*k.flag, p.*k.flag);
            break;
        case ParamKind::Text:
            EXPECT_EQ(r.params.*k.text, p.*k.text);
            break;
        default:
            break;
        }
    }
    ASSERT_EQ(r.params.starErasures.size(), 2u);
    EXPECT_EQ(r.params.starErasures[1].y, 1e-7);
    EXPECT_EQ(r.params.starErasures[1].kind, 2);

    // The roles are passed in again because the reader does not return them. The changed order of
    // the carried lines has no effect, since the writer places them by slot and key.
    EXPECT_EQ(textOf(r.params, r.outputMode, roles, r.carried), first);
}

TEST(ParamTextLocale, DecimalCommaLocaleStillUsesAPoint) {
    // The object must live to the end of the test. Its destructor restores both locales, also when
    // an assertion leaves the test early.
    LocaleScope german("de_DE.UTF-8");
    ASSERT_TRUE(german.ok()) << "the de_DE.UTF-8 locale is not installed";
    // Confirms that Qt really uses a decimal comma now; with a point, the checks below would prove
    // nothing.
    ASSERT_EQ(QLocale().decimalPoint(), ",");

    LVParams p;
    p.smoothness = 2.5f;
    p.postHue = -12.25f;
    // Large enough for a group separator, so the check also shows that none is written: German
    // formatting would give 12.345,5.
    p.starAbsFarPc = 12345.5f;
    p.starErasures = {StarErasure{120.5, 80, 3, 1.5, 1}};
    const QString text = textOf(p);
    EXPECT_EQ(valueOf(text, "smoothness"), "2.5");
    EXPECT_EQ(valueOf(text, "postHue"), "-12.25");
    EXPECT_EQ(valueOf(text, "starAbsFarPc"), "12345.5");
    EXPECT_EQ(valueOf(text, "structureWeight"), "0.300000012");
    EXPECT_EQ(valueOf(text, "starErasures"), "120.5,80,3,1.5,1");

    const Read r = readText("smoothness=2.5\nconvergence=0,75\nstarErasures=1.5,2.5,3.5,0.5,1\n");
    EXPECT_EQ(r.params.smoothness, 2.5f);
    // 0,75 is refused here just as in any other locale and reads as 0, not as 0.75 and not as the
    // default of 0.5.
    EXPECT_EQ(r.params.convergence, 0.0f) << "a decimal comma is not a number";
    ASSERT_EQ(r.params.starErasures.size(), 1u);
    // The comma still separates fields and the point still marks decimals, so the third field is
    // the radius 3.5.
    EXPECT_EQ(r.params.starErasures[0].radius, 3.5);

    // Repeats the write, read, write cycle for the changed record under this locale, which covers
    // the fields not checked one by one above.
    const LVParams q = everyFieldChanged();
    const QString written = textOf(q);
    EXPECT_EQ(textOf(readText(written).params), written);
}

} // namespace
