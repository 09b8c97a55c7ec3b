#!/usr/bin/env python3
"""Builds a base star catalog for Lumivista Studio from Tycho-2 and places it
where the program looks for it.

    # positions and magnitudes: Debian's Tycho-2 index files (BSD-2-Clause)
    apt-get install astrometry-data-tycho2-07-littleendian
    python3 scripts/catalog/tycho2_catalog.py build --out gaia_lv.cat
    python3 scripts/catalog/tycho2_catalog.py install gaia_lv.cat

`build` reads the index file's stars (unit vectors packed as 32-bit codes in
the "kdtree_data_stars" table, their range in "kdtree_range_stars", the VT
magnitudes in "MAG_VT"; positions at epoch J2000.0) and the program's
bright-star table (Hipparcos stars to V 5 with parallaxes: the generated
engine/stars/lv_stars_brightstars.cpp of this repository, or the tab-separated
extract given with --bright). A Tycho-2 star within 2" of a bright star (moved
to J2000 by its proper motion) takes that star's distance (1000 / parallax
pc) and colour (BP-RP = 1.25 (B-V) + 0.05); bright stars that the index lacks
are added. Every other row carries the catalog's "unknown distance" (the
largest distance code, far beyond the 50,000 pc up to which the program uses
a distance: such rows serve plate solving and synthetic stars without a
distance, and are never matched for real star depths) and "no colour".
The magnitude column holds VT (V for added bright stars; brighter than 0 is
stored as 0).

The file is the program's "GAIALV02" catalog: HEALPix chunks of order 6 by
default, Zstandard-compressed when the python3-zstandard module is present,
raw otherwise. Needs python3 and numpy (python3-numpy).

`install` checks that the file is such a catalog and copies it as
"gaia_lv.cat" into the per-user catalog folder
($XDG_DATA_HOME or ~/.local/share, then "Halvorn Imaging/Lumivista Studio/catalog"),
which the program searches first for its base catalog and for plate solving.
"""

import argparse
import math
import os
import re
import shutil
import struct
import sys
import tempfile

import numpy as np

try:
    import zstandard
except ImportError:  # raw chunks then
    zstandard = None

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_INDEX = "/usr/share/astrometry/index-tycho2-07.littleendian.fits"
DEFAULT_BRIGHT = os.path.join(HERE, "..", "..", "engine", "stars", "lv_stars_brightstars.cpp")
MAGIC = b"GAIALV02"
ROW_BYTES = 14
UNKNOWN_DISTANCE_CODE = 65535
NO_COLOUR_CODE = -32768
MATCH_ARCSEC = 2.0
BRIGHT_EPOCH = 1991.25
CATALOG_EPOCH = 2000.0


def keep_umask_mode(path):
    """mkstemp makes owner-only files; a catalog is as readable as any file."""
    mask = os.umask(0)
    os.umask(mask)
    os.chmod(path, 0o666 & ~mask)


def fail(message):
    sys.stderr.write("tycho2_catalog: " + message + "\n")
    sys.exit(1)


# ---- FITS tables -------------------------------------------------------------

def fits_tables(path):
    """{TTYPE1: (offset of the data, row bytes, rows)} of every binary table."""
    tables = {}
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        pos = 0
        while pos + 2880 <= size:
            f.seek(pos)
            cards = {}
            header_blocks = 0
            ended = False
            while not ended:
                block = f.read(2880)
                if len(block) < 2880:
                    fail("%s: cut inside a FITS header" % path)
                header_blocks += 1
                for i in range(36):
                    card = block[i * 80:(i + 1) * 80].decode("ascii", "replace")
                    key = card[:8].strip()
                    if key == "END":
                        ended = True
                        break
                    if card[8:10] == "= ":
                        cards[key] = card[10:].split("/")[0].strip().strip("'").strip()
            data = pos + header_blocks * 2880
            try:
                naxis = int(cards.get("NAXIS", "0"))
                count = abs(int(cards.get("BITPIX", "8"))) // 8 if naxis else 0
                for i in range(1, naxis + 1):
                    count *= int(cards["NAXIS%d" % i])
                count += int(cards.get("PCOUNT", "0"))
            except (KeyError, ValueError):
                fail("%s: unreadable FITS header" % path)
            if cards.get("XTENSION") == "BINTABLE" and "TTYPE1" in cards:
                tables[cards["TTYPE1"]] = (data, int(cards["NAXIS1"]), int(cards["NAXIS2"]))
            pos = data + (count + 2879) // 2880 * 2880
    return tables


