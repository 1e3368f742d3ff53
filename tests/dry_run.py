#!/usr/bin/python3
"""ndsnetset set --dry-run against the run itself, situation by situation.

For each situation the ROMs (in src/, on the build's file system) and the
place of the copies (out/: a folder beside them, then a FAT file system
mounted by fusefat where root may mount one) are laid out afresh, the dry
run runs, the tree is checked untouched, the same is laid out again and
the run runs. Both must end with the exit status the situation expects, and
agree: the text (less the dry run's own last line, and the run's
"unchanged" one), each JSON line (less dryRun and written), standard error.

    dry_run.py BUILD-DIR
"""
import fcntl
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(sys.argv[1])
NOBODY = 65534
BLOCK_AT = 4096


def rom_bytes(port=5000):
    block = (b"NetworkSetting" + b"\xa5\x5a" + b"127.0.0.1".ljust(128, b"\0") + port.to_bytes(4, "little")
             + (2).to_bytes(4, "little") + bytes(range(24)))
    return b"a" * BLOCK_AT + block + b"z" * 1000


class Skip(Exception):
    pass


def write(path, data=None):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(rom_bytes() if data is None else data)


def link(target, path):
    try:
        os.symlink(target, path)
    except OSError as e:
        raise Skip(f"no links here ({e.strerror})")


def nobody_may_enter(*paths):
    for p in paths:
        os.chmod(p, 0o777)


# Each situation: a name, what it lays out (in src and out), the arguments
# (run in src), whether an ordinary user runs it, and the exit status
# expected on the folder and on FAT (None: does not apply there).
def plain(src, out):
    write(f"{src}/g.nds")


def two(src, out):
    write(f"{src}/g.nds")
    write(f"{src}/h.nds")


def exists(src, out):
    write(f"{src}/g.nds")
    write(f"{out}/g.nds", b"old copy")


def dangling(src, out):
    write(f"{src}/g.nds")
    link("../nowhere", f"{out}/g.nds")


def link_to_rom(src, out):
    write(f"{src}/g.nds")
    link(f"{src}/g.nds", f"{out}/g.nds")


def link_to_other(src, out):
    write(f"{src}/g.nds")
    write(f"{src}/other", b"another file")
    link(f"{src}/other", f"{out}/g.nds")


def link_to_folder(src, out):
    write(f"{src}/g.nds")
    os.mkdir(f"{src}/elsewhere")
    link(f"{src}/elsewhere", f"{out}/g.nds")


def folder_there(src, out):
    write(f"{src}/g.nds")
    os.mkdir(f"{out}/g.nds")


def same_name(src, out):
    write(f"{src}/g.nds")
    write(f"{src}/again/g.nds")


def case_twins(src, out):
    write(f"{src}/CASE.nds")
    write(f"{src}/case.nds", rom_bytes(5001))


def nested(src, out):
    write(f"{src}/a/g.nds")
    write(f"{src}/b/c/d/g.nds")


def folder_case_twins(src, out):
    write(f"{src}/EU/x.nds")
    write(f"{src}/eu/x.nds", rom_bytes(5001))


def parents_link(src, out):
    write(f"{src}/eu/x.nds")
    os.mkdir(f"{out}/real")
    link("real", f"{out}/eu")


def parents_file(src, out):
    write(f"{src}/eu/x.nds")
    write(f"{out}/eu", b"a file")


def parents_exist(src, out):
    write(f"{src}/eu/x.nds")
    os.mkdir(f"{out}/eu")


def read_only_folder(src, out):
    write(f"{src}/eu/x.nds")
    write(f"{src}/g.nds")
    nobody_may_enter(src, f"{src}/eu", out)
    os.mkdir(f"{out}/ro")
    os.chmod(f"{out}/ro", 0o555)


def read_only_rom(src, out):
    write(f"{src}/g.nds")
    os.chmod(f"{src}/g.nds", 0o444)
    nobody_may_enter(src, out)


def read_only_rom_copy_there(src, out):
    read_only_rom(src, out)
    write(f"{out}/g.nds", b"old copy")
    os.chmod(f"{out}/g.nds", 0o666)


def bytes_folder(src, out):
    write(f"{src}/g.nds")
    write(f"{src}/a/h.nds")
    try:
        os.mkdir(os.fsencode(out) + b"/o\xfe")
    except OSError as e:
        raise Skip(f"no such name here ({e.strerror})")
    write(os.fsencode(src) + b"/s\xfd/k.nds")


def no_block(src, out):
    write(f"{src}/g.nds")
    write(f"{src}/bad.nds", b"x" * 5000)


def named(*names):
    """Lays out a ROM for each name (FAT takes some of them as names of its own, some not)."""
    def lay(src, out):
        for name in names:
            write(f"{src}/{name}")
    return lay


