#!/usr/bin/env python3
"""Builds the program's built-in sky-object tables as a C++ source file.

Run by hand when the source data changes; the build only compiles the checked-in
output (engine/astro/lv_catalog_skyobjects_tables.cpp) and needs no network. See
DATA.md beside this script for where each column comes from and its licence.

    python3 scripts/skyobjects/generate.py \
        --d3 <unpacked d3-celestial package>/data \
        --stellarium <unpacked stellarium-data>/usr/share/stellarium/nebulae/default \
        --hip scripts/brightstars/bright-stars-hipparcos-v5.tsv \
        --out engine/astro/lv_catalog_skyobjects_tables.cpp

Three tables come out:
  s_lvNameObjects  display name, RA, Dec of every object that has a name key;
  s_lvNameKeys     lookup key -> object row, strictly ascending by byte value;
  s_lvSkyObjects   objects with a known distance, ascending RA except the last
                   two rows, which stay at the end on purpose (callers have
                   always found them there).
The script checks every invariant the program relies on before writing.
"""

import argparse
import gzip
import json
import math
import struct
import sys

# ---------------------------------------------------------------------------
# The lookup key: the same rule as lve::objectLookupKey in the engine.


def lookup_key(text, limit=63):
    out = []
    for b in text.encode("utf-8"):
        c = chr(b)
        if "a" <= c <= "z":
            out.append(c.upper())
        elif "A" <= c <= "Z" or "0" <= c <= "9":
            out.append(c)
        else:
            continue
        if len(out) >= limit:
            break
    key = "".join(out)
    lead = 0
    while lead < len(key) and key[lead].isalpha():
        lead += 1
    if lead < len(key) and key[lead] == "0":
        j = lead
        while j < len(key) and key[j] == "0":
            j += 1
        if j < len(key) and key[j].isdigit():
            key = key[:lead] + key[j:]
    return key


# ---------------------------------------------------------------------------
# Typed in by hand: facts that neither source holds.

# Caldwell numbers (the Caldwell catalogue, Moore 1995) -> designation.
CALDWELL = {
    1: "NGC 188", 2: "NGC 40", 3: "NGC 4236", 4: "NGC 7023", 5: "IC 342", 6: "NGC 6543",
    7: "NGC 2403", 8: "NGC 559", 9: "Sh2 155", 10: "NGC 663", 11: "NGC 7635", 12: "NGC 6946",
    13: "NGC 457", 14: "NGC 869", 15: "NGC 6826", 16: "NGC 7243", 17: "NGC 147", 18: "NGC 185",
    19: "IC 5146", 20: "NGC 7000", 21: "NGC 4449", 22: "NGC 7662", 23: "NGC 891", 24: "NGC 1275",
    25: "NGC 2419", 26: "NGC 4244", 27: "NGC 6888", 28: "NGC 752", 29: "NGC 5005", 30: "NGC 7331",
    31: "IC 405", 32: "NGC 4631", 33: "NGC 6992", 34: "NGC 6960", 35: "NGC 4889", 36: "NGC 4559",
    37: "NGC 6885", 38: "NGC 4565", 39: "NGC 2392", 40: "NGC 3626", 41: "Mel 25", 42: "NGC 7006",
    43: "NGC 7814", 44: "NGC 7479", 45: "NGC 5248", 46: "NGC 2261", 47: "NGC 6934", 48: "NGC 2775",
    49: "NGC 2237", 50: "NGC 2244", 51: "IC 1613", 52: "NGC 4697", 53: "NGC 3115", 54: "NGC 2506",
    55: "NGC 7009", 56: "NGC 246", 57: "NGC 6822", 58: "NGC 2360", 59: "NGC 3242", 60: "NGC 4038",
    61: "NGC 4039", 62: "NGC 247", 63: "NGC 7293", 64: "NGC 2362", 65: "NGC 253", 66: "NGC 5694",
    67: "NGC 1097", 68: "NGC 6729", 69: "NGC 6302", 70: "NGC 300", 71: "NGC 2477", 72: "NGC 55",
    73: "NGC 1851", 74: "NGC 3132", 75: "NGC 6124", 76: "NGC 6231", 77: "NGC 5128", 78: "NGC 6541",
    79: "NGC 3201", 80: "NGC 5139", 81: "NGC 6352", 82: "NGC 6193", 83: "NGC 4945", 84: "NGC 5286",
    85: "IC 2391", 86: "NGC 6397", 87: "NGC 1261", 88: "NGC 5823", 89: "NGC 6087", 90: "NGC 2867",
    91: "NGC 3532", 92: "NGC 3372", 93: "NGC 6752", 94: "NGC 4755", 95: "NGC 6025", 96: "NGC 2516",
    97: "NGC 3766", 98: "NGC 4609", 99: "C 99", 100: "IC 2944", 101: "NGC 6744", 102: "IC 2602",
    103: "NGC 2070", 104: "NGC 362", 105: "NGC 4833", 106: "NGC 104", 107: "NGC 6101",
    108: "NGC 4372", 109: "NGC 3195",
}