def read_table(path, tables, name, dtype, per_row):
    if name not in tables:
        fail("%s: no '%s' table (not an astrometry index file?)" % (path, name))
    offset, row_bytes, rows = tables[name]
    want = np.dtype(dtype).itemsize * per_row
    if row_bytes != want:
        fail("%s: table '%s' has %d bytes a row, expected %d" % (path, name, row_bytes, want))
    data = np.fromfile(path, dtype=dtype, count=rows * per_row, offset=offset)
    if data.size != rows * per_row:
        fail("%s: table '%s' is cut short" % (path, name))
    return data.reshape(rows, per_row) if per_row > 1 else data


def read_index(path):
    """RA, Dec (degrees, J2000) and VT magnitude of every star of the index."""
    if not os.path.isfile(path):
        fail("%s not found; install astrometry-data-tycho2-07-littleendian or give --index" % path)
    tables = fits_tables(path)
    rng = read_table(path, tables, "kdtree_range_stars", "<f8", 1)
    if rng.size != 7 or not rng[6] > 0:
        fail("%s: unexpected kdtree_range_stars" % path)
    codes = read_table(path, tables, "kdtree_data_stars", "<u4", 3)
    mags = read_table(path, tables, "MAG_VT", ">f4", 1).astype(np.float64)
    if mags.size != codes.shape[0]:
        fail("%s: MAG_VT has %d rows for %d stars" % (path, mags.size, codes.shape[0]))
    xyz = rng[:3] + codes.astype(np.float64) / rng[6]
    xyz /= np.linalg.norm(xyz, axis=1)[:, None]
    ra = np.degrees(np.arctan2(xyz[:, 1], xyz[:, 0])) % 360.0
    dec = np.degrees(np.arcsin(np.clip(xyz[:, 2], -1.0, 1.0)))
    return ra, dec, mags


# ---- Bright-star table ---------------------------------------------------------

def read_bright(path):
    """Rows (RA, Dec at J1991.25, pmRA*cos Dec, pmDec, parallax mas, V, B-V)."""
    rows = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if path.endswith(".cpp"):
        for m in re.finditer(r"^\s*\{([^}]*)\},\s*//", text, re.M):
            vals = [float(v.strip().rstrip("f")) for v in m.group(1).split(",")]
            rows.append(vals[:7])
    else:
        for line in text.splitlines():
            parts = line.split("\t")
            if line.startswith("#") or len(parts) < 8 or parts[0] == "hip":
                continue
            rows.append([float(v) for v in parts[1:8]])
    if not rows:
        fail("%s: no bright-star rows" % path)
    return np.array(rows, dtype=np.float64)


def unit(ra, dec):
    r, d = np.radians(ra), np.radians(dec)
    return np.stack([np.cos(d) * np.cos(r), np.cos(d) * np.sin(r), np.sin(d)], axis=-1)


def bright_at_catalog_epoch(bright):
    t = CATALOG_EPOCH - BRIGHT_EPOCH
    dec = bright[:, 1] + bright[:, 3] * t / 3.6e6
    ra = bright[:, 0] + bright[:, 2] * t / 3.6e6 / np.maximum(np.cos(np.radians(bright[:, 1])), 1e-6)
    return ra % 360.0, np.clip(dec, -90.0, 90.0)


