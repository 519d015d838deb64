#!/usr/bin/python3
"""Component zips of the task-queue road's end-to-end tests that the agent's
built-in list names, kept as files below listed/road/ (the list is made from
them, and a zip carries its build time, so the files are made once):

  road_components.py FOLDER     writes the missing ones into FOLDER

firmware_zip() and bundle_zip() hand back a kept file where one of that name
and kind exists, else a fresh zip that no list names."""
import importlib.util
import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
KEPT = HERE / "listed" / "road"
_spec = importlib.util.spec_from_file_location("make_component",
                                               HERE.parent.parent / "tests" / "src" / "sandbox" / "make_component.py")
make_component = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(make_component)

# stem -> (status, log) of the firmware zips kept; the bundle zip is kept under each name.
FIRMWARE = {"fw-r": (0, "flashed\n"), "fw-c": (0, "flashed\n"), "fw-big": (0, "flashed\n"),
            "fw-one": (0, "flashed\n"), "fw-p": (0, "flashed\n"), "fw-bad": (42, "flashed\n"),
            "fw-digest": (0, "flashed\n"), "vob-tools": (0, "flashed\n")}
BUNDLES = ("drv-bundle", "drv-reboot")


def build_firmware(stem, status=0, log="flashed\n"):
    return make_component.build([{"name": stem + ".vmexe", "firmware": {"status": status, "log": log}},
                                 {"name": "readme.txt", "text": "notes"}])


def build_bundle():
    return make_component.build([{"name": "offline-bundle.zip", "zip": [
        {"name": "metadata.zip", "zip": [{"name": "vmware.xml", "text": "<vendor/>"}]},
        {"name": "index.xml", "text": "<index/>"}, {"name": "vib20/fw/YX_bootbank_fw.vib", "text": "vib"}]}])


def firmware_zip(stem, status=0, log="flashed\n"):
    kept = KEPT / (stem + ".zip")
    if FIRMWARE.get(stem) == (status, log) and kept.is_file():
        return kept.read_bytes()
    return build_firmware(stem, status, log)


def bundle_zip():
    kept = KEPT / (BUNDLES[0] + ".zip")
    return kept.read_bytes() if kept.is_file() else build_bundle()


def write(folder):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    bundle = None
    for stem, (status, log) in FIRMWARE.items():
        if not (folder / (stem + ".zip")).exists():
            (folder / (stem + ".zip")).write_bytes(build_firmware(stem, status, log))
    for stem in BUNDLES:
        target = folder / (stem + ".zip")
        if target.exists():
            bundle = bundle or target.read_bytes()
    bundle = bundle or build_bundle()
    for stem in BUNDLES:
        if not (folder / (stem + ".zip")).exists():
            (folder / (stem + ".zip")).write_bytes(bundle)


if __name__ == "__main__":
    write(sys.argv[1] if len(sys.argv) > 1 else KEPT)
