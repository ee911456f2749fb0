"""The module inside its host: threads, fork, interpreter exit, Ctrl+C, memory and argument types."""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import _thread

import numpy as np
import pytest

import voxda

NAN = float("nan")
INF = float("inf")


def small_scan():
    return voxda.da_scan(amplitude=(0.01, 0.09, 12), angles=(0, 90, 3), cells=20)["particles"]["lost_at_cell"]


def test_calls_from_several_threads_at_once_give_the_serial_results():
    """track, da_scan and optics at once from several threads, and one Tracker stepped by two of
    them (its lock orders the frames): each gives what it gives alone. scripts/
    python-threadsanitizer.sh runs this under ThreadSanitizer."""
    beam = voxda.make_beam()[:400]
    energies = [700.0, 800.0, 900.0]
    expected_track = voxda.track(beam, 30)
    expected_scan = small_scan()
    expected_optics = voxda.optics(energies)
    serial = voxda.Tracker(beam[:200])
    for _ in range(6):
        serial.advance()
    shared = voxda.Tracker(beam[:200], threads=2)
    results, failures = {}, []

    def work(k):
        try:
            for _ in range(3):
                if k % 3 == 1:
                    final, lost = voxda.track(beam, 30, threads=1 + k % 2)
                    results.setdefault(k, []).append(final.tobytes() + lost.tobytes())
                elif k % 3 == 2:
                    o = voxda.optics(energies)
                    results.setdefault(k, []).append(b"".join(o[name].tobytes() for name in sorted(o)))
                else:
                    results.setdefault(k, []).append(small_scan().tobytes())
            if k < 2:
                for _ in range(3):
                    shared.advance()
        except BaseException as error:  # reported below, in the test's thread
            failures.append(error)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not failures and all(not t.is_alive() for t in threads)
    for k, got in results.items():
        if k % 3 == 1:
            want = expected_track[0].tobytes() + expected_track[1].tobytes()
        elif k % 3 == 2:
            want = b"".join(expected_optics[name].tobytes() for name in sorted(expected_optics))
        else:
            want = expected_scan.tobytes()
        assert got == [want] * 3, k
    assert np.array_equal(shared.particles, serial.particles) and shared.distance == serial.distance


def test_a_child_forked_while_other_threads_borrow_engines_can_track():
    """Each short call borrows an engine under the owner's lock; a fork in that moment once left the
    child a lock nobody would let go, and its first call waited forever."""
    beam = voxda.make_beam()[:8]
    expected = voxda.track(beam, 5)[1]
    stop = threading.Event()

    def borrow():  # da_scan borrows on a thread of its own, without the GIL
        while not stop.is_set():
            voxda.da_scan(beam[:2, :4], about="axis", cells=1, threads=2)

    others = [threading.Thread(target=borrow) for _ in range(2)]
    for t in others:
        t.start()
    try:
        for _ in range(40):
            pid = os.fork()
            if pid == 0:
                ok = np.array_equal(voxda.track(beam, 5, threads=2)[1], expected)
                os._exit(0 if ok else 3)
            deadline = time.monotonic() + 30
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    break
                if time.monotonic() > deadline:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                    pytest.fail("the forked child hung in its first call")
                time.sleep(0.01)
            assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    finally:
        stop.set()
        for t in others:
            t.join()


def test_a_child_forked_during_a_long_call_scans():
    beam = voxda.make_beam()[:2000]
    expected = small_scan()
    running = threading.Thread(target=lambda: voxda.track(beam, 3000))
    running.start()
    try:
        time.sleep(0.2)
        import multiprocessing

        with multiprocessing.get_context("fork").Pool(1) as pool:
            lost = pool.apply_async(small_scan).get(timeout=60)
        assert np.array_equal(lost, expected)
    finally:
        running.join()


def wait_for_child(pid, seconds):
    """The child's exit status, or a failed test when it is still running after the seconds."""
    deadline = time.monotonic() + seconds
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the forked child hung")
        time.sleep(0.01)


def test_a_tracker_made_before_a_fork_steps_frames_in_the_child():
    """A Tracker keeps its engine and lock for its life: a fork while another thread stepped it
    once left the child a lock held by a thread it does not have, and its first frame hung."""
    tracker = voxda.Tracker(voxda.make_beam()[:2000], threads=2)
    stop = threading.Event()

    def step():
        while not stop.is_set():
            tracker.advance()

    stepping = threading.Thread(target=step)
    stepping.start()
    try:
        for _ in range(8):
            time.sleep(0.005)
            pid = os.fork()
            if pid == 0:
                # The beam the fork copied, stepped here and by a tracker made in the child.
                same = False
                try:
                    start, distance = tracker.particles, tracker.distance
                    tracker.advance()
                    fresh = voxda.Tracker(start, threads=2)
                    fresh.distance = distance
                    fresh.advance()
                    same = len(tracker) > 0 and np.array_equal(tracker.particles, fresh.particles)
                finally:
                    os._exit(0 if same else 3)
            status = wait_for_child(pid, 30)
            assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    finally:
        stop.set()
        stepping.join()


