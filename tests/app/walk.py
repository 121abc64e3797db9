#!/usr/bin/env python3
"""Walks the built program on a virtual display as a person does, against talvane-fakes.

Run by walk-test.sh on a virtual X display of its own. Widgets are found by their element names in the file
the program's UI probe writes; clicks and keys are real X input events (XTest through
xdotool). Every step leaves a screenshot in the output folder and checks the state behind
it: the fake cloud's records, the hub's index through the sqlite3 shell, the support log.
A failure names its step.

    walk.py <build folder> <output folder> <work folder> <framebuffer folder>
"""
import importlib.util
import json
import os
import socket
import subprocess
import sys
import time
import urllib.request

BUILD, OUT, WORK, FB = sys.argv[1:5]
HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(BUILD, "src", "app", "talvane")
FAKES = os.path.join(BUILD, "tests", "talvane-fakes")
PROBE = os.path.join(WORK, "probe")
DATA = os.path.join(WORK, "data", "corlane-imaging")
SUPPORT_LOG = os.path.join(DATA, "diagnostics", "support.log")

spec = importlib.util.spec_from_file_location("xwd", os.path.join(HERE, "xwd-to-png.py"))
xwd = importlib.util.module_from_spec(spec)
spec.loader.exec_module(xwd)

current_step = "start"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


LISTENER_PORT = free_port()


class WalkFailure(Exception):
    pass


def fail(message):
    raise WalkFailure("%s: %s" % (current_step, message))


def log(message):
    print("[walk %s] %s" % (current_step, message), flush=True)


def wait_for(what, predicate, timeout=60.0, interval=0.2):
    """Waits on a condition with a generous time-out; returns its last value."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            fail("timed out waiting for " + what)
        check_alive()
        time.sleep(interval)


# --- the program, the fakes and the screen ---

procs = {}


def check_alive():
    p = procs.get("talvane")
    if p is not None and p.poll() is not None:
        fail("the program ended early with status %s; see %s" % (p.returncode, os.path.join(OUT, "talvane.out")))


def screenshot(name):
    width, height, rows = xwd.read_xwd(os.path.join(FB, "Xvfb_screen0"))
    path = os.path.join(OUT, "%s.png" % name)
    xwd.write_png(path, width, height, rows)
    log("screenshot " + path)


def screen_rows():
    """The screen as rows of RGB bytes, as the framebuffer holds it now."""
    _, _, rows = xwd.read_xwd(os.path.join(FB, "Xvfb_screen0"))
    return rows


def shows_picture(rows, x0, y0, x1, y1):
    """Whether the screen shows a picture in the box: a blank tile is one colour, a picture
    many."""
    colours = set()
    for y in range(max(0, y0), min(len(rows), y1), 2):
        row = rows[y]
        for x in range(max(0, x0), min(len(row) // 3, x1), 2):
            # Shades apart by less than a step of 16 count as one colour.
            colours.add(bytes(c >> 4 for c in row[3 * x:3 * x + 3]))
            if len(colours) > 3:
                return True
    return False


def probe():
    try:
        with open(os.path.join(PROBE, "widgets.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def fresh_probe():
    """A probe written after this call, so that it shows what is on the screen now."""
    first = probe()
    serial = first["serial"] if first else -1
    return wait_for("the UI probe", lambda: (lambda p: p if p and p["serial"] > serial + 1 else None)(probe()), 20)


def widgets(name=None, text=None):
    found = []
    for w in fresh_probe()["widgets"]:
        if name is not None and w["name"] != name:
            continue
        if text is not None and w["text"].replace("&", "") != text:
            continue
        if w["width"] <= 0 or w["height"] <= 0:
            continue
        found.append(w)
    return found


def find(name=None, text=None, timeout=60.0, enabled=True):
    def look():
        for w in widgets(name, text):
            if not enabled or w["enabled"]:
                return w
        return None

    return wait_for("widget %s" % (name or repr(text)), look, timeout)


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True, capture_output=True)


def click(name=None, text=None, timeout=60.0):
    w = find(name, text, timeout)
    x, y = w["x"] + w["width"] // 2, w["y"] + w["height"] // 2
    log("click %s at %d,%d" % (name or text, x, y))
    xdotool("mousemove", "--sync", x, y)
    xdotool("click", 1)
    return w


def type_into(name, text):
    click(name)
    xdotool("key", "--clearmodifiers", "ctrl+a")
    xdotool("type", "--delay", 20, text)


def key(*keys):
    xdotool("key", "--clearmodifiers", *keys)


def texts():
    return [w["text"] for w in fresh_probe()["widgets"] if w["text"]]


def wait_text(fragment, timeout=60.0):
    return wait_for("text %r on the screen" % fragment,
                    lambda: next((t for t in texts() if fragment in t), None), timeout)


def support_log():
    try:
        with open(SUPPORT_LOG, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def fake_state(addresses):
    with urllib.request.urlopen(addresses["cloud"] + "_fake/state", timeout=10) as r:
        return json.load(r)


def start_fakes():
    out = open(os.path.join(OUT, "fakes.out"), "w")
    p = subprocess.Popen([FAKES, "--approve-sign-in", "--addresses", os.path.join(WORK, "addresses.json"),
                          "--deployment", os.path.join(WORK, "deployment.json"), "--samples", os.path.join(WORK, "samples")],
                         stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
    procs["fakes"] = p
    wait_for("the fakes' addresses", lambda: os.path.exists(os.path.join(WORK, "addresses.json")), 30)
    with open(os.path.join(WORK, "addresses.json")) as f:
        return json.load(f)


def start_program(name):
    env = dict(os.environ)
    env.update({"TALVANE_DATA_DIR": os.path.join(WORK, "data"),
                "TALVANE_DEPLOYMENT_FILE": os.path.join(WORK, "deployment.json"),
                "TALVANE_UI_PROBE": PROBE,
                "PATH": os.path.join(WORK, "bin") + os.pathsep + env.get("PATH", "")})
    out = open(os.path.join(OUT, name + ".out"), "w")
    wrap = os.environ.get("WALK_WRAP", "").split()
    procs["talvane"] = subprocess.Popen(wrap + [PROGRAM], env=env, stdout=out, stderr=subprocess.STDOUT)


def stop_program():
    p = procs.pop("talvane", None)
    if p is None:
        return
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def write_opener():
    """The program opens the sign-in address with xdg-open: this one follows it, as a browser
    does once the provider approved, to the program's loopback redirect."""
    os.makedirs(os.path.join(WORK, "bin"), exist_ok=True)
    opener = os.path.join(WORK, "bin", "xdg-open")
    with open(opener, "w") as f:
        f.write("#!/bin/sh\nexec curl --silent --location --max-time 60 --output /dev/null \"$1\"\n")
    os.chmod(opener, 0o755)


