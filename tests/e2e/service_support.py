"""What the service's end-to-end tests share: the environment that runs the
agent under faketime with a speed-up, and a poll for a condition."""

import os
import time

FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


def faketime_env(speed):
    """The test's environment without TALVEX, the agent's clocks and sleeps
    running speed times as fast (inherited by what it starts)."""
    env = {k: v for k, v in os.environ.items() if k != "TALVEX"}
    # The build's address sanitizer must otherwise come first among the preloads.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    env["LD_PRELOAD"] = FAKETIME_LIB
    env["FAKETIME"] = "+0 x%d" % speed
    return env


def wait_for(condition, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return False
