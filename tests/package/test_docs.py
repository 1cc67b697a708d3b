#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The manual pages and the bash completion against the programs' --help: every option that one
names, the other names too, so that an option added to a program fails here until its page and
completion say so; for quillmere-cli command by command (`quillmere-cli CMD --help`). The README
and docs/ name only commands and options that exist, and the README's synopsis every command.
Usage: test_docs.py --cli QUILLMERE_CLI --man DIR --completion DIR (of PROGRAM.bash)
       --readme README.md --docs DIR [--window QUILLMERE]"""

import argparse
import os
import re
import subprocess
import sys
import unittest

ARGS = None
# Long options, and the two short ones that choose the IP family.
OPTION = re.compile(r"(?<![\w-])(?:--[a-z][a-z0-9-]*|-[46](?![\w.-]))")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
# Options of other programs that the README and docs/ name, and whose they are.
FOREIGN = {"--build": "cmake", "--component": "cmake --install", "--install": "cmake",
           "--now": "systemctl enable", "--pedantic": "lintian", "--print-labels": "ctest",
           "--test-dir": "ctest"}


def help_options(argv):
    done = subprocess.run(argv + ["--help"], capture_output=True, text=True, timeout=30,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    assert done.returncode == 0, done.stderr
    return set(OPTION.findall(done.stdout))


def cli_commands():
    """The commands that `quillmere-cli --help` lists under "Commands:"."""
    done = subprocess.run([ARGS.cli, "--help"], capture_output=True, text=True, timeout=30)
    listed = done.stdout.split("Commands:\n")[1].split("\n\n")[0]
    return [line.split()[0] for line in listed.splitlines()]


def command_options(command):
    """The options that one command's help lists, one a line at its start (--help, every
    command's, is listed as "-h, --help")."""
    done = subprocess.run([ARGS.cli, command, "--help"], capture_output=True, text=True,
                          timeout=30)
    assert done.returncode == 0, done.stderr
    return set(re.findall(r"^  (--[a-z][a-z0-9-]*|-[46](?= ))", done.stdout, re.M))


def page_text(name):
    with open(os.path.join(ARGS.man, name)) as f:
        # roff writes a minus as \-; fonts change with \fB ... \fP.
        return re.sub(r"\\f[BIRP]", "", f.read()).replace("\\-", "-")


def page_options(name):
    text = page_text(name)
    # Other programs' options (systemctl enable --now) are not the program's.
    return set(OPTION.findall("\n".join(l for l in text.splitlines() if "systemctl" not in l)))


def completions(program, words):
    """What bash completion offers after `program words...` and an empty word."""
    line = " ".join([program] + words + [""])
    script = (f'. {BASH_COMPLETION}; . {os.path.join(ARGS.completion, program + ".bash")}; '
              f'COMP_LINE="{line}"; COMP_POINT=${{#COMP_LINE}}; '
              f'COMP_WORDS=({" ".join([program] + words)} ""); COMP_CWORD={len(words) + 1}; '
              f'_{program.replace("-", "_")}; printf "%s\\n" "${{COMPREPLY[@]}}"')
    done = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return set(done.stdout.split())


class Pages(unittest.TestCase):
    def test_cli_page_and_help_name_the_same_options(self):
        helped = help_options([ARGS.cli]).union(*map(command_options, cli_commands()))
        paged = page_options("quillmere-cli.1")
        self.assertEqual(sorted(helped - paged), [], "in --help, missing from quillmere-cli.1")
        self.assertEqual(sorted(paged - helped), [], "in quillmere-cli.1, missing from --help")

    def test_window_page_and_help_name_the_same_options(self):
        if not ARGS.window:
            self.skipTest("built without the window")
        helped, paged = help_options([ARGS.window]), page_options("quillmere.1")
        self.assertEqual(sorted(helped - paged), [], "in --help, missing from quillmere.1")
        self.assertEqual(sorted(paged - helped), [], "in quillmere.1, missing from --help")

    def test_each_commands_synopsis_names_its_help_options(self):
        synopsis = page_text("quillmere-cli.1").split(".SH SYNOPSIS")[1].split(".SH")[0]
        blocks = {}
        for block in synopsis.split(".br\n"):
            found = re.search(r"^\.B quillmere-cli (\w+)", block, re.M)
            if found:
                blocks[found.group(1)] = set(OPTION.findall(block))
        for command in cli_commands():
            with self.subTest(command=command):
                self.assertEqual(blocks.get(command), command_options(command))

    def test_cli_page_lists_every_json_key(self):
        keys = ["mode", "interval", "ms", "datagrams", "rate_mbps", "loss_pct", "payload_mbps",
                "wire_mbps", "link_pct", "queue_drops", "senders", "summary", "behind",
                "unreachable", "start", "version", "asked_fps", "sent_fps", "first_s", "last_s"]
        with open(os.path.join(ARGS.man, "quillmere-cli.1")) as f:
            text = f.read()
        for key in keys:
            self.assertIn(f".B {key}\n", text, key)
        for code in ("0", "1", "2"):
            self.assertIn(f".B {code}\n", text.split(".SH EXIT STATUS")[1].split(".SH")[0])