def second_copy_there(src, out):
    two(src, out)
    write(f"{out}/h.nds", b"old copy")


O = "../out"
SITUATIONS = [
    # In place.
    ("in place, changed", plain, ["g.nds", "--port", "9"], False, (0, 0)),
    ("in place, unchanged", plain, ["g.nds", "--port", "5000"], False, (0, 0)),
    ("in place, one ROM twice", plain, ["g.nds", "./g.nds", "--port", "9"], False, (0, 0)),
    ("in place, no such ROM", plain, ["missing.nds", "--port", "9"], False, (1, 1)),
    ("in place, no block", no_block, ["bad.nds", "g.nds", "--port", "9"], False, (1, 1)),
    ("in place, the ROM in use", plain, ["g.nds", "--port", "9", "LOCK"], False, (1, 1)),
    ("in place, a read-only ROM, as a user", read_only_rom, ["g.nds", "--port", "9"], True, (1, None)),
    # One copy.
    ("a copy", plain, ["g.nds", "--port", "9", "--output", f"{O}/c.nds"], False, (0, 0)),
    ("a copy there", exists, ["g.nds", "--port", "9", "--output", f"{O}/g.nds"], False, (1, 1)),
    ("a copy there, --force", exists, ["g.nds", "--port", "9", "--output", f"{O}/g.nds", "--force"], False, (0, 0)),
    ("the copy is the ROM", plain, ["g.nds", "--port", "9", "--output", "g.nds", "--force"], False, (1, 1)),
    ("a link to the ROM at the copy's name, --force", link_to_rom, ["g.nds", "--port", "9", "--output", f"{O}/g.nds", "--force"],
     False, (1, None)),
    ("a dangling link at the copy's name", dangling, ["g.nds", "--port", "9", "--output", f"{O}/g.nds"], False, (1, None)),
    ("a dangling link at the copy's name, --force", dangling, ["g.nds", "--port", "9", "--output", f"{O}/g.nds", "--force"],
     False, (0, None)),
    ("a link to another file, --force", link_to_other, ["g.nds", "--port", "9", "--output", f"{O}/g.nds", "--force"],
     False, (0, None)),
    ("a link to a folder at the copy's name", link_to_folder, ["g.nds", "--port", "9", "--output", f"{O}/"], False, (1, None)),
    ("a link to a folder at the copy's name, --force", link_to_folder, ["g.nds", "--port", "9", "--output", f"{O}/", "--force"],
     False, (0, None)),
    ("a folder at the copy's name", folder_there, ["g.nds", "--port", "9", "--output", f"{O}/"], False, (1, 1)),
    ("a folder at the copy's name, --force", folder_there, ["g.nds", "--port", "9", "--output", f"{O}/", "--force"],
     False, (1, 1)),
    ("no such folder", plain, ["g.nds", "--port", "9", "--output", f"{O}/missing/c.nds"], False, (1, 1)),
    ("a read-only ROM copied, as a user", read_only_rom, ["g.nds", "--port", "9", "--output", f"{O}/c.nds"], True, (0, None)),
    ("a read-only ROM, its copy there, as a user", read_only_rom_copy_there, ["g.nds", "--port", "9", "--output", f"{O}/g.nds"],
     True, (1, None)),
    ("a folder the user may not write", read_only_folder, ["g.nds", "--port", "9", "--output", f"{O}/ro/"], True, (1, None)),
    ("a ROM in use, copied", plain, ["g.nds", "--port", "9", "--output", f"{O}/c.nds", "LOCK"], False, (0, 0)),
    ("a ROM without a block, copied", no_block, ["bad.nds", "g.nds", "--port", "9", "--output", f"{O}/"], False, (1, 1)),
    # Several into a folder.
    ("two ROMs", two, ["g.nds", "h.nds", "--port", "9", "--output", f"{O}/"], False, (0, 0)),
    ("two ROMs, the second's copy there", second_copy_there, ["g.nds", "h.nds", "--port", "9", "--output", f"{O}/"],
     False, (1, 1)),
    ("two ROMs, one name", same_name, ["g.nds", "again/g.nds", "--port", "9", "--output", f"{O}/"], False, (1, 1)),
    ("two ROMs, one name, --force", same_name, ["g.nds", "again/g.nds", "--port", "9", "--output", f"{O}/", "--force"],
     False, (1, 1)),
    ("one ROM twice", plain, ["g.nds", "g.nds", "--port", "9", "--output", f"{O}/", "--force"], False, (1, 1)),
    ("names that differ by case", case_twins, ["CASE.nds", "case.nds", "--port", "9", "--output", f"{O}/"], False, (0, 1)),
    ("names that differ by case, --force", case_twins, ["CASE.nds", "case.nds", "--port", "9", "--output", f"{O}/", "--force"],
     False, (0, 1)),
    # Names FAT refuses (fusefat: EPERM at the rename; the kernel's vfat: EINVAL), and one it takes.
    ("a name FAT refuses", named("a:b?.nds"), ["a:b?.nds", "--port", "9", "--output", f"{O}/"], False, (0, 1)),
    ("a name with a control character", named("a\x01b.nds"), ["a\x01b.nds", "--port", "9", "--output", f"{O}/"], False, (0, 1)),
    ("a name outside ASCII", named("ゲーム.nds"), ["ゲーム.nds", "--port", "9", "--output", f"{O}/"], False, (0, 1)),
    ("a name ending in a space", named("g.nds "), ["g.nds ", "--port", "9", "--output", f"{O}/"], False, (0, 0)),
    ("a copy's name FAT refuses", plain, ["g.nds", "--port", "9", "--output", f"{O}/c|d.nds"], False, (0, 1)),
    ("two ROMs, the second's name FAT refuses", named("g.nds", "a*b.nds"), ["g.nds", "a*b.nds", "--port", "9", "--output", f"{O}/"],
     False, (0, 1)),
    ("--parents, a folder's name FAT refuses", named("e<u>/x.nds"), ["e<u>/x.nds", "--port", "9", "--output", f"{O}/", "--parents"],
     False, (0, 1)),
    ("--parents, a name FAT refuses in a new folder", named("eu/a?b.nds"),
     ["eu/a?b.nds", "--port", "9", "--output", f"{O}/", "--parents"], False, (0, 1)),
    ("a folder named in bytes that are no text", bytes_folder, [b"g.nds", b"a/h.nds", b"--port", b"9", b"--output",
     b"../out/o\xfe/"], False, (0, 0)),
    # --parents.
    ("--parents, new folders", nested, ["a/g.nds", "b/c/d/g.nds", "--port", "9", "--output", f"{O}/", "--parents"],
     False, (0, 0)),
    ("--parents, the folder there", parents_exist, ["eu/x.nds", "--port", "9", "--output", f"{O}", "--parents"], False, (0, 0)),
    ("--parents through a link", parents_link, ["eu/x.nds", "--port", "9", "--output", f"{O}/", "--parents"], False, (1, None)),
    ("--parents, a part is a file", parents_file, ["eu/x.nds", "--port", "9", "--output", f"{O}/", "--parents"], False, (1, 1)),
    ("--parents into a folder the user may not write", read_only_folder,
     ["eu/x.nds", "--port", "9", "--output", f"{O}/ro/", "--parents"], True, (1, None)),
    ("--parents, a//g.nds after a/g.nds", nested, ["a/g.nds", "a//g.nds", "--port", "9", "--output", f"{O}/", "--parents"],
     False, (1, 1)),
    ("--parents, ./a/g.nds after a/g.nds, --force", nested,
     ["a/g.nds", "./a/g.nds", "--port", "9", "--output", f"{O}/", "--parents", "--force"], False, (1, 1)),
    ("--parents, folders that differ by case", folder_case_twins,
     ["EU/x.nds", "eu/x.nds", "--port", "9", "--output", f"{O}/", "--parents"], False, (0, 1)),
    ("--parents, folders that differ by case, --force", folder_case_twins,
     ["EU/x.nds", "eu/x.nds", "--port", "9", "--output", f"{O}/", "--parents", "--force"], False, (0, 1)),
    ("--parents from a folder named in bytes that are no text", bytes_folder,
     [b"s\xfd/k.nds", b"--port", b"9", b"--output", b"../out/o\xfe", b"--parents"], False, (0, 0)),
    ("--parents, the copy there", exists, ["g.nds", "--port", "9", "--output", f"{O}/", "--parents"], False, (1, 1)),
    # Refused before any file is opened.
    ("several ROMs, --output no folder", two, ["g.nds", "h.nds", "--port", "9", "--output", f"{O}/c.nds"], False, (2, 2)),
]