# --- the steps ---


INBOX = os.path.join(WORK, "inbox")


def window_titled(title):
    return next((w for w in fresh_probe()["windows"] if w["title"] == title), None)


def step_sign_in(addresses):
    find("btnLogin", timeout=120)
    screenshot("01-login")
    click("btnLogin")
    wait_for("the patient page", lambda: widgets("txtLastname"), 120)
    wait_text(addresses["user"])
    # The first sign-in on this computer asks for the inbox the devices write into.
    find(text="Continue", timeout=60)
    screenshot("01-signed-in-inbox-asked")
    click(text="Continue")
    wait_for("the folder dialog", lambda: window_titled("Choose a folder"), 30)
    os.makedirs(INBOX, exist_ok=True)
    time.sleep(0.5)
    key("ctrl+a")
    xdotool("type", "--delay", 10, INBOX)
    screenshot("01-inbox-chosen")
    key("Return")
    wait_for("the folder dialog to close", lambda: not window_titled("Choose a folder"), 30)
    screenshot("01-signed-in")


def open_gallery(last_name, shot=None):
    """Finds the patient on the patient page and opens their gallery."""
    type_into("txtLastname", last_name)
    click("btnSearch")
    wait_for("%s among the results" % last_name,
             lambda: next((w for w in widgets() if last_name in w["text"] and w["name"] != "txtLastname"), None), 60)
    if shot:
        screenshot(shot)
    row = next(w for w in widgets() if last_name in w["text"] and w["class"] == "QLabel")
    log("result row %r" % row["text"])
    click(text=row["text"])
    wait_for("the gallery", lambda: widgets("GalleryThumbnailGridView") or widgets("GalleryGridView"), 60)


def strip_and_captions():
    """The gallery strip and the captions of the thumbnails of its every date group, those it
    shows and those scrolled out of it, as one probe has them (None and none without a strip)."""
    shown = [w for w in fresh_probe()["widgets"] if w["width"] > 0 and w["height"] > 0]
    strip = next((w for w in shown if w["name"] == "GalleryThumbnailGridView"), None)
    return (strip, image_captions(shown=shown)) if strip else (None, [])


def strip_captions():
    return strip_and_captions()[1]


def thumbnail_in_view(strip, caption):
    """Whether the strip shows the caption's thumbnail: its picture, above the caption, whole.
    The last row's caption may run past the strip's bottom edge when scrolled to its end."""
    return strip["x"] <= caption["x"] and caption["x"] + THUMBNAIL_WIDTH <= strip["x"] + strip["width"] and \
        strip["y"] <= caption["y"] - THUMBNAIL_PICTURE_HEIGHT and caption["y"] <= strip["y"] + strip["height"]