def test_track_under_a_process_limit_raises_or_tracks_never_hangs():
    """A hundred threads asked for where the system allows none (a limit of processes, which binds
    a user other than root): a clear RuntimeError or the serial result. The pool's constructor
    once waited for ever for threads that never started."""
    if os.getuid() != 0:
        pytest.skip("dropping to another user needs root")
    import resource

    code = (
        "import numpy as np, voxda\n"
        "beam = voxda.make_beam()[:300]\n"
        "try:\n"
        "    final, lost = voxda.track(beam, 20, threads=100)\n"
        "except RuntimeError as error:\n"
        "    print('raised', error)\n"
        "else:\n"
        "    np.save('got.npy', np.column_stack([final, lost]))\n"
    )

    def limited():
        os.setgid(65534)
        os.setuid(65534)
        resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))

    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o777)
        done = subprocess.run([sys.executable, "-c", code], preexec_fn=limited, cwd=folder,
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        if done.stdout.startswith("raised"):
            assert "cannot start a thread" in done.stdout and "limit on processes" in done.stdout, done.stdout
        else:
            final, lost = voxda.track(voxda.make_beam()[:300], 20, threads=1)
            assert np.array_equal(np.load(os.path.join(folder, "got.npy")), np.column_stack([final, lost]))


@pytest.mark.parametrize("call", ["voxda.track(voxda.make_beam(), 100000)", "voxda.da_scan(cells=10**6)"],
                         ids=["track", "da_scan"])
def test_the_interpreter_exits_cleanly_while_a_daemon_thread_runs_a_long_call(call):
    """The call's thread is ended by the exiting interpreter: it once aborted the process
    (status 134, "terminate called without an active exception")."""
    code = (
        "import threading, time, voxda\n"
        f"t = threading.Thread(target=lambda: {call}, daemon=True)\n"
        "t.start()\n"
        "time.sleep(0.5)\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "terminate" not in done.stderr


@pytest.mark.parametrize(
    "call",
    [lambda: voxda.track(voxda.make_beam(), 100000),
     lambda: voxda.da_scan(amplitude=(0.001, 0.01, 4), angles=(0, 90, 2), cells=10**8),
     lambda: voxda.optics(np.linspace(400, 1200, 200000))],
    ids=["track", "da_scan", "optics"],
)
def test_ctrl_c_raises_keyboard_interrupt_within_a_second(call):
    """A few particles of very many cells: the kernels look at the stop flag after every cell.
    The bound is generous for a loaded machine; bench/ has no Python, the figure is in the README."""
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        _thread.interrupt_main()

    timer = threading.Timer(0.5, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
        latency = time.monotonic() - sent[0]
    finally:
        timer.cancel()
    assert latency < 2.0


ZEROS = np.zeros((1, 5))


def energies(e):
    rows = np.zeros((2, 5))
    rows[:, 4] = 800.0
    rows[1, 4] = e
    return rows


REFUSED = [
    # Bytes are sequences of small numbers to Python, and True is 1: neither is an energy.
    (lambda: voxda.optics(b"800"), TypeError, "energies"),
    (lambda: voxda.optics(bytearray(b"800")), TypeError, "energies"),
    (lambda: voxda.optics(True), TypeError, "energies"),
    (lambda: voxda.optics([800, np.bool_(True)]), TypeError, "energies[1]"),
    (lambda: voxda.da_scan(energy=True), TypeError, "energy"),
    (lambda: voxda.da_scan(amplitude=b"\x01\x02\x03"), TypeError, "amplitude"),
    (lambda: voxda.da_scan(amplitude=(0.01, True, 3)), TypeError, "amplitude TO"),
    (lambda: voxda.da_scan(refine=False), TypeError, "refine"),
    # track refuses the energies da_scan refuses.
    (lambda: voxda.track(energies(0.0), 1), ValueError, "particles row 1"),
    (lambda: voxda.track(energies(-800.0), 1), ValueError, "particles row 1"),
    (lambda: voxda.track(energies(NAN), 1), ValueError, "particles row 1"),
    (lambda: voxda.track(energies(INF), 1), ValueError, "particles row 1"),
    (lambda: voxda.track(energies(0.0), 1, inplace=True), ValueError, "particles row 1"),
    # Counts whose product overflows, and work that cannot fit: refused before anything is copied.
    (lambda: voxda.track(np.broadcast_to(ZEROS, (10**10, 5)), 10**9), ValueError, "particle-cells"),
    (lambda: voxda.track(np.broadcast_to(ZEROS, (10**11, 5)), 1), MemoryError, "particles"),
    (lambda: voxda.da_scan(amplitude=(0.001, 0.1, 10**8), angles=(0, 90, 10**8)), MemoryError, "scan of"),
    (lambda: voxda.da_scan(np.broadcast_to(ZEROS, (10**11, 5))), MemoryError, "scan of"),
]


@pytest.mark.parametrize("call,error,word", REFUSED)
def test_wrong_types_bad_energies_and_oversized_work_are_refused(call, error, word):
    with pytest.raises(error) as raised:
        call()
    assert word in str(raised.value)