def merge_bright(ra, dec, mag, bright):
    """Distances and colours for the matched rows; rows for bright stars the
    index lacks. Returns ra, dec, mag, distance (pc, 0 unknown), bp-rp (nan none)."""
    n = ra.size
    dist = np.zeros(n)
    colour = np.full(n, np.nan)
    bra, bdec = bright_at_catalog_epoch(bright)
    cos_limit = math.cos(math.radians(MATCH_ARCSEC / 3600.0))
    # Candidates by a coarse declination sort, then the exact angle.
    order = np.argsort(dec)
    sorted_dec = dec[order]
    window = MATCH_ARCSEC / 3600.0
    extra = []
    for i in range(bright.shape[0]):
        lo = np.searchsorted(sorted_dec, bdec[i] - window)
        hi = np.searchsorted(sorted_dec, bdec[i] + window, side="right")
        cand = order[lo:hi]
        best = -1
        if cand.size:
            cosang = unit(ra[cand], dec[cand]) @ unit(np.array(bra[i]), np.array(bdec[i]))
            k = int(np.argmax(cosang))
            if cosang[k] >= cos_limit:
                best = int(cand[k])
        plx, bv = bright[i, 4], bright[i, 6]
        if best >= 0:
            dist[best] = 1000.0 / plx
            colour[best] = 1.25 * bv + 0.05
        else:
            extra.append((bra[i], bdec[i], bright[i, 5], 1000.0 / plx, 1.25 * bv + 0.05))
    if extra:
        e = np.array(extra)
        ra = np.concatenate([ra, e[:, 0]])
        dec = np.concatenate([dec, e[:, 1]])
        mag = np.concatenate([mag, e[:, 2]])
        dist = np.concatenate([dist, e[:, 3]])
        colour = np.concatenate([colour, e[:, 4]])
    return ra, dec, mag, dist, colour, len(extra)


# ---- HEALPix (NESTED) -------------------------------------------------------

def spread_bits(v):
    v = v.astype(np.uint64)
    out = np.zeros_like(v)
    for b in range(32):
        out |= ((v >> np.uint64(b)) & np.uint64(1)) << np.uint64(2 * b)
    return out


def healpix_nest(order, ra, dec):
    """The NESTED pixel of each position (the program's own assignment)."""
    nside = 1 << order
    z = np.clip(np.sin(np.radians(dec)), -1.0, 1.0)
    za = np.abs(z)
    tt = (ra % 360.0) * (4.0 / 360.0)
    tt = np.where(tt >= 4.0, 0.0, tt)
    face = np.zeros(ra.size, dtype=np.int64)
    ix = np.zeros(ra.size, dtype=np.int64)
    iy = np.zeros(ra.size, dtype=np.int64)

    eq = za <= 2.0 / 3.0
    t1 = nside * (0.5 + tt[eq])
    t2 = nside * (z[eq] * 0.75)
    jp = (t1 - t2).astype(np.int64)
    jm = (t1 + t2).astype(np.int64)
    ifp, ifm = jp // nside, jm // nside
    f = np.where(ifp == ifm, np.where(ifp == 4, 4, ifp + 4), np.where(ifp < ifm, ifp, ifm + 8))
    face[eq] = f
    ix[eq] = jm & (nside - 1)
    iy[eq] = nside - (jp & (nside - 1)) - 1

    po = ~eq
    ntt = np.minimum(tt[po].astype(np.int64), 3)
    tp = tt[po] - ntt
    cosd = np.cos(np.radians(dec[po]))
    tmp = nside * np.sqrt(3.0 * (cosd * cosd / (1.0 + za[po])))
    jp = np.minimum((tp * tmp).astype(np.int64), nside - 1)
    jm = np.minimum(((1.0 - tp) * tmp).astype(np.int64), nside - 1)
    north = z[po] >= 0
    face[po] = np.where(north, ntt, ntt + 8)
    ix[po] = np.where(north, nside - jm - 1, jp)
    iy[po] = np.where(north, nside - jp - 1, jm)
    return (face.astype(np.uint64) << np.uint64(2 * order)) + spread_bits(ix) + (spread_bits(iy) << np.uint64(1))


# ---- Writing -----------------------------------------------------------------

def planes(values, dtype):
    """Byte planes of a column, least significant byte first."""
    arr = np.ascontiguousarray(values.astype(dtype))
    width = np.dtype(dtype).itemsize
    return arr.view(np.uint8).reshape(arr.size, width).T.tobytes()


