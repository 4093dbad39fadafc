#!/usr/bin/env python3
"""A co-processor bootloader for a real line: answers the device's menu
dialogue on its standard input and output (a pty), hands the line to the
Kermit receiver given on the command line for the image, then reports the
install. Used to put a real Kermit peer behind the simulator's USART2.

Each attempt of the device (it retries at lower rates) gets the dialogue
afresh, and its receiver runs in a folder of its own: attempt-1, attempt-2..."""
import os
import select
import subprocess
import sys
import time


class Restart(Exception):
    pass


# The device gives an attempt up once the line has been quiet for 3 s, and
# resets the co-processor before the next one. A pty carries no reset, so a
# dialogue step that hears nothing for a little longer than that starts the
# menu again, in time for the device's next attempt (which hears nothing for
# 3 s either before it gives up in turn).
STEP_TIMEOUT = 3.5


def say(text):
    os.write(1, text.encode() if isinstance(text, str) else text)


def wait_for(wanted, timeout, repeat=None):
    """Reads until a byte of `wanted` comes; says `repeat` every 0.3 s meanwhile."""
    end = time.time() + timeout
    while time.time() < end:
        if repeat:
            say(repeat)
        ready, _, _ = select.select([0], [], [], 0.3)
        if ready:
            for b in os.read(0, 1024):
                if bytes([b]) in wanted:
                    return bytes([b])
    raise Restart()


def attempt(number):
    wait_for(b"U", 600, repeat="\r\nEnter 'U'\r\n")
    say("\r\n\r\nBootloader ready\r\nB Burn NWP firmware\r\n4 Burn M4 firmware\r\nb Change UART Baud Rate\r\n")
    wait_for(b"b", STEP_TIMEOUT)
    say("\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n")
    wait_for(b"01234", STEP_TIMEOUT)
    wait_for(b"U", STEP_TIMEOUT)
    say(b"\x55")
    say("\r\nBaud Rate was updated successfully!\r\n")
    time.sleep(0.01)
    say("\r\nEnter Next Command\r\n")
    kind = wait_for(b"B4", STEP_TIMEOUT)
    say("\r\nEnter Wireless Image No(0-f)" if kind == b"B" else "\r\nEnter M4 Image No(1-f)")
    wait_for(b"0123456789abcdef", STEP_TIMEOUT)
    say("\r\nSend NWP firmware(*.rps) " if kind == b"B" else "\r\nSend MCU firmware(*.rps)")
    folder = "attempt-%d" % number
    os.mkdir(folder)
    status = subprocess.call(sys.argv[1:], stdin=0, stdout=1, cwd=folder)
    time.sleep(0.2)
    say("\r\nUpgradation Successful\r\n" if status == 0 else "\r\nUpgradation Failed\r\n")


number = 0
while True:
    number += 1
    try:
        attempt(number)
    except Restart:
        pass