# Name-table rows whose display name, position or further names are fixed by hand
# (the program's documentation quotes them): key of an existing designation ->
# (display name or None, ra or None, dec or None, extra names).
NAME_OVERRIDES = {
    "NGC1976": ("Great Orion Nebula", 83.85, -5.45, ["Great Orion Nebula", "Orion Nebula", "Orion"]),
    "M45": ("Pleiades", 56.75, 24.117, ["Pleiades", "Seven Sisters", "Subaru"]),
    "NGC869": ("Double Cluster", 34.75, 57.15, ["Double Cluster"]),
    "NGC205": ("NGC205", 10.1, 41.6833, []),
    "NGC104": ("47 Tuc", 6.025, -72.0833, ["47 Tuc"]),
    "SH2101": ("Tulip Nebula", None, None, ["Tulip Nebula"]),
}
# Common names in the name source that belong to another object (key, name).
NAME_DROP = {("SH2101", "Cygnus Star Cloud")}

# Distances (parsecs) from the literature for objects the distance source gives
# none for, and the rows the documentation quotes. designation key ->
# (designation, aliases, common name, ra, dec, size arcmin, distance pc, note),
# fields set to None are filled from the sources.
SKY_OVERRIDES = {
    "NGC40": ("NGC40", "C2", "Bow-Tie Nebula", 3.2542, 72.522, 0.6, 1249.0, ""),
    "NGC7822": ("NGC7822", "Ced214 Sh2-171", "", 0.9, 68.6167, 60.0, 900.0, "row by hand"),
    "M65": ("M65", "", "Leo Triplet", 169.725, 13.0833, 0.0, 11000000.0, "row by hand"),
    "NGC6334": (None, None, "Cat's Paw Nebula", None, None, None, 1700.0, "distance by hand"),
    "NGC2023": (None, None, None, None, None, None, 400.0, "distance by hand: Orion B cloud"),
    "NGC2024": (None, None, "Flame Nebula", None, None, None, 400.0, "distance by hand: Orion B cloud"),
    "IC434": (None, None, None, None, None, None, 400.0, "distance by hand: Orion B cloud"),
    "B33": (None, "Barnard33", "Horsehead Nebula", None, None, None, 400.0, "distance by hand: Orion B cloud"),
    "NGC1977": (None, None, "Running Man Nebula", None, None, None, 400.0, "distance by hand: Orion A cloud"),
    "NGC1909": (None, None, None, None, None, None, 250.0, "distance by hand: Witch Head reflection nebula"),
    "NGC281": (None, None, "Pacman Nebula", None, None, None, 2900.0, "distance by hand"),
    "IC5070": (None, None, "Pelican Nebula", None, None, None, 800.0, "distance by hand: North America complex"),
    "IC5067": (None, None, None, None, None, None, 800.0, "distance by hand: North America complex"),
    "NGC7000": (None, None, None, None, None, None, 800.0, "distance by hand: North America complex"),
    "IC443": (None, None, "Jellyfish Nebula", None, None, None, 1500.0, "distance by hand"),
    "NGC2359": (None, None, "Thor's Helmet", None, None, None, 3700.0, "distance by hand"),
    "IC4628": (None, None, "Prawn Nebula", None, None, None, 2000.0, "distance by hand"),
    "NGC6995": (None, None, None, None, None, None, 735.0, "distance by hand: Cygnus Loop"),
    "SH2101": (None, None, "Tulip Nebula", None, None, None, 1800.0, "distance by hand"),
    "SH2240": (None, None, "Spaghetti Nebula", None, None, None, 1200.0, "distance by hand: Simeis 147"),
    "NGC7023": (None, None, None, None, None, None, 430.0, "distance by hand"),
    "NGC2237": (None, None, "Rosette Nebula", None, None, None, 1500.0, "distance by hand: Mon OB2"),
    "NGC2174": (None, None, None, None, None, None, 2100.0, "distance by hand"),
}
# Hand distances that replace the source's: the quoted rows, and NGC 6334, for
# which the source gives 380 pc, and IC 5067, 240 pc (foreground values; the
# nebulae lie near 1.7 kpc and 0.8 kpc).
FORCE_DISTANCE = {"NGC40", "NGC7822", "M65", "NGC6334", "IC5067"}
# Names and distance ranges (parsecs) the table must satisfy.
DISTANCE_CHECKS = [
    ("NGC 2023", 200, 900), ("NGC 2024", 200, 900), ("Flame Nebula", 200, 900), ("Sh2-277", 200, 900),
    ("IC 434", 200, 900), ("B33", 200, 900), ("Horsehead Nebula", 200, 900), ("Barnard 33", 200, 900),
    ("NGC 1977", 200, 900), ("Running Man Nebula", 200, 900), ("IC 2118", 100, 600), ("NGC 1499", 100, 700),
    ("California Nebula", 100, 700), ("NGC 281", 1500, 4500), ("Pacman Nebula", 1500, 4500),
    ("IC 5070", 300, 1200), ("Pelican Nebula", 300, 1200), ("IC 443", 700, 2500), ("Jellyfish Nebula", 700, 2500),
    ("NGC 2359", 1500, 6000), ("Thor's Helmet", 1500, 6000), ("NGC 6334", 700, 2500),
    ("Cat's Paw Nebula", 700, 2500), ("IC 4628", 900, 3000), ("Prawn Nebula", 900, 3000),
    ("NGC 6995", 250, 900), ("Tulip Nebula", 900, 3500), ("Spaghetti Nebula", 400, 2000), ("M42", 200, 900),
    ("NGC 7000", 300, 1200), ("M8", 700, 2500), ("NGC 7023", 200, 900), ("NGC 2237", 700, 3000),
    ("Rosette Nebula", 700, 3000), ("NGC 2174", 700, 3000),
]
# Rows kept at the end of the distance table, out of RA order.
SKY_TAIL = ["IC1795", "M65"]

