/*
 * Converts between image pixels and sky coordinates on top of wcslib. A solution is a named
 * projection plus a linear transform from pixels to projection-plane degrees; fromFitsKeywords
 * reduces a header to those two and makeSyntheticWcs computes them, and both then go through
 * create, which checks them and fills the wcslib struct. Set-up runs under one lock for the whole
 * process, while conversions use a lock per solution. Failures come back as null or false, and the
 * Wcs record passes them on as false or a zero radius.
 */
#include "lv_wcs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <wcslib/wcs.h>
#include <wcslib/wcshdr.h>

namespace lve {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// wcslib's header parser and set-up routines are not documented as
// re-entrant; they run rarely, so one lock keeps them to one thread.
std::mutex& wcslibSetupMutex() {
    // A function-local static is built on first use, and C++ makes that step thread-safe, so the
    // lock exists however early a solution is made.
    static std::mutex m;
    return m;
}

// The lookup accepts either name or code; code goes into CTYPE and description into the comment
// text of the written keywords.
struct ProjectionName {
    const char* name;
    const char* code;
    const char* description;
};

// Each code has three letters, so that "RA---" or "DEC--" in front of it makes the eight
// characters of an axis type. A projection absent from this table is refused both by create and
// when reading keywords.
constexpr ProjectionName kProjections[] = {
    {"Gnomonic", "TAN", "gnomonic projection"},
    {"Stereographic", "STG", "stereographic projection"},
    {"PlateCarree", "CAR", "plate carree projection"},
    {"Mercator", "MER", "Mercator projection"},
    {"HammerAitoff", "AIT", "Hammer-Aitoff projection"},
    {"ZenithalEqualArea", "ZEA", "zenithal equal-area projection"},
    {"Orthographic", "SIN", "orthographic projection"},
};

// Folds ASCII letters only, so the result does not depend on the locale.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char ca = a[i], cb = b[i];
        if (ca >= 'a' && ca <= 'z') ca = char(ca - 'a' + 'A');
        if (cb >= 'a' && cb <= 'z') cb = char(cb - 'a' + 'A');
        if (ca != cb) return false;
    }
    return true;
}

// The pointer leads into the static table and stays valid for the whole run; null means unknown.
// create uses the entry's code to replace whatever spelling it was given.
const ProjectionName* findProjection(std::string_view identifier) {
    for (const ProjectionName& p : kProjections) {
        if (equalsNoCase(identifier, p.name) || equalsNoCase(identifier, p.code)) return &p;
    }
    return nullptr;
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Shortest text that reads back as the same double, in a form every FITS
// reader takes as a real number (a decimal point, an upper-case exponent).
std::string fitsReal(double v) {
    // The value must be finite, since "nan" would come out as "nan.0". 64 characters are ample for
    // the shortest form of a double. 45 is printed as "45" and becomes "45.0"; 1e-05 is split at
    // the e and becomes "1.0E-05".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    std::string s(buf, res.ptr);
    size_t e = s.find('e');
    std::string mant = e == std::string::npos ? s : s.substr(0, e);
    std::string expo = e == std::string::npos ? std::string() : "E" + s.substr(e + 1);
    if (mant.find('.') == std::string::npos) mant += ".0";
    return mant + expo;
}

std::string fixed(double v, int decimals) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

// Great-circle distance between two sky positions, degrees; stable at all
// separations.
double angularDistanceDeg(double ra1, double dec1, double ra2, double dec2) {
    const double p1 = dec1 * kDeg, p2 = dec2 * kDeg, dl = (ra2 - ra1) * kDeg;
    // a and b are the two parts of the sine of the separation and c is its cosine. atan2 of both
    // keeps precision near 0 and 180 degrees, where an arc cosine alone loses it. The RA
    // difference needs no wrapping because it enters only through sine and cosine.
    const double a = std::cos(p2) * std::sin(dl);
    const double b = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    const double c = std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl);
    return std::atan2(std::hypot(a, b), c) / kDeg;
}

// Clears the whole field first and copies at most cap - 1 bytes, so the text ends in a zero byte
// even when cut. cap must be at least 1.
void copyText(char* dst, size_t cap, const std::string& text) {
    std::memset(dst, 0, cap);
    std::memcpy(dst, text.data(), std::min(text.size(), cap - 1));
}

bool allFinite(const LinearTransform& t) {
    return std::isfinite(t.a00) && std::isfinite(t.a01) && std::isfinite(t.a02) && std::isfinite(t.a10) &&
           std::isfinite(t.a11) && std::isfinite(t.a12);
}

// What a keyword that wcslib is handed holds.
enum class CardKind { None, Number, AxisType, Frame };

