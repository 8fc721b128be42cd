#!/usr/bin/env python3
"""The Windows release: BUILD_DIR/rovatel-VERSION-windows-x86_64.zip holding
rovatel.exe, the manual and the sequence language as text, and a README for
Windows, the texts with CR LF line ends.

    windows/release_zip.py BUILD_DIR VERSION"""

import os
import subprocess
import sys
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def manual_text(page):
    """A manual page as plain text: no overstrikes, no escape sequences."""
    text = subprocess.run(["groff", "-man", "-Tascii", "-P-c", "-P-b", "-P-u",
                           os.path.join(SOURCE, "man", page)],
                          check=True, capture_output=True).stdout
    return dos_text(text)


def dos_text(text):
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main():
    build_dir, version = sys.argv[1], sys.argv[2]
    name = os.path.join(build_dir, "rovatel-%s-windows-x86_64.zip" % version)
    with open(os.path.join(SOURCE, "windows", "README.txt"), "rb") as f:
        readme = dos_text(f.read())
    with zipfile.ZipFile(name + ".new", "w", zipfile.ZIP_DEFLATED) as z:
        z.write(os.path.join(build_dir, "rovatel.exe"), "rovatel.exe")
        z.writestr("rovatel.txt", manual_text("rovatel.1"))
        z.writestr("rovatel-sequences.txt", manual_text("rovatel-sequences.7"))
        z.writestr("README.txt", readme)
    os.replace(name + ".new", name)
    print("release: %s" % name)


if __name__ == "__main__":
    main()