def reference_pages():
    """The README and the pages of docs/, by name."""
    pages = {"README.md": ARGS.readme}
    for name in sorted(os.listdir(ARGS.docs)):
        if name.endswith(".md"):
            pages["docs/" + name] = os.path.join(ARGS.docs, name)
    return {name: open(path).read() for name, path in pages.items()}


class Reference(unittest.TestCase):
    def test_readme_and_docs_name_only_options_that_exist(self):
        known = help_options([ARGS.cli]).union(*map(command_options, cli_commands()))
        # Without the window built, its options as its page names them.
        known |= help_options([ARGS.window]) if ARGS.window else page_options("quillmere.1")
        for name, text in reference_pages().items():
            with self.subTest(page=name):
                named = set(OPTION.findall(text)) - set(FOREIGN)
                self.assertEqual(sorted(named - known), [], "options that no program takes")

    def test_readme_and_docs_name_only_commands_that_exist(self):
        commands = set(cli_commands())
        for name, text in reference_pages().items():
            with self.subTest(page=name):
                # Code only: spans in backquotes and the indented lines of code blocks.
                code = re.findall(r"`[^`]*`", text) + re.findall(r"^    .*$", text, re.M)
                # The package names after apt are not commands.
                named = {m for c in code if "apt " not in c
                         for m in re.findall(r"quillmere-cli (?:help )?([a-z]+)\b", c)}
                self.assertEqual(sorted(named - commands), [], "commands that do not exist")

    def test_readme_synopsis_names_every_command(self):
        text = reference_pages()["README.md"]
        synopsis = text.split("## What quillmere-cli does")[1].split("\n- ")[0]
        listed = set(re.findall(r"^    quillmere-cli ([a-z]+)", synopsis, re.M))
        self.assertEqual(sorted(set(cli_commands()) - listed), [], "missing from the synopsis")

    def test_readme_points_and_starts_with_the_two_hosts(self):
        text = reference_pages()["README.md"]
        lines = text.splitlines()
        self.assertLessEqual(len(lines), 250)
        first_rx = next(i for i, l in enumerate(lines) if l.strip() == "quillmere-cli rx")
        self.assertLess(first_rx, 40, "the first example comes late")
        for name in reference_pages():
            if name.startswith("docs/"):
                self.assertIn(f"({name})", text, f"the README does not point to {name}")


@unittest.skipUnless(os.path.exists(BASH_COMPLETION), "needs bash-completion")
class Completion(unittest.TestCase):
    def test_each_command_offers_the_options_its_help_lists(self):
        for command in cli_commands():
            with self.subTest(command=command):
                self.assertEqual(completions("quillmere-cli", [command]), command_options(command))

    def test_commands_first_and_options_given_once(self):
        self.assertEqual(completions("quillmere-cli", []),
                         set(cli_commands()) | {"--version", "--help"})
        offered = completions("quillmere-cli", ["rx", "--json", "--refresh", "2"])
        self.assertNotIn("--json", offered)
        self.assertNotIn("--refresh", offered)
        self.assertIn("--local", offered)

    def test_window_options(self):
        if not ARGS.window:
            self.skipTest("built without the window")
        self.assertEqual(completions("quillmere", []), help_options([ARGS.window]))


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True)
    p.add_argument("--window")
    p.add_argument("--man", required=True)
    p.add_argument("--completion", required=True)
    p.add_argument("--readme", required=True)
    p.add_argument("--docs", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
