#!/usr/bin/env python3
"""Writes the receive loop fuzzer's seed corpus.

An input is the tablet's segments, front to back, followed by the plan that FuzzedDataProvider
reads from the back: the ending (0 stays, 1 finishes, 2 vanishes) in the last byte, and before
it, for each segment in turn, its length minus one in three bytes, least significant first.
"""
import pathlib
import struct

STAYS, FINISHES, VANISHES = 0, 1, 2


def frame(kind, payload):
    return struct.pack(">BH", kind, len(payload)) + payload


def seed(segments, ending):
    plan = b""
    for segment in segments:
        value = len(segment) - 1
        plan = bytes([value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF]) + plan
    return b"".join(segments) + plan + bytes([ending])


def one_byte_segments(data):
    return [data[i:i + 1] for i in range(len(data))]


hello = frame(1, "iPad Pro".encode())
note = frame(0, bytes([0x90, 0x40, 0x7F]))
hui_ping = frame(0, bytes([0x90, 0x00, 0x7F]))
seeds = {
    "hello_midi_command_finishes": seed([hello + note + frame(3, b"looprecord")], FINISHES),
    "byte_by_byte_stays": seed(one_byte_segments(hello + note + hui_ping), STAYS),
    "header_split_vanishes": seed([bytes([0, 0]), bytes([3, 0x90, 0x40, 0x7F])], VANISHES),
    "empty_and_unknown_types": seed(
        [frame(0, b"") + frame(1, b"") + frame(2, b"x") + frame(3, b"") + frame(4, b"ok") +
         frame(7, b"\x00\x01") + frame(255, b"") + note], STAYS),
    "ill_formed_utf8_names": seed(
        [frame(1, b"\xff\xc3(\xe2\x82\xf0\x9f\x98"), frame(3, b"preroll:\xc3\xa9")], FINISHES),
    "largest_frame_in_pieces": seed(
        [bytes([0, 0xFF, 0xFF]) + bytes(40000), bytes(25535) + note], FINISHES),
    "header_cut_at_end": seed([note + bytes([1, 0])], FINISHES),
    "payload_cut_at_end": seed([note + bytes([0, 0, 9, 0x90])], VANISHES),
    "commands": seed([frame(3, b"preroll:2.5"), frame(3, b"counter:bars"),
                      frame(3, b"postroll:60") + frame(3, b"counter:feet ")], FINISHES),
}

folder = pathlib.Path(__file__).resolve().parent / "corpus" / "receive_loop_fuzzer"
folder.mkdir(parents=True, exist_ok=True)
for name, data in seeds.items():
    (folder / name).write_bytes(data)
