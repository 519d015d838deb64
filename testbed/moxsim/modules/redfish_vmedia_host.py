"""The host's side of the processor's virtual media (over modules/redfish_vmedia.py).

An insert makes the image appear in the host the way knob vmedia_host says,
through testbed/vdrive (the drive in /proc/sys/dev/cdrom/info and
/sys/block) and the mount stand-in (testbed/host/mount); the eject takes
it all away again. Only images named in knob vmedia_images are presented.

DVD inserts show drive sr0; knob vmedia_host:
  null / "nothing"  no drive and no mount appear
  "drive"           a new drive (vendor "YX", model "Virtual DVD-ROM") for
                    the agent to mount
  "host-mount"      the drive, mounted by the host at /media/cdrom0
  "foreign"         as host-mount, and the host mounts another device
                    (/dev/sdc, not the processor's) at /media/stick later in
                    the mount table
  "foreign-only"    the drive stays away; only the other device is mounted
  "other-vendor"    a new drive of vendor "HL-DT-ST"
  "other-model"     a new drive of vendor "YX", model "Virtual CD-ROM"
  "busy"            the insert is refused with the busy text (the device
                    stays empty)
Floppy inserts show a USB drive sdb (vendor "YX", model "Virtual Floppy")
mounted by the host at /media/usb-floppy (the mount-table line holds "usb")
unless vmedia_host is null, "nothing" or "busy".

Knobs:
  vmedia_host (null)      above
  vmedia_images ({})      {image URL: path of an ISO 9660 image}
"""

import os
import subprocess

TESTBED = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
VDRIVE = os.path.join(TESTBED, "vdrive")
MOUNT = os.path.join(TESTBED, "host", "mount")
UMOUNT = os.path.join(TESTBED, "host", "umount")
OPTIONS = "ro,nosuid,nodev,noexec"
FOREIGN_IMAGE_DEVICE = "sdc"
FLOPPY_MODEL = "Virtual Floppy"


def run(*argv):
    return subprocess.run(list(argv), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def register(sim):
    service = getattr(sim, "redfish", None)
    if service is None or not hasattr(sim, "vmedia_listeners"):
        return
    rf = type(service).answer.__globals__
    error_body, norm = rf["error_body"], rf["norm"]
    sim.define_knob("vmedia_host", None, "how an insert shows in the host (see redfish_vmedia_host)")
    sim.define_knob("vmedia_images", {}, "image URL -> ISO 9660 file presented on insert")
    made = {}  # device id -> (drive names, mount points)

    def host_mount(source, target):
        os.makedirs(target, exist_ok=True)
        run(MOUNT, "-o", OPTIONS, source, target)
        return target

    def insert(ident, types, image):
        mode = sim.knob("vmedia_host")
        path = (sim.knob("vmedia_images") or {}).get(image)
        if mode in (None, "nothing", "busy") or path is None:
            return
        drives, points = [], []
        if "Floppy" in types:
            run(VDRIVE, "insert", path, "sdb", "YX", FLOPPY_MODEL)
            drives.append("sdb")
            points.append(host_mount("/dev/sdb", "/media/usb-floppy"))
        else:
            identity = {"other-vendor": ("HL-DT-ST", "DVD+-RW GT80N"),
                        "other-model": ("YX", "Virtual CD-ROM")}.get(mode, ("YX", "Virtual DVD-ROM"))
            if mode != "foreign-only":
                run(VDRIVE, "insert", path, "sr0", identity[0], identity[1])
                drives.append("sr0")
            if mode in ("host-mount", "foreign"):
                points.append(host_mount("/dev/sr0", "/media/cdrom0"))
            if mode in ("foreign", "foreign-only"):
                # Another disk of the host, holding the same files.
                run(VDRIVE, "insert", path, FOREIGN_IMAGE_DEVICE, "ACME", "Flash Disk")
                drives.append(FOREIGN_IMAGE_DEVICE)
                points.append(host_mount("/dev/" + FOREIGN_IMAGE_DEVICE, "/media/stick"))
        made[ident] = (drives, points)

    def eject(ident):
        drives, points = made.pop(ident, ([], []))
        for point in points:
            run(UMOUNT, point)
            try:
                os.rmdir(point)
            except OSError:
                pass
        for name in drives:
            run(VDRIVE, "eject", name)

    def listener(ident, types, image):
        eject(ident)
        if image is not None:
            insert(ident, types, image)

    def busy_hook(method, path, headers, body, base):
        if method != "PATCH" or sim.knob("vmedia_host") != "busy" or not norm(path).startswith(
                norm("/redfish/v1/Managers/1/VirtualMedia/")):
            return None
        patch = service.body_object(body)
        if patch.get("Image") is None:
            return None
        return service.json(400, error_body("Base.1.0.GeneralError",
                                            "Maximum number of connections are already established"))

    sim.vmedia_listeners.append(listener)
    service.hooks.insert(0, busy_hook)
    sim.on_reset(lambda: [eject(i) for i in list(made)])
