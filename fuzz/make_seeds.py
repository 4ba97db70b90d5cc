#!/usr/bin/env python3
"""Writes the fixed seed corpus of update_fuzzer into fuzz/corpus.

The target reads its input through FuzzedDataProvider, which takes every integer from the end
of the data, most significant byte first. A seed is therefore the list of the target's
decisions, in the order it makes them, reversed. Run it again after changing what the target
reads, and commit the result.
"""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
POLL = 34             # commands of one complete poll tick of a model-10 meter
BACKUP = POLL         # the backup's first read, after the first poll
BLOCKS = POLL + 1025  # the first block write, after the backup and the marker
COMPLETION = BLOCKS + 2048 + 128
NO_FAULT = 4000       # the last command a first fault can land on: past one update, not two


def u8(v): return [v & 0xFF]
def u16(v): return [(v >> 8) & 0xFF, v & 0xFF]


def meter(version=0, marker=1, first_fault=NO_FAULT, model=0, options=(0, 1, 4, 0)):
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


# The two programs' actions, as the target numbers them.
FIRST, SECOND = 0, 1
ACT = {
    FIRST: {"poll": 0, "b1": 2, "run": 3, "steps": 4, "option": 5},
    SECOND: {"poll": 11, "b1": 12, "run": 13, "steps": 14, "option": 15},
}
PLUG, MOUSE, DOCS, BUTTON1, NOTICES, CLOSE_SECOND = 6, 7, 8, 9, 10, 16


def poll(who=FIRST, switch=0): return u8(ACT[who]["poll"]) + u8(switch)
def update_tick(completion): return u8(1) + u8(1 if completion else 0)  # the first program's
def b1(who=FIRST): return u8(ACT[who]["b1"])
def run(who=FIRST): return u8(ACT[who]["run"])
def steps(count, who=FIRST): return u8(ACT[who]["steps"]) + u16(count - 1)
def option(box, who=FIRST): return u8(ACT[who]["option"]) + u8(box)
def close_second(yes): return u8(CLOSE_SECOND) + u8(1 if yes else 0)
def start_second(): return u8(ACT[SECOND]["poll"])  # any of its actions, while it is closed


# Fault kinds as the target decodes a byte: kind % 12, amount 1 + (kind >> 4) % 4, and for a
# slow meter the pace kind >> 6 (85, 100, 400 or 1500 ms a transfer).
FAULT_KINDS = 12
SEND, LOST_ACK, FETCH, BUSY, ECHO, READ_BACK, UNPLUG, MOUSE_FAULT, HANG, NOTICE_FAULT, SLOW, STOP = range(FAULT_KINDS)
PACE_85, PACE_100, PACE_400, PACE_1500 = range(4)


def kind(what, amount=1, pace=0):
    return next(b for b in range(256) if b % FAULT_KINDS == what and 1 + (b >> 4) % 4 == amount and b >> 6 == pace)


def fault(what, amount=1, gap=3500, pace=0): return u16(gap) + u8(kind(what, amount, pace))


# What happens while a box or the close question waits, as the target numbers it.
NOTHING, OWN_POLL, OWN_STREAM, OWN_COMPLETION, OWN_B1, OWN_OPTION, DELIVER, PULL = range(8)
OTHER_POLL, OTHER_B1, OTHER_OPTION, OTHER_UPDATE_TICK, CLOSE_SECOND_MEANWHILE = range(8, 13)


def meanwhile(event): return u8(event)


