#!/usr/bin/env python3
# Writes a set of one study: <out> <small count> <large count> [small side] [large side],
# prints the study UID. A large instance is <large side> squared 16-bit pixels (2048: 8 MiB).
import os, struct, sys, uuid
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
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
study = uid()
sop_class = "1.2.840.10008.5.1.4.1.1.77.1.5.1"
def write(name, rows, cols, bits):
    sop = uid()
    meta = el(0x0002, 0x0001, "OB", b"\0\1") + el(0x0002, 0x0002, "UI", sop_class) + \
        el(0x0002, 0x0003, "UI", sop) + el(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1") + \
        el(0x0002, 0x0012, "UI", "1.2.826.0.1.3680043.10.99")
    meta = el(0x0002, 0x0000, "UL", struct.pack("<I", len(meta))) + meta
    data = el(0x0008, 0x0016, "UI", sop_class) + el(0x0008, 0x0018, "UI", sop) + el(0x0008, 0x0060, "CS", "OP") + \
        el(0x0010, 0x0010, "PN", "BENCH^PATIENT") + el(0x0010, 0x0020, "LO", "BENCH-1") + \
        el(0x0020, 0x000D, "UI", study) + el(0x0020, 0x000E, "UI", study + ".1") + \
        el(0x0028, 0x0002, "US", struct.pack("<H", 1)) + el(0x0028, 0x0004, "CS", "MONOCHROME2") + \
        el(0x0028, 0x0010, "US", struct.pack("<H", rows)) + el(0x0028, 0x0011, "US", struct.pack("<H", cols)) + \
        el(0x0028, 0x0100, "US", struct.pack("<H", bits)) + el(0x0028, 0x0101, "US", struct.pack("<H", bits)) + \
        el(0x0028, 0x0102, "US", struct.pack("<H", bits - 1)) + el(0x0028, 0x0103, "US", struct.pack("<H", 0)) + \
        el(0x7FE0, 0x0010, "OB" if bits == 8 else "OW", os.urandom(rows * cols * bits // 8))
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"\0" * 128 + b"DICM" + meta + data)
side = int(sys.argv[4]) if len(sys.argv) > 4 else 64
large_side = int(sys.argv[5]) if len(sys.argv) > 5 else 2048
for i in range(int(sys.argv[2])):
    write(f"small-{i:04d}.dcm", side, side, 8)
for i in range(int(sys.argv[3])):
    write(f"large-{i:02d}.dcm", large_side, large_side, 16)
print(study)
