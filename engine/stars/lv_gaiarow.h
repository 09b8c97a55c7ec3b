// One star of the star-distance catalog as a cone query delivers it. Kept
// apart from the catalog reader so that code outside the astrometry area (the
// synthetic star field) can take rows without linking the reader.
#pragma once

namespace lve {

// One decoded catalog star.
struct GaiaRow {
    double ra = 0.0;       // right ascension, degrees
    double dec = 0.0;      // declination, degrees
    double distance = 0.0; // parsecs, always above 0
    float mag = 0.0f;      // G magnitude
    float bpRp = 0.0f;     // BP-RP colour index; 0 when hasColor is false
    bool hasColor = false; // false when the catalog marks the colour as missing
};

} // namespace lve
