#!/usr/bin/python3
"""Writes the placeholder block of tags_metadata.textproto.

The registered keys this program names itself are written by hand above the block. Every other
registered key is a placeholder, one a line: key "placeholder_<kind>_<id>" and the description
"PLACEHOLDER", so that no one takes it for real data. The placeholders give the collection its
full shape (its size, and how many entries allow RPC, are layer-local or hold personal data)
until the real rows replace them.

  src/debug/talvex/builtindata/placeholders.py    (rewrites the block in place)
"""
import os
import re

TOTAL = 2908  # entries of the collection, hand-written rows included
FIRST_ID = 16  # the ids below are the listed keys, written by hand
# (kind, count, fields): with the listed keys, 1,312 entries allow RPC, 210 are layer-local and
# 13 hold personal data; "plain" fills the rest up to TOTAL (count None).
KINDS = [
    ("pii", 13, ["contains_pii: true", "allow_propagation_via: RPC"]),
    ("layer_local", 210, ["is_layer_local: true"]),
    ("rpc", 1295, ["allow_propagation_via: RPC"]),
    ("plain", None, []),
]
BEGIN = "# BEGIN PLACEHOLDERS (made by placeholders.py; do not edit by hand)\n"
END = "# END PLACEHOLDERS\n"


def block(taken):
    """The block, skipping the ids of the hand-written rows (`taken`)."""
    out = [BEGIN]
    key_id = FIRST_ID
    fixed = sum(count for _, count, _ in KINDS if count is not None)
    for kind, count, fields in KINDS:
        if count is None:
            count = TOTAL - len(taken) - fixed
        for _ in range(count):
            while key_id in taken:
                key_id += 1
            parts = [f"key_id: {key_id}", f'key: "placeholder_{kind}_{key_id:04d}"', 'description: "PLACEHOLDER"']
            out.append("tag_metadata { " + " ".join(parts + fields) + " }\n")
            key_id += 1
    out.append(END)
    return "".join(out)


def main():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tags_metadata.textproto")
    with open(path) as f:
        text = f.read()
    if BEGIN in text:
        head, rest = text.split(BEGIN, 1)
        tail = rest.split(END, 1)[1]
    else:
        head, tail = text, ""
    taken = {int(n) for n in re.findall(r"key_id: (\d+)", head + tail)}
    with open(path, "w") as f:
        f.write(head + block(taken) + tail)


if __name__ == "__main__":
    main()
