// Stereo and spherical metadata for files the export commands have just
// written, so that headsets, spatial-video players and panorama viewers show
// them as side-by-side stereo. Qt Core only, no state. A video's moov box is
// read and edited in memory; its media data is copied around it in bounded
// chunks, so a long video is never held in memory. A still is read whole.
//
// The file is replaced through a temporary file beside it (an unpredictable
// name, created exclusively) that is renamed over it, so a failure at any
// point leaves the original file as it was. Every answer is true when the file
// now holds the metadata, false when it was left untouched (the caller then
// reports that the metadata was not added). A video is refused whole when any
// of its sample offsets could not be kept pointing at its samples: a
// fragmented file, a track whose offset table cannot be walked, or a track
// with more than one offset table. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vr180 {

// Name written into the metadata as the stitching software / XMP toolkit.
inline constexpr const char* kMetadataSource = "Lumivista";

// Adds Spherical Video V1 (a `uuid` box holding RDF/XML, at the end of the
// video track) and V2 (`st3d` + `sv3d` boxes, at the end of the first video
// sample entry) for a full-width side-by-side VR180 MP4. False when the file
// cannot be read, is not a well-formed MP4 with a video track, its sample entry
// has a zero width or height, or the file could not be replaced.
bool injectSpatialMediaMp4(const std::string& path);

// Adds the Apple spatial-video boxes (`vexu` with eye, baseline and, when
// packSideBySide, packing information; then `hfov`) at the end of the first
// video sample entry. hfovDegrees and baselineMm are stored in thousandths,
// rounded to the nearest unit. False as for injectSpatialMediaMp4.
bool injectAppleSpatialMp4(const std::string& path, double hfovDegrees, double baselineMm,
                           bool packSideBySide);

// Where one eye of a width x height left-right pair sits in the sphere the
// still's XMP describes: the eye is width / 2 x height, 180 degrees across with
// square pixels (the full panorama is two eye widths by one), centred.
struct StillPano {
    int eyeWidth = 0, eyeHeight = 0;   // CroppedAreaImageWidth/HeightPixels
    int fullWidth = 0, fullHeight = 0; // FullPanoWidth/HeightPixels
    int left = 0, top = 0;             // CroppedAreaLeft/TopPixels
};
StillPano stillPano(int width, int height);

// Adds an XMP packet stating a left-right stereo equirectangular VR180 image
// (the pair is width x height, each eye as stillPano places it) as an APP1
// segment after the start-of-image marker (or after a JFIF APP0 segment right
// behind it). False when the file is not a JPEG.
bool injectXmpJpeg(const std::string& path, int width, int height);

// Adds the same XMP packet as an iTXt chunk right after the IHDR chunk.
// False when the file is not a PNG.
bool injectXmpPng(const std::string& path, int width, int height);

// The XMP packet text for a width x height left-right pair (exposed for tests).
std::string stillXmp(int width, int height);

// CRC-32 as PNG chunks use it (exposed for tests).
std::uint32_t pngCrc32(const std::uint8_t* data, std::size_t size);

} // namespace vr180
