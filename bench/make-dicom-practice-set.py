#!/usr/bin/env python3
# Writes a set shaped like an eye-care practice's day: <out> <photographs> <oct volumes>.
# Every patient has one study of a series of colour fundus photographs (Ophthalmic
# Photography 8 Bit, 296 x 296 RGB: about 263 KB each) and one OCT volume (Ophthalmic
# Tomography, 128 frames of 256 x 288: about 9.4 MB); there are as many patients as OCT
# volumes (at least one), the photographs dealt among them in turn. Files are named by
# study and then by instance, so that a sender walking the folder in name order sends a
# patient's photographs and then the volume, as a device does. The pixels are random bytes:
# nothing on the way compresses or decodes them. Each object carries the code sequences a
# device writes (Anatomic Region, Acquisition Device Type, Illumination Type and the filter
# stacks of a photograph; Anatomic Region, Acquisition Device Type and the shared and
# per-frame functional groups of a volume, one item per frame), written here with explicit
# lengths as DCMTK's senders send them. Prints the number of studies.
import os, struct, sys, uuid

out = sys.argv[1]
photos = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
volumes = int(sys.argv[3]) if len(sys.argv) > 3 else 50
os.makedirs(out, exist_ok=True)

PHOTO_CLASS = "1.2.840.10008.5.1.4.1.1.77.1.5.1"
OCT_CLASS = "1.2.840.10008.5.1.4.1.1.77.1.5.4"
EXPLICIT_LE = "1.2.840.10008.1.2.1"


def uid():
    return "2.25." + str(uuid.uuid4().int)


def el(group, elem, vr, value):
    if isinstance(value, str):
        value = value.encode()
        if len(value) % 2:
            value += b"\0" if vr == "UI" else b" "
    if vr in ("OB", "OW", "UN", "SQ", "UT"):
        return struct.pack("<HH2sHI", group, elem, vr.encode(), 0, len(value)) + value
    return struct.pack("<HH2sH", group, elem, vr.encode(), len(value)) + value


def us(value):
    return struct.pack("<H", value)


def item(attributes):
    data = b"".join(el(*a) for a in sorted(attributes, key=lambda a: (a[0], a[1])))
    return struct.pack("<HHI", 0xFFFE, 0xE000, len(data)) + data


def sq(group, elem, items):
    return (group, elem, "SQ", b"".join(item(i) for i in items))


def code(value, scheme, meaning):
    return [(0x0008, 0x0100, "SH", value), (0x0008, 0x0102, "SH", scheme), (0x0008, 0x0104, "LO", meaning)]


def fd(*values):
    return struct.pack("<" + "d" * len(values), *values)


def write(name, sop_class, sop, attributes, pixels):
    meta = el(0x0002, 0x0001, "OB", b"\0\1") + el(0x0002, 0x0002, "UI", sop_class) + \
        el(0x0002, 0x0003, "UI", sop) + el(0x0002, 0x0010, "UI", EXPLICIT_LE) + \
        el(0x0002, 0x0012, "UI", "1.2.826.0.1.3680043.10.99")
    meta = el(0x0002, 0x0000, "UL", struct.pack("<I", len(meta))) + meta
    # Elements in ascending tag order, as a data set must be.
    data = b"".join(el(*a) for a in sorted(attributes, key=lambda a: (a[0], a[1])))
    data += el(0x7FE0, 0x0010, "OB", pixels)
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"\0" * 128 + b"DICM" + meta + data)


studies = max(1, volumes)
patients = []
for p in range(studies):
    patients.append({
        "id": f"PRACTICE-{p:04d}", "name": f"PATIENT^NUMBER{p:04d}", "birth": f"19{50 + p % 45:02d}0{1 + p % 9}1{p % 10}",
        "sex": "F" if p % 2 else "M", "study": uid(), "photo_series": uid(), "oct_series": uid(),
        "accession": f"A{p:07d}", "photos": 0,
    })