def write_catalog(path, order, ra, dec, mag, dist, colour):
    ra_code = np.rint(ra * 1e7).astype(np.int64) % 3600000000
    dec_code = np.rint(dec * 1e7).astype(np.int64)
    with np.errstate(divide="ignore"):
        dist_code = np.where(dist > 0, np.clip(np.rint(200.0 * np.log(np.where(dist > 0, dist, 1.0))), 0, 65534),
                             UNKNOWN_DISTANCE_CODE).astype(np.int64)
    mag_code = np.clip(np.rint(mag * 1000.0), 0, 65535).astype(np.int64)
    colour_code = np.where(np.isnan(colour), NO_COLOUR_CODE,
                           np.clip(np.rint(np.nan_to_num(colour) * 1000.0), -32767, 32767)).astype(np.int64)
    # The pixel of the position the file stores, so a reader finds each row
    # in the chunk of its own position.
    pixel = healpix_nest(order, ra_code / 1e7, dec_code / 1e7)
    idx = np.lexsort((ra_code, pixel))
    pixel, ra_code, dec_code = pixel[idx], ra_code[idx], dec_code[idx]
    dist_code, mag_code, colour_code = dist_code[idx], mag_code[idx], colour_code[idx]

    n_chunks = 12 * 4 ** order
    compressor = zstandard.ZstdCompressor(level=9) if zstandard else None
    starts = np.searchsorted(pixel, np.arange(n_chunks + 1, dtype=np.uint64))
    index = bytearray(n_chunks * 16)
    head = MAGIC + struct.pack("<IIII", order, n_chunks, ROW_BYTES, 1 if compressor else 0)
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".gaia_lv.", suffix=".part", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(head)
            f.write(index)
            pos = len(head) + len(index)
            for p in range(n_chunks):
                a, b = int(starts[p]), int(starts[p + 1])
                if a == b:
                    continue
                steps = np.diff(ra_code[a:b], prepend=0) % (1 << 32)
                payload = (planes(steps, "<u4") + planes(dec_code[a:b], "<i4") + planes(dist_code[a:b], "<u2") +
                           planes(mag_code[a:b], "<u2") + planes(colour_code[a:b], "<i2"))
                stored = compressor.compress(payload) if compressor else payload
                f.write(stored)
                struct.pack_into("<QII", index, p * 16, pos, len(stored), b - a)
                pos += len(stored)
            f.seek(len(head))
            f.write(index)
        keep_umask_mode(tmp)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise
    return n_chunks, bool(compressor)


# ---- Commands ----------------------------------------------------------------

def build(args):
    ra, dec, mag = read_index(args.index)
    bright = read_bright(args.bright)
    ra, dec, mag, dist, colour, added = merge_bright(ra, dec, mag, bright)
    n_chunks, compressed = write_catalog(args.out, args.order, ra, dec, mag, dist, colour)
    print("%s: %d stars (%d with a Hipparcos distance, %d bright stars added), order %d, %d chunks, %s"
          % (args.out, ra.size, np.count_nonzero(dist), added, args.order, n_chunks,
             "Zstandard" if compressed else "raw"))


def user_catalog_dir():
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "Halvorn Imaging", "Lumivista Studio", "catalog")


def install(args):
    with open(args.catalog, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != MAGIC:
        fail("%s is not a GAIALV02 catalog" % args.catalog)
    folder = args.dir or user_catalog_dir()
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, "gaia_lv.cat")
    fd, tmp = tempfile.mkstemp(prefix=".gaia_lv.", suffix=".part", dir=folder)
    os.close(fd)
    try:
        shutil.copyfile(args.catalog, tmp)
        keep_umask_mode(tmp)
        os.replace(tmp, target)
    except BaseException:
        os.unlink(tmp)
        raise
    print("installed %s" % target)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    b = sub.add_parser("build", help="build a base catalog from the Tycho-2 index file")
    b.add_argument("--index", default=DEFAULT_INDEX, help="astrometry index FITS file (default: %(default)s)")
    b.add_argument("--bright", default=DEFAULT_BRIGHT,
                   help="bright-star table: the generated .cpp or the tab-separated extract")
    b.add_argument("--order", type=int, default=6, choices=range(1, 10), metavar="1..9",
                   help="HEALPix order of the chunks (default: %(default)s)")
    b.add_argument("--out", required=True, help="catalog file to write")
    b.set_defaults(run=build)
    i = sub.add_parser("install", help="place a catalog where the program looks for it")
    i.add_argument("catalog")
    i.add_argument("--dir", help="catalog folder (default: the per-user catalog folder)")
    i.set_defaults(run=install)
    args = ap.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