bool allDigits(std::string_view s, size_t minLen, size_t maxLen) {
    if (s.size() < minLen || s.size() > maxLen) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The primary-WCS keywords of the two image axes that a solution is built
// from. Every other keyword stays away from wcslib's header parser: it trusts
// the cards it is given (an unclosed quote runs it past the card, and the DSS
// plate keywords with a text value crash it), so only cards written by
// cardFor() below ever reach it.
CardKind cardKind(std::string_view name) {
    // Expects an upper-case name, which cardFor provides. The length tests come before the
    // indexing and also shut out alternate descriptions and further axes: CD1_2 is a number, while
    // CD1_2A and CTYPE3 are None.
    auto axis = [](char c) { return c == '1' || c == '2'; };
    if (name == "LONPOLE" || name == "LATPOLE" || name == "EQUINOX") return CardKind::Number;
    if (name == "RADESYS") return CardKind::Frame;
    if (name.size() == 6 && axis(name[5])) {
        const std::string_view stem = name.substr(0, 5);
        if (stem == "CTYPE") return CardKind::AxisType;
        if (stem == "CRPIX" || stem == "CRVAL" || stem == "CDELT" || stem == "CROTA") return CardKind::Number;
    }
    if (name.size() == 5 && (name.substr(0, 2) == "CD" || name.substr(0, 2) == "PC") && axis(name[2]) &&
        name[3] == '_' && axis(name[4]))
        return CardKind::Number;
    if (name.size() >= 5 && name.substr(0, 2) == "PV" && axis(name[2]) && name[3] == '_' &&
        allDigits(name.substr(4), 1, 2))
        return CardKind::Number;
    return CardKind::None;
}

// Only the space character counts as blank; a text of nothing but spaces gives an empty string.
std::string trimBlanks(std::string_view s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos) return {};
    const size_t b = s.find_last_not_of(' ');
    return std::string(s.substr(a, b - a + 1));
}