def common(p, sop_class, sop, modality, series, series_number, number):
    return [
        (0x0008, 0x0005, "CS", "ISO_IR 100"), (0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY"),
        (0x0008, 0x0016, "UI", sop_class), (0x0008, 0x0018, "UI", sop),
        (0x0008, 0x0020, "DA", "20261229"), (0x0008, 0x0030, "TM", f"{8 + number // 60 % 10:02d}{number % 60:02d}00"),
        (0x0008, 0x0050, "SH", p["accession"]), (0x0008, 0x0060, "CS", modality),
        (0x0008, 0x0070, "LO", "BENCH OPTICS"), (0x0008, 0x0090, "PN", "REFERRING^DOCTOR"),
        (0x0008, 0x1030, "LO", "RETINA EXAMINATION"),
        (0x0010, 0x0010, "PN", p["name"]), (0x0010, 0x0020, "LO", p["id"]),
        (0x0010, 0x0030, "DA", p["birth"]), (0x0010, 0x0040, "CS", p["sex"]),
        (0x0020, 0x000D, "UI", p["study"]), (0x0020, 0x000E, "UI", series),
        (0x0020, 0x0010, "SH", "1"), (0x0020, 0x0011, "IS", str(series_number)),
        (0x0020, 0x0013, "IS", str(number)), (0x0020, 0x0060, "CS", "R" if number % 2 else "L"),
    ]


for i in range(photos):
    p = patients[i % studies]
    p["photos"] += 1
    sop = uid()
    attributes = common(p, PHOTO_CLASS, sop, "OP", p["photo_series"], 1, p["photos"]) + [
        (0x0028, 0x0002, "US", us(3)), (0x0028, 0x0004, "CS", "RGB"), (0x0028, 0x0006, "US", us(0)),
        (0x0028, 0x0010, "US", us(296)), (0x0028, 0x0011, "US", us(296)),
        (0x0028, 0x0100, "US", us(8)), (0x0028, 0x0101, "US", us(8)), (0x0028, 0x0102, "US", us(7)),
        (0x0028, 0x0103, "US", us(0)),
        sq(0x0008, 0x2218, [code("T-AA610", "SRT", "Retina")]),
        sq(0x0022, 0x0015, [code("R-1021A", "SRT", "Fundus Camera")]),
        sq(0x0022, 0x0016, [code("R-102BF", "SRT", "Full Spectrum")]),
        sq(0x0022, 0x0017, []), sq(0x0022, 0x0018, []),
        sq(0x0022, 0x0019, [code("R-4022E", "SRT", "Contact lens")]),
        sq(0x0022, 0x001A, [code("R-102C0", "SRT", "Full Spectrum")]),
    ]
    write(f"study{i % studies:04d}-{p['photos']:04d}.dcm", PHOTO_CLASS, sop, attributes, os.urandom(296 * 296 * 3))

for v in range(volumes):
    p = patients[v]
    sop = uid()
    attributes = common(p, OCT_CLASS, sop, "OPT", p["oct_series"], 2, 1) + [
        (0x0028, 0x0002, "US", us(1)), (0x0028, 0x0004, "CS", "MONOCHROME2"), (0x0028, 0x0008, "IS", "128"),
        (0x0028, 0x0010, "US", us(256)), (0x0028, 0x0011, "US", us(288)),
        (0x0028, 0x0100, "US", us(8)), (0x0028, 0x0101, "US", us(8)), (0x0028, 0x0102, "US", us(7)),
        (0x0028, 0x0103, "US", us(0)),
        sq(0x0008, 0x2218, [code("T-AA610", "SRT", "Retina")]),
        sq(0x0022, 0x0015, [code("A-00FBE", "SRT", "Optical Coherence Tomography Scanner")]),
        sq(0x5200, 0x9229, [[sq(0x0028, 0x9110, [[(0x0018, 0x0050, "DS", "0.0039"),
                                                  (0x0028, 0x0030, "DS", "0.0039\\0.0117")]])]]),
        sq(0x5200, 0x9230, [[sq(0x0020, 0x9111, [[(0x0020, 0x9057, "UL", struct.pack("<I", f + 1))]]),
                             sq(0x0020, 0x9113, [[(0x0020, 0x0032, "DS", f"0\\{f * 0.0469:.4f}\\0")]])]
                            for f in range(128)]),
    ]
    # After the study's photographs in name order.
    write(f"study{v:04d}-9999.dcm", OCT_CLASS, sop, attributes, os.urandom(128 * 256 * 288))

print(studies)
