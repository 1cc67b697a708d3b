#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The mesh file's JSON Schema (docs/schema/mesh.schema.json) against the files of tests/cli/mesh/,
which the reader's own test (MeshFileTest) takes and refuses alike: good-*.json meet the schema,
bad-*.json do not; and the example of docs/mesh.md is the first of them, word for word.
Usage: test_mesh_schema.py --schema FILE --files DIR --page docs/mesh.md"""

import argparse
import json
import os
import re
import sys
import unittest

import jsonschema

ARGS = None


def load(path):
    with open(path) as f:
        return json.load(f)


def files(prefix):
    return sorted(n for n in os.listdir(ARGS.files) if n.startswith(prefix) and n.endswith(".json"))


class MeshSchema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.schema = load(ARGS.schema)
        jsonschema.Draft202012Validator.check_schema(cls.schema)
        cls.validator = jsonschema.Draft202012Validator(cls.schema)

    def test_good_files_meet_it(self):
        self.assertTrue(files("good-"))
        for name in files("good-"):
            with self.subTest(file=name):
                self.validator.validate(load(os.path.join(ARGS.files, name)))

    def test_bad_files_do_not(self):
        self.assertTrue(files("bad-"))
        for name in files("bad-"):
            with self.subTest(file=name):
                errors = list(self.validator.iter_errors(load(os.path.join(ARGS.files, name))))
                self.assertTrue(errors, "the schema takes it, the reader does not")

    def test_the_pages_example_is_the_one_held_here(self):
        with open(ARGS.page) as f:
            page = f.read()
        block = re.search(r"```json\n(.*?)```", page, re.S)
        self.assertTrue(block, "docs/mesh.md shows no example")
        with open(os.path.join(ARGS.files, "good-example.json")) as f:
            self.assertEqual(block.group(1), f.read())


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--schema", required=True)
    p.add_argument("--files", required=True)
    p.add_argument("--page", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