def snapshot(top):
    seen = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            what = (stat.S_IFMT(st.st_mode), st.st_mode & 0o7777)
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    what += (hashlib.sha256(f.read()).hexdigest(),)
            elif stat.S_ISLNK(st.st_mode):
                what += (os.readlink(path),)
            seen[path] = what
    return seen


def clear(folder):
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            subprocess.run(["chmod", "-R", "u+rwx", path], capture_output=True)
            shutil.rmtree(path)
        else:
            os.unlink(path)


def reachable_program(work):
    """The program, and LeakSanitizer's suppressions, where another user reaches them."""
    folder = os.path.join(work, "bin")
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    program = os.path.join(folder, "ndsnetset")
    shutil.copy(os.path.join(BUILD, "ndsnetset"), program)
    env = dict(os.environ)
    options = env.get("LSAN_OPTIONS", "")
    if "suppressions=" in options:
        before, _, rest = options.partition("suppressions=")
        given, sep, after = rest.partition(":")
        copy = os.path.join(folder, "lsan.supp")
        shutil.copy(given, copy)
        os.chmod(copy, 0o644)
        env["LSAN_OPTIONS"] = before + "suppressions=" + copy + sep + after
    return program, env


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def run(program, env, src, args, nobody, extra):
    lock = None
    args = [a.encode() if isinstance(a, str) else a for a in args]
    if b"LOCK" in args:
        args.remove(b"LOCK")
        lock = open(os.path.join(src, "g.nds"), "rb")
        fcntl.flock(lock, fcntl.LOCK_SH)
    try:
        r = subprocess.run([program, b"set"] + args + extra, cwd=src, env=env, capture_output=True, stdin=subprocess.DEVNULL,
                           timeout=60, preexec_fn=as_nobody if nobody else None)
    finally:
        if lock:
            lock.close()
    return r


