#!/usr/bin/python3
"""Checks what rarazir2.dll shows the loader: exactly the three NPAPI exports, and imports of
system DLLs only (the C++ runtime linked in). Prints both lists.

    dll_check.py OBJDUMP rarazir2.dll
"""
import re
import subprocess
import sys

EXPORTS = {"NP_GetEntryPoints", "NP_Initialize", "NP_Shutdown"}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "winscard.dll", "msvcrt.dll"}


def main():
    objdump, dll = sys.argv[1:3]
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True,
                          text=True).stdout
    imports = re.findall(r"DLL Name: (\S+)", text)
    table = text.split("[Ordinal/Name Pointer] Table", 1)[-1].split("\n\n", 1)[0]
    exports = re.findall(r"\]\s+(\w+)\s*$", table, re.M)
    print("imports:", " ".join(imports))
    print("exports:", " ".join(exports))
    failed = False
    if set(exports) != EXPORTS or len(exports) != len(EXPORTS):
        print("FAIL exports differ from", sorted(EXPORTS))
        failed = True
    unexpected = [name for name in imports if name.lower() not in SYSTEM_DLLS]
    if unexpected:
        print("FAIL imports beyond the system DLLs:", unexpected)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
