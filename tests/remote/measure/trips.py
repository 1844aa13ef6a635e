"""Timing of request/answer trips, shared by the measuring scripts beside it."""

import statistics
import time


def timed(count, trip):
    """Seconds each of count calls of trip(i) took, after a warm-up."""
    for i in range(min(50, count)):
        trip(i)
    samples = []
    for i in range(count):
        start = time.perf_counter()
        trip(i)
        samples.append(time.perf_counter() - start)
    return samples


def show(name, samples, width=16):
    """Prints the median and 90th percentile of samples; returns the median."""
    samples = sorted(samples)
    median = statistics.median(samples)
    p90 = samples[int(len(samples) * 0.9)]
    print("%-*s median %8.1f us   p90 %8.1f us   (%d trips)" % (width, name, median * 1e6, p90 * 1e6, len(samples)))
    return median


def frequency(i):
    """Alternates between two frequencies, so that each FREQ reprograms the timer."""
    return 1000 + (i % 2) * 1234
