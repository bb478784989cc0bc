"""Paired rounds for the benchmark scripts: the two sides of a comparison
run back to back in each round, so the machine's load falls on both alike.
A result is the ratio of the medians with the spread of the per-round
ratios (lowest to highest) and the load average at the start and the end."""
import statistics


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class Load:
    """The load average when made and when `text` is asked for."""

    def __init__(self):
        self.start = load_average()

    def text(self):
        return "load %.1f..%.1f" % (self.start, load_average())


def ratio_text(ours, theirs, load=None):
    """"ratio M (rounds a..b[, load s..e])" for two lists of per-round figures
    of the same kind (times or rates), ours over theirs."""
    per_round = sorted(a / b for a, b in zip(ours, theirs))
    text = "ratio %.2f (rounds %.2f..%.2f" % (statistics.median(ours) / statistics.median(theirs),
                                              per_round[0], per_round[-1])
    if load:
        text += ", " + load.text()
    return text + ")"
