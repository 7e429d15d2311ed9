"""Keeps bench/RESULTS.md as sections, one per benchmark script, so that each
script rewrites only its own."""
import os
import re

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "RESULTS.md")


def write_section(name, text):
    begin, end = f"<!-- begin {name} -->", f"<!-- end {name} -->"
    old = open(PATH).read() if os.path.exists(PATH) else "# Benchmark results\n"
    block = f"{begin}\n{text.rstrip()}\n{end}"
    pattern = re.compile(re.escape(begin) + ".*?" + re.escape(end), re.S)
    new = pattern.sub(lambda _: block, old) if pattern.search(old) else old.rstrip() + "\n\n" + block + "\n"
    with open(PATH, "w") as f:
        f.write(new if new.endswith("\n") else new + "\n")
