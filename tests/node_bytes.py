"""The bytes of one node of stu.bin, for the Python tests that build trees."""
import struct

NODE_SIZE = 1424
KEY_STRIDE = 70
ROLL_OFFSET = 12
CHILDREN_OFFSET = 1344


def node_bytes(keys, children=(), key_count=None, fill=None):
    """One node: its roll numbers (bytes), (slot, child) links, a key_count
    other than the keys' number, and `fill` (from, to) filled with "x"."""
    raw = bytearray(NODE_SIZE)
    struct.pack_into("<i", raw, 0, len(keys) if key_count is None else key_count)
    for i, k in enumerate(keys):
        at = ROLL_OFFSET + KEY_STRIDE * i
        raw[at:at + len(k)] = k
    links = [-1] * 20
    for slot, child in children:
        links[slot] = child
    struct.pack_into("<20i", raw, CHILDREN_OFFSET, *links)
    if fill is not None:
        raw[fill[0]:fill[1]] = b"x" * (fill[1] - fill[0])
    assert len(raw) == NODE_SIZE
    return bytes(raw)