seeds = {
    "empty": [],
    "update": meter() + poll() + b1() + run(),
    "fault-in-backup": meter(first_fault=BACKUP + 500) + poll() + b1() + fault(FETCH, 3) + run(),
    "read-back-in-backup": meter(first_fault=BACKUP + 100) + poll() + b1() + fault(READ_BACK) + run(),
    "lost-ack-at-commit": meter(first_fault=BLOCKS + 16) + poll() + b1() + run() + fault(LOST_ACK),
    "busy-in-block": meter(first_fault=BLOCKS + 700) + poll() + b1() + run() + fault(BUSY, 3),
    "echo-box-in-block": (meter(first_fault=BLOCKS + 40) + poll() + b1() + run() + fault(ECHO, 4)
                          + meanwhile(PULL) + poll() + b1() + run()),
    "unplug-in-block": (meter(first_fault=BLOCKS + 1500) + poll() + b1() + run() + fault(UNPLUG)
                        + u8(PLUG) + poll() + b1() + run()),
    "completion": meter(first_fault=COMPLETION + 9) + poll() + b1() + run() + fault(FETCH, 3) + poll() + b1() + run(),
    "no-documents": meter() + poll() + u8(DOCS) + u8(1) + b1() + run(),
    "unwritable-interrupted": meter(marker=200) + poll() + u8(DOCS) + u8(2) + b1() + run(),
    "option-box-then-b1": (meter(first_fault=POLL) + poll() + option(0) + fault(ECHO, 4)
                           + meanwhile(OWN_B1) + steps(300)),
    "gesture": meter(version=1) + poll(switch=1) + poll(switch=0) + poll(switch=1) + b1() + run(),
    "replug": meter() + poll() + u8(PLUG) + u8(PLUG) + b1() + run() + poll(),
    "notices-in-update": meter(first_fault=BLOCKS + 3) + poll() + b1() + run() + fault(NOTICE_FAULT, 4),
    "late-ticks": (meter() + poll() + update_tick(True) + update_tick(False) + b1() + steps(10)
                   + update_tick(True) + run() + update_tick(True)),
    "late-completion-tick-in-box": (meter(first_fault=POLL) + poll() + option(0) + fault(ECHO, 4)
                                    + meanwhile(OWN_COMPLETION)),
    "hang-in-poll": meter(first_fault=POLL + 5) + poll() + poll() + fault(HANG, 2) + poll() + poll() + poll() + b1() + run(),
    # A meter that turns slow: in a poll tick, in the backup, in the streaming.
    "slow-in-poll": (meter(first_fault=POLL + 5) + poll() + poll() + fault(SLOW, 2, pace=PACE_100)
                     + poll() + poll() + poll() + b1() + run()),
    "slow-in-backup": (meter(first_fault=BACKUP + 300) + poll() + b1() + fault(SLOW, 1, pace=PACE_400)
                       + poll() + poll() + b1() + run()),
    "slow-in-block": (meter(first_fault=BLOCKS + 700) + poll() + b1() + run() + fault(SLOW, 3, pace=PACE_85)
                      + poll() + poll() + poll() + poll() + b1() + run()),
    "very-slow-in-completion": (meter(first_fault=COMPLETION + 3) + poll() + b1() + run()
                               + fault(SLOW, 1, pace=PACE_1500) + poll() + poll() + b1() + run()),
    # Ctrl-C: in a poll tick, the backup, the streaming, the completion; the first program is
    # started anew after it.
    "stop-in-poll": meter(first_fault=POLL + 5) + poll() + poll() + fault(STOP) + poll() + b1() + run(),
    "stop-in-backup": meter(first_fault=BACKUP + 200) + poll() + b1() + fault(STOP) + poll() + b1() + run(),
    "stop-in-block": meter(first_fault=BLOCKS + 900) + poll() + b1() + run() + fault(STOP) + poll() + b1() + run(),
    "stop-in-completion": meter(first_fault=COMPLETION + 20) + poll() + b1() + run() + fault(STOP) + poll(),
    "stop-second-during-its-update": (meter(first_fault=POLL + BLOCKS + 400) + poll() + poll(SECOND) + b1(SECOND)
                                      + run(SECOND) + fault(STOP) + poll() + b1() + run() + start_second()
                                      + poll(SECOND)),
    # Two programs on one meter.
    "second-polls-during-update": (meter() + poll() + poll(SECOND) + b1() + steps(200) + poll(SECOND)
                                   + b1(SECOND) + option(1, SECOND) + run() + poll(SECOND)),
    "second-updates-first-waits": (meter() + poll() + poll(SECOND) + b1(SECOND) + steps(300, SECOND) + poll()
                                   + b1() + option(2) + run(SECOND) + poll() + b1() + fault(NOTICE_FAULT) + run()),
    "second-closed-during-its-update": (meter() + poll(SECOND) + b1(SECOND) + steps(100, SECOND)
                                        + close_second(True) + meanwhile(OTHER_POLL)
                                        + poll() + b1() + run() + fault(NOTICE_FAULT) + start_second() + poll(SECOND)),
    "close-refused-update-ends-in-question": (meter() + poll(SECOND) + b1(SECOND) + steps(300, SECOND)
                                              + close_second(False) + meanwhile(OWN_STREAM)
                                              + close_second(False) + meanwhile(CLOSE_SECOND_MEANWHILE) + u8(1)
                                              + run(SECOND) + close_second(False) + poll()),
    "box-in-first-update-second-acts": (meter(first_fault=BLOCKS + 40) + poll() + b1() + run() + fault(ECHO, 4)
                                        + meanwhile(OTHER_POLL) + poll(SECOND) + b1(SECOND) + run(SECOND)),
    "box-in-second-update-closes-it": (meter(first_fault=BLOCKS + 40) + poll(SECOND) + b1(SECOND) + run(SECOND)
                                       + fault(ECHO, 4) + meanwhile(CLOSE_SECOND_MEANWHILE) + u8(1) + poll()),
    "box-in-second-click-closes-it": (meter(first_fault=2 * POLL) + poll() + poll(SECOND) + option(0, SECOND)
                                      + fault(ECHO, 4) + meanwhile(CLOSE_SECOND_MEANWHILE) + u8(0)
                                      + poll() + b1() + run()),
}

out = HERE / "corpus"
out.mkdir(exist_ok=True)
for old in out.iterdir():
    old.unlink()
for name, decisions in seeds.items():
    (out / name).write_bytes(bytes(reversed(decisions)))