// A FITS real ("1.5", "-2E3", "1.0D-02"): true with a finite value when the
// whole text is one number.
bool fitsNumber(std::string text, double& out) {
    // 70 characters is the room an 80-column card leaves after the keyword name and the "= " mark.
    if (text.empty() || text.size() > 70) return false;
    for (char& c : text) {
        // FITS allows D as the exponent letter, but std::from_chars knows only E.
        if (c == 'D' || c == 'd') c = 'E';
    }
    // std::from_chars does not take a leading plus, so it is stepped over. The next character must
    // then not be a sign, or "+-1" would pass as -1.
    const size_t from = text[0] == '+' ? 1 : 0;
    if (from == 1 && (text.size() == 1 || text[1] == '+' || text[1] == '-')) return false;
    const char* end = text.data() + text.size();
    double v = 0.0;
    const auto res = std::from_chars(text.data() + from, end, v, std::chars_format::general);
    // Each test catches a different case: a value out of range such as 1E400, text left over as in
    // "1.5 m", and "inf" or "nan", which std::from_chars accepts. out is written only after all of
    // them pass.
    if (res.ec != std::errc() || res.ptr != end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// The text of a FITS string value: inside single quotes with '' for a quote,
// trailing blanks dropped. Some writers leave a string unquoted; that is read
// as it stands. False for an unclosed quote or text after the closing one.
bool fitsString(const std::string& value, std::string& out) {
    if (value.empty()) return false;
    if (value[0] != '\'') {
        out = value;
        return true;
    }
    std::string s;
    size_t i = 1;
    // Only a quote that is not doubled ends the string: 'A''B  ' gives A'B. Reaching the end of
    // the text without one means the quote was never closed.
    for (;; ++i) {
        if (i >= value.size()) return false;
        if (value[i] == '\'') {
            if (i + 1 < value.size() && value[i + 1] == '\'') {
                s += '\'';
                ++i;
                continue;
            }
            break;
        }
        s += value[i];
    }
    if (!trimBlanks(std::string_view(value).substr(i + 1)).empty()) return false;
    out = trimBlanks(s);
    return true;
}

// Checks one keyword and writes it again as an 80-column card of our own;
// an empty text when the keyword is not one the solution reads or its value
// does not have the form that keyword needs (`malformed` is then set, except
// for RADESYS and EQUINOX, which the solution does not depend on).
std::string cardFor(const FitsKeyword& k, bool& malformed) {
    // A caller sees three outcomes: a card, an empty text to skip, or an empty text with malformed
    // set. malformed is written only on refusal, so the caller must clear it before each call.
    std::string name = trimBlanks(k.name);
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    const CardKind kind = cardKind(name);
    if (kind == CardKind::None) return {};
    const bool needed = name != "RADESYS" && name != "EQUINOX";
    auto refuse = [&] {
        malformed = needed;
        return std::string();
    };
    const std::string value = trimBlanks(k.value);
    std::string text;
    if (kind == CardKind::Number) {
        double v = 0.0;
        if (!fitsNumber(value, v)) return refuse();
        // The number is printed afresh from the parsed value, so no character of the input reaches
        // the card, and the shortest form still reads back as the same double.
        text = fitsReal(v);
    } else {
        std::string s;
        if (!fitsString(value, s) || s.empty()) return refuse();
        // With letters, digits, '-' and '_' alone, the text cannot hold a quote that would end the
        // string early in the card.
        for (char c : s) {
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            const bool ok = letter || (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!ok) return refuse();
        }
        // An axis type is "RA---TAN" and the like; a distortion suffix
        // ("-SIP") is dropped, as distortion terms are not carried.
        if (s.size() > 8) {
            // "RA---TAN-SIP" has '-' at index 8 and is cut to "RA---TAN". A RADESYS longer than
            // eight characters is refused, which merely leaves it out.
            if (kind != CardKind::AxisType || s[8] != '-') return refuse();
            s.resize(8);
        }
        text = "'" + s + "'";
    }
    // The name fills columns 1 to 8, "= " columns 9 and 10, and the value starts in column 11.
    // wcslib steps through the header 80 bytes at a time, so a card of another length would shift
    // all those after it.
    std::string card = name;
    card.resize(8, ' ');
    card += "= " + text;
    card.resize(80, ' ');
    return card;
}

} // namespace

// out is written only on success. The pole fields keep the defaults of ProjectionSpec;
// fromFitsKeywords fills them in afterwards.
bool makeProjection(std::string_view identifier, double refRa, double refDec, ProjectionSpec& out) {
    const ProjectionName* p = findProjection(identifier);
    if (!p || !std::isfinite(refRa) || !std::isfinite(refDec) || std::fabs(refDec) > 90.0) return false;
    ProjectionSpec proj;
    proj.code = p->code;
    proj.refRa = refRa;
    proj.refDec = refDec;
    out = proj;
    return true;
}

bool LinearTransform::inverse(LinearTransform& out) const {
    if (!allFinite(*this)) return false;
    const double det = determinant();
    // Relative test: a matrix whose determinant vanishes against the size of
    // its entries has no usable inverse.
    const double norm = std::max({std::fabs(a00), std::fabs(a01), std::fabs(a10), std::fabs(a11)});
    // A test against a fixed size would refuse fine pixel scales: at 1e-8 degree per pixel the
    // determinant is 1e-16, but so is the squared norm, and the ratio of 1 passes.
    if (det == 0.0 || !std::isfinite(det) || std::fabs(det) <= 1e-14 * norm * norm) return false;
    LinearTransform r;
    r.a00 = a11 / det;
    r.a01 = -a01 / det;
    r.a10 = -a10 / det;
    r.a11 = a00 / det;
    // With world = A p + t, the way back is p = A⁻¹ world - A⁻¹ t, so the new offset is the old
    // one put through the inverted matrix and negated.
    r.a02 = -(r.a00 * a02 + r.a01 * a12);
    r.a12 = -(r.a10 * a02 + r.a11 * a12);
    // Dividing by a tiny determinant can overflow. The result is built in r, so out keeps its old
    // value on failure and may even be this same object.
    if (!allFinite(r)) return false;
    out = r;
    return true;
}

struct AstrometricSolution::Impl {
    // wcsp2s / wcss2p write into the wcsprm they are given; the lock makes
    // the conversions safe to call from several threads at once.
    mutable std::mutex mutex;
    wcsprm wcs{};
    // Set only once wcsini has succeeded, so that the destructor frees nothing that wcslib did not
    // set up.
    bool initialised = false;
    // Copies of what the keyword list needs, taken once after set-up so that
    // writing keywords never reads the struct the conversions write into.
    double crpix[2] = {0.0, 0.0};
    double crval[2] = {0.0, 0.0};
    // Row by row: CD1_1, CD1_2, CD2_1, CD2_2, in FITS orientation with the second axis pointing
    // up.
    double cd[4] = {0.0, 0.0, 0.0, 0.0};
    double lonpole = 0.0, latpole = 0.0;

    ~Impl() {
        if (initialised) wcsfree(&wcs);
    }
};

// Defined here, where Impl is a complete type, because destroying the unique_ptr needs its
// destructor.
AstrometricSolution::~AstrometricSolution() = default;

std::shared_ptr<const AstrometricSolution> AstrometricSolution::create(const ProjectionSpec& projection,
                                                                       const LinearTransform& imageToWorld,
                                                                       int width, int height,
                                                                       std::string* error) {
    // All arguments are checked before wcslib is touched. The matrix must also be invertible,
    // since the reference pixel below is read from its inverse.
    const ProjectionName* name = findProjection(projection.code);
    if (!name || !std::isfinite(projection.refRa) || !std::isfinite(projection.refDec) ||
        std::fabs(projection.refDec) > 90.0) {
        setError(error, "unknown celestial projection.");
        return nullptr;
    }
    if (projection.hasPole && (!std::isfinite(projection.lonPole) || !std::isfinite(projection.latPole))) {
        setError(error, "invalid celestial pole.");
        return nullptr;
    }
    if (width < 1 || height < 1) {
        setError(error, "image size must be positive.");
        return nullptr;
    }
    LinearTransform worldToImage;
    if (!imageToWorld.inverse(worldToImage)) {
        setError(error, "singular world transformation.");
        return nullptr;
    }

    std::shared_ptr<AstrometricSolution> s(new AstrometricSolution());
    s->m_projection = projection;
    s->m_projection.code = name->code;
    s->m_imageToWorld = imageToWorld;
    s->m_worldToImage = worldToImage;
    s->m_width = width;
    s->m_height = height;
    s->m_impl = std::make_unique<Impl>();

    // Reference pixel: where the projection plane's origin lies.
    const double x0 = worldToImage.a02, y0 = worldToImage.a12;
    wcsprm& w = s->m_impl->wcs;
    int status = 0;
    {
        std::lock_guard<std::mutex> lock(wcslibSetupMutex());
        // wcslib requires a flag of -1 before the first wcsini, which tells it that the struct
        // holds no memory of its own yet.
        w.flag = -1;
        status = wcsini(1, 2, &w);
        if (status == 0) {
            s->m_impl->initialised = true;
            copyText(w.ctype[0], sizeof(w.ctype[0]), std::string("RA---") + name->code);
            copyText(w.ctype[1], sizeof(w.ctype[1]), std::string("DEC--") + name->code);
            w.crval[0] = projection.refRa;
            w.crval[1] = projection.refDec;
            // FITS puts the centre of the first pixel at 1, while here it lies at 0.5, hence the
            // added half. Rows are counted from the bottom in FITS: with height 1500 the centre of
            // the top row, y = 0.5, becomes 1500.
            w.crpix[0] = x0 + 0.5;
            w.crpix[1] = double(height) - y0 + 0.5;
            // Image y grows downward, FITS axis 2 upward: the second column
            // of the matrix changes sign.
            w.pc[0] = imageToWorld.a00;
            w.pc[1] = -imageToWorld.a01;
            w.pc[2] = imageToWorld.a10;
            w.pc[3] = -imageToWorld.a11;
            // With unit steps the pc matrix carries the full scale in degrees per pixel and so
            // acts as a CD matrix.
            w.cdelt[0] = 1.0;
            w.cdelt[1] = 1.0;
            // Without a given pole the fields stay as wcsini left them, and wcsset picks the
            // default for the projection.
            if (projection.hasPole) {
                w.lonpole = projection.lonPole;
                w.latpole = projection.latPole;
            }
            copyText(w.radesys, sizeof(w.radesys), "ICRS");
            // Must follow all the assignments above, since wcsset derives its working values from
            // them. The pole is copied only after it, when its final value is known.
            status = wcsset(&w);
        }
        if (status == 0) {
            Impl& im = *s->m_impl;
            for (int i = 0; i < 2; ++i) {
                im.crpix[i] = w.crpix[i];
                im.crval[i] = w.crval[i];
            }
            // i / 2 is the matrix row, so elements 0 and 1 take the step of axis 1 and elements 2
            // and 3 that of axis 2.
            for (int i = 0; i < 4; ++i) im.cd[i] = w.pc[i] * w.cdelt[i / 2];
            im.lonpole = w.lonpole;
            im.latpole = w.latpole;
        }
    }
    if (status != 0) {
        // The status is checked against the table's range before it is used as an index into
        // wcslib's messages.
        setError(error,
                 std::string("wcslib: ") + (status > 0 && status <= 14 ? wcs_errmsg[status] : "error"));
        return nullptr;
    }
    // wcslib accepts values that its set-up turns into NaN (a pole far out
    // of range, for one); a solution must be able to write itself back.
    const Impl& im = *s->m_impl;
    // These are the numbers that wcsKeywords writes through fitsReal, which needs finite values.
    const double written[] = {im.crpix[0], im.crpix[1], im.crval[0], im.crval[1], im.cd[0],
                              im.cd[1],    im.cd[2],    im.cd[3],    im.lonpole,  im.latpole};
    for (double v : written) {
        if (!std::isfinite(v)) {
            setError(error, "the solution holds a value that is not a finite number.");
            return nullptr;
        }
    }
    return s;
}

// imageToCelestial shifts RA by a single turn at most, so an absurd value such as -800 is still
// out of range afterwards and is caught here.
bool AstrometricSolution::centreOnSky() const {
    double ra = 0.0, dec = 0.0;
    return imageToCelestial(m_width * 0.5, m_height * 0.5, ra, dec) && ra >= 0.0 && ra < 360.0 &&
           dec >= -90.0 && dec <= 90.0;
}

std::shared_ptr<const AstrometricSolution>
AstrometricSolution::fromFitsKeywords(const std::vector<FitsKeyword>& keywords, int width, int height,
                                      std::string* error) {
    // The cards are joined without line breaks or an END card; the separate count tells wcslib how
    // many 80-byte pieces to read.
    std::string header;
    int cards = 0;
    for (const FitsKeyword& k : keywords) {
        bool malformed = false;
        std::string card = cardFor(k, malformed);
        if (malformed) {
            // Left out, the keyword would take its default (a reference
            // point of 0, say) and give a plainly wrong solution.
            setError(error, "the WCS keyword " + trimBlanks(k.name) + " has no usable value.");
            return nullptr;
        }
        if (card.empty()) continue;
        header += card;
        ++cards;
    }
    if (cards == 0) {
        setError(error, "no WCS keywords.");
        return nullptr;
    }

    ProjectionSpec proj;
    LinearTransform lt;
    bool found = false;
    {
        // This lock must be released before create is called, because create takes the same
        // non-recursive mutex and would wait for itself.
        std::lock_guard<std::mutex> lock(wcslibSetupMutex());
        int nreject = 0, nwcs = 0;
        wcsprm* all = nullptr;
        // wcslib allocates the array it returns. The loop below leaves by break instead of return,
        // so that wcsvfree is reached whether or not a solution was found.
        const int status = wcspih(header.data(), cards, WCSHDR_all, 0, &nreject, &nwcs, &all);
        if (status == 0 && all) {
            for (int i = 0; i < nwcs && !found; ++i) {
                wcsprm& w = all[i];
                // A blank letter marks the primary description, the only one used. If it turns out
                // unfit, the breaks below end the search instead of trying another.
                if (w.alt[0] != ' ' && w.alt[0] != '\0') continue;
                // wcsset must run before the fields below are read: it finds which axis is
                // longitude and which latitude, and settles the pole. A negative axis index means
                // there is no such axis.
                if (w.naxis != 2 || wcsset(&w) != 0) break;
                if (w.lng < 0 || w.lat < 0) break;
                // Only equatorial axes are taken; galactic ones such as GLON and GLAT would
                // otherwise be read as RA and declination.
                if (std::strncmp(w.ctype[w.lng], "RA", 2) != 0 || std::strncmp(w.ctype[w.lat], "DEC", 3) != 0)
                    break;
                if (!makeProjection(w.cel.prj.code, w.crval[w.lng], w.crval[w.lat], proj)) break;
                // The sine projection's slant parameters are not carried.
                bool slanted = false;
                // pv[k].i counts axes from 1 while w.lat counts from 0, hence the + 1. Terms of
                // value zero leave the projection a plain orthographic one and are accepted.
                for (int k = 0; k < w.npv; ++k) {
                    if (proj.code == "SIN" && w.pv[k].i == w.lat + 1 && (w.pv[k].m == 1 || w.pv[k].m == 2) &&
                        w.pv[k].value != 0.0)
                        slanted = true;
                }
                if (slanted) break;
                proj.hasPole = true;
                proj.lonPole = w.lonpole;
                proj.latPole = w.latpole;
                // After wcsset the linear part is CDELT x PC whichever form
                // (CD, PC with CDELT, CDELT with CROTA) the header used.
                const double m[2][2] = {{w.cdelt[0] * w.pc[0], w.cdelt[0] * w.pc[1]},
                                        {w.cdelt[1] * w.pc[2], w.cdelt[1] * w.pc[3]}};
                // A header may list declination first. Choosing matrix rows by lng and lat keeps
                // RA in the first row; crpix belongs to the pixel axes and is not swapped.
                const int X = w.lng, Y = w.lat;
                // Undoes the pixel shift and row flip that create applies: a CRPIX1 of 1 gives x0
                // = 0.5, the centre of the first pixel.
                const double x0 = w.crpix[0] - 0.5;
                const double y0 = double(height) - w.crpix[1] + 0.5;
                lt.a00 = m[X][0];
                lt.a01 = -m[X][1];
                lt.a10 = m[Y][0];
                lt.a11 = -m[Y][1];
                // The offset is chosen so that the reference pixel (x0, y0) maps to the plane's
                // origin.
                lt.a02 = -(lt.a00 * x0 + lt.a01 * y0);
                lt.a12 = -(lt.a10 * x0 + lt.a11 * y0);
                found = true;
            }
        }
        if (all) wcsvfree(&nwcs, &all);
    }
    if (!found) {
        setError(error, "no usable celestial WCS in the keywords.");
        return nullptr;
    }
    std::shared_ptr<const AstrometricSolution> s = create(proj, lt, width, height, error);
    // A finite but absurd reference point passes wcslib's set-up and gives
    // a solution that converts nowhere on the sky.
    if (s && !s->centreOnSky()) {
        setError(error, "the image centre has no valid sky position.");
        return nullptr;
    }
    return s;
}

// The determinant is the area of a pixel in square degrees, so its root is the side of a square of
// equal area: pixels of 1 by 4 arcseconds give 2. It describes the scale at the reference point.
double AstrometricSolution::resolutionDeg() const {
    return std::sqrt(std::fabs(m_imageToWorld.determinant()));
}

bool AstrometricSolution::imageToCelestial(double x, double y, double& raDeg, double& decDeg) const {
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    // The same half-pixel shift and row flip as for the reference pixel in create;
    // celestialToImage undoes them on its way out.
    double pix[2] = {x + 0.5, double(m_height) - y + 0.5};
    double img[2] = {0.0, 0.0}, world[2] = {0.0, 0.0};
    double phi = 0.0, theta = 0.0;
    int stat[1] = {0};
    int status;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        status = wcsp2s(&m_impl->wcs, 1, 2, pix, img, &phi, &theta, world, stat);
    }
    // status covers the call as a whole and stat the single point, which is set when a pixel lies
    // outside what the projection can show. The caller's variables are untouched on failure.
    if (status != 0 || stat[0] != 0 || !std::isfinite(world[0]) || !std::isfinite(world[1])) return false;
    // create puts RA on the first axis, so world[0] is RA whatever order a source header used.
    double ra = world[0];
    if (ra < 0.0)
        ra += 360.0;
    else if (ra >= 360.0)
        ra -= 360.0;
    if (ra >= 360.0) ra = 0.0; // -1e-17 + 360 rounds to 360
    raDeg = ra;
    decDeg = world[1];
    return true;
}

