#!/usr/bin/env python3
"""Writes the fixed seed corpus of update_fuzzer into fuzz/corpus.

The target reads its input through FuzzedDataProvider, which takes every integer from the end
of the data, most significant byte first. A seed is therefore the list of the target's
decisions, in the order it makes them, reversed. Run it again after changing what the target
reads, and commit the result.
"""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
POLL = 34             # commands of one poll of a model-10 meter
BACKUP = POLL         # the backup's first read, after the first poll
BLOCKS = POLL + 1025  # the first block write, after the backup and the marker
COMPLETION = BLOCKS + 2048 + 128


def u8(v): return [v & 0xFF]
def u16(v): return [(v >> 8) & 0xFF, v & 0xFF]


def meter(version=0, marker=1, first_fault=4000, model=0, options=(0, 1, 4, 0)):
    d = u8(7)                       # settings pattern
    d += u8(1) + u8(version)        # one of the well-formed version texts
    d += u8(marker)
    d += [0x3C + i for i in range(28)]            # calibration bytes
    d += [0x00, 0x00, 0x80, 0x3F]                 # battery factor 1.0
    d += list(options)
    d += u16(30000)                 # battery raw
    d += u8(0) + u8(0x10) + u8(0x5A) + u8(model)  # letter A, identity, old flash, model
    d += u16(first_fault)
    return d


def poll(switch=0): return u8(0) + u8(switch)
def fault(kind, gap=3500): return u16(gap) + u8(kind)


B1, RUN, OPTION, PLUG, DOCS = u8(2), u8(3), u8(5), u8(6), u8(8)
# Fault kinds as the target decodes them: kind % 9, amount 1 + (kind >> 4) % 4.
SEND, LOST_ACK, FETCH3, BUSY3, ECHO4, READ_BACK, UNPLUG, MOUSE, NOTICES = 0, 1, 0x22, 0x23, 0x31, 5, 6, 7, 8

seeds = {
    "empty": [],
    "update": meter(first_fault=9999 % 4001) + poll() + B1 + RUN,
    "fault-in-backup": meter(first_fault=BACKUP + 500) + poll() + B1 + fault(FETCH3) + RUN,
    "read-back-in-backup": meter(first_fault=BACKUP + 100) + poll() + B1 + fault(READ_BACK) + RUN,
    "lost-ack-at-commit": meter(first_fault=BLOCKS + 16) + poll() + B1 + RUN + fault(LOST_ACK),
    "busy-in-block": meter(first_fault=BLOCKS + 700) + poll() + B1 + RUN + fault(BUSY3),
    "echo-box-in-block": meter(first_fault=BLOCKS + 40) + poll() + B1 + RUN + fault(ECHO4) + u8(7) + u8(6),
    "unplug-in-block": meter(first_fault=BLOCKS + 1500) + poll() + B1 + RUN + fault(UNPLUG) + poll() + B1 + RUN,
    "completion": meter(first_fault=COMPLETION + 9) + poll() + B1 + RUN + fault(FETCH3) + poll() + B1 + RUN,
    "no-documents": meter() + poll() + DOCS + u8(1) + B1 + RUN,
    "unwritable-interrupted": meter(marker=200) + poll() + DOCS + u8(2) + B1 + RUN,
    "option-box-then-b1": meter(first_fault=POLL + 1) + poll() + OPTION + u8(0) + fault(ECHO4) + u8(4) + RUN,
    "gesture": meter(version=1) + poll(1) + poll(0) + poll(1) + B1 + RUN,
    "replug": meter() + poll() + PLUG + PLUG + B1 + RUN + poll(),
    "notices-in-update": meter(first_fault=BLOCKS + 3) + poll() + B1 + RUN + fault(NOTICES + 0x30) + u8(7),
}

out = HERE / "corpus"
out.mkdir(exist_ok=True)
for old in out.iterdir():
    old.unlink()
for name, decisions in seeds.items():
    (out / name).write_bytes(bytes(reversed(decisions)))
