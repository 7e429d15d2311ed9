"""bench/show's animation row: pixshow, img2sixel and chafa each play a
640 x 360 GIF of 50 frames at 25 frames per second (every pixel changing
from frame to frame, made by make_bench_gif) once, on a pseudo-terminal
that answers like a sixel terminal (terminal_play.py).

    pixshow --loops 1 FILE
    img2sixel -l disable FILE        (its loop control: play once)
    chafa -f sixels --animate on --duration 0 FILE
                                     (an animation plays through at least
                                     once, and no longer with duration 0)

None is given a size: each draws the 640 x 360 frames unscaled in the
160 x 60 cells of 10 x 20 pixels.  Per program and core count, of the run
with the median wall time of RUNS: the sixel strings seen (frames drawn),
the wall time from start to exit, frames per second reached (frames drawn
/ wall time; the animation's own is 25), the mean bytes of a string and
the first one's (pixshow's later strings carry only what changed), the
moment the first string arrived; the peak RSS over the RUNS runs (by
/usr/bin/time) and the CPU seconds of the median run."""
import os
import re
import statistics
import subprocess

from terminal_play import play

WIDTH, HEIGHT, FRAMES, DELAY_CS = 640, 360, 50, 4
FPS = 100 / DELAY_CS
LENGTH = FRAMES * DELAY_CS / 100
LABEL = f"animation {WIDTH}x{HEIGHT} GIF, {FRAMES} frames at {FPS:.0f} fps"
# pixshow's target: all the frames in at most this many times the length.
LENGTH_FACTOR = 1.2


def animation_file(build, folder):
    path = os.path.join(folder, f"animation-{WIDTH}x{HEIGHT}-{FRAMES}.gif")
    if not os.path.exists(path):
        subprocess.run([os.path.join(build, "bench", "make_bench_gif"), path, str(WIDTH),
                        str(HEIGHT), str(FRAMES), str(DELAY_CS)], check=True)
    # The table's label and the targets hold for this file only.
    header = {field: subprocess.run(["vipsheader", "-f", field, path], capture_output=True,
                                    text=True, check=True).stdout.split()
              for field in ("width", "height", "n-pages", "delay")}
    expected = {"width": [str(WIDTH)], "height": [str(HEIGHT)], "n-pages": [str(FRAMES)],
                "delay": [str(DELAY_CS * 10)] * FRAMES}
    if header != expected:
        raise SystemExit(f"{path}: not the animation that make_bench_gif should write "
                         "(delete it to make it again)")
    return path


def commands(pixshow, path):
    return {
        "pixshow --loops 1": [pixshow, "--loops", "1", path],
        "img2sixel -l disable": ["img2sixel", "-l", "disable", path],
        "chafa --animate on --duration 0": ["chafa", "-f", "sixels", "--animate", "on",
                                            "--duration", "0", path],
    }


def size_drawn(played):
    """The first string's extent, by its raster attributes."""
    found = re.search(rb'q"\d+;\d+;(\d+);(\d+)', played.output)
    return f"{int(found[1])}x{int(found[2])}" if found else ""


def measure(named, cores, runs):
    """For each command: (its run of median wall time, the peak MiB over
    all its runs), the programs taking turns."""
    played = {name: [] for name in named}
    names = list(named)
    for r in range(runs):
        for name in names[r % len(names):] + names[:r % len(names)]:
            run = play(named[name], cores)
            if run.status != 0:
                raise SystemExit(f"{' '.join(named[name])} failed ({run.status}): "
                                 f"{run.stderr.decode(errors='replace')}")
            played[name].append(run)
    found = {}
    for name, runs_of in played.items():
        ordered = sorted(runs_of, key=lambda p: p.seconds)
        found[name] = (ordered[(len(ordered) - 1) // 2], max(p.peak_mib for p in runs_of))
    return found


def animation_rows(build, folder, runs, core_sets, progress):
    """The table's lines and the targets (what, measured, met)."""
    path = animation_file(build, folder)
    named = commands(os.path.join(build, "pixshow"), path)
    ours, peers = "pixshow --loops 1", ("img2sixel -l disable", "chafa --animate on --duration 0")
    lines = [f"| animation | cores | program | size drawn | frames drawn | seconds | frames per "
             f"second (animation: {FPS:.0f}) | bytes per frame, mean | first frame bytes | "
             "first frame at, s | CPU seconds | peak MiB |",
             "|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    checks = []
    for cores_label, cores in core_sets:
        progress(f"{LABEL}: playing on {cores_label} cores ({runs} runs each)...")
        result = measure(named, cores, runs)
        fps = {}
        for name, (run, peak) in result.items():
            count = len(run.frames)
            fps[name] = count / run.seconds
            sizes = [n for _, n in run.frames]
            mean = statistics.mean(sizes) if sizes else 0
            first_bytes = f"{sizes[0]:,}" if sizes else ""
            first_at = f"{run.frames[0][0]:.3f}" if sizes else ""
            lines.append(f"| {LABEL} | {cores_label} | {name} | {size_drawn(run)} | {count} | "
                         f"{run.seconds:.3f} | {fps[name]:.1f} | {mean:,.0f} | {first_bytes} | "
                         f"{first_at} | {run.cpu:.3f} | {peak:.0f} |")
        run = result[ours][0]
        bound = LENGTH_FACTOR * LENGTH
        checks.append((f"{LABEL}, {cores_label} cores: pixshow plays the {FRAMES} frames in "
                       f"<= {LENGTH_FACTOR} x {LENGTH:.0f} s",
                       f"{len(run.frames)} frames in {run.seconds:.3f} s = "
                       f"{run.seconds / LENGTH:.2f} x",
                       len(run.frames) == FRAMES and run.seconds <= bound))
        for peer in peers:
            checks.append((f"{LABEL}, {cores_label} cores: frames per second >= "
                           f"{peer.split()[0]}'s",
                           f"{fps[ours]:.1f} vs {fps[peer]:.1f} = {fps[ours] / fps[peer]:.2f}",
                           fps[ours] >= fps[peer]))
    return lines, checks