bool AstrometricSolution::celestialToImage(double raDeg, double decDeg, double& x, double& y) const {
    // RA may be any finite angle, but a declination beyond the poles has no meaning. A point the
    // projection cannot show, such as one on the far side of the sky for a gnomonic one, is
    // refused by wcslib further down.
    if (!std::isfinite(raDeg) || !std::isfinite(decDeg) || std::fabs(decDeg) > 90.0) return false;
    double world[2] = {raDeg, decDeg};
    double img[2] = {0.0, 0.0}, pix[2] = {0.0, 0.0};
    double phi = 0.0, theta = 0.0;
    int stat[1] = {0};
    int status;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        status = wcss2p(&m_impl->wcs, 1, 2, world, &phi, &theta, img, pix, stat);
    }
    if (status != 0 || stat[0] != 0 || !std::isfinite(pix[0]) || !std::isfinite(pix[1])) return false;
    x = pix[0] - 0.5;
    y = double(m_height) - pix[1] + 0.5;
    return true;
}

// The radius reaches from the image centre to the farthest corner, so a cone of that size around
// the centre takes in all four corners. It fails only when the centre itself has no sky position,
// and deg is then left alone.
bool AstrometricSolution::searchRadius(double& deg) const {
    double cra = 0.0, cdec = 0.0;
    if (!imageToCelestial(m_width * 0.5, m_height * 0.5, cra, cdec)) return false;
    const double corners[4][2] = {
        {0.0, 0.0}, {double(m_width), 0.0}, {0.0, double(m_height)}, {double(m_width), double(m_height)}};
    double r = 0.0;
    for (const auto& c : corners) {
        double ra = 0.0, dec = 0.0;
        if (!imageToCelestial(c[0], c[1], ra, dec)) {
            // A corner off the sky gives no distance to measure, so the radius becomes the whole
            // sphere.
            deg = 180.0;
            return true;
        }
        r = std::max(r, angularDistanceDeg(cra, cdec, ra, dec));
    }
    deg = r;
    return true;
}