# ---------------------------------------------------------------------------


def norm_ra(lon):
    return lon + 360.0 if lon < 0 else lon


def printed(desig):
    """'NGC 1976' -> 'NGC1976', 'Sh2 101' -> 'Sh2-101', 'VdB 142' -> 'vdB142'."""
    parts = desig.split(" ", 1)
    if len(parts) == 1:
        return desig
    cat, num = parts[0], parts[1].replace(" ", "")
    if cat == "Sh2":
        return "Sh2-" + num
    if cat == "VdB":
        return "vdB" + num
    return cat + num


def load_d3(folder):
    def feats(name):
        with open(f"{folder}/{name}", encoding="utf-8") as f:
            return json.load(f)["features"]

    with open(f"{folder}/dsonames.json", encoding="utf-8") as f:
        dsonames = json.load(f)
    with open(f"{folder}/starnames.json", encoding="utf-8") as f:
        starnames = json.load(f)
    stars = {str(s["id"]): s["geometry"]["coordinates"] for s in feats("stars.14.json")}
    return feats("dsos.20.json"), feats("messier.json"), dsonames, starnames, stars


def load_hip(path):
    rows = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or line.startswith("hip"):
                continue
            p = line.rstrip("\n").split("\t")
            rows[p[0]] = (float(p[1]), float(p[2]))
    return rows


# Stellarium's DSO catalogue (catalog.dat: gzip over a big-endian Qt data stream).
ST_CATS = ["NGC", "IC", "M", "C", "B", "Sh2", "VdB", "RCW", "LDN", "LBN", "Cr", "Mel", "PGC", "UGC",
           "Ced", "Arp", "VV", "PK", "PNG", "SNRG", "ACO", "HCG", "ESO", "VdBH", "DWB", "Tr", "St",
           "Ru", "VdBHa"]
