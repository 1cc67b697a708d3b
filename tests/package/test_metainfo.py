#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The window's AppStream data as software centres read it: appstreamcli's own validation
(without the network), and a release entry for the version being built, newest first.
Usage: test_metainfo.py --metainfo FILE --version VERSION"""

import argparse
import shutil
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

ARGS = None


class Metainfo(unittest.TestCase):
    @unittest.skipUnless(shutil.which("appstreamcli"), "needs appstreamcli (Debian's appstream)")
    def test_appstreamcli_validates_it(self):
        done = subprocess.run(["appstreamcli", "validate", "--no-net", ARGS.metainfo],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_a_release_per_version_newest_first(self):
        root = ElementTree.parse(ARGS.metainfo).getroot()
        releases = root.findall("releases/release")
        self.assertTrue(releases)
        self.assertEqual(releases[0].get("version"), ARGS.version,
                         "no release entry for the version in CMakeLists.txt")
        dates = [r.get("date") for r in releases]
        self.assertEqual(dates, sorted(dates, reverse=True))
        versions = [r.get("version") for r in releases]
        self.assertEqual(len(versions), len(set(versions)))

    def test_it_names_the_desktop_entry_and_a_screenshot(self):
        root = ElementTree.parse(ARGS.metainfo).getroot()
        self.assertEqual(root.find("launchable[@type='desktop-id']").text, "quillmere.desktop")
        self.assertTrue(ARGS.metainfo.endswith(root.find("id").text + ".metainfo.xml"))
        self.assertTrue(root.find("screenshots/screenshot/image").text.startswith("https://"))


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--metainfo", required=True)
    p.add_argument("--version", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