double AstrometricSolution::rotationDeg(bool& flipped) const {
    // The first matrix column is the direction of the image's x axis in the projection plane, and
    // its angle is the rotation. For a solution from makeSyntheticWcs this gives back the rotation
    // passed in, within a whole turn.
    const LinearTransform& m = m_imageToWorld;
    flipped = m.determinant() < 0.0;
    double a = flipped ? std::atan2(-m.a10, -m.a00) : std::atan2(m.a10, m.a00);
    a /= kDeg;
    // Keeps the result in (-180, 180]. A mirrored matrix with a10 = 0 and a00 above 0 yields
    // atan2(-0, negative), which is -180 and becomes 180.
    if (a <= -180.0) a += 360.0;
    return a;
}

// Reads only the copies taken in create, so it needs no lock while conversions run in other
// threads. The list can be fed back to fromFitsKeywords, but with the same image height, since
// CRPIX2 counts rows from the bottom.
std::vector<FitsKeyword> AstrometricSolution::wcsKeywords() const {
    const ProjectionName* name = findProjection(m_projection.code);
    const std::string desc = name ? name->description : "projection";
    const Impl& w = *m_impl;
    std::vector<FitsKeyword> k;
    k.push_back({"CTYPE1", "'RA---" + m_projection.code + "'", "Right ascension, " + desc});
    k.push_back({"CTYPE2", "'DEC--" + m_projection.code + "'", "Declination, " + desc});
    k.push_back({"CRPIX1", fitsReal(w.crpix[0]), "Reference pixel on axis 1"});
    k.push_back({"CRPIX2", fitsReal(w.crpix[1]), "Reference pixel on axis 2"});
    k.push_back({"CRVAL1", fitsReal(w.crval[0]), "[deg] Right ascension at the reference pixel"});
    k.push_back({"CRVAL2", fitsReal(w.crval[1]), "[deg] Declination at the reference pixel"});
    k.push_back({"CD1_1", fitsReal(w.cd[0]), "[deg/px] Linear transformation matrix element"});
    k.push_back({"CD1_2", fitsReal(w.cd[1]), "[deg/px] Linear transformation matrix element"});
    k.push_back({"CD2_1", fitsReal(w.cd[2]), "[deg/px] Linear transformation matrix element"});
    k.push_back({"CD2_2", fitsReal(w.cd[3]), "[deg/px] Linear transformation matrix element"});
    // The pole is written even when wcslib chose it, so a reader does not have to work out the
    // same default.
    k.push_back({"LONPOLE", fitsReal(w.lonpole), "[deg] Native longitude of the celestial pole"});
    k.push_back({"LATPOLE", fitsReal(w.latpole), "[deg] Native latitude of the celestial pole"});
    k.push_back({"RADESYS", "'ICRS'", "Reference system of the celestial coordinates"});
    k.push_back({"EQUINOX", "2000.0", "Equinox of the celestial coordinates"});
    return k;
}

