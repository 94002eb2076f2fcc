#!/usr/bin/python3
"""Static checks of the Windows plug-in DLL: exports, version resource,
manifest resource and imports. Usage: check_dll.py TARNELL.vst3
Exits non-zero when any check fails; prints one line per check."""

import sys
import xml.etree.ElementTree as ET

import pefile

RT_VERSION = 16
RT_MANIFEST = 24
LANG_EN_US = 1033

# Windows' own DLLs that a JUCE plug-in may import.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "d2d1.dll",
    "d3d11.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll", "imm32.dll",
    "kernel32.dll", "msimg32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll",
    "opengl32.dll", "rpcrt4.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "usp10.dll", "uxtheme.dll", "version.dll", "winhttp.dll", "wininet.dll", "winmm.dll",
    "ws2_32.dll", "wsock32.dll",
}

failures = []


def check(name, ok, detail=""):
    print(("PASS " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + str(detail)))
    if not ok:
        failures.append(name)


def resource_entries(pe, type_id):
    """(id, language, data) of every resource of one type."""
    found = []
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for rtype in directory.entries if directory else []:
        if rtype.id != type_id:
            continue
        for rid in rtype.directory.entries:
            for lang in rid.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                found.append((rid.id, lang.id, pe.get_data(rva, size)))
    return found


def check_exports(pe):
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is None:
        check("export directory", False, "none")
        return
    table = [(e.ordinal, e.name.decode() if e.name else None) for e in exports.symbols]
    check("exports are ExitDll @1, GetPluginFactory @2, InitDll @3",
          table == [(1, "ExitDll"), (2, "GetPluginFactory"), (3, "InitDll")], table)
    check("export directory names the library TARNELL.vst3", exports.name == b"TARNELL.vst3", exports.name)


def check_version(pe):
    entries = resource_entries(pe, RT_VERSION)
    check("one version resource, 16/1/1033", [(i, l) for i, l, _ in entries] == [(1, LANG_EN_US)],
          [(i, l) for i, l, _ in entries])

    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        check("fixed version fields", False, "no version information")
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    expected = {
        "FileVersionMS": 0x00010000, "FileVersionLS": 0, "ProductVersionMS": 0x00010000,
        "ProductVersionLS": 0, "FileFlagsMask": 0, "FileFlags": 0, "FileOS": 0, "FileType": 0,
        "FileSubtype": 0, "FileDateMS": 0, "FileDateLS": 0,
    }
    actual = {k: getattr(fixed, k) for k in expected}
    check("fixed version fields", actual == expected, actual)

    tables = [t for info in pe.FileInfo for e in info if e.Key == b"StringFileInfo" for t in e.StringTable]
    strings = [(t.LangID, list(t.entries.items())) for t in tables]
    check("string table 040904E4, entries in order", strings == [(b"040904E4", [
        (b"CompanyName", b"Brenkel"), (b"FileDescription", b"TARNELL"), (b"FileVersion", b"1.0.0"),
        (b"ProductName", b"TARNELL"), (b"ProductVersion", b"1.0.0")])], strings)

    translations = [v.entry for info in pe.FileInfo for e in info if e.Key == b"VarFileInfo" for v in e.Var]
    check("translation 0x0409, code page 0x04E4", translations == [{b"Translation": "0x0409 0x04e4"}],
          translations)


def check_manifest(pe):
    entries = resource_entries(pe, RT_MANIFEST)
    check("one manifest resource, 24/2/1033", [(i, l) for i, l, _ in entries] == [(2, LANG_EN_US)],
          [(i, l) for i, l, _ in entries])
    if not entries:
        return
    root = ET.fromstring(entries[0][2])
    v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
    levels = [e.attrib for e in root.iter(v3 + "requestedExecutionLevel")]
    check("manifest asks for asInvoker without uiAccess",
          levels == [{"level": "asInvoker", "uiAccess": "false"}], levels)
    assemblies = [e.attrib for e in root.iter(v1 + "assemblyIdentity")]
    check("manifest depends on Common-Controls 6.0.0.0", assemblies == [{
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}],
        assemblies)


def check_imports(pe):
    names = [e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    names += [e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    foreign = sorted(n for n in names if n not in SYSTEM_DLLS and not n.startswith("api-ms-win-"))
    check("imports Windows system DLLs only", not foreign, foreign)


def main():
    pe = pefile.PE(sys.argv[1])
    check("64-bit DLL", pe.FILE_HEADER.Machine == 0x8664 and pe.is_dll())
    check_exports(pe)
    check_version(pe)
    check_manifest(pe)
    check_imports(pe)
    print("%d check(s) failed" % len(failures) if failures else "all DLL checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
