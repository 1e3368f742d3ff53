// The page: opening a ROM (or a zip's), its fields, Apply into the file
// opened where the browser can write it, else as a download; several ROMs
// at once. The block's work (finding it, reading it, every rule and every
// fault with its text) is the core's, the desktop programs' own lines
// compiled to WebAssembly (settingtool-core.js); this file moves bytes and
// text between it, the file and the page, and takes fault kinds, field
// ids and the level count from it. Text reaches the page only as text
// (textContent, value), never as markup.
'use strict';

(() => {
  // Texts as the desktop keeps them: "English|日本語".
  const Texts = {
    loading: 'Loading…|読み込み中…',
    coreFailed: 'The page could not load its core (settingtool-core.js and settingtool-core.wasm, beside the page): reload it; where that does not help, the site lacks a file.|ページの処理部(ページと同じ場所のsettingtool-core.jsとsettingtool-core.wasm)を読み込めません。再読み込みしてください。それでも直らなければ、サイトにファイルが欠けています。',
    fileUrl: 'This page works only when a web server serves it, not opened as a file: for example python3 -m http.server -b 127.0.0.1 -d build-web/site 8000, then open http://127.0.0.1:8000/.|このページはWebサーバから配信したときだけ動き、ファイルとして開いても動きません。例: python3 -m http.server -b 127.0.0.1 -d build-web/site 8000 を実行して http://127.0.0.1:8000/ を開きます。',
    reading: 'Reading "%1"…|"%1"を読み込んでいます…',
    searching: 'Searching "%1" for the network setting: %2 of %3 MiB|"%1"のネットワーク設定を探しています: %3 MiB中%2 MiB',
    checking: 'Checking that "%1" still holds the setting as read: %2 of %3 MiB|"%1"が読み込んだときの設定のままか確かめています: %3 MiB中%2 MiB',
    cancelled: 'Stopped: "%1" was not opened.|中止しました。"%1"は開いていません。',
    notOpened: '"%1" was not opened.|"%1"は開いていません。',
    applyCancelled: 'Stopped: nothing was downloaded.|中止しました。何もダウンロードしていません。',
    folder: '"%1" is a folder, not a ROM.|"%1"はフォルダで、ROMではありません。',
    changed: '"%1" can no longer be read as it was opened: it was changed, renamed, moved or removed since. Nothing was downloaded; choose the ROM where it now is.|"%1"を開いたときのとおりに読めません。開いた後に変更、名前の変更、移動または削除されました。何もダウンロードしていません。今あるROMを選び直してください。',
    noMemory: 'Not enough memory for this: the name or value is too long.|メモリが足りません。名前か値が長すぎます。',
    openFile: 'Open: "%1"|開いているROM: "%1"',
    noFile: 'No ROM is open.|ROMは開いていません。',
    shown: '"%1": the network setting at offset %2.|"%1": オフセット%2のネットワーク設定です。',
    unchanged: 'Nothing needed writing: "%1" already holds this setting, so no download was made.|"%1"はすでにこの設定です。書き込む必要がないため、ダウンロードしていません。',
    saved: 'The change was preserved in a download, offered to the browser as "%1": the ROM byte for byte, but for the network setting.|変更をダウンロードに保存しました("%1"としてブラウザに渡しました)。ネットワーク設定以外はROMと同じバイトです。',
    linkSet: 'Set by the link: %1. Check them, then press Apply; nothing is written before.|リンクによる設定: %1。確認してから「適用」を押してください。それまで何も書き込みません。',
    linkLevel: 'The link\'s level "%1" is none of 1 to %2; the ROM\'s is kept.|リンクのレベル"%1"は1から%2のどれでもないため、ROMのレベルのままです。',
    linkNameControl: 'The link\'s server name "%1" holds a control character (%2), which no name may hold; the ROM\'s is kept.|リンクのサーバ名"%1"には名前に使えない制御文字(%2)があるため、ROMのサーバ名のままです。',
    linkPortControl: 'The link\'s port number "%1" holds a control character (%2), which no port number may hold; the ROM\'s is kept.|リンクのポート番号"%1"にはポート番号に使えない制御文字(%2)があるため、ROMのポート番号のままです。',
    nameHidden: 'The stored name holds characters a text field cannot show (%1): the field shows the rest. Unless the name is edited, Apply writes it back as stored.|保存されている名前には、テキスト欄に表示できない文字(%1)があります。欄にはそれ以外を表示しています。名前を編集しなければ、「適用」は保存されているとおりに書き戻します。',
    zipChoose: '"%1" holds %2 ROMs: choose the one to open.|"%1"には%2個のROMがあります。開くROMを選んでください。',
    savedZip: 'The change was preserved in a download, offered to the browser as "%1": the ROM inside "%2" byte for byte, but for the network setting. The zip was not rewritten.|変更をダウンロードに保存しました("%1"としてブラウザに渡しました)。ネットワーク設定以外は"%2"の中のROMと同じバイトです。zipは書き換えていません。',
    willWrite: 'Apply writes the new setting into "%1" itself: the network setting\'s 176 bytes, nothing else; the browser asks your leave first.|「適用」は新しい設定を"%1"そのものに書き込みます。ネットワーク設定の176バイトだけで、ほかは変えません。ブラウザが先に許可を求めます。',
    willDownload: 'This browser cannot write into a file the page opened: Apply gives the patched copy as a download.|このブラウザはページで開いたファイルに書き込めません。「適用」は変更したコピーをダウンロードで渡します。',
    willDownloadPicked: 'The page may not write into "%1" as it was opened (the browser\'s file field): Apply gives the patched copy as a download. A ROM opened with "Choose a ROM…" or dropped is written in place.|ブラウザのファイル欄から開いた"%1"には書き込めません。「適用」は変更したコピーをダウンロードで渡します。「ROMを選ぶ…」で開くかドロップしたROMには直接書き込みます。',
    wrote: 'Written into "%1" in place: the network setting\'s 176 bytes at offset %2, nothing else. The browser writes whole or not at all (through a swap file it renames).|"%1"に直接書き込みました: オフセット%2のネットワーク設定の176バイトだけで、ほかは変えていません。ブラウザは一時ファイルを通して書き込み、全部を書き込むか何も書き込まないかのどちらかです。',
    changedInPlace: '"%1" is no longer as it was opened: its size or its time changed since. Nothing was written; open it again.|"%1"は開いたときのままではありません。開いた後にサイズか時刻が変わりました。何も書き込んでいません。開き直してください。',
    goneInPlace: '"%1" is no longer there: it was renamed, moved or removed since it was opened (the browser: %2). Nothing was written; choose the ROM where it now is.|"%1"はもうありません。開いた後に名前の変更、移動または削除がありました(ブラウザ: %2)。何も書き込んでいません。今あるROMを選び直してください。',
    notAllowed: 'The browser was not given leave to write into "%1": nothing was written.|"%1"への書き込みが許可されませんでした。何も書き込んでいません。',
    writeFailed: 'Could not write into "%1": %2. Nothing was written (the browser writes whole or not at all).|"%1"に書き込めませんでした: %2。何も書き込んでいません(ブラウザは全部を書き込むか何も書き込まないかのどちらかです)。',
    unchangedInPlace: 'Nothing needed writing: "%1" already holds this setting, so nothing was written.|"%1"はすでにこの設定です。書き込む必要がないため、何も書き込んでいません。',
    batchRom: '"%1": server %2, port %3, level %4|"%1": サーバ %2、ポート %3、レベル %4',
    batchKept: 'kept|そのまま',
    batchNoLevel: 'none of the list|一覧にない値',
    batchWritten: 'written: into the download as "%1"|書き込みました: ダウンロードの"%1"',
    batchUnchanged: 'unchanged: the ROM already carries these values; not written|変更なし: ROMはすでにこの値です。書き込んでいません',
    batchRefused: 'refused: %1|拒否: %1',
    ownCopy: 'The copy "%1" is where this run puts its copy of "%2"; a run never replaces its own copies.|コピー"%1"はこの実行で"%2"のコピーを置く場所です。同じ実行で作るコピーは置き換えません。',
    batchStopped: 'Stopped: the ROMs not yet listed were left.|中止しました。まだ一覧にしていないROMは開いていません。',
    batchListed: 'ROMs listed: %1. Set the new values once, then press Apply to all.|一覧にしたROM: %1個。新しい値を一度設定し、「すべてに適用」を押してください。',
    batchSaved: '%1 written, %2 unchanged, %3 refused. The written ones are in one download, offered to the browser as "%4" (stored, no compression).|書き込み%1個、変更なし%2個、拒否%3個。書き込んだROMは1つのダウンロードにまとめ、"%4"としてブラウザに渡しました(無圧縮)。',
    batchInPlace: 'written: into "%1" in place (176 bytes at offset %2)|書き込みました: "%1"に直接(オフセット%2の176バイト)',
    batchWillWrite: 'Apply to all writes into each ROM of the folder "%1" itself, the network setting\'s 176 bytes alone, each only while it is as listed; the browser asks your leave once.|「すべてに適用」はフォルダ"%1"の各ROMそのものに、ネットワーク設定の176バイトだけを、一覧にしたときのままの場合だけ書き込みます。ブラウザが一度だけ許可を求めます。',
    batchInPlaceSaved: '%1 written in place, %2 unchanged, %3 refused.|直接書き込み%1個、変更なし%2個、拒否%3個。',
    batchNotAllowed: 'The browser was not given leave to write into the folder "%1": nothing was written.|フォルダ"%1"への書き込みが許可されませんでした。何も書き込んでいません。',
    batchNone: '%1 written, %2 unchanged, %3 refused: nothing to download.|書き込み%1個、変更なし%2個、拒否%3個。ダウンロードするものはありません。',
    batchZipKept: 'not written: a ROM inside a zip is never written in place (the zip is not rewritten); open the zip alone for the patched ROM as a download|書き込んでいません: zipの中のROMには直接書き込みません(zipは書き換えません)。変更したROMをダウンロードするには、そのzipだけを開いてください',
  };
  const Field = {server: 'Server name|サーバ名', port: 'Port number|ポート番号', latency: 'Net latency|ネット遅延時間'};
  // Each slice read is this large: a ROM is never in memory whole.
  const SliceSize = 8 << 20;
  // Each fill of the stream's buffer is this large: small enough that its
  // copy into the core and the search there find the bytes still in the
  // processor's cache (8 MiB fills cost a fifth more than a bare read).
  const FillSize = 2 << 20;
  // A search that takes longer than this shows its progress and a Cancel.
  const ProgressAfterMs = 500;

  const $ = (id) => document.getElementById(id);
  const ui = {
    rom: $('rom'), drop: $('drop'), fault: $('fault'), status: $('status'), form: $('setting'),
    server: $('server'), port: $('port'), latency: $('latency'), apply: $('apply'), linkNote: $('link-note'),
    progress: $('progress'), progressBar: $('progress-bar'), progressLabel: $('progress-label'), cancel: $('cancel'),
    openFile: $('open-file'), nameNote: $('name-note'), members: $('members'), memberList: $('member-list'),
    zipNote: $('zip-note'), saveNote: $('save-note'), batchList: $('batch-list'), batchForm: $('batch-form'),
    batchServer: $('batch-server'), batchPort: $('batch-port'), batchLatency: $('batch-latency'),
  };

  let core = null;
  // Where the browser can write into a file it was given (the File System
  // Access API: Chromium on the desktop), Apply writes into the ROM opened;
  // elsewhere it downloads the copy. The handles of the files opened so.
  const inPlace = typeof window.showOpenFilePicker === 'function' && typeof window.FileSystemFileHandle === 'function' &&
                  'createWritable' in window.FileSystemFileHandle.prototype;
  const handleOf = new WeakMap();
  // The ROMs listed for one setting applied to all: each one's file, its
  // name, its block as listed (or the fault), and what Apply did; null
  // while none is listed.
  let batch = null;
  // 'loading', then 'ready'; 'failed' where the core could not load, 'file'
  // where the page was opened as a file and never loads it.
  let coreState = 'loading';
  // ROMs chosen while the core loads: opened (or listed) once it is ready.
  let pending = null;
  let language = /^ja\b/i.test(navigator.language || '') ? 1 : 0;
  // The ROM open: its file, the block's offset as read, the name as the
  // field first showed it, and how the name field came by what it holds:
  // 'untouched' (the 128 bytes go back as read), 'link' (the link's value,
  // as the link gave it), 'typed' (the player's).
  let rom = null;
  // What the fault and status lines say, kept to be said again in the
  // other language.
  let fault = null;
  let status = null;
  // The lines that say what the link set, each made in the language shown.
  let linkNote = [];
  // The line that says what the field cannot show of a stored name, or null.
  let nameNote = null;
  // The search under way (an open or Apply's check), or null. A later one
  // abandons it: its reads stop and its result is never shown.
  let task = null;

  const half = (text) => {
    const bar = text.indexOf('|');
    if (bar < 0) return text;
    return language ? text.slice(bar + 1) : text.slice(0, bar);
  };
  const format = (text, ...args) =>
    half(text).replace(/%(\d)/g, (m, n) => (args[n - 1] === undefined ? m : String(args[n - 1])));
  // The core's last fault, in both languages, as a message.
  const coreFault = () => ({halves: [0, 1].map((h) => core.UTF8ToString(core._wpFaultText(h))),
                            code: core.UTF8ToString(core._wpFaultCode())});
  // A thrown fault the core has made.
  class Fault extends Error {
    constructor(own) {
      super('fault');
      this.message_ = own || coreFault();
    }
  }
  const check = (kind) => { if (kind) throw new Fault(); };

  function say(line, message) {
    if (line === 'fault') fault = message;
    else status = message;
    render();
  }
  // A message: a bilingual text and its arguments, or the core's text in
  // both languages.
  const message = (text, ...args) => ({text, args});
  const shown = (m) => (m.halves ? m.halves[language] : format(m.text, ...m.args));

  function render() {
    document.documentElement.lang = language ? 'ja' : 'en';
    for (const el of document.querySelectorAll('[data-text]')) el.textContent = half(el.dataset.text);
    document.title = half($('title').dataset.text);
    $('lang-en').setAttribute('aria-pressed', String(!language));
    $('lang-ja').setAttribute('aria-pressed', String(!!language));
    ui.fault.textContent = fault ? shown(fault) : '';
    ui.fault.dataset.code = fault && fault.code ? fault.code : '';
    ui.status.textContent = status ? shown(status) : '';
    ui.linkNote.hidden = linkNote.length === 0;
    ui.linkNote.textContent = linkNote.map((line) => line()).join('\n');
    ui.nameNote.hidden = !nameNote;
    ui.nameNote.textContent = nameNote ? nameNote() : '';
    ui.openFile.textContent = core ? (rom ? format(Texts.openFile, rom.src.name) : half(Texts.noFile)) : '';
    ui.zipNote.hidden = !(rom && rom.src.zip);
    ui.saveNote.hidden = !rom || !!rom.src.zip;
    ui.saveNote.textContent = !rom ? '' : rom.handle ? format(Texts.willWrite, rom.src.name)
      : inPlace ? format(Texts.willDownloadPicked, rom.src.name) : half(Texts.willDownload);
    if (core) renderLevels();
    if (core) renderBatch();
  }

  // A search's progress: bytes searched of the part searched.
  class Abandoned extends Error {}
  function startTask(file, text) {
    if (task) stopTask(task);
    const t = {file, text, cancelled: false, focus: document.activeElement};
    t.stopped = new Promise((resolve) => { t.stop = resolve; });
    task = t;
    t.timer = setTimeout(() => {
      if (task !== t) return;
      if (t.total !== undefined) renderProgress();
      ui.progress.hidden = false;
    }, ProgressAfterMs);
    return t;
  }
  function stopTask(t) {
    t.cancelled = true;
    t.stop();
    if (t.reader) t.reader.cancel().catch(() => {});
  }
  function endTask(t) {
    clearTimeout(t.timer);
    if (task !== t) return;
    task = null;
    ui.progress.hidden = true;
  }
  // Focus lost to the page (its control disabled or hidden by the search)
  // goes back to the control that had it, else to the first that can take it.
  function regainFocus(preferred) {
    const now = document.activeElement;
    if (now && now !== document.body && !now.disabled && now.getClientRects().length > 0) return;
    const usable = (el) => el && el !== document.body && el.isConnected && !el.disabled && el !== ui.rom &&
                           el.getClientRects().length > 0;
    const to = [preferred, ui.server, $('choose')].find(usable);
    if (to) to.focus();
  }
  const MiB = (n) => (n / 1048576).toFixed(n < 10485760 ? 1 : 0);
  function renderProgress() {
    ui.progressBar.max = task.total; // a max of 0 (nothing to search) the browser ignores
    ui.progressBar.value = task.done;
    ui.progressLabel.textContent = format(task.text, task.file.name, MiB(task.done), MiB(task.total));
  }
  function progressed(t, done, total) {
    if (t.cancelled) throw new Abandoned();
    t.done = done;
    t.total = total;
    // Drawn once shown, and once a frame at most: the reads come far more
    // often than the screen changes.
    if (task === t && !ui.progress.hidden && !t.frame)
      t.frame = requestAnimationFrame(() => {
        t.frame = 0;
        if (task === t) renderProgress();
      });
  }

  function renderLevels() {
    const chosen = ui.latency.selectedIndex;
    const count = core._wpLevelCount();
    while (ui.latency.options.length < count) ui.latency.add(document.createElement('option'));
    for (let k = 1; k <= count; ++k) {
      ui.latency.options[k - 1].textContent = core.UTF8ToString(core._wpLevelItem(k, language));
      ui.latency.options[k - 1].value = String(k);
    }
    ui.latency.selectedIndex = chosen;
    // The bands a measurement falls in, as ndsnetset says them: the items
    // keep the original program's texts.
    const note = $('latency-note');
    note.textContent = format(note.dataset.text, core.UTF8ToString(core._wpLevelBands(language)));
  }

  function setFieldsEnabled(on) {
    for (const el of [ui.server, ui.port, ui.latency, ui.apply]) el.disabled = !on;
  }

  function clearFields() {
    rom = null;
    ui.server.value = '';
    ui.port.value = '';
    ui.latency.selectedIndex = -1;
    linkNote = [];
    nameNote = null;
    for (const el of [ui.server, ui.port, ui.latency]) el.classList.remove('from-link');
    setFieldsEnabled(false);
  }

  // What of a name the field cannot show: CR and LF it drops, other
  // control characters it holds unseen. Each is named as the name's note
  // names it.
  const Unshown = {0x09: 'TAB', 0x0a: 'LF', 0x0d: 'CR'};
  const isControl = (code) => code < 0x20 || (code >= 0x7f && code <= 0x9f);
  const controlName = (code) => Unshown[code] || 'U+' + code.toString(16).toUpperCase().padStart(4, '0');
  function unshownOf(name) {
    const seen = new Set();
    for (const c of name) {
      const code = c.charCodeAt(0);
      if (isControl(code)) seen.add(controlName(code));
    }
    return [...seen];
  }
  // A text shown on one line with its control characters in sight: each
  // as its name in angle brackets.
  const inSight = (text) => [...text].map((c) => (isControl(c.charCodeAt(0)) ? '<' + controlName(c.charCodeAt(0)) + '>' : c)).join('');

  // Copies bytes into the core's memory and runs use(pointer); the memory
  // is the core's own again afterwards.
  function withCoreBytes(size, use) {
    const at = core._malloc(Math.max(size, 1));
    if (!at) throw new Error('out of memory');
    try {
      return use(at);
    } finally {
      core._free(at);
    }
  }
  function withCoreText(text, use) {
    return withCoreBytes(text.length * 2, (at) => {
      for (let i = 0; i < text.length; ++i) core.HEAPU16[(at >> 1) + i] = text.charCodeAt(i);
      return use(at, text.length);
    });
  }

  // Resolves once the events that wait (a click) have been taken.
  const eventsTaken = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  });

  async function readSlice(file, from, to) {
    return new Uint8Array(await file.slice(from, to).arrayBuffer());
  }

  // The core's search over a ROM's bytes as they are read, chunk after
  // chunk (it carries what lies across a chunk's edge): use(scan, at), at
  // where each chunk of capacity bytes at most goes; freed once use ends.
  async function withScan(size, capacity, use) {
    const scan = core._wpScanStart(size, capacity);
    if (!scan) throw new Error('out of memory');
    try {
      return await use(scan, core._wpScanChunk(scan));
    } finally {
      core._wpScanStop(scan);
    }
  }

  // The first marker's offset, or -1. The file is read as one slice's
  // stream into one buffer of FillSize bytes, used again for each fill (the
  // browser's fastest read, and the memory stays that buffer), each fill
  // handed to the core's search. Where the browser cannot read a stream
  // into given memory, slice after slice by arrayBuffer.
  async function findMarker(file, t) {
    const length = file.size;
    let reader = null;
    try {
      reader = file.stream().getReader({mode: 'byob'});
    } catch (e) {
      reader = null;
    }
    // Cancel ends a read that waits, at once.
    t.reader = reader;
    return withScan(length, reader ? FillSize : SliceSize, async (scan, into) => {
      const search = (bytes) => {
        core.HEAPU8.set(bytes, into);
        return core._wpScanGive(scan, bytes.length);
      };
      if (!reader) {
        for (let from = 0; from < length; from += SliceSize) {
          const bytes = await readSlice(file, from, Math.min(from + SliceSize, length));
          progressed(t, from + bytes.length, length);
          const found = search(bytes);
          if (found >= 0) return found;
        }
        return -1;
      }
      let memory = new ArrayBuffer(FillSize);
      let offset = 0; // the file offset of the buffer's first byte
      let filled = 0;
      try {
        for (;;) {
          const { done, value } = await reader.read(new Uint8Array(memory, filled));
          if (value) memory = value.buffer; // the read takes the memory and hands it back
          if (!done) filled += value.length;
          progressed(t, offset + filled, length);
          if (done || filled === memory.byteLength) {
            const found = search(new Uint8Array(memory, 0, filled));
            if (found >= 0 || done) return found;
            offset += filled;
            filled = 0;
            // Reads the browser has at hand resolve one after the other
            // without a pause: the page takes its events (a Cancel) between fills.
            await eventsTaken();
          }
        }
      } finally {
        reader.cancel().catch(() => {});
      }
    });
  }

  // The browser's failure to read, in the core's words (the file named).
  const readFault = (e) => {
    withCoreText(e && e.message ? e.message : String(e), (at, n) => core._wpReadFailed(at, n));
    return new Fault();
  };
  const setName = (name) => withCoreText(name, (at, n) => core._wpSetFile(at, n));

  // A zip's structure is the core's to read: the page hands it the bytes
  // it asks for, one slice (8 MiB at most) at a time, until it wants no more.
  async function feedZip(file) {
    while (core._wpZipWants()) {
      const from = core._wpZipNeedOffset();
      const bytes = await readSlice(file, from, from + core._wpZipNeedSize());
      withCoreBytes(bytes.length, (at) => {
        core.HEAPU8.set(bytes, at);
        check(core._wpZipGive(at, bytes.length));
      });
    }
  }
  // The first read of an open: the browser's failure names the file, and
  // a Cancel (or a later choice) ends a read that waits, at once.
  async function looksLikeZip(file, t) {
    setName(file.name);
    const first = await Promise.race([readSlice(file, 0, 4), t.stopped]);
    if (t.cancelled) throw new Abandoned();
    return withCoreBytes(4, (at) => {
      core.HEAPU8.set(first, at);
      return !!core._wpLooksLikeZip(at, first.length);
    });
  }
  // The names of the zip's ROMs, as stored.
  async function listZip(file) {
    setName(file.name);
    core._wpZipOpen(file.size);
    await feedZip(file);
    const names = [];
    for (let i = 0, n = core._wpZipRomCount(); i < n; ++i) names.push(core.UTF8ToString(core._wpZipRomName(i)));
    return names;
  }
  // A zip's ROM is read from its structure again each time (Apply's check
  // too): the core holds one zip, and another may have been listed since.
  async function selectMember(file, index) {
    const names = await listZip(file);
    check(core._wpZipSelect(index)); // none at all: the core's refusal
    await feedZip(file);
    return {index, member: names[index], method: core._wpZipMethod(), offset: core._wpZipDataOffset(),
            dataSize: core._wpZipDataSize(), size: core._wpZipSize()};
  }

  // The browser's inflater gives all that one chunk of its input inflates
  // to at once, whatever the reader has taken: a megabyte of a zip bomb is
  // a gigabyte in memory. Fed a few KiB at a time, each only once the
  // reader has taken the last one's output, it holds at most InflateFeed
  // times deflate's largest ratio (1032).
  const InflateFeed = 4 << 10;
  const inflateFeed = () => new TransformStream({
    transform(chunk, out) {
      for (let i = 0; i < chunk.length; i += InflateFeed) out.enqueue(chunk.subarray(i, i + InflateFeed));
    },
  });

  // A zip's ROM, inflated (or stored) as it streams: every chunk goes to the
  // core's check before the search sees it, so that a member larger than it
  // says (a bomb) stops at its declared size and the read is cancelled; the
  // core's search takes each chunk in turn and the block's bytes as they
  // pass. The whole member is read, for
  // its CRC-32, before the block counts as read. keep: the chunks are kept
  // as a Blob (the download's copy; the browser holds large ones on disk).
  async function scanMember(file, z, t, keep) {
    let stream = file.slice(z.offset, z.offset + z.dataSize).stream();
    if (z.method === 8) stream = stream.pipeThrough(inflateFeed()).pipeThrough(new DecompressionStream('deflate-raw'));
    // A stored member is read into one buffer used again for each read,
    // as a plain ROM is, where the browser can: no chunk left for the
    // collector to take back.
    let memory = null;
    let reader = null;
    if (z.method === 0) {
      try {
        reader = stream.getReader({mode: 'byob'});
        memory = new ArrayBuffer(FillSize);
      } catch (e) {
        reader = null;
      }
    }
    if (!reader) reader = stream.getReader();
    t.reader = reader;
    let found = -1;
    let at = 0; // the member's offset of the next chunk's first byte
    let parts = [];
    let kept = 0;
    let paused = 0;
    return withScan(z.size, SliceSize, async (scan, into) => {
      try {
        for (;;) {
          let next;
          try {
            next = await (memory ? reader.read(new Uint8Array(memory)) : reader.read());
            if (memory && next.value) memory = next.value.buffer; // the read takes the memory and hands it back
          } catch (e) {
            if (t.cancelled) throw new Abandoned();
            check(core._wpZipInflateFailed());
            throw e;
          }
          if (t.cancelled) throw new Abandoned();
          if (next.done) break;
          for (let i = 0; i < next.value.length; i += SliceSize) {
            const piece = next.value.subarray(i, i + SliceSize);
            core.HEAPU8.set(piece, into);
            check(core._wpZipCheck(into, piece.length));
            found = core._wpScanGive(scan, piece.length);
            if (keep) {
              parts.push(piece.slice());
              kept += piece.length;
              if (kept >= 4 * SliceSize) {
                parts = [new Blob(parts)];
                kept = 0;
              }
            }
            at += piece.length;
          }
          progressed(t, at, z.size);
          if (at - paused >= SliceSize) {
            paused = at;
            await eventsTaken();
          }
        }
        check(core._wpZipCheckEnd());
      } finally {
        reader.cancel().catch(() => {});
      }
      const block = core.HEAPU8.slice(core._wpScanBlock(scan), core._wpScanBlock(scan) + core._wpScanHave(scan));
      return {offset: found, block, copy: keep ? new Blob(parts) : null};
    });
  }


  // The block where the marker now stands: its offset and its bytes, read
  // through the rules every face applies (empty, too large, no marker,
  // cut short: a Fault). src: the file, or the zip and the ROM in it.
  async function readBlock(src, t, keep) {
    const { file } = src;
    if (src.zip) {
      const z = await selectMember(file, src.zip.index);
      src.zip.member = z.member;
      src.name = file.name + ':' + z.member;
      setName(src.name);
      check(core._wpCheckSize(z.size));
      const read = await scanMember(file, z, t, keep);
      if (t.cancelled) throw new Abandoned();
      return read;
    }
    setName(file.name);
    check(core._wpCheckSize(file.size));
    const offset = await findMarker(file, t);
    const size = core._wpBlockSize();
    const block = offset < 0 ? new Uint8Array(0) : await readSlice(file, offset, offset + size);
    if (t.cancelled) throw new Abandoned();
    return {offset, block};
  }

  // What went wrong, as the page says it: the core's faults as made, a
  // file changed since it was opened in the page's own words, else the
  // browser's failure to read in the core's.
  function faultOf(e, file, opened) {
    if (e instanceof Fault) return e.message_;
    // A file read whole when it was opened that cannot be read now was
    // changed, moved or removed since: the browser keeps no reference to
    // any other version (its own words speak of networks and permissions).
    if (opened) return message(Texts.changed, file.name);
    return readFault(e).message_;
  }

  // The page stays as it was until the search ends, and as it was when it
  // is cancelled or abandoned, but for the line that says so. How it ended:
  // 'opened', 'failed', 'cancelled' or 'abandoned' (a later search took over).
  // member: the index of a zip's ROM the player chose from its list.
  async function openRom(file, isFolder, member) {
    const t = startTask(file, Texts.searching);
    setFieldsEnabled(false);
    fault = null;
    say('status', message(Texts.reading, file.name));
    const src = {file, name: file.name, zip: null};
    try {
      if (isFolder) throw new Fault(message(Texts.folder, file.name));
      if (member === undefined && await looksLikeZip(file, t)) {
        const names = await listZip(file);
        if (task !== t) throw new Abandoned();
        if (names.length > 1) {
          showMembers(file, names);
          setFieldsEnabled(!!rom);
          say('status', message(Texts.zipChoose, file.name, names.length));
          ui.memberList.querySelector('button').focus();
          return 'listed';
        }
        member = 0;
      }
      showMembers(null, []);
      if (member !== undefined) src.zip = {index: member, member: null};
      const { offset, block } = await readBlock(src, t);
      if (task !== t) throw new Abandoned();
      withCoreBytes(core._wpBlockSize(), (at) => {
        core.HEAPU8.set(block, at);
        check(core._wpRead(at, offset, block.length));
      });
      const name = withCoreBytes(256, (at) => {
        const n = core._wpName(at);
        return String.fromCharCode(...core.HEAPU16.subarray(at >> 1, (at >> 1) + n));
      });
      ui.server.value = name;
      ui.port.value = String(core._wpPort());
      renderLevels();
      ui.latency.selectedIndex = core._wpLevelIndex();
      // The name as the field holds it (an input drops CR and LF): the name
      // is untouched until the player edits the field, whatever it holds.
      rom = {file, src, offset, block, shownName: ui.server.value, nameWay: 'untouched', linkName: null, linkPort: null,
             handle: src.zip ? null : handleOf.get(file) || null};
      const unshown = unshownOf(name);
      nameNote = unshown.length ? () => format(Texts.nameHidden, unshown.join(', ')) : null;
      setFieldsEnabled(true);
      takeLinkValues();
      say('status', message(Texts.shown, src.name, offset));
      // A link's value that breaks a rule is refused now, as a typed one
      // is at Apply, not only once Apply is pressed.
      const refused = linkNote.length && refusal();
      if (refused) showRefusal(refused);
      else ui.server.focus();
      return 'opened';
    } catch (e) {
      if (e instanceof Abandoned) {
        // Cancelled: the page as before, and the line that says so alone;
        // superseded: the later open says.
        if (!t.byUser) return 'abandoned';
        fault = null;
        status = message(Texts.cancelled, src.name);
        setFieldsEnabled(!!rom);
        render();
        return 'cancelled';
      }
      clearFields();
      showMembers(null, []);
      // The fault in the system's words (which may not name the file);
      // the status names it.
      status = message(Texts.notOpened, src.name);
      say('fault', faultOf(e, file, false));
      return 'failed';
    } finally {
      endTask(t);
      if (!task) regainFocus(t.focus);
    }
  }

  // ?server=NAME&port=N&latency=L: into the fields, marked, for the player
  // to check and Apply.
  function takeLinkValues() {
    const query = new URLSearchParams(window.location.search);
    const set = [];
    linkNote = [];
    // A control character the field would drop (CR, LF) or hold unseen,
    // and no name or port may hold: the link's value is said, in sight,
    // and the field keeps the ROM's, as for a level none of the list.
    const controls = (value) => [...value].some((c) => isControl(c.charCodeAt(0)));
    if (query.has('server')) {
      const name = query.get('server');
      if (controls(name)) {
        linkNote.push(() => format(Texts.linkNameControl, inSight(name), unshownOf(name).join(', ')));
      } else {
        rom.nameWay = 'link';
        nameNote = null; // the stored name is not what the field shows
        rom.linkName = name;
        ui.server.value = name;
        ui.server.classList.add('from-link');
        set.push(Field.server);
      }
    }
    if (query.has('port')) {
      const port = query.get('port');
      if (controls(port)) {
        linkNote.push(() => format(Texts.linkPortControl, inSight(port), unshownOf(port).join(', ')));
      } else {
        rom.linkPort = port;
        ui.port.value = port;
        ui.port.classList.add('from-link');
        set.push(Field.port);
      }
    }
    if (query.has('latency')) {
      const level = query.get('latency');
      if (/^[0-9]+$/.test(level) && Number(level) >= 1 && Number(level) <= core._wpLevelCount()) {
        ui.latency.selectedIndex = Number(level) - 1;
        ui.latency.classList.add('from-link');
        set.push(Field.latency);
      } else {
        linkNote.push(() => format(Texts.linkLevel, level, core._wpLevelCount()));
      }
    }
    if (set.length)
      linkNote.unshift(() => format(Texts.linkSet, set.map(half).join(language ? '、' : ', ')));
  }

  // The block the fields make of the ROM shown, by the core's rules: a
  // link's values as the link gave them, until the player edits them.
  function fieldsEdit() {
    const size = core._wpBlockSize();
    // The core holds the block last read (a batch's list reads others).
    setRead(rom.block, rom.offset);
    const untouched = rom.nameWay === 'untouched' && ui.server.value === rom.shownName;
    const name = rom.nameWay === 'link' ? rom.linkName : ui.server.value;
    const port = rom.linkPort !== null ? rom.linkPort : ui.port.value;
    return withCoreText(name, (namePtr, nameSize) =>
      withCoreText(port, (portPtr, portSize) =>
        withCoreBytes(size, (out) => {
          const kind = core._wpEdit(namePtr, nameSize, Number(untouched), portPtr, portSize,
                                    ui.latency.selectedIndex, out);
          return {kind, block: core.HEAPU8.slice(out, out + size), unchanged: core._wpUnchanged(),
                  field: core.UTF8ToString(core._wpFaultField()), fault: kind ? coreFault() : null};
        })));
  }
  // The fields' refusal, or null.
  function refusal() {
    try {
      const outcome = fieldsEdit();
      return outcome.kind ? outcome : null;
    } catch (e) {
      return {fault: message(Texts.noMemory), field: 'server'};
    }
  }
  function showRefusal(outcome) {
    const field = $(outcome.field) || ui.server;
    say('fault', outcome.fault);
    field.focus();
    field.select();
  }

  // Apply acts on the ROM shown only: never while a search runs.
  async function apply() {
    if (!rom || task) return;
    const focused = document.activeElement;
    fault = null;
    status = null; // what an earlier Apply said no longer holds
    const size = core._wpBlockSize();
    let outcome;
    try {
      outcome = fieldsEdit();
    } catch (e) {
      say('fault', message(Texts.noMemory));
      ui.server.focus();
      return;
    }
    if (outcome.kind) {
      showRefusal(outcome);
      return;
    }
    if (rom.handle) {
      await applyInPlace(outcome, focused);
      return;
    }
    // Only while the file still holds the block as read, where its marker
    // now stands, as the desktop writes it.
    const { file, src } = rom;
    let offset;
    let copyOfZipRom = null;
    const t = startTask(file, Texts.checking);
    setFieldsEnabled(false);
    try {
      // A zip's ROM inflated again, checked again, kept for the download.
      const now = await readBlock(src, t, !!src.zip);
      offset = now.offset;
      copyOfZipRom = now.copy || null;
      withCoreBytes(size, (at) => {
        core.HEAPU8.set(now.block, at);
        check(core._wpStillAsRead(now.offset, at, now.block.length));
      });
    } catch (e) {
      if (!(e instanceof Abandoned)) say('fault', faultOf(e, file, true));
      else if (t.byUser) say('status', message(Texts.applyCancelled));
      return;
    } finally {
      endTask(t);
      // A search that took over (another ROM chosen) keeps the fields as it has them.
      if (!task) {
        setFieldsEnabled(!!rom);
        regainFocus(focused);
      }
    }
    // What the link set is applied now: its note no longer holds.
    linkNote = [];
    for (const el of [ui.server, ui.port, ui.latency]) el.classList.remove('from-link');
    if (outcome.unchanged) {
      say('status', message(Texts.unchanged, src.name));
      return;
    }
    // The copy: the original's slices around the new block, never a second
    // copy of the ROM in memory. A zip's ROM comes as the plain .nds.
    const whole = copyOfZipRom || file;
    const copy = new Blob([whole.slice(0, offset), outcome.block, whole.slice(offset + size)], {type: 'application/octet-stream'});
    const saveAs = src.zip ? src.zip.member.split('/').pop() : file.name;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(copy);
    link.download = saveAs;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    say('status', src.zip ? message(Texts.savedZip, saveAs, file.name) : message(Texts.saved, file.name));
  }

  // Apply into the file opened: only with the browser's leave, and only
  // while the file is as it was read, its size and its time as the window
  // checks them, and its block where its marker now stands; then the 176
  // bytes alone. The browser writes into a swap file (a copy of the whole
  // ROM: keepExistingData) and renames it over the file at close, so the
  // ROM is the old one or the new one, never half.
  async function applyInPlace(outcome, focused) {
    const { handle, src } = rom;
    const opened = rom.file;
    const size = core._wpBlockSize();
    const t = startTask(opened, Texts.checking);
    setFieldsEnabled(false);
    let writable = null;
    let writing = false;
    const asOpened = (now) => now.size === opened.size && now.lastModified === opened.lastModified;
    try {
      // Asked first, while the press of Apply still counts as the player's.
      if ((await handle.queryPermission({mode: 'readwrite'})) !== 'granted' &&
          (await handle.requestPermission({mode: 'readwrite'})) !== 'granted')
        throw new Fault(message(Texts.notAllowed, src.name));
      const now = await handle.getFile();
      if (!asOpened(now)) throw new Fault(message(Texts.changedInPlace, src.name));
      const read = await readBlock({file: now, name: src.name, zip: null}, t);
      withCoreBytes(size, (at) => {
        core.HEAPU8.set(read.block, at);
        check(core._wpStillAsRead(read.offset, at, read.block.length));
      });
      linkNote = [];
      for (const el of [ui.server, ui.port, ui.latency]) el.classList.remove('from-link');
      if (outcome.unchanged) {
        say('status', message(Texts.unchangedInPlace, src.name));
        return;
      }
      writing = true;
      writable = await handle.createWritable({keepExistingData: true});
      // The swap file is the ROM as it is now: still the one checked.
      if (!asOpened(await handle.getFile())) throw new Fault(message(Texts.changedInPlace, src.name));
      await writable.seek(read.offset);
      await writable.write(outcome.block);
      await writable.close();
      writable = null;
      // The next Apply checks the ROM as written: its time, and its block.
      rom.file = await handle.getFile();
      handleOf.set(rom.file, handle);
      setRead(outcome.block, read.offset);
      rom.block = outcome.block;
      rom.offset = read.offset;
      say('status', message(Texts.wrote, src.name, read.offset));
    } catch (e) {
      if (writable) writable.abort().catch(() => {});
      if (e instanceof Abandoned) {
        if (t.byUser) say('status', message(Texts.applyCancelled));
      } else if (e instanceof Fault) {
        say('fault', e.message_);
      } else if (writing) {
        say('fault', message(Texts.writeFailed, src.name, e && e.message ? e.message : String(e)));
      } else if (e && e.name === 'NotFoundError') {
        say('fault', message(Texts.goneInPlace, src.name, e.message));
      } else {
        say('fault', e && e.name === 'NotAllowedError' ? message(Texts.notAllowed, src.name)
          : message(Texts.changedInPlace, src.name));
      }
    } finally {
      endTask(t);
      if (!task) {
        setFieldsEnabled(!!rom);
        regainFocus(focused);
      }
    }
  }

  const setRead = (block, offset) => withCoreBytes(block.length, (at) => {
    core.HEAPU8.set(block, at);
    check(core._wpRead(at, offset, block.length));
  });
  const storedName = () => withCoreBytes(256, (at) => {
    const n = core._wpName(at);
    return String.fromCharCode(...core.HEAPU16.subarray(at >> 1, (at >> 1) + n));
  });

  // The batch: its levels' list (with "kept" first) and its lines.
  function renderBatch() {
    const list = ui.batchLatency;
    const chosen = Math.max(list.selectedIndex, 0);
    const count = core._wpLevelCount();
    while (list.options.length < count + 1) list.add(document.createElement('option'));
    list.options[0].textContent = half(Texts.batchKept);
    for (let k = 1; k <= count; ++k) list.options[k].textContent = core.UTF8ToString(core._wpLevelItem(k, language));
    list.selectedIndex = chosen;
    const note = $('batch-note');
    note.textContent = batch && batch.dir ? format(Texts.batchWillWrite, batch.dir.name) : half(note.dataset.text);
    ui.batchList.hidden = !batch;
    ui.batchForm.hidden = !batch;
    if (!batch) return;
    ui.batchList.replaceChildren(...batch.rows.map((row) => {
      const item = document.createElement('li');
      const lines = [];
      if (row.shown) {
        const level = row.shown.level >= 0 ? core.UTF8ToString(core._wpLevelItem(row.shown.level + 1, language))
          : half(Texts.batchNoLevel);
        lines.push(format(Texts.batchRom, inSight(row.name), inSight(row.shown.server), row.shown.port, level));
      } else {
        lines.push('"' + inSight(row.name) + '"');
      }
      if (row.fault) lines.push(format(Texts.batchRefused, shown(row.fault)));
      if (row.result) lines.push(shown(row.result));
      item.textContent = lines.join('\n');
      return item;
    }));
  }

  // Each ROM read in turn, its block alone kept: the memory stays one
  // search's, whatever the count.
  // files: Files, or {file, name} where the name is the path in a dropped folder.
  // dir: a dropped folder's handle, where the browser writes in place.
  async function listBatch(files, dir = null) {
    const named = [...files].map((f) => (f instanceof Blob ? {file: f, name: f.webkitRelativePath || f.name} : f));
    const roms = named.filter((r) => /\.(nds|zip)$/i.test(r.file.name));
    if (!roms.length) return;
    // Before the core is ready, as a single ROM: listed once it is.
    if (!core) {
      if (coreState === 'loading') pending = () => listBatch(files, dir);
      return;
    }
    fault = null;
    batch = {rows: roms.map((r) => ({file: r.file, name: r.name, zip: /\.zip$/i.test(r.file.name) ? 'unlisted' : null})), dir};
    const mine = batch;
    render();
    for (let i = 0; i < mine.rows.length; ++i) {
      let row = mine.rows[i];
      const t = startTask(row.file, Texts.searching);
      try {
        // A zip's ROMs take its place, each read as a zip's one ROM is;
        // one without any is refused by the core.
        if (row.zip === 'unlisted') {
          row.zip = null;
          const names = await listZip(row.file);
          if (!names.length) check(core._wpZipSelect(0));
          if (batch !== mine) return;
          const members = names.map((member, index) => ({file: row.file, name: row.name + ':' + member, zip: {index, member}}));
          mine.rows.splice(i, 1, ...members);
          row = members[0];
        }
        const read = await readBlock({file: row.file, name: row.name, zip: row.zip}, t);
        setRead(read.block, read.offset);
        row.read = read;
        row.shown = {server: storedName(), port: core._wpPort(), level: core._wpLevelIndex()};
      } catch (e) {
        if (e instanceof Abandoned) {
          if (t.byUser && batch === mine) say('status', message(Texts.batchStopped));
          return;
        }
        row.fault = faultOf(e, row.file, false);
      } finally {
        endTask(t);
      }
      if (batch !== mine) return;
      renderBatch();
    }
    say('status', message(Texts.batchListed, mine.rows.length));
  }

  // Zip's CRC-32, by the table.
  const CrcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();
  function crc32(crc, bytes) {
    let c = ~crc;
    for (let i = 0; i < bytes.length; ++i) c = CrcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return ~c >>> 0;
  }
  // The patched ROM's CRC-32, read as a stream with the new block in its
  // place: never the ROM whole in memory.
  async function patchedCrc(file, offset, block, t) {
    const reader = file.stream().getReader();
    t.reader = reader;
    let crc = 0;
    let at = 0;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (t.cancelled) throw new Abandoned();
        if (done) return crc;
        let bytes = value;
        const start = Math.max(offset, at);
        const end = Math.min(offset + block.length, at + value.length);
        if (end > start) {
          bytes = value.slice();
          bytes.set(block.subarray(start - offset, end - offset), start - at);
        }
        crc = crc32(crc, bytes);
        at += value.length;
        progressed(t, at, file.size);
      }
    } finally {
      reader.cancel().catch(() => {});
    }
  }

  // A stored zip (no compression) of the entries {name, parts, size, crc,
  // time}, its data the ROMs' own slices; Zip64 where an offset or the
  // count outgrows the classic fields.
  function storedZip(entries) {
    const utf8 = new TextEncoder();
    const out = [];
    const central = [];
    let at = 0;
    const dos = (ms) => {
      const d = new Date(ms);
      if (d.getFullYear() < 1980) return [0, 0x21];
      return [(d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1),
              ((d.getFullYear() - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate()];
    };
    for (const e of entries) {
      const name = utf8.encode(e.name);
      const [time, date] = dos(e.time);
      const local = new DataView(new ArrayBuffer(30));
      local.setUint32(0, 0x04034b50, true);
      local.setUint16(4, 20, true);
      local.setUint16(6, 0x0800, true); // UTF-8 names
      local.setUint16(10, time, true);
      local.setUint16(12, date, true);
      local.setUint32(14, e.crc, true);
      local.setUint32(18, e.size, true);
      local.setUint32(22, e.size, true);
      local.setUint16(26, name.length, true);
      const big = at > 0xfffffffe;
      const head = new DataView(new ArrayBuffer(46 + (big ? 12 : 0)));
      head.setUint32(0, 0x02014b50, true);
      head.setUint16(4, 45, true);
      head.setUint16(6, big ? 45 : 20, true);
      head.setUint16(8, 0x0800, true);
      head.setUint16(12, time, true);
      head.setUint16(14, date, true);
      head.setUint32(16, e.crc, true);
      head.setUint32(20, e.size, true);
      head.setUint32(24, e.size, true);
      head.setUint16(28, name.length, true);
      head.setUint16(30, big ? 12 : 0, true);
      head.setUint32(42, big ? 0xffffffff : at, true);
      if (big) {
        head.setUint16(46, 1, true);
        head.setUint16(48, 8, true);
        head.setBigUint64(50, BigInt(at), true);
      }
      const extra = new Uint8Array(head.buffer, 46);
      central.push(new Uint8Array(head.buffer, 0, 46), name, extra);
      out.push(local, name, ...e.parts);
      at += 30 + name.length + e.size;
    }
    const cdSize = central.reduce((n, part) => n + part.byteLength, 0);
    const cdAt = at;
    out.push(...central);
    const wide = entries.length > 0xfffe || cdAt > 0xfffffffe || cdSize > 0xfffffffe;
    if (wide) {
      const z = new DataView(new ArrayBuffer(56 + 20));
      z.setUint32(0, 0x06064b50, true);
      z.setBigUint64(4, 44n, true);
      z.setUint16(12, 45, true);
      z.setUint16(14, 45, true);
      z.setBigUint64(24, BigInt(entries.length), true);
      z.setBigUint64(32, BigInt(entries.length), true);
      z.setBigUint64(40, BigInt(cdSize), true);
      z.setBigUint64(48, BigInt(cdAt), true);
      z.setUint32(56, 0x07064b50, true);
      z.setBigUint64(64, BigInt(cdAt + cdSize), true);
      z.setUint32(72, 1, true);
      out.push(z);
    }
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, wide ? 0xffff : entries.length, true);
    end.setUint16(10, wide ? 0xffff : entries.length, true);
    end.setUint32(12, wide ? 0xffffffff : cdSize, true);
    end.setUint32(16, wide ? 0xffffffff : cdAt, true);
    out.push(end);
    return new Blob(out, {type: 'application/zip'});
  }

  // The values set once, applied to each ROM listed in turn, each still as
  // listed; each one's line says what came of it.
  async function applyBatch() {
    if (!batch || task) return;
    const mine = batch;
    const focused = document.activeElement;
    const size = core._wpBlockSize();
    const entries = [];
    let written = 0;
    let unchanged = 0;
    let refused = 0;
    fault = null;
    status = null;
    for (const row of mine.rows) row.result = null;
    renderBatch();
    // Leave asked first, while the press still counts as the operator's.
    if (mine.dir) {
      let leave = 'denied';
      try {
        leave = await mine.dir.queryPermission({mode: 'readwrite'});
        if (leave !== 'granted') leave = await mine.dir.requestPermission({mode: 'readwrite'});
      } catch (e) {
        leave = 'denied';
      }
      if (leave !== 'granted') {
        say('fault', message(Texts.batchNotAllowed, mine.dir.name));
        return;
      }
    }
    for (const row of mine.rows) {
      if (!row.read) {
        ++refused;
        continue;
      }
      if (row.zip && mine.dir) {
        row.result = message(Texts.batchZipKept);
        ++refused;
        continue;
      }
      const t = startTask(row.file, Texts.checking);
      try {
        // A ROM changed on the disk since it was listed cannot be read
        // again through its File: refused, in the page's words. A zip's
        // ROM inflated again, kept for the download.
        const now = await readBlock({file: row.file, name: row.name, zip: row.zip && {...row.zip}}, t, !!row.zip);
        setRead(now.block, now.offset);
        const port = ui.batchPort.value === '' ? String(core._wpPort()) : ui.batchPort.value;
        const level = ui.batchLatency.selectedIndex > 0 ? ui.batchLatency.selectedIndex - 1 : core._wpLevelIndex();
        const keepName = ui.batchServer.value === '';
        const edit = withCoreText(ui.batchServer.value, (namePtr, nameSize) =>
          withCoreText(port, (portPtr, portSize) =>
            withCoreBytes(size, (out) => ({
              kind: core._wpEdit(namePtr, nameSize, Number(keepName), portPtr, portSize, level, out),
              block: core.HEAPU8.slice(out, out + size),
              unchanged: core._wpUnchanged(),
            }))));
        if (edit.kind) {
          row.result = message(Texts.batchRefused, shown(coreFault()));
          ++refused;
          continue;
        }
        if (edit.unchanged) {
          row.result = message(Texts.batchUnchanged);
          ++unchanged;
          continue;
        }
        if (mine.dir) {
          await writeInFolder(mine.dir, row, now.offset, edit.block);
          row.result = message(Texts.batchInPlace, row.name, now.offset);
          ++written;
          continue;
        }
        // A zip's ROM goes in as a plain .nds beside the zip.
        const whole = now.copy || row.file;
        let entry = row.name;
        if (row.zip) {
          const folder = row.name.slice(0, row.name.length - row.zip.member.length - 1).replace(/[^/]*$/, '');
          entry = folder + row.zip.member.split('/').pop();
          if (entries.some((e) => e.name === entry)) entry = row.name.replace(/\.zip:.*$/i, '') + '/' + row.zip.member.split('/').pop();
        }
        // Two entries of one name in the zip: an unzip keeps one, a patched
        // ROM lost. Refused, as ndsnetset refuses to replace its own copy.
        const owner = entries.find((e) => e.name === entry);
        if (owner) {
          row.result = message(Texts.batchRefused, format(Texts.ownCopy, entry, owner.from));
          ++refused;
          continue;
        }
        const crc = await patchedCrc(whole, now.offset, edit.block, t);
        entries.push({name: entry, from: row.name, size: whole.size, crc, time: row.file.lastModified,
                      parts: [whole.slice(0, now.offset), edit.block, whole.slice(now.offset + size)]});
        row.result = message(Texts.batchWritten, entry);
        ++written;
      } catch (e) {
        if (e instanceof Abandoned) {
          if (t.byUser && batch === mine) say('status', message(Texts.applyCancelled));
          return;
        }
        // In a folder written in place: gone from it, or changed, said in
        // the words of a write, not of a download.
        const why = mine.dir && !(e instanceof Fault) ? await notAsListed(mine.dir, row) : faultOf(e, row.file, true);
        row.result = message(Texts.batchRefused, shown(why));
        ++refused;
      } finally {
        endTask(t);
        if (batch === mine) renderBatch();
      }
    }
    if (batch !== mine) return;
    regainFocus(focused);
    if (mine.dir) {
      say('status', message(Texts.batchInPlaceSaved, written, unchanged, refused));
      return;
    }
    if (!entries.length) {
      say('status', message(Texts.batchNone, written, unchanged, refused));
      return;
    }
    const folder = mine.rows[0].name.includes('/') ? mine.rows[0].name.split('/')[0] : 'roms';
    const saveAs = folder + '.zip';
    const link = document.createElement('a');
    link.href = URL.createObjectURL(storedZip(entries));
    link.download = saveAs;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    say('status', message(Texts.batchSaved, written, unchanged, refused, saveAs));
  }

  // One ROM of a dropped folder written in place, as a single one is: the
  // read just made through its File as listed refuses a ROM changed since
  // (its size or time); the swap file's copy is checked again.
  async function fileIn(dir, row) {
    let handle = dir;
    const parts = row.name.split('/').slice(1);
    for (const part of parts.slice(0, -1)) handle = await handle.getDirectoryHandle(part);
    return handle.getFileHandle(parts[parts.length - 1]);
  }
  // Why a ROM of the folder can no longer be read as listed: no longer
  // there (the browser's words), else changed.
  async function notAsListed(dir, row) {
    try {
      await fileIn(dir, row);
    } catch (e) {
      if (e && e.name === 'NotFoundError') return message(Texts.goneInPlace, row.name, e.message);
    }
    return message(Texts.changedInPlace, row.name);
  }
  async function writeInFolder(dir, row, offset, block) {
    const handle = await fileIn(dir, row);
    const asListed = (f) => f.size === row.file.size && f.lastModified === row.file.lastModified;
    const writable = await handle.createWritable({keepExistingData: true});
    try {
      // Changed between that read and the swap file's copy: not written.
      if (!asListed(await handle.getFile())) throw new Fault(message(Texts.changedInPlace, row.name));
      await writable.seek(offset);
      await writable.write(block);
      await writable.close();
    } catch (e) {
      writable.abort().catch(() => {});
      throw e;
    }
    // A second Apply reads the ROM as written.
    row.file = await handle.getFile();
  }

  // A dropped folder's files, with their paths in it, its subfolders' too.
  async function folderFiles(entry) {
    const found = [];
    const walk = async (dir) => {
      const reader = dir.createReader();
      for (;;) {
        const batchOf = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (!batchOf.length) return;
        for (const e of batchOf) {
          if (e.isDirectory) await walk(e);
          else {
            const file = await new Promise((resolve, reject) => e.file(resolve, reject));
            found.push({file, name: e.fullPath.slice(1)});
          }
        }
      }
    };
    await walk(entry);
    return found.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  }

  // A zip's ROMs, one button each, until one is chosen or another file opened.
  function showMembers(file, names) {
    ui.memberList.replaceChildren(...names.map((name, index) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = name;
      button.addEventListener('click', () => openRom(file, false, index));
      item.append(button);
      return item;
    }));
    ui.members.hidden = names.length === 0;
  }

  // folders: the names of the dropped items that are folders.
  function openFirst(files, folders = new Set()) {
    const roms = [...files].filter((f) => /\.(nds|zip)$/i.test(f.name));
    const list = roms.length ? roms : [...files];
    if (!list.length) return;
    // Before the core is ready: kept for it while it loads; where it never
    // will be, the page's explanation stays.
    if (!core) {
      if (coreState === 'loading') pending = () => openFirst(list, folders);
      return;
    }
    // Several ROMs are a batch, as when chosen together.
    if (roms.length > 1) {
      listBatch(roms);
      return;
    }
    openRom(list[0], folders.has(list[0].name));
  }

  function wire() {
    $('lang-en').addEventListener('click', () => { language = 0; render(); });
    $('lang-ja').addEventListener('click', () => { language = 1; render(); });
    $('choose').addEventListener('click', async () => {
      if (!inPlace) {
        ui.rom.click();
        return;
      }
      let handles;
      try {
        handles = await window.showOpenFilePicker({multiple: true, excludeAcceptAllOption: false,
          types: [{description: 'ROM (.nds, .zip)', accept: {'application/octet-stream': ['.nds', '.zip']}}]});
      } catch (e) {
        // Closed by the player: nothing; a picker the browser refuses: its file field.
        if (!e || e.name !== 'AbortError') ui.rom.click();
        return;
      }
      const files = [];
      for (const handle of handles) {
        const file = await handle.getFile();
        handleOf.set(file, handle);
        files.push(file);
      }
      openFirst(files);
    });
    ui.cancel.addEventListener('click', () => {
      if (!task) return;
      task.byUser = true;
      stopTask(task);
    });
    $('batch-choose').addEventListener('click', () => $('batch-files').click());
    $('batch-choose-folder').addEventListener('click', () => $('batch-folder').click());
    for (const id of ['batch-files', 'batch-folder']) {
      $(id).addEventListener('change', () => {
        if ($(id).files.length) listBatch($(id).files);
        $(id).value = '';
      });
    }
    ui.batchForm.addEventListener('submit', (event) => {
      event.preventDefault();
      applyBatch();
    });
    ui.server.addEventListener('input', () => {
      if (rom) rom.nameWay = 'typed';
    });
    ui.port.addEventListener('input', () => {
      if (rom) rom.linkPort = null;
    });
    ui.rom.addEventListener('change', () => {
      if (ui.rom.files.length) openFirst(ui.rom.files);
      ui.rom.value = '';
    });
    ui.form.addEventListener('submit', (event) => {
      event.preventDefault();
      apply();
    });
    // A file dropped anywhere on the page opens it; the browser never
    // navigates to it.
    let depth = 0;
    document.addEventListener('dragenter', (event) => {
      event.preventDefault();
      if (++depth === 1) document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', () => {
      if (--depth <= 0) {
        depth = 0;
        document.body.classList.remove('dragging');
      }
    });
    document.addEventListener('dragover', (event) => event.preventDefault());
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      depth = 0;
      document.body.classList.remove('dragging');
      const dropped = event.dataTransfer;
      if (!dropped) return;
      // A folder comes as a file that cannot be read: told apart by its entry.
      const items = [...(dropped.items || [])].filter((item) => item.kind === 'file');
      const entries = items.map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
      const folders = new Set(entries.filter((entry) => entry && entry.isDirectory).map((entry) => entry.name));
      const files = [...dropped.files];
      // A folder dropped alone is a batch: its ROMs listed.
      if (entries.length === 1 && entries[0] && entries[0].isDirectory && typeof entries[0].createReader === 'function') {
        const dir = inPlace && items[0].getAsFileSystemHandle
          ? items[0].getAsFileSystemHandle().catch(() => null)
          : null;
        folderFiles(entries[0]).then(async (found) => {
          const handle = await dir;
          listBatch(found, handle && handle.kind === 'directory' ? handle : null);
        }, () => say('fault', message(Texts.folder, entries[0].name)));
        return;
      }
      // Several, folders among them: one batch, each folder's ROMs by
      // their paths in it.
      const readable = (entry) => entry && entry.isDirectory && typeof entry.createReader === 'function';
      const romCount = files.filter((f) => !folders.has(f.name) && /\.(nds|zip)$/i.test(f.name)).length;
      if (entries.length > 1 && (entries.some(readable) || romCount > 1)) {
        Promise.all(entries.map((entry, i) => (readable(entry) ? folderFiles(entry)
          : Promise.resolve(files[i] ? [{file: files[i], name: files[i].name}] : []))))
          .then((found) => listBatch(found.flat()), () => say('fault', message(Texts.folder, entries.find(readable).name)));
        return;
      }
      // The handles must be asked for while the drop is handled; each file
      // is the item's of the same place.
      const handleOfItem = (item) =>
        (item.getAsFileSystemHandle ? item.getAsFileSystemHandle().catch(() => null) : null);
      const handles = inPlace ? items.map(handleOfItem) : [];
      Promise.all(handles).then((got) => {
        got.forEach((handle, i) => {
          if (handle && handle.kind === 'file' && files[i] && files[i].name === handle.name) handleOf.set(files[i], handle);
        });
        openFirst(files, folders);
      });
    });
  }

  async function start() {
    wire();
    if (window.location.protocol === 'file:') {
      coreState = 'file';
      say('fault', message(Texts.fileUrl));
      return;
    }
    say('status', message(Texts.loading));
    try {
      core = await SettingToolCore({print: () => {}, printErr: () => {}});
    } catch (e) {
      coreState = 'failed';
      pending = null;
      status = null;
      say('fault', message(Texts.coreFailed));
      return;
    }
    coreState = 'ready';
    status = null;
    render();
    document.body.dataset.ready = 'true';
    if (pending) {
      const open = pending;
      pending = null;
      open();
    }
    // Offline only where a worker keeps the page (not over plain HTTP
    // from another host than this one, where browsers allow none).
    if ('serviceWorker' in navigator) {
      navigator.serviceWorker.register('sw.js').catch(() => {});
      navigator.serviceWorker.ready.then(() => { $('offline').hidden = false; });
    }
  }

  clearFields();
  start();
})();