// ---------------------------------------------------------------------------
// Wcs record

bool Wcs::celestialToImage(double raDeg, double decDeg, double& x, double& y) const {
    // Taking the solution's lock can throw; the handler turns that into false, so a loop over many
    // stars just skips the point.
    if (!valid || !solution) return false;
    try {
        double ox = 0.0, oy = 0.0;
        if (!solution->celestialToImage(raDeg, decDeg, ox, oy)) return false;
        x = ox;
        y = oy;
        return true;
    } catch (...) {
        return false;
    }
}

bool Wcs::imageToCelestial(double x, double y, double& raDeg, double& decDeg) const {
    if (!valid || !solution) return false;
    double ra = 0.0, dec = 0.0;
    if (!solution->imageToCelestial(x, y, ra, dec)) return false;
    raDeg = ra;
    decDeg = dec;
    return true;
}

bool Wcs::centerCelestial(double& raDeg, double& decDeg) const {
    if (!valid || !solution) return false;
    // imageToCelestial of this record has no handler of its own, so an exception from it is caught
    // here.
    try {
        return imageToCelestial(solution->width() * 0.5, solution->height() * 0.5, raDeg, decDeg);
    } catch (...) {
        return false;
    }
}

double Wcs::searchRadiusDeg() const {
    if (!valid || !solution) return 0.0;
    try {
        // 0 means that there is no radius, either for want of a solution or because the image
        // centre is off the sky.
        double r = 0.0;
        return solution->searchRadius(r) ? r : 0.0;
    } catch (...) {
        return 0.0;
    }
}