def wait_strip_pictured(what, count=0, caption=None):
    """Waits until the strip holds count thumbnails (and one whose caption begins with
    caption), each with its picture above its caption, not a blank tile. A thumbnail's
    picture is looked at where a person sees it: the strip is scrolled to the groups out of
    its view, as a person scrolls to a day cut off at its bottom."""
    # Thumbnails seen pictured, by their place in the strip's content, which scrolling
    # keeps: caption, column and height below the first row.
    seen = set()
    last = []

    def pictured():
        strip, captions = strip_and_captions()
        if not captions or len(captions) < count or \
                (caption and not any(c["text"].startswith(caption) for c in captions)):
            return None
        top = min(c["y"] for c in captions)
        place = lambda c: (c["text"], c["x"], c["y"] - top)
        rows = screen_rows()
        seen.update(place(c) for c in captions if thumbnail_in_view(strip, c) and thumbnail_shows_picture(rows, c))
        unseen = sorted((c for c in captions if place(c) not in seen), key=lambda c: (c["y"], c["x"]))
        if not unseen:
            return captions
        waiting = ["%s at %d,%d" % (c["text"], c["x"], c["y"]) for c in unseen]
        if waiting != last:
            log("strip at %d..%d; not yet seen with a picture: %s" % (strip["y"], strip["y"] + strip["height"], ", ".join(waiting)))
            last[:] = waiting
        if not any(thumbnail_in_view(strip, c) for c in unseen):
            # The wheel over the strip scrolls it a step toward the topmost thumbnail not yet
            # seen: up to it, or down past those seen.
            below = unseen[0]["y"] - THUMBNAIL_PICTURE_HEIGHT >= strip["y"]
            log("scroll the strip %s to %r at %d" % ("down" if below else "up", unseen[0]["text"], unseen[0]["y"]))
            xdotool("mousemove", "--sync", strip["x"] + strip["width"] // 2, strip["y"] + strip["height"] // 2)
            xdotool("click", 5 if below else 4)
        return None

    return wait_for("a picture in each of the strip's thumbnails, %s" % what, pictured, 60)


def step_patient_gallery(addresses):
    open_gallery("Abbott", "02-search")
    # The practice's four images of the patient in the strip.
    wait_for("the patient's four cloud images in the strip", lambda: len(strip_captions()) >= 4, 60)
    wait_strip_pictured("the patient's cloud images", 4)
    time.sleep(10)
    screenshot("02-gallery")


# A strip thumbnail: its picture fills the cell above the caption's row, inside the frame.
THUMBNAIL_WIDTH, THUMBNAIL_PICTURE_HEIGHT, THUMBNAIL_FRAME = 132, 78, 3


def thumbnail_shows_picture(rows, caption):
    x, y = caption["x"], caption["y"]
    return shows_picture(rows, x + THUMBNAIL_FRAME + 2, y - THUMBNAIL_PICTURE_HEIGHT + THUMBNAIL_FRAME + 2,
                         x + THUMBNAIL_WIDTH - THUMBNAIL_FRAME - 2, y - THUMBNAIL_FRAME - 2)


def image_captions(prefix="", shown=None):
    """The captions of the gallery strip's thumbnails: the modality, if known, and the eye;
    of the widgets shown (those on the screen now if not given)."""
    return [w for w in (widgets() if shown is None else shown) if w["class"] == "QLabel" and
            w["text"].startswith(prefix) and w["text"].split(" ")[-1] in ("OD", "OS", "OU")]


CIRRUS = os.path.join(INBOX, "cirrus")
# The images the walk itself sends up to the cloud, by id, with their file type.
WALK_UPLOADS = []


def drop_cirrus_file():
    """Writes a Cirrus export of Grace Abbott's into the inbox, whole at once, as a device does."""
    # The name a Cirrus gives its export: the patient, the scan and the eye.
    stamp = "%s%03d" % (time.strftime("%Y%m%d%H%M%S", time.localtime()), int(time.time() * 1000) % 1000)
    name = "ABBOTT_GRACE_Q_E1001_19601209_F_MAC_%s_OD.jpg" % stamp
    os.makedirs(CIRRUS, exist_ok=True)
    with open(os.path.join(WORK, "samples", "capture.jpg"), "rb") as f:
        picture = f.read()
    partial = os.path.join(WORK, name)
    with open(partial, "wb") as f:
        f.write(picture)
    os.rename(partial, os.path.join(CIRRUS, name))
    log("dropped " + name)
    return name


def fundus_bmp(path, width=480, height=360):
    """A fundus photograph as a 24-bit BMP: the orange retina on a dark ground, the pale disc
    and vessels running from it."""
    import math
    cx, cy, r = width // 2, height // 2, min(width, height) * 9 // 20
    dx, dy = cx + r // 3, cy - r // 12
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            d = math.hypot(x - cx, y - cy)
            if d > r:
                b, g, red = 14, 12, 16
            else:
                shade = 1.0 - 0.45 * (d / r) ** 2
                red, g, b = int(215 * shade), int(95 * shade), int(40 * shade)
                disc = math.hypot(x - dx, y - dy)
                if disc < r / 7:
                    red, g, b = 250, 225, 160
                else:
                    angle = math.atan2(y - dy, x - dx)
                    for k in range(5):
                        a = -2.6 + k * 1.3
                        wave = a + 0.25 * math.sin(disc / 40.0 + k)
                        if abs((angle - wave + math.pi) % (2 * math.pi) - math.pi) * disc < 3.0:
                            red, g, b = int(150 * shade), int(30 * shade), int(25 * shade)
            row += bytes((b, g, red))
        row += b"\0" * ((4 - len(row) % 4) % 4)
        rows.append(bytes(row))
    pixels = b"".join(rows)
    header = b"BM" + (54 + len(pixels)).to_bytes(4, "little") + b"\0\0\0\0" + (54).to_bytes(4, "little")
    info = (40).to_bytes(4, "little") + width.to_bytes(4, "little") + height.to_bytes(4, "little") + \
        (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + b"\0" * 24
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def drop_fundus_dicom():
    """Writes a DICOM fundus photograph of Grace Abbott's into the inbox, naming the practice's
    fundus camera as its model, as the camera exports it."""
    name = "fundus-%d.dcm" % int(time.time() * 1000)
    picture = os.path.join(WORK, "fundus.bmp")
    fundus_bmp(picture)
    partial = os.path.join(WORK, name)
    subprocess.run(["img2dcm", "-i", "BMP", picture, partial,
                    "-k", "Modality=OP", "-k", "ManufacturerModelName=Fundus camera", "-k", "Manufacturer=Topcon",
                    "-k", "PatientName=Abbott^Grace", "-k", "PatientID=E1001", "-k", "PatientBirthDate=19601209",
                    "-k", "PatientSex=F", "-k", "ImageLaterality=L"],
                   check=True, capture_output=True)
    os.rename(partial, os.path.join(INBOX, name))
    log("dropped " + name)
    return name


def step_inbox_to_cloud(addresses):
    state = fake_state(addresses)
    grace = next(p for p in state["patients"] if p["lastname"] == "Abbott")
    before = {i["Id"] for i in state["images"]}
    octs = len(image_captions("OCT "))
    drop_cirrus_file()
    folder = CIRRUS

    def arrived():
        s = fake_state(addresses)
        new = [i for i in s["images"] if i["Id"] not in before]
        for i in new:
            hd = "/images/%s.jpg" % i["Id"]
            thumb = "/images/%s_thumb.png" % i["Id"]
            if hd in s["blobs"] and thumb in s["blobs"]:
                return i
        return None

    image = wait_for("the image in the fake cloud with its file and thumbnail", arrived, 120)
    if image.get("PatientId", "").lower() != grace["id"].lower():
        fail("the image went to patient %s, not %s" % (image.get("PatientId"), grace["id"]))
    if image.get("Eye") != "OD":
        fail("the image's eye is %r" % image.get("Eye"))
    WALK_UPLOADS.append(image)
    wait_for("the new image in the gallery's strip", lambda: len(image_captions("OCT ")) > octs, 60)
    wait_for("the inbox emptied", lambda: not os.listdir(folder), 60)
    wait_strip_pictured("the inbox image's too", 5)
    time.sleep(2)
    screenshot("03-inbox-image")


def sqlite(db, query):
    return subprocess.run(["sqlite3", "-readonly", db, query], check=True, capture_output=True, text=True).stdout.strip()


def step_dicom_listener(addresses):
    sample = os.path.join(WORK, "samples", "oct.dcm")
    octs_before = len(image_captions("OCT "))
    dump = subprocess.run(["dcmdump", "+P", "SOPInstanceUID", sample], check=True, capture_output=True, text=True).stdout
    uid = dump.split("[", 1)[1].split("]", 1)[0]
    shown = len(image_captions())
    state = fake_state(addresses)
    before = {i["Id"] for i in state["images"]}
    wait_for("the listener", lambda: "DICOM server listening" in support_log(), 60)
    sent = subprocess.run(["storescu", "-aet", "WALK", "-aec", "STORESCP", "127.0.0.1", str(LISTENER_PORT), sample],
                          capture_output=True, text=True, timeout=120)
    if sent.returncode != 0:
        fail("storescu failed: " + sent.stderr.strip())
    log("sent " + uid)
    index = os.path.join(DATA, "dicom-store", "index", "dicom-index.db")
    query = "SELECT file_path, retention_state, patient_name FROM dicom_instances WHERE sop_instance_uid = '%s'" % uid
    row = wait_for("the instance in the index", lambda: sqlite(index, query), 60)
    file_path, retention, patient = row.split("|")
    log("indexed: %s %s %s" % (file_path, retention, patient))
    if not os.path.isfile(file_path if os.path.isabs(file_path) else os.path.join(DATA, "dicom-store", file_path)):
        fail("the retained file %s is not there" % file_path)
    if patient != "Abbott^Grace":
        fail("indexed under patient %r" % patient)
    wait_for("the object among the patient's images", lambda: len(image_captions()) > shown, 120)

    def in_cloud():
        s = fake_state(addresses)
        return next((i for i in s["images"] if i["Id"] not in before and i.get("FileType") == "DCM"), None)

    image = wait_for("the object in the fake cloud", in_cloud, 120)
    if image.get("PatientId", "").lower() != next(p for p in state["patients"] if p["lastname"] == "Abbott")["id"].lower():
        fail("the object went to patient %s" % image.get("PatientId"))
    WALK_UPLOADS.append(image)
    # Filed under its kind: the DICOM modality (OPT) names the practice's OCT, the caption says so.
    if image.get("ModalityName") != "OCT" and image.get("modalityname") != "OCT":
        fail("the object was filed under modality %r" % (image.get("ModalityName") or image.get("modalityname")))
    wait_for("the object captioned with its modality and eye", lambda: image_captions("OCT OD") and
             len(image_captions("OCT ")) > octs_before, 60)
    wait_strip_pictured("the DICOM object's too", 6)
    time.sleep(2)
    screenshot("04-dicom-received")


def page_title():
    found = widgets("pageTitle")
    return found[0]["text"] if found else ""


def open_page(button, marker, shot, more_menu=None):
    """Opens a page with a button of the action bar (or an entry of its More menu), waits
    for a text only that page shows, and leaves a screenshot."""
    if more_menu:
        click("btnActionBarGlobalMore")
        click(more_menu)
    else:
        click(button)
    wait_for("the page showing %r" % marker, lambda: marker in texts(), 60)
    time.sleep(1.5)
    screenshot(shot)


def back_to_patients():
    if page_title() == "Patients":
        return
    # The hub's pages have a back button and no action bar.
    back = widgets("btnActionBarGlobalPatient") or widgets(text="< Back") or widgets(text="<")
    if not back:
        fail("no way back to the patient page")
    click(back[0]["name"] or None, None if back[0]["name"] else back[0]["text"].replace("&", ""))
    wait_for("the patient page", lambda: page_title() == "Patients", 60)


def step_other_pages(addresses):
    back_to_patients()
    open_page(None, "Export mode", "05-export", more_menu="menuActionBarGlobalMoreExport")
    # The export page offers the location's modalities, as the cloud has them.
    modalities = sorted(m["name"] for m in fake_state(addresses)["modalities"])
    shown = texts()
    missing = [m for m in modalities if m not in shown]
    if missing:
        fail("the export page does not offer the modalities %s" % missing)
    wait_text("%d modalities" % len(modalities), 30)
    back_to_patients()
    open_page("btnActionBarGlobalConnections", "Connection detail", "05-connections")
    # The hub's connections: this workstation's listener, with the AE title and port the walk
    # sends to, and its recent activity names the walk's C-STORE.
    wait_text("This workstation", 30)
    shown = texts()
    for wanted in ("STORESCP", str(LISTENER_PORT)):
        if wanted not in shown:
            fail("the listener's connection does not show %r" % wanted)
    wait_text("C-STORE accepted", 30)
    back_to_patients()
    open_page("btnActionBarGlobalDicomHub", "DICOM Hub", "05-dicom-hub")
    # The summary names the listener this walk sent to.
    wait_text("STORESCP @ 0.0.0.0:%d" % LISTENER_PORT, 30)
    back_to_patients()
    open_page("btnActionBarGlobalConfig", "Configuration", "05-configuration")
    # The configuration lists the location's devices, the one the DICOM object made included.
    devices = sorted(d["name"] for d in fake_state(addresses)["devices"])
    if "Talvane fakes" not in devices:
        fail("the DICOM object's device is not in the cloud: %s" % devices)
    shown = texts()
    missing = [d for d in devices if d not in shown]
    if missing:
        fail("the configuration does not list the devices %s" % missing)
    # The configuration asks once for the folder of the practice's own files; not today.
    if widgets(text="Continue"):
        click(text="Cancel")
        wait_for("the question to close", lambda: not widgets(text="Continue"), 30)
    back_to_patients()
    save_page_and_uploads_page(addresses)
    back_to_patients()


SETTINGS = os.path.join(WORK, "data", "local-settings.json")
UNSAVED = os.path.join(DATA, "unsaved")


def setting(key):
    try:
        with open(SETTINGS) as f:
            return json.load(f).get(key)
    except (OSError, ValueError):
        return None


def open_options():
    """The options flyout, through the settings entry of the page's More menu."""
    click("btnActionBarGlobalMore")
    click("menuActionBarGlobalMoreSettings")
    click("btnOptions")
    find("btnUploads")


def close_options():
    # Back leads from the options to the settings entry, and back from there to the page.
    click(text="\u2190")
    find("btnOptions")
    click(text="\u2190")
    wait_for("the settings flyouts to close", lambda: not widgets("btnOptions") and not widgets("btnUploads"), 30)


def click_in_view(name):
    """Clicks a widget of a scrolled panel, scrolling it into the screen first."""
    for _ in range(40):
        w = find(name)
        if w["y"] + w["height"] < 790:
            return click(name)
        xdotool("mousemove", "--sync", w["x"] + 10, 400)
        xdotool("click", 5)
        time.sleep(0.1)
    fail("%s stays below the screen" % name)


def switch_autosave(on):
    click_in_view("chkAutoSave")
    wanted = "true" if on else "false"
    wait_for("autosave stored as %s" % wanted, lambda: setting("autosave") == wanted, 30)


def unsaved_records():
    return sorted(n for n in os.listdir(UNSAVED) if n.upper().endswith(".SER")) if os.path.isdir(UNSAVED) else []


def rows_inside(list_name):
    """The texts of the rows a list shows within its bounds."""
    lists = widgets(list_name)
    if not lists:
        fail("no %s on the screen" % list_name)
    b = lists[0]
    return [w["text"] for w in widgets() if w["class"] == "QLabel" and w["text"] and
            b["x"] <= w["x"] and w["x"] + w["width"] <= b["x"] + b["width"] and
            b["y"] <= w["y"] and w["y"] + w["height"] <= b["y"] + b["height"]]


def device_folder_file_waits():
    """With autosave off the watch sees the inbox's top folder alone: a Cirrus export dropped
    into the OCT's folder stays there, makes no unsaved record, and the status line counts it."""
    records = unsaved_records()
    name = drop_cirrus_file()
    wait_text("1 file waits in device folders for autosave", 60)
    time.sleep(2)
    if name not in os.listdir(CIRRUS):
        fail("the OCT folder's file was taken in with autosave off")
    if [n for n in unsaved_records() if n not in records]:
        fail("a device folder's file became an unsaved image with autosave off")
    screenshot("05-device-folder-waits")
    return name


def waiting_file_taken_by_autosave(addresses, before):
    """Switched on, autosave takes the file that waited in the OCT's folder at once, up to the
    cloud with its file and thumbnail."""
    wait_for("the inbox's OCT folder emptied", lambda: not os.listdir(CIRRUS), 60)

    def arrived():
        s = fake_state(addresses)
        for i in s["images"]:
            if i["Id"] in before or i.get("FileType") != "JPG":
                continue
            if "/images/%s.jpg" % i["Id"] in s["blobs"] and "/images/%s_thumb.png" % i["Id"] in s["blobs"]:
                return i
        return None

    image = wait_for("the waiting OCT image in the fake cloud with its file and thumbnail", arrived, 120)
    if (image.get("devicename"), image.get("modalityname")) != ("Cirrus", "OCT"):
        fail("the waiting image was filed under %s %s" % (image.get("devicename"), image.get("modalityname")))
    WALK_UPLOADS.append(image)


def save_page_and_uploads_page(addresses):
    """With autosave off, an OCT picture dropped into the OCT's folder waits there and a fundus
    camera's DICOM photograph is unsaved: the save page lists it with its own device and saves
    it under it. Autosave switched on takes the waiting picture; then the options flyout's
    uploads button opens the uploads page, whose lists match what the blob store got."""
    open_gallery("Abbott")
    open_options()
    switch_autosave(False)
    screenshot("05-options")
    close_options()

    before = {i["Id"] for i in fake_state(addresses)["images"]}
    records = unsaved_records()
    # Unsaved, each image is captioned with the modality of the device it came from.
    shown = len(image_captions())
    device_folder_file_waits()
    drop_fundus_dicom()
    wait_for("the new image in the gallery's strip", lambda: len(image_captions()) > shown, 60)
    new_records = wait_for("the image's unsaved record",
                           lambda: [n for n in unsaved_records() if n not in records] or None, 60)
    if len(new_records) != 1:
        fail("unsaved records %s appeared for one file" % new_records)
    image_ids = [n[:-len(".SER")].lower() for n in new_records]
    wait_strip_pictured("the unsaved fundus image's too", caption="Fundus")
    time.sleep(2)
    if any(i["Id"] not in before for i in fake_state(addresses)["images"]):
        fail("an image reached the cloud with autosave off")
    screenshot("05-unsaved-image")

    click("StatusBarActionsButton")
    click("StatusBarSaveAllMenuChoice")
    wait_for("the save page", lambda: page_title() == "Save Images", 60)
    wait_for("the unsaved image's tile", lambda: len(widgets("comboImgTemplateEye")) == 1, 60)
    time.sleep(1.5)
    screenshot("05-save")
    # The tile shows the device its image came from, not the form's.
    devices = sorted(w["text"] for w in widgets("comboImgTemplateDevice"))
    if devices != ["Fundus camera"]:
        fail("the tile shows the devices %s" % devices)
    click("btnSave")

    def saved():
        s = fake_state(addresses)
        images = [i for i in s["images"] if i["Id"].lower() in image_ids and
                  "/images/%s.%s" % (i["Id"], i.get("FileType", "").lower()) in s["blobs"]]
        return images if len(images) == 1 else None

    images = wait_for("the saved images in the fake cloud with their files", saved, 120)
    WALK_UPLOADS.extend(images)
    grace = next(p for p in fake_state(addresses)["patients"] if p["lastname"] == "Abbott")
    filed = {}
    for image in images:
        if image.get("PatientId", "").lower() != grace["id"].lower():
            fail("a saved image went to patient %s" % image.get("PatientId"))
        if image.get("patientlastname") != "Abbott" or image.get("patientfirstname") != "Grace":
            fail("a saved image's record names the patient %r %r" % (image.get("patientfirstname"), image.get("patientlastname")))
        filed[image.get("FileType")] = (image.get("devicename"), image.get("modalityname"))
    if filed != {"DCM": ("Fundus camera", "Fundus")}:
        fail("the images were filed under %s" % filed)
    wait_for("the unsaved records gone", lambda: not any(n in unsaved_records() for n in new_records), 60)
    wait_for("the page the save returns to", lambda: page_title() != "Save Images", 60)

    open_options()
    switch_autosave(True)
    waiting_file_taken_by_autosave(addresses, before | {i["Id"] for i in images})
    click("btnUploads")
    wait_for("the uploads page", lambda: page_title() == "Uploads", 60)
    wait_for("the options flyout to close", lambda: not widgets("btnUploads"), 30)
    time.sleep(1.5)
    screenshot("05-uploads")
    # The walk's four images each sent their file and thumbnail up, and the blob store has
    # them all; a finished upload of a stored image is let go, so the page lists none of them:
    # nothing running, and nothing waiting, paused or ended.
    if len(WALK_UPLOADS) != 4:
        fail("the walk made %d uploads, not 4" % len(WALK_UPLOADS))
    blobs = fake_state(addresses)["blobs"]
    for image in WALK_UPLOADS:
        for path in ("/images/%s.%s" % (image["Id"], image.get("FileType", "").lower()), "/images/%s_thumb.png" % image["Id"]):
            if path not in blobs:
                fail("the blob store did not get %s" % path)
    running = rows_inside("listViewRunningUploads")
    if running:
        fail("uploads still running: %s" % running)
    ended = rows_inside("listViewNotRunningUploads")
    if ended:
        fail("uploads listed as waiting, paused or ended after they all finished: %s" % ended)


# --- the image menu, the transfer and the viewer's zoom, as a person reaches them ---


def slow_right_click(x, y):
    """A right click as a person makes it: move, pause, press, pause, release."""
    xdotool("mousemove", "--sync", x, y)
    time.sleep(0.4)
    xdotool("mousedown", 3)
    time.sleep(0.3)
    xdotool("mouseup", 3)


def image_menu_shown():
    return widgets("ImageActionsTransferMenuChoice")


def close_image_menu():
    key("Escape")
    wait_for("the image menu to close", lambda: not image_menu_shown(), 20)


def thumbnail_point(caption):
    """The middle of the picture of the strip's thumbnail above the caption."""
    return caption["x"] + THUMBNAIL_WIDTH // 2, caption["y"] - THUMBNAIL_PICTURE_HEIGHT // 2


def viewer_picture():
    """The open viewer's picture, as the screen shows it: the part above the strip."""
    pictures = widgets("GalleryImg")
    if not pictures:
        return None
    p = pictures[0]
    strip = widgets("GalleryThumbnailGridView")
    bottom = p["y"] + p["height"]
    if strip:
        bottom = min(bottom, strip[0]["y"])
    return p["x"], p["y"], p["x"] + p["width"], bottom


def pixels(box):
    x0, y0, x1, y1 = box
    rows = screen_rows()
    return b"".join(bytes(rows[y][3 * x0:3 * x1]) for y in range(max(0, y0), min(len(rows), y1)))


def open_first_thumbnail():
    captions = strip_captions()
    if not captions:
        fail("the strip shows no thumbnail")
    x, y = thumbnail_point(captions[0])
    log("open %r at %d,%d" % (captions[0]["text"], x, y))
    xdotool("mousemove", "--sync", x, y)
    xdotool("click", 1)
    return wait_for("an open viewer", viewer_picture, 30)


def settled_viewer_picture():
    """The viewer's picture once the layout has put it where it stays: on a slow machine the
    first reads after a thumbnail is opened can still give the place of an earlier layout."""
    def settled():
        first = viewer_picture()
        time.sleep(0.8)
        second = viewer_picture()
        if not first or first != second:
            return None
        x0, y0, x1, y1 = second
        return second if x1 - x0 > 20 and y1 - y0 > 20 else None
    return wait_for("the open viewer's picture to settle", settled, 60)


def step_image_menu(addresses):
    open_first_thumbnail()
    time.sleep(1.5)
    x0, y0, x1, y1 = settled_viewer_picture()
    # The picture, and the strip's thumbnail of another image, each open the image menu.
    slow_right_click((x0 + x1) // 2, y0 + (y1 - y0) // 3)
    wait_for("the image menu on the picture", image_menu_shown, 20)
    screenshot("04b-image-menu")
    close_image_menu()
    captions = strip_captions()
    x, y = thumbnail_point(captions[-1])
    slow_right_click(x, y)
    wait_for("the image menu on a thumbnail", image_menu_shown, 20)
    screenshot("04b-image-menu-thumbnail")
    close_image_menu()


def step_viewer_zoom(addresses):
    box = viewer_picture() or open_first_thumbnail()
    click("StatusBarActionsButton")
    click("menuStatusBarViewsImageZoom")
    time.sleep(1.5)
    box = wait_for("the open viewer", viewer_picture, 20)
    x0, y0, x1, y1 = box
    x, y = (x0 + x1) // 2, y0 + (y1 - y0) // 3
    before = pixels(box)
    xdotool("mousemove", "--sync", x, y)
    time.sleep(0.3)
    xdotool("click", "--repeat", 2, "--delay", 80, 1)
    wait_for("the double click to change the picture", lambda: pixels(box) != before, 20)
    time.sleep(1)
    screenshot("04c-double-click")
    before = pixels(box)
    xdotool("keydown", "ctrl")
    try:
        xdotool("click", 4)
        time.sleep(0.2)
        xdotool("click", 4)
    finally:
        xdotool("keyup", "ctrl")
    wait_for("Ctrl+wheel to change the picture", lambda: pixels(box) != before, 20)
    time.sleep(1)
    screenshot("04c-ctrl-wheel")


def step_transfer(addresses):
    """Moves one of Grace Abbott's images to Tom Baker with the image menu's Transfer. Last,
    since the move is a save of the day that the counts of the sign-out step would see."""
    state = fake_state(addresses)
    grace = next(p for p in state["patients"] if p["lastname"] == "Abbott")
    tom = next(p for p in state["patients"] if p["lastname"] == "Baker")
    graces = {i["Id"] for i in state["images"] if i.get("PatientId", "").lower() == grace["id"].lower()}
    toms_before = len([i for i in state["images"] if i.get("PatientId", "").lower() == tom["id"].lower()])
    # A fresh gallery, so that the menu's image is the only one chosen.
    back_to_patients()
    open_gallery("Abbott")
    wait_for("Grace Abbott's images in the strip", lambda: len(strip_captions()) >= 4, 60)
    wait_strip_pictured("Grace Abbott's images")
    shown = len(strip_captions())
    x, y = thumbnail_point(strip_captions()[0])
    slow_right_click(x, y)
    wait_for("the image menu", image_menu_shown, 20)
    click("ImageActionsTransferMenuChoice")
    type_into("txtPatient", "Baker")
    click("btnSearch")

    def baker_row():
        return next((w for w in widgets() if "Baker" in w["text"] and w["class"] == "QLabel" and
                     w["name"] != "txtPatient"), None)

    # The list lays its rows out after they arrive: the row is clicked where it stays.
    def settled_row():
        first = baker_row()
        time.sleep(0.8)
        second = baker_row()
        return second if first and second and (first["x"], first["y"]) == (second["x"], second["y"]) else None

    row = wait_for("Tom Baker's row to settle", settled_row, 60)
    click(text=row["text"])
    screenshot("07-transfer-page")

    def moved():
        s = fake_state(addresses)
        toms = [i for i in s["images"] if i.get("PatientId", "").lower() == tom["id"].lower()]
        gone = [i for i in toms if i["Id"] in graces]
        return (s, gone) if len(toms) == toms_before + 1 and gone else None

    click("btnTransferImgs")
    if wait_for("the transfer to go or to ask for the image",
                lambda: ("moved" if moved() else None) or ("images" if "Please select images" in texts() else None),
                120) == "images":
        # The page shows the image without choosing it: the person picks its tile first.
        tile = find("SliceGridView")
        xdotool("mousemove", "--sync", tile["x"] + tile["width"] // 3, tile["y"] + tile["height"] // 3)
        xdotool("click", 1)
        time.sleep(0.5)
        click("btnTransferImgs")
    s, gone = wait_for("the image to be Tom Baker's in the fake cloud", moved, 120)
    moved_id = gone[0]["Id"]
    if len([i for i in s["images"] if i["Id"] == moved_id]) != 1:
        fail("the moved image is in the cloud more than once")
    if any(i["Id"] == moved_id and i.get("PatientId", "").lower() == grace["id"].lower() for i in s["images"]):
        fail("the moved image is still Grace Abbott's")
    back_to_patients()
    open_gallery("Abbott")
    wait_for("Grace Abbott's gallery without the moved image", lambda: len(strip_captions()) == shown - 1, 60)
    time.sleep(1)
    screenshot("07-transferred")


SECOND_USER = "ben.jones@example.com"


def post_json(url, body):
    request = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as r:
        return r.read()


def step_sign_out(addresses):
    back_to_patients()
    # The first user's search is on the page when they sign out.
    type_into("txtLastname", "Abbott")
    click("btnSearch")
    wait_for("Abbott among the results",
             lambda: next((w for w in widgets() if "Abbott" in w["text"] and w["class"] == "QLabel"), None), 60)
    post_json(addresses["identity"] + "/_fake/user", {"email": SECOND_USER})
    click("btnActionBarGlobalMore")
    click("menuActionBarGlobalMoreLogout")
    # A single-sign-on user is signed in automatically, so the login page goes on to the
    # provider at once, and the fake signs the next user in.
    wait_text(SECOND_USER, 120)
    wait_for("the patient page", lambda: page_title() == "Patients", 60)
    time.sleep(1.5)
    screenshot("06-next-user")
    shown = texts()
    if any(addresses["user"] in t for t in shown):
        fail("the previous user's address is still on the screen")
    # The practice's recent patients are the next user's too; the previous search is not.
    if "Results" in shown:
        fail("the previous user's search results are still on the screen")
    for w in widgets("txtLastname"):
        if w["text"]:
            fail("the search box still holds %r" % w["text"])
    # Today's counts are the practice's: the fake's activity is of days ago, so that today
    # counts only the walk's saves of Grace Abbott, those the feed of the last year holds (the
    # DICOM object was captured years ago).
    def count(name):
        found = widgets(name)
        return int(found[0]["text"]) if found and found[0]["text"].isdigit() else 0

    year_ago = (time.time() - 365 * 24 * 3600) * 1000
    saved = len([i for i in WALK_UPLOADS if int(i.get("CaptureDate") or 0) >= year_ago])
    if saved < 2:
        fail("only %d of the walk's saves are of the last year" % saved)
    try:
        wait_for("today's patient and the walk's %d saved images counted" % saved,
                 lambda: count("txtTodayPatientsStat") == 1 and count("txtTodaySavedStat") == saved, 60)
    except WalkFailure:
        fail("today's counts read %d patients and %d saved, not 1 and %d" % (
            count("txtTodayPatientsStat"), count("txtTodaySavedStat"), saved))
    screenshot("06-next-user-today")
    log("today: %d patients, %d captured, %d saved, %d unsaved" % tuple(
        count(n) for n in ("txtTodayPatientsStat", "txtTodayCapturedStat", "txtTodaySavedStat", "txtTodayUnsavedStat")))


def main():
    global current_step
    os.makedirs(PROBE, exist_ok=True)
    # The listener on a port of its own, not the usual one another program may hold.
    os.makedirs(os.path.join(WORK, "data"), mode=0o700, exist_ok=True)
    settings = os.path.join(WORK, "data", "local-settings.json")
    with open(os.open(settings, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        json.dump({"DicomPort": LISTENER_PORT}, f)
    write_opener()
    addresses = start_fakes()
    try:
        start_program("talvane")
        steps = [("1-sign-in", lambda: step_sign_in(addresses)),
                 ("2-patient-gallery", lambda: step_patient_gallery(addresses)),
                 ("3-inbox-to-cloud", lambda: step_inbox_to_cloud(addresses)),
                 ("4-dicom-listener", lambda: step_dicom_listener(addresses)),
                 ("4b-image-menu", lambda: step_image_menu(addresses)),
                 ("4c-viewer-zoom", lambda: step_viewer_zoom(addresses)),
                 ("5-other-pages", lambda: step_other_pages(addresses)),
                 ("6-sign-out", lambda: step_sign_out(addresses)),
                 ("7-transfer", lambda: step_transfer(addresses))]
        for name, run in steps:
            current_step = name
            log("begins")
            run()
            log("passed")
        return 0
    except WalkFailure as e:
        print("walk failed in step " + str(e), file=sys.stderr, flush=True)
        try:
            screenshot("failure-" + current_step)
        except Exception:
            pass
        return 1
    finally:
        try:
            with urllib.request.urlopen(addresses["cloud"] + "_fake/requests", timeout=10) as r, \
                    open(os.path.join(OUT, "cloud-requests.json"), "wb") as f:
                f.write(r.read())
        except Exception:
            pass
        stop_program()
        for name in ("support.log", "signin.log"):
            source = os.path.join(DATA, "diagnostics", name)
            if os.path.exists(source):
                with open(source, "rb") as f, open(os.path.join(OUT, name), "wb") as to:
                    to.write(f.read())
        fakes = procs.pop("fakes", None)
        if fakes:
            fakes.stdin.close()
            try:
                fakes.wait(30)
            except subprocess.TimeoutExpired:
                fakes.kill()


if __name__ == "__main__":
    sys.exit(main())