ST_TEXT = {"Ced", "PK", "PNG", "SNRG", "ACO", "HCG", "ESO", "VdBH"}


def load_stellarium(folder):
    b = gzip.open(f"{folder}/catalog.dat").read()
    pos = 0

    def u32():
        nonlocal pos
        v = struct.unpack_from(">I", b, pos)[0]
        pos += 4
        return v

    def f64():
        nonlocal pos
        v = struct.unpack_from(">d", b, pos)[0]
        pos += 8
        return v

    def text():
        nonlocal pos
        n = u32()
        if n == 0xFFFFFFFF:
            return ""
        s = b[pos:pos + n].decode("utf-16-be")
        pos += n
        return s

    text()
    text()  # version, edition
    recs = []
    while pos < len(b):
        r = {"id": u32(), "ra": math.degrees(f64()), "dec": math.degrees(f64()), "bmag": f64(),
             "vmag": f64(), "otype": u32(), "mtype": text(), "maj": f64(), "min": f64(),
             "orient": u32(), "z": f64(), "zerr": f64(), "plx": f64(), "plxerr": f64(),
             "dist": f64(), "disterr": f64()}
        for c in ST_CATS:
            r[c] = text() if c in ST_TEXT else u32()
        recs.append(r)
    names = {}
    with open(f"{folder}/names.dat", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or len(line) < 21:
                continue
            prefix, ident, rest = line[0:5].strip(), line[5:20].strip(), line[20:]
            if '_("' not in rest:
                continue
            name = rest.split('_("', 1)[1].split('")', 1)[0]
            names.setdefault(lookup_key(prefix + ident), name)
    return recs, names


# ---------------------------------------------------------------------------
# Name tables


D3_CATALOGS = {"NGC", "IC", "M", "C", "B", "Sh2", "VdB", "Cr", "Ced", "Mel"}


def build_name_tables(d3, hip):
    dsos, messier, dsonames, starnames, stars = d3
    objects = []  # [name, ra, dec, designation keys, common names]
    by_key = {}

    def new_object(name, ra, dec, desig_keys):
        objects.append([name, ra, dec, list(desig_keys), []])
        idx = len(objects) - 1
        for k in desig_keys:
            by_key.setdefault(k, idx)
        return idx

    named_ids = set(dsonames.keys())
    messier_first = []
    messier_alt = {}  # after the fuller common names ("Andromeda" after "Andromeda Galaxy")
    for m in messier:
        # Messier objects come first so their names win over later namesakes.
        p = m["properties"]
        ra, dec = norm_ra(m["geometry"]["coordinates"][0]), m["geometry"]["coordinates"][1]
        keys = [lookup_key(m["id"]), "MESSIER" + m["id"][1:]]
        if p.get("desig") and (p["desig"].startswith("NGC") or p["desig"].startswith("IC")):
            keys.append(lookup_key(p["desig"]))
        idx = new_object(printed(p["desig"]) if p.get("desig", "").startswith(("NGC", "IC")) else m["id"],
                         ra, dec, keys)
        if p.get("alt"):
            messier_alt[idx] = p["alt"]
        messier_first.append(idx)

    for f in dsos:
        ident = f["id"]
        cat = ident.split(" ")[0]
        if cat not in D3_CATALOGS and ident not in named_ids:
            continue
        key = lookup_key(ident)
        if not key or key in by_key:
            continue
        ra, dec = norm_ra(f["geometry"]["coordinates"][0]), f["geometry"]["coordinates"][1]
        keys = [key]
        desig = f["properties"].get("desig", "")
        if desig and desig != ident:
            dk = lookup_key(desig)
            if dk in by_key:  # e.g. 'NGC 1976' whose desig is 'M 42': the same object
                by_key[key] = by_key[dk]
                objects[by_key[dk]][3].append(key)
                continue
            keys.append(dk)
        new_object(printed(ident), ra, dec, keys)

    for ident, v in dsonames.items():
        k = lookup_key(ident)
        if k in by_key and v.get("name") and (k, v["name"]) not in NAME_DROP:
            objects[by_key[k]][4].append(v["name"])
    for idx, alt in messier_alt.items():
        objects[idx][4].append(alt)

    for num, desig in CALDWELL.items():
        k = lookup_key(desig)
        if k in by_key:
            o = by_key[k]
        else:
            continue
        objects[o][3] += ["C%d" % num, "CALDWELL%d" % num]

    for hipno, v in starnames.items():
        if not v.get("name"):
            continue
        if hipno in hip:
            ra, dec = hip[hipno]
        elif hipno in stars:
            ra, dec = norm_ra(stars[hipno][0]), stars[hipno][1]
        else:
            continue
        idx = new_object(v["name"], ra, dec, ["HIP" + hipno])
        objects[idx][4].append(v["name"])

    # Display name: the first common name where there is one, else the designation.
    for o in objects:
        if o[4]:
            o[0] = o[4][0]
    for key, (name, ra, dec, extra) in NAME_OVERRIDES.items():
        o = by_key[key]
        if name is not None:
            objects[o][0] = name
        if ra is not None:
            objects[o][1], objects[o][2] = ra, dec
        objects[o][4] = extra + objects[o][4]

    # Keys: designations first, then common names (short forms such as 'Orion'
    # come only from the hand-typed names above).
    keys = {}
    order = messier_first + [i for i in range(len(objects)) if i not in set(messier_first)]

    def claim(k, idx):
        if k and len(k) <= 63 and k not in keys:
            keys[k] = idx

    for i in order:
        for k in objects[i][3]:
            claim(k, i)
    for i in order:
        for n in objects[i][4]:
            claim(lookup_key(n), i)
    # Keep only objects some key reaches, renumbered.
    used = sorted(set(keys.values()))
    remap = {old: new for new, old in enumerate(used)}
    objs = [(objects[i][0], objects[i][1], objects[i][2]) for i in used]
    key_rows = sorted((k, remap[v]) for k, v in keys.items())
    return objs, key_rows


# ---------------------------------------------------------------------------
# Distance table

C_KM_S = 299792.458
H0 = 70.0
GALAXY_TYPES = {0, 1, 2, 3, 4}


def build_sky_table(recs, st_names, d3):
    dsos, messier, dsonames, _, _ = d3
    d3pos = {lookup_key(f["id"]): (norm_ra(f["geometry"]["coordinates"][0]), f["geometry"]["coordinates"][1])
             for f in dsos}
    mpos = {lookup_key(m["id"]): (norm_ra(m["geometry"]["coordinates"][0]), m["geometry"]["coordinates"][1])
            for m in messier}
    d3names = {lookup_key(k): v["name"] for k, v in dsonames.items() if v.get("name")}
    cald = {}
    for num, desig in CALDWELL.items():
        cald.setdefault(lookup_key(desig), "C%d" % num)

    rows = []
    for r in recs:
        ids = []
        if r["M"]:
            ids.append("M%d" % r["M"])
        if r["NGC"]:
            ids.append("NGC%d" % r["NGC"])
        if r["IC"]:
            ids.append("IC%d" % r["IC"])
        if r["B"]:
            ids.append("B%d" % r["B"])
        if r["Sh2"]:
            ids.append("Sh2-%d" % r["Sh2"])
        if r["VdB"]:
            ids.append("vdB%d" % r["VdB"])
        if not ids:
            continue
        desig = ids[0]
        dkey = lookup_key(desig)
        aliases = []
        for other in ids[1:]:
            ck = lookup_key(other)
            if ck in cald and cald[ck] not in aliases:
                aliases.append(cald[ck])
        if dkey in cald:
            aliases.insert(0, cald[dkey])
        aliases += ids[1:]
        if r["Ced"]:
            aliases.append("Ced" + r["Ced"])
        if r["Cr"]:
            aliases.append("Cr%d" % r["Cr"])
        if r["Mel"]:
            aliases.append("Mel%d" % r["Mel"])
        if r["LBN"]:
            aliases.append("LBN%d" % r["LBN"])
        if r["B"]:
            aliases.append("Barnard%d" % r["B"])
        common = ""
        for i in ids:
            k = lookup_key(i)
            common = st_names.get(k) or d3names.get(k) or ""
            if common:
                break

        note = ""
        dist = 0.0
        if r["dist"] > 0:
            dist, note = r["dist"] * 1000.0, "distance from catalogue"
        elif r["plx"] > 0 and (r["plxerr"] <= 0 or r["plx"] > 3 * r["plxerr"]):
            dist, note = 1000.0 / r["plx"], "distance from parallax"
        elif r["otype"] in GALAXY_TYPES and 0.0007 < r["z"] < 1.0:
            dist, note = r["z"] * C_KM_S / H0 * 1e6, "distance from redshift, H0 = 70 km/s/Mpc"

        mag = min(r["vmag"], r["bmag"])
        named = bool(common) or r["M"] or r["C"] or dkey in cald
        if not any(lookup_key(i) in SKY_OVERRIDES for i in ids):
            if dist <= 0:
                continue
            if r["otype"] in GALAXY_TYPES:
                if not (named or mag <= 12.5):
                    continue
            elif not (named or note != "distance from redshift, H0 = 70 km/s/Mpc"):
                continue
        ra, dec = mpos.get(dkey) or d3pos.get(dkey) or (r["ra"], r["dec"])
        size = round(r["maj"] * 60.0, 1) if r["maj"] < 90 else 0.0
        rows.append([desig, " ".join(aliases), common, ra, dec, size, dist, note])

    for key, ov in SKY_OVERRIDES.items():
        row = next((x for x in rows if lookup_key(x[0]) == key), None)
        if row is None:  # known under another primary designation (IC 2118 is NGC 1909)
            row = next((x for x in rows if key in {lookup_key(a) for a in x[1].split()}), None)
        if row is None:
            sys.exit(f"override {key}: no such object in the distance source")
        has_distance = row[6] > 0 and key not in FORCE_DISTANCE
        for i, v in enumerate(ov):
            if v is None or (has_distance and i in (6, 7)):
                continue
            row[i] = v

    # One row per designation (the source lists a few objects twice).
    seen, unique = set(), []
    for row in rows:
        k = lookup_key(row[0])
        if k in seen:
            continue
        seen.add(k)
        unique.append(row)
    tail = [next(x for x in unique if lookup_key(x[0]) == k) for k in SKY_TAIL]
    body = sorted((x for x in unique if lookup_key(x[0]) not in SKY_TAIL), key=lambda x: (x[3], x[0]))
    table = body + tail

    # Every designation must lead to its own row under the first-match rule:
    # drop aliases and common names that would shadow a later designation.
    desig_keys = {lookup_key(x[0]) for x in table}
    for x in table:
        x[1] = " ".join(a for a in x[1].split() if lookup_key(a[:63]) not in desig_keys)
        if x[2] and lookup_key(x[2]) in desig_keys:
            x[2] = ""
    return table


def resolve_distance(table, name):
    q = lookup_key(name)
    if not q:
        return -1
    for i, x in enumerate(table):
        if lookup_key(x[0], 127) == q:
            return i
        if x[2] and lookup_key(x[2], 127) == q:
            return i
        for a in x[1].split(" "):
            ak = lookup_key(a.encode("utf-8")[:63].decode("utf-8", "ignore"), 127)
            if ak and ak == q:
                return i
    return -1


# ---------------------------------------------------------------------------
# Output


def c_str(s):
    out = []
    for ch in s.encode("utf-8"):
        c = chr(ch)
        if c in '"\\':
            out.append("\\" + c)
        elif 32 <= ch < 127:
            out.append(c)
        else:
            out.append("\\%03o" % ch)
    return '"' + "".join(out) + '"'


def num(v):
    s = repr(float(v))
    return s if ("e" in s or "." in s) else s + ".0"


def write(out, objs, keys, sky):
    lines = [
        "// Generated by scripts/skyobjects/generate.py; do not edit by hand.",
        "// Sources and licences: scripts/skyobjects/DATA.md.",
        "// clang-format off",
        '#include "lv_skyobjects.h"',
        "",
        "#include <iterator>",
        "",
        "namespace lve {",
        "",
        "const LVNameObject s_lvNameObjects[] = {",
    ]
    lines += [f"    {{{c_str(n)}, {num(ra)}, {num(dec)}}}," for n, ra, dec in objs]
    lines += ["};", "const int s_lvNameObjectCount = static_cast<int>(std::size(s_lvNameObjects));", ""]
    lines.append("const LVNameKey s_lvNameKeys[] = {")
    lines += [f"    {{{c_str(k)}, {i}}}," for k, i in keys]
    lines += ["};", "const int s_lvNameKeyCount = static_cast<int>(std::size(s_lvNameKeys));", ""]
    lines.append("const LVSkyObject s_lvSkyObjects[] = {")
    for d, a, c, ra, dec, size, dist, note in sky:
        lines.append(f"    {{{c_str(d)}, {c_str(a)}, {c_str(c)}, {num(ra)}, {num(dec)}, "
                     f"{num(size)}f, {num(dist)}f, {c_str(note)}}},")
    lines += ["};", "const int s_lvSkyObjectCount = static_cast<int>(std::size(s_lvSkyObjects));", "", "} // namespace lve", ""]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def check(objs, keys, sky):
    ks = [k for k, _ in keys]
    assert all(a < b for a, b in zip(ks, ks[1:])), "keys not strictly ascending"
    assert all(k == lookup_key(k) and 0 < len(k) <= 63 for k in ks), "key not in key form"
    assert ks[0] == "13THPEARLNEBULA" and ks[-1] == "ZWII108GROUP", (ks[0], ks[-1])
    kd = dict(keys)
    for k, name, ra, dec in [("M42", "Great Orion Nebula", 83.85, -5.45), ("NGC1976", "Great Orion Nebula", 83.85, -5.45),
                             ("ORIONNEBULA", "Great Orion Nebula", 83.85, -5.45),
                             ("M45", "Pleiades", 56.75, 24.117), ("SEVENSISTERS", "Pleiades", 56.75, 24.117),
                             ("SUBARU", "Pleiades", 56.75, 24.117), ("C14", "Double Cluster", 34.75, 57.15),
                             ("DOUBLECLUSTER", "Double Cluster", 34.75, 57.15), ("NGC869", "Double Cluster", 34.75, 57.15),
                             ("M110", "NGC205", 10.1, 41.6833), ("NGC205", "NGC205", 10.1, 41.6833),
                             ("47TUC", "47 Tuc", 6.025, -72.0833), ("NGC104", "47 Tuc", 6.025, -72.0833),
                             ("C106", "47 Tuc", 6.025, -72.0833), ("MESSIER42", "Great Orion Nebula", 83.85, -5.45),
                             ("CALDWELL14", "Double Cluster", 34.75, 57.15), ("GREATORIONNEBULA", "Great Orion Nebula", 83.85, -5.45),
                             ("ORION", "Great Orion Nebula", 83.85, -5.45)]:
        assert k in kd, k
        assert objs[kd[k]] == (name, ra, dec), (k, objs[kd[k]])
    for n, ra, dec in objs:
        assert 0 <= ra < 360 and -90 <= dec <= 90, (n, ra, dec)
    for i, x in enumerate(sky):
        assert resolve_distance(sky, x[0]) == i, ("unreachable", x[0])
        assert x[6] > 0
    assert [x[0] for x in sky[-2:]] == ["IC1795", "M65"]
    for name, lo, hi in DISTANCE_CHECKS:
        i = resolve_distance(sky, name)
        assert i >= 0 and lo <= sky[i][6] <= hi, (name, i, sky[i] if i >= 0 else None)
    assert resolve_distance(sky, "NGC 999999") < 0
    assert all(a[3] <= b[3] for a, b in zip(sky[:-2], sky[1:-2]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--d3", required=True)
    ap.add_argument("--stellarium", required=True)
    ap.add_argument("--hip", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    d3 = load_d3(a.d3)
    objs, keys = build_name_tables(d3, load_hip(a.hip))
    recs, st_names = load_stellarium(a.stellarium)
    sky = build_sky_table(recs, st_names, d3)
    check(objs, keys, sky)
    write(a.out, objs, keys, sky)
    print(f"{len(objs)} name objects, {len(keys)} name keys, {len(sky)} sky objects -> {a.out}")


if __name__ == "__main__":
    main()