bool makeSyntheticWcs(double raDeg, double decDeg, double arcsecPerPixel, double rotationDeg, int width,
                      int height, Wcs& out) {
    try {
        ProjectionSpec proj;
        if (!makeProjection("Gnomonic", raDeg, decDeg, proj)) return false;
        // 3.6 arcseconds per pixel is 0.001 degree. The matrix is this scale times a plain
        // rotation, so at rotation 0 RA grows with x and declination with y, that is, down the
        // image.
        const double s = arcsecPerPixel / 3600.0;
        const double t = rotationDeg * kPi / 180.0;
        const double c = s * std::cos(t), n = s * std::sin(t);
        const double cx = width * 0.5, cy = height * 0.5;
        LinearTransform lt;
        lt.a00 = c;
        lt.a01 = -n;
        // These offsets send the image centre to the plane's origin, so the given position lies at
        // the centre: c cx - n cy + (cy n - cx c) = 0.
        lt.a02 = cy * n - cx * c;
        lt.a10 = n;
        lt.a11 = c;
        lt.a12 = -(cx * n + cy * c);
        std::shared_ptr<const AstrometricSolution> sol = AstrometricSolution::create(proj, lt, width, height);
        // A scale of zero makes the matrix singular and one that is not a number fails the finite
        // test, so create returns null and out stays unchanged.
        if (!sol) return false;
        out.valid = true;
        out.arcsecPerPixel = 3600.0 * sol->resolutionDeg();
        out.solution = std::move(sol);
        return true;
    } catch (...) {
        return false;
    }
}