def text_of(out):
    return [line for line in out.split(b"\n") if not line.startswith((b"dry run: ", b"unchanged: "))]


def json_of(out):
    lines = []
    for line in out.split(b"\n"):
        if line:
            o = json.loads(line)
            o.pop("dryRun", None)
            o.pop("written", None)
            lines.append(o)
    return lines


def compare(place, out, src, program, env):
    failures, ran = 0, 0
    column = 0 if place == "the folder" else 1
    for name, lay, args, nobody, codes in SITUATIONS:
        want = codes[column]
        if want is None or (nobody and os.getuid() != 0):
            continue
        for json_mode in (False, True):
            extra = [b"--json"] if json_mode else []
            results = []
            try:
                for dry in (True, False):
                    clear(src)
                    clear(out)
                    lay(src, out)
                    before = snapshot(os.path.dirname(src))
                    r = run(program, env, src, args, nobody, extra + ([b"--dry-run"] if dry else []))
                    if dry and snapshot(os.path.dirname(src)) != before:
                        print(f"FAIL {place}: {name}: the dry run changed the tree")
                        failures += 1
                    results.append(r)
            except Skip as e:
                print(f"skip {place}: {name}: {e}")
                break
            ran += 1
            d, w = results
            what = "JSON" if json_mode else "text"
            problems = []
            if d.returncode != want or w.returncode != want:
                problems.append(f"exit status: dry {d.returncode}, run {w.returncode}, expected {want}")
            if d.stderr != w.stderr:
                problems.append(f"standard error: dry {d.stderr!r}, run {w.stderr!r}")
            if json_mode:
                if json_of(d.stdout) != json_of(w.stdout):
                    problems.append(f"JSON: dry {d.stdout!r}, run {w.stdout!r}")
            elif text_of(d.stdout) != text_of(w.stdout):
                problems.append(f"text: dry {d.stdout!r}, run {w.stdout!r}")
            status = "FAIL" if problems else "ok  "
            print(f"{status} {place}, {what}: {name}: exit {w.returncode}" + (f" ({w.stderr.decode(errors='replace').strip()})"
                                                                               if w.stderr else ""))
            for p in problems:
                print("    " + p)
            failures += bool(problems)
    return failures, ran


def main():
    work = tempfile.mkdtemp(prefix="ndsnetset-dry-")
    os.chmod(work, 0o755)
    failures = ran = 0
    mounted = None
    try:
        program, env = reachable_program(work)
        src, out = os.path.join(work, "src"), os.path.join(work, "out")
        os.mkdir(src)
        os.mkdir(out)
        nobody_may_enter(src, out)
        f, r = compare("the folder", out, src, program, env)
        failures, ran = failures + f, ran + r
        if os.getuid() != 0 or not os.path.exists("/dev/fuse") or not shutil.which("fusefat") or not shutil.which("mkfs.vfat"):
            print("FAT: skipped (needs root, /dev/fuse, fusefat and mkfs.vfat)")
        else:
            image = os.path.join(work, "sd.img")
            with open(image, "wb") as f:
                f.truncate(16 << 20)
            subprocess.run(["mkfs.vfat", image], check=True, capture_output=True)
            # The card's source named apart from its type, as a mount may name
            # it: only the type ("fuse.fusefat") tells FAT.
            subprocess.run(["fusefat", "-o", "rw+,fsname=card,subtype=fusefat", image, out], check=True, capture_output=True)
            mounted = out
            f, r = compare("FAT", out, src, program, env)
            failures, ran = failures + f, ran + r
    finally:
        if mounted:
            subprocess.run(["umount", mounted], capture_output=True)
        subprocess.run(["rm", "-rf", work])
    print(f"{ran - failures} passed, {failures} failed")
    sys.exit(1 if failures else 0)


main()
