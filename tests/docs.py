#!/usr/bin/python3
"""What the repository says of itself holds: every link in its Markdown
documents resolves to a file of the tree (and to a heading of it, where the
link names one), and the changelogs agree with the project's version.

    docs.py SOURCE_DIR VERSION

Links to the web are not fetched: the tests reach no address but loopback.
"""
import pathlib
import re
import sys
import unicodedata

root = pathlib.Path(sys.argv[1]).resolve()
version = sys.argv[2]
failures = []


def documents():
    yield from sorted(root.glob('*.md'))
    yield from sorted((root / 'docs').rglob('*.md'))
    yield from sorted((root / 'bench').glob('*.md'))


def prose(text):
    """The text without its code: links in code are examples, not links."""
    text = re.sub(r'^```.*?^```', '', text, flags=re.M | re.S)
    return re.sub(r'`[^`\n]*`', '', text)


def slug(heading):
    """A heading's anchor as GitHub and GitLab make it."""
    s = re.sub(r'[`*_]', '', heading.strip().lower())
    s = ''.join(c for c in s if c in ' -' or unicodedata.category(c)[0] in 'LN')
    return s.replace(' ', '-')


def anchors(path):
    seen = {}
    out = set()
    text = re.sub(r'^```.*?^```', '', path.read_text(), flags=re.M | re.S)
    for m in re.finditer(r'^#{1,6}\s+(.*?)\s*#*\s*$', text, flags=re.M):
        base = slug(m.group(1))
        n = seen.get(base, 0)
        seen[base] = n + 1
        out.add(base if n == 0 else f'{base}-{n}')
    return out


for doc in documents():
    for m in re.finditer(r'!?\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)', prose(doc.read_text())):
        target = m.group(1)
        where = f'{doc.relative_to(root)}: ({target})'
        if re.match(r'[a-z]+:', target):
            if not target.startswith(('https://', 'http://127.0.0.1', 'mailto:')):
                failures.append(f'{where}: a link to the web goes over https')
            continue
        path, _, anchor = target.partition('#')
        file = (doc.parent / path).resolve() if path else doc
        if root not in file.parents and file != root:
            failures.append(f'{where}: outside the tree')
        elif not file.exists():
            failures.append(f'{where}: no such file')
        elif anchor and file.suffix == '.md' and anchor not in anchors(file):
            failures.append(f'{where}: no heading "{anchor}" in {file.relative_to(root)}')

# The changelog for users and the package's tell one history: the same
# versions, newest first, the newest this one, each on the same day.
changelog = (root / 'CHANGELOG.md').read_text()
ours = re.findall(r'^## \[?(\d+\.\d+\.\d+)\]? — (\d{4}-\d\d-\d\d)$', changelog, flags=re.M)
debian = (root / 'packaging/debian/changelog').read_text()
theirs = re.findall(r'^settingtool \((\d+\.\d+\.\d+)-\d+\)', debian, flags=re.M)
days = re.findall(r'^ -- .*?, (\d+) (\w{3}) (\d{4}) ', debian, flags=re.M)
months = 'Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec'.split()
days = [f'{y}-{months.index(m) + 1:02d}-{int(d):02d}' for d, m, y in days]
if not ours or ours[0][0] != version:
    failures.append(f'CHANGELOG.md: its newest version is not {version}')
if [v for v, _ in ours] != theirs:
    failures.append(f'CHANGELOG.md has {[v for v, _ in ours]}, the Debian changelog {theirs}')
elif [d for _, d in ours] != days:
    failures.append(f'CHANGELOG.md dates {[d for _, d in ours]}, the Debian changelog {days}')

for f in failures:
    print(f)
print(f'{"FAIL" if failures else "PASS"}: {len(failures)} failure(s)')
sys.exit(1 if failures else 0)