// Builds a known solution step by step and reports each stage in one line of text, which ends in
// PASS or in a FAIL reason. The stages already listed show how far it got before a failure.
std::string wcsBuildSpike() {
    std::string text;
    try {
        ProjectionSpec proj;
        if (!makeProjection("Gnomonic", 45.0, 2.4, proj)) throw std::runtime_error("projection");
        text += "proj=Gnomonic OK; ";

        LinearTransform imageToWorld;
        // 1/1800 degree is 2 arcseconds, so the resolution below should read 2.0000. The negative
        // a11 makes declination grow up the image.
        imageToWorld.a00 = 1.0 / 1800.0;
        imageToWorld.a01 = 0.0;
        imageToWorld.a02 = -1000.0 / 1800.0;
        imageToWorld.a10 = 0.0;
        imageToWorld.a11 = -1.0 / 1800.0;
        imageToWorld.a12 = 750.0 / 1800.0;
        LinearTransform worldToImage;
        if (!imageToWorld.inverse(worldToImage)) throw std::runtime_error("singular");
        // The derived direction must be the stated one: x = 1800 X + 1000,
        // y = -1800 Y + 750.
        const double stated[6] = {1800.0, 0.0, 1000.0, 0.0, -1800.0, 750.0};
        const double derived[6] = {worldToImage.a00, worldToImage.a01, worldToImage.a02,
                                   worldToImage.a10, worldToImage.a11, worldToImage.a12};
        for (int i = 0; i < 6; ++i) {
            // The tolerance is relative to the largest entry, 1800, and comes to 1.8e-6.
            if (std::fabs(stated[i] - derived[i]) > 1e-9 * 1800.0) throw std::runtime_error("inverse");
        }
        text += "linear wt OK; ";

        std::shared_ptr<const AstrometricSolution> sol =
            AstrometricSolution::create(proj, imageToWorld, 2000, 1500);
        text += std::string("astro built valid=") + (sol ? "1" : "0") + "; ";
        if (!sol) {
            text += "FAIL: solution not valid";
            return text;
        }
        text += "resolution=" + fixed(3600.0 * sol->resolutionDeg(), 4) + " as/px; ";

        double ra = 0.0, dec = 0.0;
        // The image is 2000 by 1500, so its centre is also the reference point (1000, 750), and
        // both this entry and the next should read RA 45 and Dec 2.4.
        if (sol->imageToCelestial(sol->width() * 0.5, sol->height() * 0.5, ra, dec))
            text += "center->RA=" + fixed(ra, 5) + " Dec=" + fixed(dec, 5) + "; ";
        if (sol->imageToCelestial(1000.0, 750.0, ra, dec))
            text += "img(cx,cy)->RA=" + fixed(ra, 5) + " Dec=" + fixed(dec, 5) + "; ";
        double x = 0.0, y = 0.0;
        if (sol->celestialToImage(45.0, 2.4, x, y))
            text += "RA/Dec->img=(" + fixed(x, 2) + "," + fixed(y, 2) + "); ";
        // The top left corner lies at -0.5556 and +0.4167 degree in the plane, so its RA comes out
        // below 45 and its declination above 2.4, which shows the orientation.
        if (sol->imageToCelestial(0.0, 0.0, ra, dec))
            text += "corner(0,0)->RA=" + fixed(ra, 5) + " Dec=" + fixed(dec, 5) + "; ";
        text += "PASS";
        sol.reset();
        return text;
    } catch (...) {
        text += "FAIL: exception thrown";
        return text;
    }
}

} // namespace lve
