#!/usr/bin/python3
"""Reads back the resources of the Windows files we ship, as Windows would
find them: each program's manifest (run asInvoker, common controls 6, the
Windows versions it knows), the library's own manifest and its exports, the version
resource with the project's version, the icon of the programs with a
window, and no symbols in a release build.

    resources_check.py BUILD VERSION BUILD_TYPE
"""
import os
import sys
import xml.etree.ElementTree as ET

import pefile

PROGRAMS_WITH_ICON = ["update-helper.exe", "sample-app-win32.exe"]
PROGRAMS = PROGRAMS_WITH_ICON + ["unziplib-extract.exe", "sample-caller-win32.exe"]
LIBRARY = "UNZIPLIB.DLL"
RUNTIME = ["libgcc_s_dw2-1.dll", "libstdc++-6.dll", "libwinpthread-1.dll"]
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
NS = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
      "c": "urn:schemas-microsoft-com:compatibility.v1"}
RT_ICON_GROUP = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)


def resources(pe):
    """{type: {id: bytes}} of the file's resource directory."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found.setdefault(kind.id, {})[name.id] = pe.get_data(data.OffsetToData, data.Size)
    return found


def check_manifest(name, text, program):
    root = ET.fromstring(text)
    levels = [e.get("level") for e in root.iterfind(".//v3:requestedExecutionLevel", NS)]
    controls = [e.get("version") for e in root.iterfind(".//v1:dependentAssembly/v1:assemblyIdentity", NS)
                if e.get("name") == "Microsoft.Windows.Common-Controls"]
    systems = [e.get("Id") for e in root.iterfind(".//c:supportedOS", NS)]
    if program:
        expect(levels == ["asInvoker"], "%s: execution level %r, not asInvoker" % (name, levels))
        expect(controls == ["6.0.0.0"], "%s: common controls %r, not 6.0.0.0" % (name, controls))
        expect(WINDOWS_10 in systems, "%s: Windows 10 is not among the supported systems %r" % (name, systems))


def check_version(name, pe, version):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    expect(strings.get("FileVersion") == version, "%s: FileVersion %r, not %r" % (
        name, strings.get("FileVersion"), version))
    expect(strings.get("ProductName") == "Update Helper", "%s: ProductName %r" % (name, strings.get("ProductName")))
    expect(strings.get("OriginalFilename", "").lower() == name.lower(), "%s: OriginalFilename %r" % (
        name, strings.get("OriginalFilename")))
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    numbers = [int(n) for n in version.split(".")] + [0]
    expect(fixed is not None and (fixed.FileVersionMS, fixed.FileVersionLS) == (
        numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]), "%s: the fixed file version differs" % name)


def main():
    build, version, build_type = sys.argv[1:4]
    for name in PROGRAMS + [LIBRARY]:
        pe = pefile.PE(os.path.join(build, name))
        found = resources(pe)
        manifest_id = 2 if name == LIBRARY else 1
        manifest = found.get(RT_MANIFEST, {}).get(manifest_id)
        expect(manifest is not None, "%s: no manifest resource %d" % (name, manifest_id))
        if manifest:
            check_manifest(name, manifest, name != LIBRARY)
        expect(RT_VERSION in found, "%s: no version resource" % name)
        check_version(name, pe, version)
        if name in PROGRAMS_WITH_ICON:
            expect(RT_ICON_GROUP in found, "%s: no icon" % name)
    exports = {e.name.decode(): e.ordinal for e in pefile.PE(os.path.join(build, LIBRARY)).DIRECTORY_ENTRY_EXPORT.symbols
               if e.name}
    expect(exports.get("UnzipEntry") == 2, "%s: UnzipEntry at ordinal %r, not 2" % (LIBRARY, exports.get("UnzipEntry")))
    expect("UnzipLibVersion" in exports, "%s: UnzipLibVersion is not exported (%r)" % (LIBRARY, exports))
    if build_type == "Release":
        for name in PROGRAMS + [LIBRARY] + RUNTIME:
            pe = pefile.PE(os.path.join(build, name), fast_load=True)
            debug = [s.Name.rstrip(b"\0").decode() for s in pe.sections if s.Name.startswith(b".debug")]
            expect(pe.FILE_HEADER.NumberOfSymbols == 0 and not debug, "%s: not stripped (%s)" % (name, debug))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
