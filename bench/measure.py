#!/usr/bin/env python3
"""Runs a command and prints its wall time in seconds and the peak resident
memory of its largest process in MB: `measure.py CMD ARGS...`."""
import resource
import subprocess
import sys
import time

start = time.monotonic()
status = subprocess.call(sys.argv[1:])
elapsed = time.monotonic() - start
peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
print(f"{elapsed:.3f} {peak_mb:.1f}")
sys.exit(status)
