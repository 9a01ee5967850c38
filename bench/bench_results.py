"""Reads the runs that bench_timed (bench/bench_common.sh) appended to a results file."""
import statistics


def read_runs(path, names=()):
    """Each client's runs in order, as [wall s, CPU s (user + system), peak KiB]; `names` start out empty."""
    runs = {name: [] for name in names}
    for line in open(path):
        name, wall, user, system, peak = line.split()
        runs.setdefault(name, []).append([float(wall), float(user) + float(system), int(peak)])
    return runs


def median(runs, name, column):
    """The median of one column (0 wall, 1 CPU, 2 memory) of a client's runs."""
    return statistics.median(run[column] for run in runs[name])

