// Plate solution of an image: the `Wcs` record and the astrometric solution it
// shares between its copies. The celestial projections and the FITS WCS
// machinery come from wcslib; nothing of it shows through this header.
//
// Image coordinates are corner based: x to the right, y downward, (0, 0) the
// top-left corner of the image and (width, height) its bottom-right corner.
// FITS pixel coordinates (p1, p2) have (1, 1) at the centre of the bottom-left
// pixel with p2 growing upward, so x = p1 - 0.5 and y = height - p2 + 0.5.
// Sky positions are right ascension and declination in degrees.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lve {

// One FITS header keyword as stored in a file: value texts keep their FITS
// form (strings in single quotes, numbers as written).
struct FitsKeyword {
    std::string name;
    std::string value;
    std::string comment;
};

// A celestial projection about a reference point of the sky.
struct ProjectionSpec {
    std::string code;     // FITS projection code ("TAN", "STG", ...)
    double refRa = 0.0;   // reference point, degrees
    double refDec = 0.0;  // reference point, degrees
    bool hasPole = false; // true when lonPole / latPole below override the defaults
    double lonPole = 0.0; // native longitude of the celestial pole, degrees
    double latPole = 0.0; // native latitude of the celestial pole, degrees
};

// Fills `out` with the projection named by `identifier` about (refRa, refDec).
// Known names: "Gnomonic", "Stereographic", "PlateCarree", "Mercator",
// "HammerAitoff", "ZenithalEqualArea", "Orthographic", or their FITS codes
// ("TAN", "STG", "CAR", "MER", "AIT", "ZEA", "SIN"). False for any other name
// or a reference point that is not finite or has |Dec| > 90.
bool makeProjection(std::string_view identifier, double refRa, double refDec, ProjectionSpec& out);

// Affine map (x, y) -> (a00 x + a01 y + a02, a10 x + a11 y + a12).
struct LinearTransform {
    double a00 = 1.0, a01 = 0.0, a02 = 0.0;
    double a10 = 0.0, a11 = 1.0, a12 = 0.0;

    void apply(double x, double y, double& ox, double& oy) const {
        ox = a00 * x + a01 * y + a02;
        oy = a10 * x + a11 * y + a12;
    }
    double determinant() const { return a00 * a11 - a01 * a10; }
    // The inverse map; false (out untouched) when the matrix is singular or
    // a coefficient is not finite.
    bool inverse(LinearTransform& out) const;
};

// An immutable plate solution: a celestial projection, a linear world
// transformation from image coordinates to the projection plane (degrees) and
// the size of the image it describes. Every object that exists holds all
// three; all methods are const and safe to call from several threads at once.
class AstrometricSolution {
public:
    // Builds a solution; null (and a message in *error) when the projection
    // is unknown, the matrix singular, the size not positive, wcslib refuses
    // the combination or its set-up leaves a value that is not finite.
    static std::shared_ptr<const AstrometricSolution> create(const ProjectionSpec& projection,
                                                             const LinearTransform& imageToWorld, int width,
                                                             int height, std::string* error = nullptr);

    // Builds a solution from the standard FITS WCS keywords of a header (CD
    // matrix, or PC with CDELT, or CDELT with CROTA2; equatorial axes in either
    // order; one of the projections that makeProjection knows). Distortion
    // terms and every other keyword are ignored. Null when the keywords hold
    // no usable solution: a keyword the solution reads without a well-formed
    // finite value, or an image centre that is not on the sky (centreOnSky).
    static std::shared_ptr<const AstrometricSolution>
    fromFitsKeywords(const std::vector<FitsKeyword>& keywords, int width, int height,
                     std::string* error = nullptr);

    ~AstrometricSolution();
    AstrometricSolution(const AstrometricSolution&) = delete;
    AstrometricSolution& operator=(const AstrometricSolution&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    const ProjectionSpec& projection() const { return m_projection; }
    const LinearTransform& imageToWorld() const { return m_imageToWorld; }
    const LinearTransform& worldToImage() const { return m_worldToImage; }

    // Degrees per pixel: the square root of the linear matrix's |determinant|.
    double resolutionDeg() const;

    // Image -> sky; RA wrapped once into [0, 360). False when the point has no
    // sky position.
    bool imageToCelestial(double x, double y, double& raDeg, double& decDeg) const;
    // Sky -> image; false when the position does not project (for instance
    // the far hemisphere of a gnomonic projection).
    bool celestialToImage(double raDeg, double decDeg, double& x, double& y) const;

    // True when the image centre (width/2, height/2) has a sky position with
    // RA in [0, 360) and Dec in [-90, 90]: what a solution read from a file
    // must show before it is stored.
    bool centreOnSky() const;

    // Largest great-circle distance from the centre's sky position to those of
    // the four corners; 180 when a corner has no sky position. False when the
    // centre itself has none.
    bool searchRadius(double& deg) const;

    // Direction of the image's x axis in the projection plane, in degrees
    // (-180, 180], measured from the plane's X axis (east) toward its Y axis
    // (north). `flipped` is true for a mirrored image (negative determinant in
    // image coordinates), whose x axis is reversed before the angle is taken.
    // makeSyntheticWcs(..., rotation t, ...) gives t, not flipped.
    double rotationDeg(bool& flipped) const;

    // The standard WCS keywords that describe this solution, in writing
    // order: CTYPE1/2, CRPIX1/2, CRVAL1/2, CD1_1 .. CD2_2, LONPOLE, LATPOLE,
    // RADESYS, EQUINOX.
    std::vector<FitsKeyword> wcsKeywords() const;

private:
    AstrometricSolution() = default;
    struct Impl;
    ProjectionSpec m_projection;
    LinearTransform m_imageToWorld;
    LinearTransform m_worldToImage;
    int m_width = 0;
    int m_height = 0;
    std::unique_ptr<Impl> m_impl;
};

// The plate solution of one image. Copies share one immutable solution.
struct Wcs {
    bool valid = false;          // true when a solution is stored
    double arcsecPerPixel = 0.0; // 3600 x the solution's resolution when stored
    std::shared_ptr<const AstrometricSolution> solution;

    // Sky -> image; false when unsolved or the position does not convert.
    bool celestialToImage(double raDeg, double decDeg, double& x, double& y) const;
    // Image -> sky, RA in [0, 360); false when unsolved or no sky position.
    bool imageToCelestial(double x, double y, double& raDeg, double& decDeg) const;
    // Sky position of the image centre (width/2, height/2); false when unsolved.
    bool centerCelestial(double& raDeg, double& decDeg) const;
    // Cone radius that covers the image, degrees; 0 when unsolved.
    double searchRadiusDeg() const;
};

// Stores a gnomonic solution centred on (raDeg, decDeg) with the given scale
// (arcseconds per pixel) and rotation (degrees) for a width x height image.
// False, `out` untouched, when it cannot be built (a scale of 0 included).
bool makeSyntheticWcs(double raDeg, double decDeg, double arcsecPerPixel, double rotationDeg, int width,
                      int height, Wcs& out);

// Builds a fixed solution, converts a few points and returns the report text,
// ending in "PASS" or a "FAIL: ..." reason.
std::string wcsBuildSpike();

} // namespace lve
